// Built-in billing document: not in this build yet.
