// Replacements of the global allocation operators that route through the
// memory tracker. Linked into the game program only.
