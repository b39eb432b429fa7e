// Assistant chat panel, operation interpreter and assistant settings: not in this build yet.
