#pragma once
// The level's tactical component: the neighbours each NPC works with and
// the knowledge they share, 32 shared "state" cooldowns that let only one
// NPC of a group take a group job, the tactical cost field that prices
// every point of the level for one NPC, and the searches that pick a good
// point by it.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AITimer.h"
#include "AI/navigation/PathManager.h"
#include "AI/perception/FiringPositionChecker.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Vask {

class AIActor;
class AIManager;
class DebugOverlay;
class NPCBrain;
struct Waypoint;

// The cost terms of the field; one word selects the features to prepare and
// the terms to add.
constexpr uint32_t TACTIC_PLAYER_SIGHT = 0x1;
constexpr uint32_t TACTIC_BRAIN_LINES = 0x2;
constexpr uint32_t TACTIC_GRENADES = 0x4;
constexpr uint32_t TACTIC_PLAYER_RING = 0x8;
constexpr uint32_t TACTIC_FIRING_POINTS = 0x10;
constexpr uint32_t TACTIC_DEAD_ENDS = 0x20;
constexpr uint32_t TACTIC_ENEMY_TRACK = 0x40;
constexpr uint32_t TACTIC_NEAR_ACTORS = 0x80;
constexpr uint32_t TACTIC_SEARCH_POINTS = 0x100;
constexpr uint32_t TACTIC_JITTER = 0x200;
constexpr uint32_t TACTIC_TARGET = 0x400;
constexpr uint32_t TACTIC_ROOM_CAPACITY = 0x800;
constexpr uint32_t TACTIC_DANGER_LINES = 0x1000;
constexpr uint32_t TACTIC_CONFERENCES = 0x2000;
constexpr uint32_t TACTIC_DISTANCE = 0x4000;
constexpr uint32_t TACTIC_PLAYER_FRONT = 0x8000;
constexpr uint32_t TACTIC_SEE_PLAYER = 0x10000;
constexpr uint32_t TACTIC_HIDE_FROM_PLAYER = 0x20000;
constexpr uint32_t TACTIC_SIMPLE_WAY = 0x80000;
constexpr uint32_t TACTIC_REFRESH = 0x100000;
constexpr uint32_t TACTIC_SAME_ROOM = 0x200000;
constexpr uint32_t TACTIC_AVOID_POINTS = 0x400000;
constexpr uint32_t TACTIC_VEHICLE = 0x800000;
constexpr uint32_t TACTIC_RAYS_HIT_ACTORS = 0x1000000;
constexpr uint32_t TACTIC_MIDPOINT = 0x2000000;
constexpr uint32_t TACTIC_SEE_TARGET = 0x4000000;
constexpr uint32_t TACTIC_HIDE_FROM_TARGET = 0x8000000;
constexpr uint32_t TACTIC_PLAYER_ROOM = 0x10000000;
constexpr uint32_t TACTIC_NEIGHBOUR_LINE = 0x20000000;
constexpr uint32_t TACTIC_NEAR_OBJECTS = 0x40000000;

// The features that stay valid until the next tick once built.
constexpr uint32_t TACTIC_CACHED = TACTIC_PLAYER_SIGHT | TACTIC_BRAIN_LINES | TACTIC_GRENADES | TACTIC_SEARCH_POINTS |
                                   TACTIC_TARGET | TACTIC_CONFERENCES | TACTIC_PLAYER_FRONT | TACTIC_AVOID_POINTS |
                                   TACTIC_VEHICLE | TACTIC_NEIGHBOUR_LINE | TACTIC_NEAR_OBJECTS;

// What a sum that is not a number is worth.
constexpr float TACTIC_BAD_COST = 1000000.0f;

// Kinds of the actor events the brains queue.
constexpr int32_t TACTICAL_EVENT_PERCEPTION = 0;  // the brain's perception asks its neighbours to be told
constexpr int32_t TACTICAL_EVENT_TICK = 1;        // from the brain's tick

