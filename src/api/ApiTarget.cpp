// Anchors the library until the client sources land.
