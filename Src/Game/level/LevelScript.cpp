// The "Level" script table: the level's functions for its script, its
// action-handler constants, and its registration.
#include "Game/actors/ActorScript.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/level/CutScene.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMission.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <cstring>
#include <optional>

namespace Vask {

namespace {

// Enable (name, on): "saving" or "gamemenu"; on when left out.
void Enable(Level* level, const char* what, ScriptOnByDefault on)
{
    if (level)
        level->Enable(what, on.on);
}

// SetActionHandler (event, function name or nil).
void SetActionHandler(Level* level, std::optional<int32_t> event, const char* function)
{
    if (level && event)
        level->SetActionHandler(*event, function);
}

// StartTimer (name, seconds, function name).
void StartTimer(Level* level, const char* name, float seconds, const char* function)
{
    if (level && *name && *function)
        level->StartTimer(name, seconds, function);
}

// StopTimer (name).
void StopTimer(Level* level, const char* name)
{
    if (level)
        level->StopTimer(name);
}

// GetName (): the level's name.
const char* GetName(Level* level)
{
    return level ? level->GetName() : "";
}

// SetHudOverlay (name, optional text): the full-screen screen "mainmenu",
// "equipment" or "credits" opened with the text, "binocular" the picture
// "binoculars", "None" neither; other names change nothing.
void SetHudOverlay(const char* name, std::optional<const char*> text)
{
    struct OverlayName {
        const char* name;
        int32_t kind;
    };
    static const OverlayName OVERLAYS[] = {{"None", 0}, {"mainmenu", 1}, {"equipment", 2}, {"credits", 3}};
    for (const OverlayName& overlay : OVERLAYS)
        if (std::strcmp(name, overlay.name) == 0) {
            g_HudLink->SetBackgroundPicture(nullptr);
            g_HudLink->SetOverlay(overlay.kind, text.value_or(nullptr));
            return;
        }
    if (std::strcmp(name, "binocular") == 0) {
        g_HudLink->SetOverlay(0, nullptr);
        g_HudLink->SetBackgroundPicture("binoculars");
    }
}

const luaL_reg LEVEL_FUNCTIONS[] = {
    ScriptSelfFunction<"Level.Enable", Enable>(),
    ScriptSelfFunction<"Level.SetActionHandler", SetActionHandler>(),
    ScriptSelfFunction<"Level.StartTimer", StartTimer>(),
    ScriptSelfFunction<"Level.StopTimer", StopTimer>(),
    ScriptSelfFunction<"Level.GetName", GetName>(),
    ScriptSelfFunction<"Level.SetHudOverlay", SetHudOverlay>(),
    {nullptr, nullptr},
};

constexpr ScriptConstant ACTION_HANDLER_EVENTS[] = {
    {"AH_ACTOR_KILLED", AH_ACTOR_KILLED},
    {"AH_ACTOR_HITTED", AH_ACTOR_HITTED},
    {"AH_ALERT", AH_ALERT},
    {"AH_FINISH_ALERT", AH_FINISH_ALERT},
    {"AH_SEE_PLAYER", AH_SEE_PLAYER},
    {"AH_ACTOR_BODY_INFO", AH_ACTOR_BODY_INFO},
    {"AH_FOLLOW_WAIT_THINK", AH_FOLLOW_WAIT_THINK},
    {"AH_PLAYER_INVENTORY", AH_PLAYER_INVENTORY},
};

}  // namespace

void Level::RegisterScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    host->RegisterFunctions(LEVEL_FUNCTIONS, this);
    host->RegisterFunctions(GetLevelMissionFunctions(), this);
    host->RegisterFunctions(GetLevelToolFunctions(), this);
    host->SetNumbers(ACTION_HANDLER_EVENTS);
    host->SetTable(previous);
    RegisterStreamScriptAPI(&m_ScriptStream);
    host->SetTable("CutScene");
    host->RegisterFunctions(GetCutSceneFunctions(), this);
    host->SetTable("ActorAction");
    host->RegisterFunctions(GetActorActionFunctions(), this);
    host->SetTable(previous);
    // The level's scripts reach its containers through "ItemPack".
    GetItemPackScriptModule()->Register(host);
    // Its trigger handlers reach their triggers through "Trigger".
    GetTriggerScriptModule()->Register(host);
    m_bScriptRegistered = true;
}

void Level::UnregisterScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    m_bScriptRegistered = false;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    host->ClearNames(LEVEL_FUNCTIONS);
    host->ClearNames(GetLevelMissionFunctions());
    host->ClearNames(GetLevelToolFunctions());
    host->SetTable(previous);
    // The "Stream" functions hold this level's stream.
    UnregisterStreamScriptAPI();
    host->SetTable("CutScene");
    host->ClearNames(GetCutSceneFunctions());
    host->SetTable("ActorAction");
    host->ClearNames(GetActorActionFunctions());
    host->SetTable(previous);
}

}  // namespace Vask