// Kinds of the shared tasks.
constexpr int32_t SHARED_TASK_BODY_ALARM = 0;
constexpr int32_t SHARED_TASK_INVESTIGATE_BODY = 1;
constexpr int32_t SHARED_TASK_CALL_ALERT = 2;
constexpr int32_t SHARED_TASK_INVESTIGATE_POINT = 3;
constexpr int32_t TACTICAL_STATE_SLOTS = 32;

// Feature records; a scale turns distances into the unitless ones the
// terms use.
struct TacticalPoint {
    Vec3 point{0.0f, 0.0f, 0.0f};
    float scale = 0.0f;
};
struct TacticalAxis {
    Vec3 origin{0.0f, 0.0f, 0.0f};
    float scale = 0.0f;
    Vec3 direction{1.0f, 0.0f, 0.0f};
};
struct TacticalActorAxis : TacticalAxis {
    const AIActor* brain = nullptr;
};
struct TacticalSightAxis : TacticalAxis {
    Vec3 source{0.0f, 0.0f, 0.0f};
};
struct TacticalGrenade : TacticalAxis {
    int32_t room = -1;
    float speedFactor = 0.0f;
};
struct TacticalFiringPoint {
    Vec3 point{0.0f, 0.0f, 0.0f};
    float scale = 0.0f;
    Vec3 side{0.0f, 0.0f, 0.0f};
    float angle = 0.0f;
};

// The shapes the terms are made of.
float CapExp(float v);
// Across (c >= 0) and along (t) the horizontal axis through origin.
void TacticalAxisOf(const Vec3& p, const Vec3& origin, const Vec3& direction, float scale, float* across, float* along);
float Blob3(const Vec3& p, const Vec3& origin, float scale);
float FrontShape(float across, float along);
float GrenadeShape(const TacticalGrenade& grenade, const Vec3& p);

struct TacticalEvent {
    AIActor* actor = nullptr;
    int32_t kind = 0;
    int32_t value = 0;
};

struct TacticalStateSlot {
    int32_t counter = 0;
    AITimer timer;
    float duration = 0.0f;
};

// A candidate of FindPosition.
struct TacticalCandidate {
    Waypoint* waypoint = nullptr;
    float cost = 0.0f;
    float distance = 0.0f;
    float sortCost = 0.0f;
};

// The neighbour data of one NPC: its groups, the NPCs it gathered near it
// (dynamic) and those of its groups (static).
class ActorTactics : public SavedRecord<ActorTactics> {
public:
    ActorTactics();
    explicit ActorTactics(AIActor* owner);

    AIActor* GetOwner() const { return m_pOwner; }
    void SetOwner(AIActor* owner) { m_pOwner = owner; }
    void SetRadius(float radius) { m_fRadius = radius; }
    float GetRadius() const { return m_fRadius; }
    // At most two groups; an id of -1 is no group.
    void AddGroup(int32_t id);
    int32_t GetGroupCount() const { return m_iGroupCount; }
    uint32_t GetGroupMask() const { return m_uGroupMask; }
    bool SharesGroup(const ActorTactics& other) const;
    void Reset();
    void RebuildStatic(const AIManager& manager, const ActorTactics* (*tacticsOf)(const void*, const AIActor*),
                       const void* context);
    void AddDynamic(AIActor* brain, float value);
    float GetDynamicValue(const AIActor* brain) const;
    void ClearDynamic();
    void RebuildNeighbours();
    // Room in its lists for every brain of the level.
    void MakeRoom(int32_t brains);
    // A brain leaves: out of every list.
    void Remove(const AIActor* brain);
    int32_t ComputeSignature() const;
    bool HasChanged();
    void UpdateFlags();
    uint8_t GetFlags() const { return m_uFlags; }
    bool IsStaticValid() const { return m_bStaticValid; }
    void InvalidateStatic() { m_bStaticValid = false; }
    int32_t GetSignature() const { return m_iSignature; }
    void SetSignature(int32_t signature) { m_iSignature = signature; }
    const PtrArray& GetNeighbours() const { return m_aNeighbours; }
    const PtrArray& GetStatic() const { return m_aStatic; }
    const PtrArray& GetDynamic() const { return m_aDynamic; }
    int32_t GetSize() const;
    // "static neighborers", "dynamic neighborers", "neighborers" under the owner's name.
    void DumpNeighbours(DebugOverlay& overlay) const;
    // The part's own record inside the brain's archive section.
    bool Serialize(ArchiveStream& stream);

private:
    AIActor* m_pOwner = nullptr;
    float m_fRadius = 80.0f;
    uint32_t m_uGroupMask = 0;
    int32_t m_aiGroups[2] = {0, 0};
    int32_t m_iGroupCount = 0;
    PtrArray m_aDynamic{32};
    PtrArray m_aStatic{32};
    PtrArray m_aNeighbours{32};
    int32_t m_iSignature = 0;
    bool m_bStaticValid = false;
    uint8_t m_uFlags = 0;
    GrowArray<float> m_aDynamicValues{32};
};

