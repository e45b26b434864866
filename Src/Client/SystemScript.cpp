#include "Client/SystemScript.h"

#include "Client/App.h"
#include "Client/Console.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"

#include <string>
#include <variant>

namespace Vask {

namespace {

// The functions are called as System:Name (...): the first argument is the
// table (whatever a plain call gives there), passed over.
using SystemSelf = ScriptAnyArg;

// A save name as a file name: a name without "." gets the save extension.
std::string SaveFileName(const char* name)
{
    const std::string file(name);
    return file.find('.') == std::string::npos ? file + SAVE_EXTENSION : file;
}

void ConsoleCommand(SystemSelf, const char* line)
{
    if (!*line)
        return;
    if (Console* console = GetConsole())
        console->Execute(line);
    else
        ExecuteCommand(line, nullptr);
}

void SetVar(SystemSelf, const char* name, ScriptAnyArg value)
{
    ConVar* variable = FindConVar(name);
    if (!variable)
        return;
    switch (variable->GetType()) {
    case ConVar::TYPE_BOOL:
        variable->SetBool(value.As<bool>());
        break;
    case ConVar::TYPE_FLOAT:
        variable->SetFloat(value.As<float>());
        break;
    case ConVar::TYPE_STRING:
        variable->SetString(value.As<const char*>());
        break;
    case ConVar::TYPE_INT:
        variable->SetInt(value.As<int32_t>());
        break;
    default:
        break;
    }
}

// GetVar (name): the variable's value as its type; nothing for no variable.
std::variant<std::monostate, bool, float, int32_t, const char*, ScriptNils> GetVar(SystemSelf, const char* name)
{
    const ConVar* variable = FindConVar(name);
    if (!variable)
        return std::monostate{};
    switch (variable->GetType()) {
    case ConVar::TYPE_BOOL:
        return variable->GetBool();
    case ConVar::TYPE_FLOAT:
        return variable->GetFloat();
    case ConVar::TYPE_STRING:
        // A variable without a text buffer holds no text.
        if (variable->GetStringCapacity() == 0)
            return ScriptNils{1};
        return variable->GetString();
    case ConVar::TYPE_INT:
        return variable->GetInt();
    default:
        return std::monostate{};
    }
}

const char* GetLocalString(SystemSelf, const char* code)
{
    return Vask::GetLocalString(MakeFourCC(code));
}

void SaveGame(SystemSelf, const char* name, bool showMessage)
{
    if (App* app = GetApp(); app && *name)
        app->SaveGameToFile(SaveFileName(name).c_str(), showMessage);
}

void LoadGame(SystemSelf, const char* name, bool reopenMenu)
{
    if (App* app = GetApp(); app && *name)
        app->LoadSaveGame(SaveFileName(name).c_str(), reopenMenu, false);
}

const luaL_reg SYSTEM_FUNCTIONS[] = {
    ScriptFunction<"System.ConsoleCommand", ConsoleCommand>(),
    ScriptFunction<"System.SetVar", SetVar>(),
    ScriptFunction<"System.GetVar", GetVar>(),
    ScriptFunction<"System.GetLocalString", GetLocalString>(),
    ScriptFunction<"System.SaveGame", SaveGame>(),
    ScriptFunction<"System.LoadGame", LoadGame>(),
    {nullptr, nullptr},
};

SystemScriptModule g_SystemScriptModule;

}  // namespace

ScriptModule* GetSystemScriptModule()
{
    return &g_SystemScriptModule;
}

void SystemScriptModule::Register(ScriptHost* host)
{
    host->SetTable("System");
    host->RegisterFunctions(SYSTEM_FUNCTIONS, nullptr);
    host->SetTable(nullptr);
    // The level's "Stream" functions register here once the level exists.
}

void SystemScriptModule::Unregister(ScriptHost* host)
{
    host->SetTable("System");
    host->ClearNames(SYSTEM_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
