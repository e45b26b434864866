#include "Client/SystemScript.h"

#include "Client/App.h"
#include "Client/Console.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"

#include <cstring>
#include <string>

namespace Vask {

namespace {

// The first argument of a function called as System:Name (...); position 1
// holds the table.
constexpr int FIRST_ARGUMENT = 2;

// The text of a stack position, or empty for anything but a string or a
// number. Copied: the stack is emptied before the text is used.
std::string ArgumentText(lua_State* L, int index)
{
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return text ? std::string(text) : std::string();
}

// A save name as a file name: a name without "." gets the save extension.
std::string SaveFileName(const std::string& name)
{
    return name.find('.') == std::string::npos ? name + SAVE_EXTENSION : name;
}

int ConsoleCommand(lua_State* L)
{
    const std::string line = ArgumentText(L, FIRST_ARGUMENT);
    lua_settop(L, 0);
    if (line.empty())
        return 0;
    if (Console* console = GetConsole())
        console->Execute(line.c_str());
    else
        ExecuteCommand(line.c_str(), nullptr);
    return 0;
}

int SetVar(lua_State* L)
{
    ConVar* variable = FindConVar(ArgumentText(L, FIRST_ARGUMENT).c_str());
    const int value = FIRST_ARGUMENT + 1;
    if (variable) {
        switch (variable->GetType()) {
        case ConVar::TYPE_BOOL:
            variable->SetBool(lua_toboolean(L, value) != 0);
            break;
        case ConVar::TYPE_FLOAT:
            variable->SetFloat(lua_tofloat(L, value));
            break;
        case ConVar::TYPE_STRING:
            variable->SetString(lua_tostring(L, value));
            break;
        case ConVar::TYPE_INT:
            variable->SetInt(lua_tonumber(L, value));
            break;
        default:
            break;
        }
    }
    lua_settop(L, 0);
    return 0;
}

int GetVar(lua_State* L)
{
    const ConVar* variable = lua_isstring(L, FIRST_ARGUMENT) ? FindConVar(lua_tostring(L, FIRST_ARGUMENT)) : nullptr;
    lua_settop(L, 0);
    if (!variable)
        return 0;
    switch (variable->GetType()) {
    case ConVar::TYPE_BOOL:
        lua_pushboolean(L, variable->GetBool());
        break;
    case ConVar::TYPE_FLOAT:
        lua_pushfloat(L, variable->GetFloat());
        break;
    case ConVar::TYPE_STRING:
        // A variable without a text buffer holds no text.
        if (variable->GetStringCapacity() == 0)
            lua_pushnil(L);
        else
            lua_pushstring(L, variable->GetString());
        break;
    case ConVar::TYPE_INT:
        lua_pushnumber(L, variable->GetInt());
        break;
    default:
        return 0;
    }
    return 1;
}

int GetLocalString(lua_State* L)
{
    const uint32_t code = MakeFourCC(ArgumentText(L, FIRST_ARGUMENT).c_str());
    lua_settop(L, 0);
    lua_pushstring(L, Vask::GetLocalString(code));
    return 1;
}

int SaveGame(lua_State* L)
{
    const std::string name = ArgumentText(L, FIRST_ARGUMENT);
    const bool showMessage = lua_toboolean(L, FIRST_ARGUMENT + 1) != 0;
    lua_settop(L, 0);
    if (App* app = GetApp(); app && !name.empty())
        app->SaveGameToFile(SaveFileName(name).c_str(), showMessage);
    return 0;
}

int LoadGame(lua_State* L)
{
    const std::string name = ArgumentText(L, FIRST_ARGUMENT);
    const bool reopenMenu = lua_toboolean(L, FIRST_ARGUMENT + 1) != 0;
    lua_settop(L, 0);
    if (App* app = GetApp(); app && !name.empty())
        app->LoadSaveGame(SaveFileName(name).c_str(), reopenMenu, false);
    return 0;
}

const luaL_reg SYSTEM_FUNCTIONS[] = {
    {"ConsoleCommand", ConsoleCommand},
    {"SetVar", SetVar},
    {"GetVar", GetVar},
    {"GetLocalString", GetLocalString},
    {"SaveGame", SaveGame},
    {"LoadGame", LoadGame},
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
