// Billing view components: not in this build yet.
