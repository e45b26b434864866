/*
 * Implements the four kinds of anchor, the position test they share, the factory that picks a kind
 * by class name, and the cache of script files behind scripted anchors. An anchor holds only
 * settings for its kind; what differs from place to place is read from the AIAnchorPoint passed to
 * each call, through numbered text, int and float slots. LoadConfig fills the settings, and Setup
 * comes before the timed callbacks. The alert, wait and animation kinds test position in Setup,
 * while the script kind hands each callback to a table that AnchorScriptManager loads on first
 * use.
 */
#include "AI/framework/Anchor.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/ScriptHandles.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Angle.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Script/ScriptHost.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Vask {

// While this is null, CallScript finds no table and every script callback counts as done.
AnchorScriptManager* g_opAnchorScriptManager = nullptr;

namespace {

constexpr float WAYPOINT_DISTANCE_SHARE = 0.2f;
// Replaces the base distance of 3.5 for wait anchors. They have no GetWaypoint of their own, so
// the full 5.0 applies.
constexpr float WAIT_USE_DISTANCE = 5.0f;
constexpr int32_t VOICE_ALERT_ANIMATION = 41;

struct AnchorFlagKey {
    uint32_t flag;
    const char* key;
};

// LoadConfig resets and reads exactly the flags listed here, so a new flag needs a row to be
// configurable.
constexpr AnchorFlagKey ANCHOR_FLAG_KEYS[] = {
    {ANCHOR_NEED_TURN, "Need turn"},
    {ANCHOR_EXECUTE, "Execute"},
    {ANCHOR_NOTIFY, "Notify"},
    {ANCHOR_CONCRETE_USE_TIME, "Concrete use time"},
    {ANCHOR_CAN_USE_IN_IDLE, "Can use in idle"},
    {ANCHOR_CAN_USE_IN_PATROL, "Can use in patrol"},
    {ANCHOR_DYNAMIC_USE_TIME, "Dynamic use time"},
    {ANCHOR_DYNAMIC_EXECUTE_TIME, "Dynamic execute time"},
    {ANCHOR_DYNAMIC_NOTIFY_TIME, "Dynamic notify time"},
    {ANCHOR_CAN_USE_IN_ALERT, "Can use in alert"},
    {ANCHOR_CAN_USE_IN_FIND, "Can use in find"},
};
// The same two flags initialise m_dwFlags in the header; keep both in step, or an anchor changes
// its defaults once LoadConfig has run.
constexpr uint32_t ANCHOR_DEFAULT_FLAGS = ANCHOR_NEED_TURN | ANCHOR_CONCRETE_USE_TIME;

// The buffer holds four characters and the terminator, and must live until the text has been
// logged.
const char* PointIdText(const AIAnchorPoint* point, char out[5])
{
    return FourCCToString(point->GetId(), out);
}

// A null NPC gives an empty text, so the result can go straight to a "%s".
const char* ActorNameOf(const AIActor* npc)
{
    return npc ? npc->GetName() : "";
}

// An alarm post: the guard plays its animation, then raises its group's
// local alert.
class AlertAnchor final : public Anchor {
public:
    AlertAnchor() : Anchor(ANCHOR_TYPE_ALERT) {}
    // Only a failed position test makes this false. A bad animation name is logged and the post
    // still counts as set up.
    bool Setup(AIAnchorPoint* point, AIActor* npc) override
    {
        if (!CommonSetup(point, npc))
            return false;
        if (!(point->GetFlags() & ANCHOR_POINT_ANIMATION))
            return true;
        const char* text = point->GetText(1);
        // The part before the colon is the name to look up; the whole text still goes to
        // DoCustomAnimationEx.
        const SplitText parts = SplitAtChar(text, ':');
        const char* animation = parts.m_szPrefix ? parts.m_szPrefix : "";
        const int32_t index = npc->FindAnimation(animation);
        // Both -1 and 0 count as no such animation.
        if (index != -1 && index != 0) {
            npc->DoCustomAnimationEx(text, 0);
            if (!parts.m_szRest || !*parts.m_szRest)
                npc->PlayVoice(VOICE_ALERT_ANIMATION);
        } else {
            char id[5];
            LogMessage("Incorrect custom animation name. anchor: %s, actor: %s", PointIdText(point, id),
                       ActorNameOf(npc));
        }
        return true;
    }
    // The point's id goes along with the alert as its source. Without an NPC or a manager no alert
    // is raised, yet the call still reports success.
    bool Execute(AIAnchorPoint* point, AIActor* npc) override
    {
        if (AIManager* manager = npc ? npc->GetManager() : nullptr)
            manager->CallAlert(npc->GetAlertGroup(), static_cast<int32_t>(point->GetId()));
        return true;
    }
    bool GetWaypoint(AIAnchorPoint* point, AIManager* manager, Vec3* out) override
    {
        return FindGuidWaypoint(point, manager, out);
    }
    float GetDynamicExecuteTime(AIAnchorPoint* point, AIActor*) override { return point->GetFloat(1); }
};

// A place to wait: the NPC stands, and plays its idle animation where the
// point says so.
class WaitAnchor final : public Anchor {
public:
    WaitAnchor() : Anchor(ANCHOR_TYPE_WAIT) { m_fUseDistance = WAIT_USE_DISTANCE; }
    bool Setup(AIAnchorPoint* point, AIActor* npc) override
    {
        if (!CommonSetup(point, npc))
            return false;
        if (point->GetFlags() & ANCHOR_POINT_IDLE_EVENT)
            npc->StartIdleEvent();
        return true;
    }
    float GetDynamicUseTime(AIAnchorPoint* point, AIActor*) override { return point->GetFloat(1); }
};

// A place whose callbacks a script file gives.
class ScriptAnchor final : public Anchor {
public:
    ScriptAnchor() : Anchor(ANCHOR_TYPE_SCRIPT) {}
    // Unlike the other kinds, this does not go through CommonSetup: no position test or stand
    // request happens here, and the script's result decides.
    bool Setup(AIAnchorPoint* point, AIActor* npc) override { return CallScript("Setup", point, npc, nullptr); }
    bool Execute(AIAnchorPoint* point, AIActor* npc) override { return CallScript("Execute", point, npc, nullptr); }
    // The perUse number is not passed on; the script gets only the seconds.
    bool Notify(AIAnchorPoint* point, AIActor* npc, float seconds, int32_t) override
    {
        return CallScript("Notify", point, npc, &seconds);
    }
    bool Stop(AIAnchorPoint* point, AIActor* npc) override { return CallScript("Stop", point, npc, nullptr); }
    bool Fail(AIAnchorPoint* point, AIActor* npc) override { return CallScript("Fail", point, npc, nullptr); }
    // The script gets the point alone, without the NPC.
    bool OnDie(AIAnchorPoint* point, AIActor*) override { return CallScript("OnDie", point, nullptr, nullptr); }
    // The NPC is bound when its current anchor id equals the point's int slot 0. A null NPC is
    // never bound.
    bool IsBoundTo(AIAnchorPoint* point, AIActor* npc) override
    {
        return npc && npc->GetCurrentAnchorId() == static_cast<uint32_t>(point->GetInt(0));
    }
    bool GetWaypoint(AIAnchorPoint* point, AIManager* manager, Vec3* out) override
    {
        return FindGuidWaypoint(point, manager, out);
    }
    // Float slots differ by kind: here 1 is the execute time, 2 the use time and 3 the notify
    // interval, while wait and animation anchors keep their use time in slot 1.
    float GetDynamicUseTime(AIAnchorPoint* point, AIActor*) override { return point->GetFloat(2); }
    float GetDynamicExecuteTime(AIAnchorPoint* point, AIActor*) override { return point->GetFloat(1); }
    float GetDynamicNotifyInterval(AIAnchorPoint* point, AIActor*, int32_t) override { return point->GetFloat(3); }

private:
    // The callback's one result as a bool (nothing is false); a call that
    // fails, or no script, counts as done.
    static bool CallScript(const char* function, AIAnchorPoint* point, AIActor* npc, const float* seconds)
    {
        // Text slot 1 names the script file. The first request for it runs the file, so a callback
        // can trigger a load.
        const char* table = g_opAnchorScriptManager ? g_opAnchorScriptManager->GetScript(point->GetText(1)) : nullptr;
        if (!table || !g_opScriptHost)
            return true;
        ScriptCallValue args[3];
        int count = 0;
        args[count++] = ScriptCallValue::Pointer(point);
        // A missing NPC is left out rather than passed as an empty value, so the arguments after
        // it would move up one place.
        if (npc)
            args[count++] = ScriptCallValue::Pointer(ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, npc));
        if (seconds)
            args[count++] = ScriptCallValue::Float(*seconds);
        ScriptCallValue result = ScriptCallValue::Boolean(false);
        if (!g_opScriptHost->CallMethod(table, function, args, count, &result, 1))
            return true;
        return result.value.b != 0;
    }
};

