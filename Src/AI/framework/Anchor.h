#pragma once
// Anchor classes: what a character does at an anchor point of the level (an
// alarm post, a place to wait, a scripted place, an animation), read from
// the "anchors" block of the AI configuration. The task that uses a point
// checks the character's place with IsInPosition, sets it up, then runs
// Execute and Notify on timers the anchor gives, and ends with Stop, Fail
// or OnDie. The AnchorScriptManager runs the script file of a script anchor
// once per run of the program.
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Vask {

class DebugOverlay;

class AIActor;
class AIAnchorPoint;
class AIManager;
struct VScriptNode;

enum AnchorType : int32_t {
    ANCHOR_TYPE_ALERT = 0,
    ANCHOR_TYPE_WAIT = 1,
    ANCHOR_TYPE_SCRIPT = 2,
    ANCHOR_TYPE_ANIMATION = 3,
};

constexpr uint32_t ANCHOR_NEED_TURN = 1;
constexpr uint32_t ANCHOR_EXECUTE = 2;
constexpr uint32_t ANCHOR_NOTIFY = 4;
constexpr uint32_t ANCHOR_CONCRETE_USE_TIME = 8;
constexpr uint32_t ANCHOR_CAN_USE_IN_IDLE = 16;
constexpr uint32_t ANCHOR_CAN_USE_IN_PATROL = 32;
constexpr uint32_t ANCHOR_DYNAMIC_USE_TIME = 64;
constexpr uint32_t ANCHOR_DYNAMIC_EXECUTE_TIME = 128;
constexpr uint32_t ANCHOR_DYNAMIC_NOTIFY_TIME = 256;
constexpr uint32_t ANCHOR_CAN_USE_IN_ALERT = 512;
constexpr uint32_t ANCHOR_CAN_USE_IN_FIND = 1024;

// Reason bits of IsInPosition.
constexpr uint32_t ANCHOR_REASON_DISTANCE = 1;
constexpr uint32_t ANCHOR_REASON_TURN = 2;

// The use time of an anchor whose configuration gives none: its use ends
// at once unless its task keeps it.
constexpr float ANCHOR_DEFAULT_USE_TIME = 0.0f;

class Anchor {
public:
    explicit Anchor(AnchorType type);
    virtual ~Anchor() = default;
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;

    virtual bool Setup(AIAnchorPoint* point, AIActor* npc) = 0;
    virtual bool Execute(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return false; }
    virtual bool Notify(AIAnchorPoint* /*point*/, AIActor* /*npc*/, float /*seconds*/, int32_t /*perUse*/)
    {
        return false;
    }
    virtual bool Stop(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return true; }
    virtual bool Fail(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return true; }
    virtual bool OnDie(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return true; }
    virtual bool IsBoundTo(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return true; }
    // The waypoint of the point's GUID (cached in the point); false for none.
    virtual bool GetWaypoint(AIAnchorPoint* /*point*/, AIManager* /*manager*/, Vec3* /*out*/) { return false; }
    // Flags to their defaults, then the node's keys; always true.
    virtual bool LoadConfig(const VScriptNode* node);
    virtual int32_t CreateDynamicData(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return 0; }
    virtual float GetDynamicUseTime(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return 0.0f; }
    virtual float GetDynamicExecuteTime(AIAnchorPoint* /*point*/, AIActor* /*npc*/) { return 0.0f; }
    virtual float GetDynamicNotifyInterval(AIAnchorPoint* /*point*/, AIActor* /*npc*/, int32_t /*perUse*/)
    {
        return 0.0f;
    }

    // Whether the NPC stands close enough to the point (a fifth of the use
    // distance where the point has a waypoint) and, with "Need turn", faces
    // its way; reason, when given, gets the bits of what failed.
    bool IsInPosition(AIAnchorPoint* point, AIActor* npc, AIManager* manager, uint32_t* reason = nullptr);

    AnchorType GetType() const { return m_eType; }
    uint32_t GetFlags() const { return m_dwFlags; }
    void SetFlag(uint32_t mask, bool on) { m_dwFlags = on ? (m_dwFlags | mask) : (m_dwFlags & ~mask); }
    const char* GetName() const { return m_sName.c_str(); }
    float GetTurnTolerance() const { return m_fTurnTolerance; }
    float GetUseDistance() const { return m_fUseDistance; }
    float GetExecuteTime() const { return m_fExecuteTime; }
    float GetNotifyInterval() const { return m_fNotifyInterval; }
    float GetUseTime() const { return m_fUseTime; }

protected:
    // The setup the alert, wait and animation anchors share: in position,
    // then standing.
    bool CommonSetup(AIAnchorPoint* point, AIActor* npc);
    // The waypoint of the point's GUID text, looked up once and cached.
    static bool FindGuidWaypoint(AIAnchorPoint* point, AIManager* manager, Vec3* out);

    AnchorType m_eType;
    uint32_t m_dwFlags = ANCHOR_NEED_TURN | ANCHOR_CONCRETE_USE_TIME;
    float m_fTurnTolerance = 0.05f;
    float m_fUseDistance = 3.5f;
    float m_fExecuteTime = -1.0f;
    float m_fNotifyInterval = 1.0f;
    float m_fUseTime = ANCHOR_DEFAULT_USE_TIME;
    String m_sName;
};

// A new anchor of the class ("AnimationAnchor", "ScriptAnchor",
// "WaitAnchor", "AlertAnchor", case-sensitive); null for another name.
std::unique_ptr<Anchor> CreateAnchor(const char* className);

// The cache of anchor script files: each runs once, its "Anchor" table kept
// as "ScriptAnchor%d".
class AnchorScriptManager {
public:
    AnchorScriptManager() = default;
    ~AnchorScriptManager() { Clear(); }
    AnchorScriptManager(const AnchorScriptManager&) = delete;
    AnchorScriptManager& operator=(const AnchorScriptManager&) = delete;

    // The table name of the script's callbacks; null when the file cannot
    // run (logged at every request).
    const char* GetScript(const char* name);
    // Drops every table and entry.
    void Clear();
    int32_t GetCount() const { return m_iCount; }
    // The count, then each script's path and table.
    void DebugDump(DebugOverlay& overlay) const;

private:
    struct Entry {
        String table;
        int32_t index = 0;
    };
    // Resolved paths, compared without regard to case.
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, Entry, NoCaseLess> m_mScripts;
    int32_t m_iCount = 0;
};

// The program's anchor scripts, from the AI's start to its end.
extern AnchorScriptManager* g_opAnchorScriptManager;

}  // namespace Vask
