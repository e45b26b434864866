// The application's own console commands: level loads and the level list,
// items, videos, save games, player and camera positions, gamma and
// brightness, script lines and the test modes.
#include "Client/App.h"

#include "AI/framework/AILink.h"
#include "Base/Log.h"
#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/UserFolders.h"
#include "Game/entity/HudLink.h"
#include "Game/level/LevelLink.h"
#include "GameUI/GameUILink.h"
#include "RenderSystem/RenderServer.h"
#include "Script/ScriptHost.h"
#include "World/Camera.h"
#include "World/Node.h"

#include <cstdio>
#include <cstring>

namespace Vask {

// The console commands' variables: whether positions are the player's, the
// test mode "Cheat" reports, and three that nothing reads but "setv" and
// "getv" (the levels folder included).
ConVar cl_skiprolik("cl_skiprolik", false);
ConVar cl_camplayer("cl_camplayer", true);
ConVar cl_freectrl("cl_freectrl", false);
ConVar cl_vadudava("cl_vadudava", false);
ConVar g_levelsdir("g_levelsdir", "Levels\\");

namespace {

// Test modes of the AI's test-mode word.
constexpr uint32_t CHEAT_INVISIBLE = 0x01;
constexpr uint32_t CHEAT_CAMOUFLAGE = 0x02;
constexpr uint32_t CHEAT_DISABLE_AI = 0x04;
constexpr uint32_t CHEAT_SILENCE = 0x08;
constexpr uint32_t CHEAT_GENERAL = 0x10;
constexpr uint32_t CHEAT_ROVUZOZOD = 0x20;

// The player's state flag that allows a respawn.
constexpr uint32_t PLAYER_RESPAWN_READY = 0x20000;

const char* const DEFAULT_POSITION_NAME = "_default";
const char* const POSITION_EXTENSION = ".pos";
// A position name and its extension fit this buffer with the terminator.
constexpr int32_t POSITION_NAME_BUFFER = 256;
constexpr int32_t SCRIPT_LINE_BUFFER = 512;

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

// "L_CreateItem" file.template [code]: the item at the current controller's
// camera.
void CreateItemCommand(CommandArgs* args, LogSink* output, void* user)
{
    GameLevel* level = AppOf(user)->GetLevel();
    const Camera* camera = level ? level->GetControllerCamera() : nullptr;
    if (!camera)
        return;
    if (args->GetCount() == 1) {
        LogSink::Print(output, "Item not specified <class.template>");
        return;
    }
    char item[256];
    if (!args->GetWord(1, item, sizeof item)) {
        LogSink::Print(output, "Invalid arguments");
        return;
    }
    char* dot = std::strchr(item, '.');
    if (!dot) {
        LogSink::Print(output, "Item class not specified");
        return;
    }
    *dot = 0;
    const char* family = item;
    const char* templateName = dot + 1;
    char code[4];
    ItemPlacement placement;
    placement.flags = ITEM_PLACEMENT_CONSOLE;
    placement.position = camera->m_vPosition;
    placement.code = args->GetWord(2, code, sizeof code) ? MakeFourCC(code) : 0;
    if (!level->CreateItem(templateName, family, placement))
        LogSink::Printf(output, "Failed to create item <%s,%s>", family, templateName);
}

// Arguments 1 and 2 in quotes; the usage without them, or which one is bad.
bool ReadTwoQuoted(CommandArgs* args, LogSink* output, const char* usage, char* first, int32_t firstSize,
                   char* second, int32_t secondSize)
{
    if (args->GetCount() <= 2) {
        LogSink::Print(output, usage);
        return false;
    }
    if (!args->GetQuoted(1, first, firstSize)) {
        LogSink::Print(output, "Invalid first argument");
        return false;
    }
    if (!args->GetQuoted(2, second, secondSize)) {
        LogSink::Print(output, "Invalid second argument");
        return false;
    }
    return true;
}

// "AddLevelDesc" "level" "code" [choose difficulty] [opened]
void AddLevelDescCommand(CommandArgs* args, LogSink* output, void* user)
{
    char level[256];
    char code[64];
    if (!ReadTwoQuoted(args, output, "Invalid arguments : <level> <level_name>", level, sizeof level, code,
                       sizeof code))
        return;
    const bool chooseDifficulty = args->GetCount() > 3 ? args->GetBool(3) : true;
    const bool opened = args->GetCount() > 4 ? args->GetBool(4) : false;
    AppOf(user)->AddLevelDescription(level, code, chooseDifficulty, opened);
}

// "PlayAVI" "videos" "finish command"
void PlayVideoCommand(CommandArgs* args, LogSink* output, void* user)
{
    char videos[512];
    char finish[512];
    if (!ReadTwoQuoted(args, output, "Invalid arguments : <avi> <finish_command>", videos, sizeof videos, finish,
                       sizeof finish))
        return;
    AppOf(user)->PlayVideo(videos, finish);
}

// The position file named by argument 1 ("_default" without one): the name
// and ".pos", in the working directory. A name that is not a word, does not
// leave room for the extension or would reach another folder is refused.
bool PositionFileName(CommandArgs* args, LogSink* output, char (&file)[POSITION_NAME_BUFFER])
{
    char name[POSITION_NAME_BUFFER - 4];
    if (args->GetCount() < 2) {
        std::strcpy(name, DEFAULT_POSITION_NAME);
    } else if (!args->GetWord(1, name, sizeof name)) {
        LogSink::Print(output, "Name must be specified");
        return false;
    }
    std::snprintf(file, sizeof file, "%s%s", name, POSITION_EXTENSION);
    if (!IsPlainFileName(file)) {
        LogSink::Printf(output, "WARNING: Invalid position name <%s>", name);
        return false;
    }
    return true;
}

// The level a position file command works on, with the file's name; null
// after the answer to a bad name or a missing level.
GameLevel* PositionFileLevel(CommandArgs* args, LogSink* output, void* user, char (&file)[POSITION_NAME_BUFFER])
{
    if (!PositionFileName(args, output, file))
        return nullptr;
    GameLevel* level = AppOf(user)->GetLevel();
    if (!level)
        LogSink::Print(output, "No active level found");
    return level;
}

// The console's positions are the player's when "cl_camplayer" is set (as it
// is by default), else the free camera's.
bool PositionsArePlayers()
{
    return cl_camplayer.GetBool();
}

Vec3 NodePosition(const Node& node)
{
    const Matrix& world = node.GetWorldMatrix();
    return Vec3{world.m[12], world.m[13], world.m[14]};
}

// "PL_SavePos" [name]
void SavePositionCommand(CommandArgs* args, LogSink* output, void* user)
{
    char file[POSITION_NAME_BUFFER];
    GameLevel* level = PositionFileLevel(args, output, user, file);
    if (!level)
        return;
    Vec3 position{0.0f, 0.0f, 0.0f};
    if (const Node* player = level->GetPlayerNode())
        position = NodePosition(*player);
    else if (const Camera* camera = level->GetFreeCamera())
        position = camera->m_vPosition;

    std::FILE* stream = std::fopen(file, "wb");
    const float values[3] = {position.x, position.y, position.z};
    const bool written = stream && std::fwrite(values, sizeof values, 1, stream) == 1;
    const bool closed = stream && std::fclose(stream) == 0;
    if (!written || !closed) {
        LogSink::Printf(output, "WARNING: Failed to save position <%s>", file);
        return;
    }
    LogSink::Printf(output, "Position <%s> saved...", file);
}

// "PL_RestorePos" [name]
void RestorePositionCommand(CommandArgs* args, LogSink* output, void* user)
{
    char file[POSITION_NAME_BUFFER];
    GameLevel* level = PositionFileLevel(args, output, user, file);
    if (!level)
        return;
    float values[3];
    std::FILE* stream = std::fopen(file, "rb");
    const bool read = stream && std::fread(values, sizeof values, 1, stream) == 1;
    if (stream)
        std::fclose(stream);
    if (!read) {
        LogSink::Printf(output, "Failed to open position <%s>", file);
        return;
    }
    const Vec3 position{values[0], values[1], values[2]};

    if (PositionsArePlayers()) {
        Node* player = level->GetPlayerNode();
        if (!player) {
            LogSink::Print(output, "No active player found");
            return;
        }
        player->m_vPosition = position;
        player->m_dwFlags |= NODE_CHANGED;
        player->BuildLocalMatrix();
        player->InvalidateTransform(true);
        return;
    }
    Camera* camera = level->GetFreeCamera();
    if (!camera || std::memcmp(&camera->m_vPosition, &position, sizeof position) == 0)
        return;
    camera->m_vPosition = position;
    // A camera that looks at its target keeps looking at it.
    if (camera->m_iAxisMode == 0)
        camera->AimAtTarget();
    camera->m_bViewDirty = 1;
}

// "PL_ShowPos"
void ShowPositionCommand(CommandArgs*, LogSink* output, void* user)
{
    GameLevel* level = AppOf(user)->GetLevel();
    if (!level) {
        LogSink::Print(output, "No active level found");
        return;
    }
    if (PositionsArePlayers()) {
        const Node* player = level->GetPlayerNode();
        if (!player) {
            LogSink::Print(output, "No active player found");
            return;
        }
        const Vec3 p = NodePosition(*player);
        LogSink::Printf(output, "Player position is ( %f, %f, %f )", p.x, p.y, p.z);
        return;
    }
    const Camera* camera = level->GetFreeCamera();
    const Vec3 p = camera ? camera->m_vPosition : Vec3{0.0f, 0.0f, 0.0f};
    LogSink::Printf(output, "Camera position is ( %f, %f, %f )", p.x, p.y, p.z);
}

// "PL_Respawn": a new player once the old one may be replaced.
void RespawnCommand(CommandArgs*, LogSink*, void* user)
{
    GameLevel* level = AppOf(user)->GetLevel();
    if (level && level->HasPlayer() && (level->GetPlayerStateFlags() & PLAYER_RESPAWN_READY))
        level->RespawnPlayer();
}

// "SetGamma" value
void SetGammaCommand(CommandArgs* args, LogSink* output, void* user)
{
    if (args->GetCount() == 1) {
        LogSink::Print(output, "Gamma not specified");
        return;
    }
    AppOf(user)->SetGamma(args->GetFloat(1));
}

// "SetBrightness" value
void SetBrightnessCommand(CommandArgs* args, LogSink* output, void* user)
{
    if (args->GetCount() == 1) {
        LogSink::Print(output, "Brightness not specified");
        return;
    }
    AppOf(user)->SetBrightness(args->GetFloat(1));
}

// "$" text...: the arguments as one line of script, each followed by a
// blank; an argument that does not fit ends the line before it.
void ScriptLineCommand(CommandArgs* args, LogSink*, void*)
{
    char line[SCRIPT_LINE_BUFFER];
    size_t length = 0;
    for (int32_t i = 1; i < args->GetCount(); ++i) {
        const char* word = args->GetArg(i);
        const size_t size = std::strlen(word);
        if (length + size + 2 > sizeof line)
            break;
        std::memcpy(line + length, word, size);
        length += size;
        line[length++] = ' ';
    }
    line[length] = 0;
    if (g_opScriptHost)
        g_opScriptHost->DoString(line);
}

// "SaveState" name: saved whatever the level allows.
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

// "LoadState" name: loaded at the end of the frame.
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

struct CheatMode {
    const char* keyword;
    uint32_t flag;
    const char* name;    // in "Cheat %s is turned %s"
    const char* status;  // the line of "?"
};

// In the order "?" reports them.
const CheatMode CHEAT_MODES[] = {
    {"camouflage", CHEAT_CAMOUFLAGE, "camouflage", "cheat camouflage"},
    {"invisible", CHEAT_INVISIBLE, "invisible", "cheat invisible"},
    {"disable ai", CHEAT_DISABLE_AI, "disableai", "cheat disable ai"},
    {"silence", CHEAT_SILENCE, "silence", "cheat silence"},
    {"general", CHEAT_GENERAL, "general", "cheat general"},
    {"rovuzozod", CHEAT_ROVUZOZOD, "rovuzozod", "cheat rovuzozod"},
};

// "Cheat" "keyword": the test modes, with a level that has an AI manager.
void CheatCommand(CommandArgs* args, LogSink*, void* user)
{
    App* app = AppOf(user);
    GameLevel* level = app->GetLevel();
    char keyword[256];
    if (!level || !level->HasAIManager() || args->GetCount() == 1 ||
        !args->GetQuoted(1, keyword, sizeof keyword))
        return;

    if (std::strcmp(keyword, "?") == 0) {
        const uint32_t flags = g_AILink->GetCheatFlags();
        for (const CheatMode& mode : CHEAT_MODES)
            if (flags & mode.flag)
                LogMessage("%s", mode.status);
        if (cl_vadudava.GetBool())
            LogMessage("cheat vadudava");
    }
    for (const CheatMode& mode : CHEAT_MODES) {
        if (std::strcmp(keyword, mode.keyword) != 0)
            continue;
        g_AILink->SetCheatFlag(mode.flag, nullptr);
        LogMessage("Cheat %s is turned %s", mode.name, (g_AILink->GetCheatFlags() & mode.flag) ? "on" : "off");
    }
    if (std::strcmp(keyword, "complete") == 0) {
        app->CompleteMission(false);
        g_HudLink->ShowMissionScore(level, 1, 1);
    }
}

}  // namespace

void App::AddCommand(const char* name, void (*handler)(CommandArgs*, LogSink*, void*), const char* description)
{
    m_OwnCommands.push_back(std::make_unique<ConCommand>(name, handler, description, this));
}

void App::RegisterCommands()
{
    m_OwnCommands.reserve(5);
    AddCommand("L_LoadLevel", LoadLevelCommand, nullptr);
    AddCommand("L_CreateItem", CreateItemCommand, nullptr);
    AddCommand("AddLevelDesc", AddLevelDescCommand, nullptr);
    AddCommand("PlayAVI", PlayVideoCommand, nullptr);
    AddCommand("PL_SavePos", SavePositionCommand, nullptr);
    AddCommand("PL_RestorePos", RestorePositionCommand, nullptr);
    AddCommand("PL_ShowPos", ShowPositionCommand, nullptr);
    AddCommand("PL_Respawn", RespawnCommand, nullptr);
    AddCommand("SetGamma", SetGammaCommand, nullptr);
    AddCommand("SetBrightness", SetBrightnessCommand, nullptr);
    AddCommand("$", ScriptLineCommand, "Run script command");
    AddCommand("SaveState", SaveStateCommand, "Save level state");
    AddCommand("LoadState", LoadStateCommand, "Load level state");
    AddCommand("OpenLevels", OpenLevelsCommand, nullptr);
    AddCommand("Cheat", CheatCommand, nullptr);
}

void App::RemoveCommands()
{
    m_OwnCommands.clear();
}

void App::SetGamma(float gamma)
{
    if (m_pRenderServer)
        m_pRenderServer->SetGamma(gamma);
    m_fGamma = gamma;
    GammaOptions values = m_Options.gamma;
    values.gamma = gamma;
    m_Options.SetGammaOptions(values, false);
}

void App::SetBrightness(float brightness)
{
    if (m_pRenderServer)
        m_pRenderServer->SetBrightness(brightness);
    m_fBrightness = brightness;
    GammaOptions values = m_Options.gamma;
    values.brightness = brightness;
    m_Options.SetGammaOptions(values, false);
}

}  // namespace Vask