// A place where the NPC plays the animation of the point's text.
class AnimationAnchor final : public Anchor {
public:
    AnimationAnchor() : Anchor(ANCHOR_TYPE_ANIMATION) {}
    // An empty or unknown animation name is only logged: the NPC is already in position and
    // standing, so the setup still succeeds.
    bool Setup(AIAnchorPoint* point, AIActor* npc) override
    {
        if (!CommonSetup(point, npc))
            return false;
        const char* text = point->GetText(1);
        const SplitText parts = SplitAtChar(text, ':');
        char id[5];
        if (!parts.m_szPrefix || !*parts.m_szPrefix) {
            LogMessage("Bad animation name. anchor: %s, actor: %s", PointIdText(point, id), ActorNameOf(npc));
            return true;
        }
        const int32_t index = npc->FindAnimation(parts.m_szPrefix);
        // Int slot 1 of the point goes along as the second argument, where the alert anchor passes
        // 0.
        if (index != -1 && index != 0)
            npc->DoCustomAnimationEx(text, point->GetInt(1));
        else
            LogMessage("Incorrect custom animation name [%s]. anchor: %s, actor: %s", parts.m_szPrefix,
                       PointIdText(point, id), ActorNameOf(npc));
        return true;
    }
    bool IsBoundTo(AIAnchorPoint* point, AIActor* npc) override
    {
        return npc && npc->GetCurrentAnchorId() == static_cast<uint32_t>(point->GetInt(0));
    }
    bool GetWaypoint(AIAnchorPoint* point, AIManager* manager, Vec3* out) override
    {
        return FindGuidWaypoint(point, manager, out);
    }
    float GetDynamicUseTime(AIAnchorPoint* point, AIActor*) override { return point->GetFloat(1); }
};

}  // namespace