class TacticalService : public AIComponent, public WalkAdvisor {
public:
    explicit TacticalService(AIManager* manager = nullptr);
    ~TacticalService() override;

    int32_t GetSize() const override { return 1108; }
    void PostUpdate() override {}
    // The manager's set of brains changed: every static list again.
    void UpdatePerception() override;
    void ForgetActor(void* object) override;
    bool Serialize(ArchiveStream& stream) override;
    // Every brain's record, and room in the search's and the cost field's
    // lists for the level's brains and waypoints.
    void MakeRoom(const AIRoomFigures& figures) override;
    // Once per AI tick after the brains.
    virtual void PeriodicUpdate();

    AIManager* GetManager() const { return m_pManager; }

    // ---- neighbours and shared tasks ---------------------------------------
    // The brain's part, made on first use.
    ActorTactics& TacticsOf(AIActor* brain);
    const ActorTactics* FindTactics(const AIActor* brain) const;
    void SetState(int32_t index, float duration);
    const TacticalStateSlot* GetState(int32_t index) const;
    bool CanTakeSharedTask(AIActor* brain, int32_t kind);
    void QueueActorEvent(AIActor* brain, int32_t kind, int32_t value = 0);
    int32_t GetQueuedEventCount() const { return m_aEvents.Count(); }
    float GetNeighbourDistance(AIActor* a, AIActor* b);
    void UpdateNeighbours(bool forced);
    void SynchronizeNeighbours(AIActor* brain);
    void ProcessEvents();

    // ---- the search parameters -------------------------------------------
    void SetTarget(const Vec3& point, float scale, float weight)
    {
        m_vTargetPoint = point;
        m_fTargetScale = scale;
        m_fTargetWeight = weight;
    }
    void SetAvoidPoints(const Vec3* points, int32_t count, float scale, float weight);
    TacticalPoint GetTargetWell() const { return TacticalPoint{m_vTargetPoint, m_fTargetScale}; }

    // ---- the cost field ------------------------------------------------------
    void Prepare(AIActor* brain, uint32_t flags);
    float EvaluatePosition(AIActor* brain, const Vec3& point, uint32_t flags, const Waypoint* waypoint);
    uint32_t GetComputedFeatures() const { return m_uComputed; }
    // The predicted grenades of the last preparation (for pictures and tests).
    const GrowArray<TacticalGrenade>& GetPredictedGrenades() const { return m_aGrenades; }
    // A grenade the caller knows of, as the grenades' preparation gathers
    // them (the landing point, its flight direction, its room and speed
    // factor): kept until the feature is built again.
    void AddPredictedGrenade(const TacticalGrenade& grenade) { m_aGrenades.Add(grenade); }

