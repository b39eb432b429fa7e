// Shot tools panel and export options: not in this build yet.