Anchor::Anchor(AnchorType type) : m_eType(type) {}

// May be called with a null node: the flags then get their defaults and the name and times stay as
// they are. The use distance and turn tolerance are not read from the node.
bool Anchor::LoadConfig(const VScriptNode* node)
{
    for (const AnchorFlagKey& key : ANCHOR_FLAG_KEYS) {
        // The default goes in first, so a key the node lacks leaves "Need turn" on and "Execute"
        // off, whatever an earlier load had set.
        SetFlag(key.flag, (ANCHOR_DEFAULT_FLAGS & key.flag) != 0);
        bool on = false;
        if (node && node->GetBool(key.key, on))
            SetFlag(key.flag, on);
    }
    if (node) {
        node->GetString("Name", m_sName);
        node->GetFloat("Notify interval", m_fNotifyInterval);
        node->GetFloat("Execute time", m_fExecuteTime);
        node->GetFloat("Use time", m_fUseTime);
    }
    return true;
}

// Reason bits are only added, never cleared, so the caller must start from zero. A null point or
// NPC gives false without setting a bit.
bool Anchor::IsInPosition(AIAnchorPoint* point, AIActor* npc, AIManager* manager, uint32_t* reason)
{
    if (!point || !npc)
        return false;
    Vec3 waypoint;
    // Only the existence of a waypoint matters here; the distance below is still measured to the
    // point itself. The lookup may cache the waypoint in the point or log a warning.
    const float allowed = GetWaypoint(point, manager, &waypoint) ? m_fUseDistance * WAYPOINT_DISTANCE_SHARE
                                                                   : m_fUseDistance;
    bool result = true;
    if (LevelDistance(point->GetPosition(), npc->GetPosition()) > allowed) {
        // Without a reason the first failure settles the answer. With one, the turn is tested too,
        // so both bits can come back: 1 | 2 = 3.
        if (!reason)
            return false;
        *reason |= ANCHOR_REASON_DISTANCE;
        result = false;
    }
    if (m_dwFlags & ANCHOR_NEED_TURN) {
        const Vec3 facing = point->GetFacing();
        const Angle heading(YawOfDirection(facing));
        const Angle npcHeading(npc->GetHeading());
        if (AngleDistance(heading.m_fAngle, npcHeading.m_fAngle) > m_fTurnTolerance) {
            if (reason)
                *reason |= ANCHOR_REASON_TURN;
            return false;
        }
    }
    return result;
}

// The npc must not be null, because its manager is fetched before IsInPosition can test it. An NPC
// out of place is not asked to stand.
bool Anchor::CommonSetup(AIAnchorPoint* point, AIActor* npc)
{
    if (!IsInPosition(point, npc, npc->GetManager()))
        return false;
    npc->RequestStand();
    return true;
}

