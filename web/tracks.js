// Multi-track timeline (model, drawing and editing): not in this build yet.
