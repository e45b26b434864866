#pragma once
// The script module "System": the table through which scripts reach the
// application. Each function reads its arguments from the second stack
// position on, so scripts call them in the method form:
//
//   System:ConsoleCommand (line)       runs a command line through the console
//   System:SetVar (name, value)        sets a console variable by its type
//   System:GetVar (name) -> value      nothing for an unknown name
//   System:GetLocalString (code) -> text   the UI's string of a four-character code
//   System:SaveGame (name, showMessage)    name without "." gets ".demossv"
//   System:LoadGame (name, reopenMenu)     the load runs at the end of the frame
#include "Script/ScriptModule.h"

namespace Vask {

class SystemScriptModule : public ScriptModule {
public:
    const char* GetName() const override { return "System"; }
    void Register(ScriptHost* host) override;
    void Unregister(ScriptHost* host) override;
};

// The application's save and load requests (App::SaveGameToFile and
// App::LoadSaveGame), given to the module by the application at start-up.
// Without them "SaveGame" and "LoadGame" do nothing.
struct SystemRequests {
    void (*saveGameToFile)(const char* fileName, bool showMessage) = nullptr;
    void (*loadSaveGame)(const char* fileName, bool reopenMenu, bool immediate) = nullptr;
};
void SetSystemRequests(const SystemRequests& requests);

// The file name a script's save name stands for.
const char* const SAVE_EXTENSION = ".demossv";

}  // namespace Vask
