// Linked into the test programs that draw: they keep freed memory for reuse
// from their start, as the game does (Os::KeepFreedMemoryForReuse).
#include "Platform/Os/Process.h"

namespace {

const bool g_bFreedMemoryKept = (Vask::Os::KeepFreedMemoryForReuse(), true);

}  // namespace
