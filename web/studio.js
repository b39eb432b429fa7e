// Editor page, history, preview and export: not in this build yet.
