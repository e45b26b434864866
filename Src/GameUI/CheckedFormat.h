#pragma once
// Texts from data and scripts that are used as printf formats (local
// strings, small messages naming a key) go through one checked formatter:
// the text's conversions must be exactly the ones the caller passes, in
// order; any other text is shown as it stands (with a warning), so that a
// stray '%' in a data file can neither read missing arguments nor write
// past the buffer.
#include <cstddef>

namespace Vask {

// pattern: one letter per argument the caller passes: 'd' an int, 'f' a
// double, 's' a C string. The text's conversions (flags, width and
// precision allowed; "%%" is a plain '%') must match it letter for letter:
// d/i for 'd', f/e/g for 'f', s for 's'. The result is always terminated
// and cut to the buffer. False when the text did not match (the buffer then
// holds the text itself).
bool FormatChecked(char* out, size_t size, const char* text, const char* pattern, ...);

}  // namespace Vask
