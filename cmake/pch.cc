// Builds the shared precompiled header of its target; has no code of its own.
