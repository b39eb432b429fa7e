// Membership and recharge pages: not in this build yet.
