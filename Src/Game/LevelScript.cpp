// The "Level" script table: the level's functions for its script, its
// action-handler constants, and its registration.
#include "Game/ActorScript.h"
#include "Game/BaseTrigger.h"
#include "Game/CutScene.h"
#include "Game/HudLink.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Game/LevelMission.h"
#include "Game/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <string>

namespace Vask {

namespace {

// Enable (name, on): "saving" or "gamemenu"; on defaults to true.
int Enable(lua_State* L)
{
    // Arguments are read relative to first, not from a fixed stack index, so the optional ones sit
    // at first + 1 and first + 2.
    const int first = FirstScriptArgument(L);
    const std::string what = ScriptTextArgument(L, first);
    // Only a missing argument defaults to true. Enable("saving") switches on, but Enable("saving",
    // nil) switches off, since nil is present and converts to false. Lua counts 0 as true, so
    // Enable("saving", 0) switches on.
    const bool on = lua_isnone(L, first + 1) || lua_toboolean(L, first + 1) != 0;
    // The arguments must be read before this, as it empties the stack. The text survives because
    // what is a std::string with its own copy.
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->Enable(what.c_str(), on);
    return 0;
}

// SetActionHandler (event, function name or nil).
int SetActionHandler(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    // Without a numeric event the call ends here and no handler changes. lua_isnumber also accepts
    // a string that converts to a number, such as "3".
    if (!lua_isnumber(L, first)) {
        lua_settop(L, 0);
        return 0;
    }
    // The cast drops any fraction, so 2.9 selects event 2.
    const int32_t event = static_cast<int32_t>(lua_tonumber(L, first));
    const std::string function = ScriptTextArgument(L, first + 1);
    lua_settop(L, 0);
    // An empty function name is still passed on, whereas StartTimer ignores the call in that case.
    if (Level* level = ScriptLevelOf(L))
        level->SetActionHandler(event, function.c_str());
    return 0;
}

// StartTimer (name, seconds, function name).
int StartTimer(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    // A missing or non-numeric time becomes 0 seconds and does not cancel the call.
    const bool given = lua_isnumber(L, first + 1) || lua_isfloat(L, first + 1);
    const float seconds = given ? lua_tofloat(L, first + 1) : 0.0f;
    const std::string function = ScriptTextArgument(L, first + 2);
    lua_settop(L, 0);
    // Both names must be non-empty, otherwise no timer is started and the script gets no error.
    if (Level* level = ScriptLevelOf(L); level && !name.empty() && !function.empty())
        level->StartTimer(name.c_str(), seconds, function.c_str());
    return 0;
}

// StopTimer (name).
int StopTimer(lua_State* L)
{
    const std::string name = ScriptTextArgument(L, FirstScriptArgument(L));
    lua_settop(L, 0);
    if (Level* level = ScriptLevelOf(L))
        level->StopTimer(name.c_str());
    return 0;
}

// GetName (): the level's name.
int GetName(lua_State* L)
{
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    // The script gets a string even without a level, so joining the result to other text works.
    // lua_pushstring copies the characters, so the script's value does not depend on the level
    // staying alive.
    lua_pushstring(L, level ? level->GetName() : "");
    return 1;
}

// SetHudOverlay (name, optional text): the full-screen screen "mainmenu",
// "equipment" or "credits" opened with the text, "binocular" the picture
// "binoculars", "None" neither; other names change nothing.
int SetHudOverlay(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const std::string name = ScriptTextArgument(L, first);
    // Tested separately from the text so that an absent argument reaches the HUD as null and an
    // empty string as an empty string. Numbers count as text here too.
    const bool hasText = lua_isstring(L, first + 1) != 0;
    const std::string text = ScriptTextArgument(L, first + 1);
    lua_settop(L, 0);
    struct OverlayName {
        const char* name;
        int32_t kind;
    };
    // Names are compared exactly, including case: "None" matches and "none" does not.
    static const OverlayName OVERLAYS[] = {{"None", 0}, {"mainmenu", 1}, {"equipment", 2}, {"credits", 3}};
    for (const OverlayName& overlay : OVERLAYS)
        if (name == overlay.name) {
            // The picture is removed before the overlay is set, so choosing a full-screen screen
            // ends the binocular view. "None" takes the same path with kind 0, which clears both.
            g_HudLink->SetBackgroundPicture(nullptr);
            g_HudLink->SetOverlay(overlay.kind, hasText ? text.c_str() : nullptr);
            return 0;
        }
    // Reached only when no table entry matched, because a match returns from inside the loop.
    if (name == "binocular") {
        // The reverse of the loop's case: the overlay goes back to kind 0 before the picture is
        // shown.
        g_HudLink->SetOverlay(0, nullptr);
        g_HudLink->SetBackgroundPicture("binoculars");
    }
    return 0;
}

// The null pair ends the list, as no count is passed along with it. Registering and clearing both
// walk this list, so an entry added here is also removed on unregistering.
const luaL_reg LEVEL_FUNCTIONS[] = {
    {"Enable", Enable},
    {"SetActionHandler", SetActionHandler},
    {"StartTimer", StartTimer},
    {"StopTimer", StopTimer},
    {"GetName", GetName},
    {"SetHudOverlay", SetHudOverlay},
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
    // The host has one current table that later registrations go into. It is remembered here and
    // put back after each group, so the caller's selection is unchanged on return.
    const char* previous = host->GetTable();
    host->SetTable("Level");
    host->RegisterFunctions(LEVEL_FUNCTIONS, this);
    host->RegisterFunctions(GetLevelMissionFunctions(), this);
    host->RegisterFunctions(GetLevelToolFunctions(), this);
    host->SetNumbers(ACTION_HANDLER_EVENTS);
    host->SetTable(previous);
    // The stream functions are given the address of a member of this level, so they must be
    // unregistered before the level is destroyed.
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
    // Set last, so it becomes true only after the whole registration has run. The early return
    // without a host leaves it as it was.
    m_bScriptRegistered = true;
}

void Level::UnregisterScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    // Cleared before the host test, so the level stops counting as registered even when the host
    // is already gone.
    m_bScriptRegistered = false;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("Level");
    // ClearNames takes no table name, so "Level" has to be selected first. These are the same
    // three lists that were registered under it.
    host->ClearNames(LEVEL_FUNCTIONS);
    host->ClearNames(GetLevelMissionFunctions());
    host->ClearNames(GetLevelToolFunctions());
    host->SetTable(previous);
    // The "Stream" functions hold this level's stream.
    UnregisterStreamScriptAPI();
    // The remaining two tables are selected in turn, and the last call puts the caller's table
    // back.
    host->SetTable("CutScene");
    host->ClearNames(GetCutSceneFunctions());
    host->SetTable("ActorAction");
    host->ClearNames(GetActorActionFunctions());
    host->SetTable(previous);
}

}  // namespace Vask