    // ---- the searches --------------------------------------------------------
    Vec3 ChooseStepDirection(AIActor* brain, float* distance, Vec3* point, int32_t* movePolicy, uint32_t flags,
                             int32_t mode, int32_t options);
    // out gets the cheapest point on the circle, or the centre; true when a
    // point on it was cheaper.
    bool GetAroundAdvice(Vec3* out, AIActor* brain, const Vec3& centre, float radius, uint32_t flags,
                         int32_t options);
    // The path manager's walk where no way is found: steps by the pull
    // toward the goal and the push away from where the walk has been.
    bool AdviseWalk(const Vec3& from, const Vec3& to, GrowArray<Vec3>& walk) override;
    virtual Vec3 FindPosition(const Vec3& centre, AIActor* brain, uint32_t flags, float inner, float outer, float c,
                              float d, bool fallback);
    Vec3 RandomWalk(const Vec3& start, AIActor* brain, uint32_t flags, float inner, float outer, float c, float d);
    // The candidates of the last FindPosition, in their order of collection.
    const GrowArray<TacticalCandidate>& GetCandidates() const { return m_aCandidates; }

private:
    struct TacticsRecord {
        std::unique_ptr<ActorTactics> tactics;
    };
    static const ActorTactics* TacticsLookup(const void* self, const AIActor* brain);
    void MakeRecords();
    void PrepareFeature(AIActor* brain, uint32_t flag);
    void MakeFeatureRoom(int32_t actors);
    bool RayBlocked(const Vec3& from, const Vec3& to, bool actors) const;
    int32_t RoomAt(const Vec3& point) const;
    int32_t NavTestFlags(int32_t options) const;

    AIManager* m_pManager;
    GrowArray<TacticalEvent> m_aEvents{32};

    // The features of the cost field.
    TacticalAxis m_PlayerFeature;
    TacticalPoint m_PlayerRing;
    GrowArray<TacticalActorAxis> m_aBrainLines{32};
    GrowArray<TacticalActorAxis> m_aNearActors{32};
    GrowArray<TacticalSightAxis> m_aDangerLines{32};
    GrowArray<TacticalAxis> m_aKnives{32};
    GrowArray<TacticalGrenade> m_aGrenades{32};
    GrowArray<TacticalPoint> m_aOtherGrenades{32};
    GrowArray<TacticalAxis> m_aConferenceMembers{32};
    GrowArray<TacticalPoint> m_aConferenceSlots{32};
    GrowArray<TacticalPoint> m_aSearchPoints{32};
    GrowArray<TacticalFiringPoint> m_aFiringPoints{32};
    TacticalAxis m_EnemyTrack;
    TacticalPoint m_TargetWell;
    TacticalAxis m_VehicleLane;
    float m_fVehicleBand = 0.0f;
    bool m_bVehicleValid = false;
    uint32_t m_uComputed = 0;
    GrowArray<TacticalPoint> m_aAvoid{32};
    TacticalAxis m_NeighbourLine;
    bool m_bNeighbourLineValid = false;
    GrowArray<TacticalPoint> m_aNearObjects{32};
    GrowArray<FiringPosition> m_aFiringScratch{32};

    // The search parameters.
    Vec3 m_vTargetPoint{0.0f, 0.0f, 0.0f};
    float m_fTargetScale = 1.0f;
    float m_fTargetWeight = 1.0f;
    AITimer m_SyncTimer;
    AITimer m_GatherTimer;
    AITimer m_EventTimer;
    GrowArray<Vec3> m_aAvoidPoints{32};
    float m_fAvoidScale = 1.0f;
    float m_fAvoidWeight = 1.0f;
    TacticalStateSlot m_aStates[TACTICAL_STATE_SLOTS];

    GrowArray<TacticalCandidate> m_aCandidates{32};
    std::unordered_map<const AIActor*, TacticsRecord> m_mTactics;
};

// The per-step callback of the tactical walks through the rooms' portals.
bool TacticalPortalCallback(const Vec3* from, const Vec3* to, bool closed, float* remaining);

}  // namespace Vask
