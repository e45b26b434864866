// The application's own console commands: the level list, level loads and
// save games.
#include "Client/App.h"

#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Base/Log.h"

namespace Vask {

namespace {

App* AppOf(void* user)
{
    return static_cast<App*>(user);
}

// "L_LoadLevel" "level" [mode]
void LoadLevelCommand(CommandArgs* args, LogSink* output, void*)
{
    if (args->GetCount() == 1) {
        LogSink::Print(output, "Level not specified");
        return;
    }
    char name[256];
    if (!args->GetQuoted(1, name, sizeof name)) {
        LogSink::Print(output, "Invalid arguments");
        return;
    }
    const int32_t mode = args->GetCount() == 3 ? args->GetInt(2) : LEVEL_MODE_MISSION;
    StartLevel(name, GetDifficulty(), mode);
}

// "AddLevelDesc" "level" "code" [choose difficulty] [opened]
void AddLevelDescCommand(CommandArgs* args, LogSink* output, void* user)
{
    if (args->GetCount() <= 2) {
        LogSink::Print(output, "Invalid arguments : <level> <level_name>");
        return;
    }
    char level[256];
    char code[64];
    if (!args->GetQuoted(1, level, sizeof level)) {
        LogSink::Print(output, "Invalid first argument");
        return;
    }
    if (!args->GetQuoted(2, code, sizeof code)) {
        LogSink::Print(output, "Invalid second argument");
        return;
    }
    const bool chooseDifficulty = args->GetCount() > 3 ? args->GetBool(3) : true;
    const bool opened = args->GetCount() > 4 ? args->GetBool(4) : false;
    AppOf(user)->AddLevelDescription(level, code, chooseDifficulty, opened);
}

// "SaveState" name
void SaveStateCommand(CommandArgs* args, LogSink* output, void* user)
{
    if (!AppOf(user)->GetLevel())
        return;
    char name[768];
    if (args->GetCount() == 1 || !args->GetWord(1, name, sizeof name)) {
        LogSink::Print(output, "Name must be specified");
        return;
    }
    if (SaveGame(name))
        LogSink::Printf(output, "State <%s> saved...", name);
}

// "LoadState" name
void LoadStateCommand(CommandArgs* args, LogSink* output, void*)
{
    char name[768];
    if (args->GetCount() == 1 || !args->GetWord(1, name, sizeof name)) {
        LogSink::Print(output, "Name must be specified");
        return;
    }
    if (!RequestLoadGame(name))
        LogSink::Printf(output, "Failed to load state <%s>", name);
}

// "OpenLevels": every level of the list is opened (not saved).
void OpenLevelsCommand(CommandArgs*, LogSink* output, void* user)
{
    for (LevelDescription& level : AppOf(user)->GetLevelDescriptions())
        level.opened = 1;
    LogSink::Print(output, "Levels opened..");
}

}  // namespace

void App::AddCommand(const char* name, void (*handler)(CommandArgs*, LogSink*, void*), const char* description)
{
    m_OwnCommands.push_back(new ConCommand(name, handler, description, this));
}

void App::RegisterCommands()
{
    m_OwnCommands.reserve(5);
    AddCommand("L_LoadLevel", LoadLevelCommand, nullptr);
    AddCommand("AddLevelDesc", AddLevelDescCommand, nullptr);
    AddCommand("SaveState", SaveStateCommand, "Save level state");
    AddCommand("LoadState", LoadStateCommand, "Load level state");
    AddCommand("OpenLevels", OpenLevelsCommand, nullptr);
}

void App::RemoveCommands()
{
    for (ConCommand* command : m_OwnCommands)
        delete command;
    m_OwnCommands.clear();
}

}  // namespace Vask