// Tries the waypoint cached in the point, then the GUID in text slot 2 through the manager. The
// out value is written only on success.
bool Anchor::FindGuidWaypoint(AIAnchorPoint* point, AIManager* manager, Vec3* out)
{
    if (point->HasWaypoint()) {
        *out = point->GetWaypoint();
        return true;
    }
    const char* guid = point->GetText(2);
    // A point without a GUID is a normal case and is not logged.
    if (!guid || !*guid)
        return false;
    const Vec3* waypoint = manager ? manager->FindWaypointPosition(static_cast<int32_t>(MakeFourCC(guid))) : nullptr;
    // A null manager ends here as well. The failure is not cached, so each further call looks
    // again and logs again.
    if (!waypoint) {
        if (point->HasId()) {
            char id[5];
            LogMessage("Warning: Waypoint with GUID: <%s> is not founded. Anchor <%s>", guid, PointIdText(point, id));
        } else {
            LogMessage("Warning: Waypoint with GUID: <%s> is not founded", guid);
        }
        return false;
    }
    // From now on the first test above answers, without the manager.
    point->SetWaypoint(*waypoint);
    *out = *waypoint;
    return true;
}

// The caller owns the result, which has its built-in settings until LoadConfig is called. A new
// kind needs a branch here.
std::unique_ptr<Anchor> CreateAnchor(const char* className)
{
    if (!className)
        return nullptr;
    if (std::strcmp(className, "AnimationAnchor") == 0)
        return std::make_unique<AnimationAnchor>();
    if (std::strcmp(className, "ScriptAnchor") == 0)
        return std::make_unique<ScriptAnchor>();
    if (std::strcmp(className, "WaitAnchor") == 0)
        return std::make_unique<WaitAnchor>();
    if (std::strcmp(className, "AlertAnchor") == 0)
        return std::make_unique<AlertAnchor>();
    return nullptr;
}

// std::map needs a strict order, so equal names must give false. Paths that differ only in case
// share one entry, and the file runs once.
bool AnchorScriptManager::NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// The returned pointer belongs to the cache entry and is good until Clear. A failed load leaves no
// entry, so the next request tries the file again.
const char* AnchorScriptManager::GetScript(const char* name)
{
    if (!name || !*name)
        return nullptr;
    // "Scripts\" and the alias "scripts:" name the same folder.
    char aliased[256];
    // The prefix is eight characters and is matched with case: "Scripts\door.lua" becomes
    // "scripts:door.lua". At least two characters must follow it, or the name stays as it is.
    if (std::strlen(name) > 9 && std::strncmp(name, "Scripts\\", 8) == 0)
        std::snprintf(aliased, sizeof(aliased), "scripts:%s", name + 8);
    else
        std::snprintf(aliased, sizeof(aliased), "%s", name);
    char resolved[256];
    std::snprintf(resolved, sizeof(resolved), "%s", ResolvePath(aliased));
    auto found = m_mScripts.find(resolved);
    if (found != m_mScripts.end())
        return found->second.table.c_str();
    if (!g_opScriptHost || !g_opScriptHost->DoFile(resolved, false, nullptr)) {
        LogMessage("WARNING: Failed to load anchor file <%s> {<%s>}", resolved, name);
        return nullptr;
    }
    // Each file defines its callbacks under the same global name "Anchor". Keeping them under a
    // numbered name and then removing "Anchor" stops the next file from replacing or inheriting
    // them. The first file gets "ScriptAnchor0".
    char table[32];
    std::snprintf(table, sizeof(table), "ScriptAnchor%d", m_iCount);
    g_opScriptHost->CloneTable(table, "Anchor");
    g_opScriptHost->RemoveName("Anchor");
    Entry& entry = m_mScripts[resolved];
    entry.table = table;
    // The count goes up only after the table name was built from it, so the index matches the
    // number in the name.
    entry.index = m_iCount++;
    return entry.table.c_str();
}

// The count is not reset: after three loads and a Clear, the next table is "ScriptAnchor3". The
// tables are removed only while the script host still exists, so clear before the host goes away.
void AnchorScriptManager::Clear()
{
    if (g_opScriptHost) {
        for (const auto& [path, entry] : m_mScripts)
            g_opScriptHost->RemoveName(entry.table.c_str());
    }
    m_mScripts.clear();
}


void AnchorScriptManager::DebugDump(DebugOverlay& overlay) const
{
    char text[600];
    // This is the number of loads over the manager's life, so after a Clear it can exceed the
    // number of scripts listed below.
    std::snprintf(text, sizeof(text), "objects: %d", m_iCount);
    overlay.AddText("AnchorScriptManager", text, 0xff000000u);
    for (const auto& [path, entry] : m_mScripts) {
        std::snprintf(text, sizeof(text), "script[%s] = <%s>", path.c_str(), entry.table.c_str());
        overlay.AddText("AnchorScriptManager", text, 0xff000000u);
    }
}

}  // namespace Vask
