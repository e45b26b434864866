#pragma once
// The script module "System": the table through which scripts reach the
// application. Each function reads its arguments from the second stack
// position on, so scripts call them in the method form:
//
//   System:ConsoleCommand (line)       runs a command line through the console
//   System:SetVar (name, value)        sets a console variable by its type
//   System:GetVar (name) -> value      nothing for an unknown name
//   System:GetLocalString (code) -> text   the UI's string of a four-character code
//   System:SaveGame (name, showMessage)    name without "." gets ".demossv";
//                                          saved when the game allows it
//   System:LoadGame (name, reopenMenu)     the load runs at the end of the frame
//
// "SaveGame" and "LoadGame" go to the application (App::SaveGameToFile,
// App::LoadSaveGame) and do nothing without one.
#include "Script/ScriptModule.h"

namespace Vask {

class SystemScriptModule : public ScriptModule {
public:
    const char* GetName() const override { return "System"; }
    void Register(ScriptHost* host) override;
    void Unregister(ScriptHost* host) override;
};

// The one module, in the module list from the start of the program.
ScriptModule* GetSystemScriptModule();

}  // namespace Vask
