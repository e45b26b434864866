#pragma once
// The console commands that exist before the program starts: "exit",
// "showtex", "bind", "unbind", "setv", "getv", "listv", "listc", "dc" and
// "parsefile", registered in this order while static objects are built.
//
// "bind" ties a key to a bool console variable that the key toggles
// ("switch") or to a command line that the key runs ("command"), through the
// input control "bind_control" (group 0, made by the first "bind"); "unbind"
// removes every binding of a key.
namespace Vask {

// Frees every binding record made by "bind" (at program end).
void FreeBindRecords();
// The number of binding records (for tests and debug views).
int GetBindRecordCount();

}  // namespace Vask
