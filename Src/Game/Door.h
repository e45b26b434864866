#pragma once
// A door of the level: a brush of the level file that turns about its hinge,
// bound to the portal it shuts. Closed (1) -> opening (2) -> open (0) ->
// closing (3) -> closed (1); the brush turns at the door's speed until it
// reaches the open angle or its closed place. The portal opens as the door
// leaves its closed state and closes when it gets back there, so that sight,
// sound and the rooms drawn follow it. A door that would close on an actor
// stays open; a locked door refuses to open; a door with a grenade fixed to
// it sets the grenade off as it opens.
//
// The level makes its doors and wire-cut points from the records its brushes
// carry ('DOOR', 'WIRE'), after the level file is read, and updates them with
// its other objects. Each one is a plain node in the world (category 0x100,
// 0x200) that the queries find.
#include "Core/String.h"
#include "Game/BaseEntity.h"
#include "Game/UsableObject.h"
#include "World/Node.h"
#include "World/WorldQuery.h"

#include <cstdint>

namespace Vask {

class BaseActor;
class BaseCombatWeapon;
class Brush;
class Portal;
class World;

// Class ids of the level's world objects.
constexpr int32_t CLASS_DOOR = 0x4452;         // 'DR'
constexpr int32_t CLASS_WIRE_CUT_POINT = 0x5752;  // 'WR'

// Door states.
constexpr int32_t DOOR_OPEN = 0;
constexpr int32_t DOOR_CLOSED = 1;
constexpr int32_t DOOR_OPENING = 2;
constexpr int32_t DOOR_CLOSING = 3;

// Door flags.
constexpr uint32_t DOOR_LOCKED = 0x8;
constexpr uint32_t DOOR_PICKED = 0x8000000;
constexpr uint32_t DOOR_BEING_PICKED = 0x10000000;

// What a closing door must not sweep through: actors.
constexpr uint32_t DOOR_BLOCK_MASK = 0x2;

// The AI hears of a door that starts to open or close, and of its noise
// (SOUND_TYPE_DEFAULT, radius 100).
constexpr float DOOR_NOISE_RADIUS = 100.0f;

// The notification a brush sends its listeners after each placement: the
// objects bound to it read their place again.
constexpr uint32_t EVENT_BRUSH_MOVED = 0x574F4D56;  // 'WOMV'

// A brush's 'DOOR' record.
struct DoorRecord {
    uint32_t uniqueId = 0;
    Vec3 hingePoint{0.0f, 0.0f, 0.0f};
    Vec3 hingeAxis{0.0f, 1.0f, 0.0f};
    float openAngle = 1.5707964f;  // radians
    float speed = 2.0f;            // radians a second
    uint32_t flags = 0;
    uint8_t pins = 0;
    Vec3 trapPoint{0.0f, 0.0f, 0.0f};
    String openSound;
    String closeSound;
    int32_t portalId = -1;
};

// A brush's 'WIRE' record: the point to cut, in the brush's own space.
struct WireRecord {
    uint32_t uniqueId = 0;
    Vec3 cutPoint{0.0f, 0.0f, 0.0f};
};

// What the level makes of a brush's record: an entity bound to the brush,
// listening to its placements, with a plain node in the world.
class BrushBoundObject : public BaseEntity {
public:
    explicit BrushBoundObject(int32_t classId);
    ~BrushBoundObject() override;

    // The node leaves the world and the object stops listening to its brush.
    void RemoveFromWorld() override;
    Brush* GetBrush() const { return m_pBrush; }

protected:
    // Takes the level, the brush and the unique id; false without a world
    // or a brush.
    bool BindBrush(Level* level, Brush* brush, uint32_t uniqueId);
    // After the object's own set-up: it listens to the brush's placements.
    void ListenToBrush();
    World* GetWorld() const;

    Node m_Node;
    Brush* m_pBrush = nullptr;
};

class Door final : public BrushBoundObject, public UsableObject {
public:
    Door();
    ~Door() override;

    // Binds the door to its brush in the level's world: its node stands at
    // the brush's centre, its portal is looked up and set to the door's
    // state. False without a world or a brush.
    bool Bind(Level* level, Brush* brush, const DoorRecord& record);

    // Starts to open a closed or closing door; false while locked (or
    // already open or opening).
    static bool Open(Door* door, BaseActor* actor);
    // Starts to close an open or opening door; false when it is closed or
    // closing already.
    static bool Close(Door* door, BaseActor* actor);

