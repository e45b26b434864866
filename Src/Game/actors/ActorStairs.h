#pragma once
// Stairs and climbing of an actor. A level script marks a stair area at the
// stairs' foot or head and the way they go up; the actor walks onto the
// stairs with a move-to and an event, moves straight up or down on them
// while the stair loop plays, and leaves them with another event and
// move-to targets. A climb onto a ledge probes the world ahead, plays the
// "Climb" event and moves through two targets its notifications give.
//
// The stair point and direction stay the actor's own (its record keeps a
// wound on the head in them between climbs and stairs).
#include "Core/Math.h"
#include "Game/actors/ActorConstants.h"

#include <cstdint>

namespace Vask {

class BaseActor;
class BaseEntity;
class RecordArchive;

class ActorStairs {
    // The actor's save record keeps where the walk onto the stairs started
    // and the frame counter of the entry test.
    friend class ActorSaving;
    friend class BaseActor;

public:
    explicit ActorStairs(BaseActor& actor) : m_actor(actor) {}
    ActorStairs(const ActorStairs&) = delete;
    ActorStairs& operator=(const ActorStairs&) = delete;

    // A stair area at the point (the bottom, or the top when fromTop), its
    // stairs going up along the direction; false while moving to a point or
    // in a vehicle.
    bool EnterArea(const Vec3& point, const Vec3& direction, bool fromTop);
    void LeaveArea();
    // Onto the stairs from their head (walking down) or their foot (up);
    // false while moving to a point, outside a stair area, with an event
    // lock, airborne, or when the entry event cannot play.
    bool Start(bool fromTop);
    // Off the stairs at their foot or their head; false when not on stairs,
    // and for the player at a head without a floor within reach (it waits
    // on the stairs, its animation paused).
    bool Finish(bool atBottom);
    // Climbs onto the ledge ahead (3 to 15 high, room above it, level
    // ground on it); false when refused. The actor's StartClimb, which a
    // subclass may override, comes here.
    bool StartClimb();
    bool IsClimbing() const { return m_iClimbPosture != -1; }
    // Equipment whose template names a stair loop may be carried on stairs.
    static bool HandsItemAllowsStairs(const BaseEntity* item);

    // The entry test of every frame: a walk onto the stairs starts when the
    // actor heads into them within reach.
    void UpdateEntry();
    // The move on the stairs (the actor's movement step while on them).
    void Step(float dt);
    // The notifications and the end of the entry and exit events.
    void OnTopNotify();
    void OnEventEnd();
    void OnClimbStartNotify();
    void OnClimbEndNotify();
    // The last move of a climb has ended: the actor stands (or crouches, as
    // before the climb) on the ledge.
    void FinishClimb();
    // The stair point at the actor's own height.
    Vec3 Foot() const;

    // The following record's climb in progress, read with the record and
    // brought back at the end of the restore (ActorProgressSave.cpp).
    void SerializeClimb(RecordArchive& archive);
    bool IsRestoringClimb() const { return m_restored.on; }
    void ApplyRestoredClimb();

private:
    // The stair loop of the hands item (the first without one), -1 when the
    // template lacks it.
    int32_t LoopAnimation() const;
    void CrouchForStairs();

    // A climb read from a save, waiting for the end of the restore.
    struct RestoredClimb {
        bool on = false;
        int32_t climbPosture = -1;
        int32_t posture = POSTURE_STAND;
        uint8_t pendingMoveAction = 0;
        uint32_t stateFlags = 0;
        uint32_t physicsFlags = 0;
        int32_t moveMode = 0;
        int32_t requestedMoveMode = 0;
        bool absolute = false;
        Vec3 moveStart{0.0f, 0.0f, 0.0f};
        Vec3 moveEnd{0.0f, 0.0f, 0.0f};
        float moveTurn = 0.0f;
        float moveWeight = 0.0f;
        float moveSpeed = 0.0f;
        SavedEventLock lock;
    };

    BaseActor& m_actor;
    Vec3 m_vStart{0.0f, 0.0f, 0.0f};
    uint32_t m_dwCounter = 0;
    // The posture a climb returns to (-1 outside a climb).
    int32_t m_iClimbPosture = -1;
    RestoredClimb m_restored;
};

}  // namespace Vask
