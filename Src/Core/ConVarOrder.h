#pragma once
// The order of the engine's statically registered console variables in the
// global list, which "listv" shows. Static objects of different libraries
// are constructed in an order the linker chooses, so each variable takes its
// place from this table when it registers; a name outside the table (the
// variables made on first use, those of tests and tools) goes to the end.
#include <cstdint>

namespace Vask {

// The variable's place in the list; CONVAR_UNORDERED outside the table.
constexpr int32_t CONVAR_UNORDERED = 0x7FFFFFFF;
int32_t GetConVarOrder(const char* name);

}  // namespace Vask