    void Update(float dt) override;
    // The base ids, then the state, flags, angle and the trap's save id. A
    // door is restored in place: it turns its brush to the angle and sets
    // its portal; the trap is found in PostLoad.
    void Serialize(RecordArchive& archive) override;
    void PostLoad() override;
    // 'WOMV': the brush of a shut door was placed anew; the door reads its
    // shut place again.
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    // ---- what the actor uses -------------------------------------------------
    bool CanUse(BaseActor& actor) const override;
    // The actor opens a shut door (BaseActor::OpenDoor) and shuts an open
    // one; a locked door stays shut.
    void Use(BaseActor& actor) override;
    Vec3 UsePoint() const override;

    // ---- lock and trap --------------------------------------------------------
    void Unlock(bool picked);
    void BeginLockPick() { m_dwFlags |= DOOR_BEING_PICKED; }
    void EndLockPick() { m_dwFlags &= ~DOOR_BEING_PICKED; }
    // A grenade fixed to the door; it goes off when the door opens.
    void SetTrap(BaseCombatWeapon* grenade) { m_pTrap = grenade; }
    BaseCombatWeapon* GetTrap() const { return m_pTrap; }
    const Vec3& GetTrapPoint() const { return m_Record.trapPoint; }

    int32_t GetState() const { return m_iState; }
    uint32_t GetFlags() const { return m_dwFlags; }
    bool IsLocked() const { return (m_dwFlags & DOOR_LOCKED) != 0; }
    float GetAngle() const { return m_fAngle; }
    Portal* GetPortal() const { return m_pPortal; }
    uint8_t GetPins() const { return m_Record.pins; }
    // The level script sets the lock's pins ("SetDoorLockPick").
    void SetPins(uint8_t pins) { m_Record.pins = pins; }
    // The door's plane: through the centre of its closed brush, with the
    // horizontal normal across the doorway.
    const Vec3& GetCentre() const { return m_vCentre; }
    const Vec3& GetPlaneNormal() const { return m_vPlaneNormal; }
    // The closed brush's box in the world.
    const BoundingBox& GetClosedBox() const { return m_ClosedBox; }

private:
    // The shut place from the brush: position, rotation, box, centre and
    // plane; the node in the doorway.
    void ReadPlacement();
    void SetState(int32_t state);
    // The brush turned by the angle about the hinge.
    void Turn(float angle);
    // The brush, standing turned by the angle, put back where it stands shut.
    void TurnBack(float angle);
    bool StandsShut() const;
    // The leaf placed at the given place turned by the angle about the hinge.
    void PlaceLeaf(const Vec3& position, const Matrix& rotation, float angle);
    void PlaySoundOf(const String& name);
    void StopSound();
    void SetOffTrap();

    Portal* m_pPortal = nullptr;
    DoorRecord m_Record;
    int32_t m_iState = DOOR_CLOSED;
    uint32_t m_dwFlags = 0;
    float m_fAngle = 0.0f;
    Vec3 m_vClosedPosition{0.0f, 0.0f, 0.0f};
    Quaternion m_qClosedRotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 m_vCentre{0.0f, 0.0f, 0.0f};
    Vec3 m_vPlaneNormal{0.0f, 0.0f, 1.0f};
    BoundingBox m_ClosedBox{};
    BaseCombatWeapon* m_pTrap = nullptr;
    uint32_t m_dwSavedTrap = 0;
    int32_t m_iSound = -1;  // the sound of the moving door, -1 for none
    bool m_bBusyTurning = false;
};

// A point of a wire fence where an actor cuts through: the fence's brush is
// cut by the world (it breaks into its parts and is marked changed for the
// save), facing the way the actor looks.
class WireCutPoint final : public BrushBoundObject {
public:
    WireCutPoint();

    bool Bind(Level* level, Brush* brush, const WireRecord& record);
    // Cuts the wire; false when it is cut already or has no brush.
    bool Cut(BaseActor* actor);
    // The base ids and whether it is cut; a cut wire restored in place
    // leaves the world (the world's save holds the cut brush).
    void Serialize(RecordArchive& archive) override;
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    bool IsCut() const { return m_bCut; }

private:
    void Place();

    WireRecord m_Record;
    bool m_bCut = false;
};

}  // namespace Vask
