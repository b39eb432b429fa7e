// Image and video generation: not in this build yet.
