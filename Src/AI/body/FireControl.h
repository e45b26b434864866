#pragma once
// The fire part of an NPC's body: it carries out the fire policy the tasks
// set. Each body update it decides whether the NPC must draw, raise, lower
// or holster its weapon (naming the NPC event that does it), whether a shot
// now would hit the player, where exactly to aim (with the NPC's accuracy,
// the target's pose and movement, distance and random spread), and when to
// start and stop firing in bursts with pauses. It keeps the tiredness of
// holding a weapon raised, which makes the NPC lower it.
#include "AI/framework/AIShared.h"
#include "AI/framework/AITimer.h"
#include "AI/body/WeaponActions.h"
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIManager;
class BaseNPC;
class FireControl;
class NPCCharacter;
class StreamReader;
class StreamWriter;

// Bits of FireControl's flags.
constexpr uint32_t FIRE_FLAG_PAUSES = 0x1;        // pauses between bursts and tiredness take effect
constexpr uint32_t FIRE_FLAG_TIRES = 0x2;         // the tiredness is updated
constexpr uint32_t FIRE_FLAG_AIM_VALID = 0x4;     // aim direction and origin hold this frame

// Weapon kinds the fire part tells apart.
constexpr int32_t WEAPON_KIND_PISTOL = 1;
constexpr int32_t WEAPON_KIND_RIFLE = 2;
constexpr int32_t WEAPON_KIND_SNIPER_RIFLE = 6;
constexpr int32_t WEAPON_KIND_GRENADE = 7;

// No event named: the value the caller sets before a step.
constexpr int32_t FIRE_NO_EVENT = 0xFFFF;

// The body box of a target by its pose (0 stand ... 3 lay), in its frame.
const BoundingBox& FireBodyBox(int32_t pose);
// Whether the segment from origin along the unit direction over length
// meets the box placed by the matrix (row vectors, translation in row 3).
bool SegmentMeetsBox(const Vec3& origin, const Vec3& direction, float length, const BoundingBox& box,
                     const Matrix& placement);

// The timers, tiredness and last shot of a fire part. The weapon events
// (WeaponActions) pace themselves by its draw, raise and reload timers.
struct FireState : WeaponActions {
    AITimer policyTimer;
    AITimer pauseTimer;
    AITimer burstTimer;
    AITimer checkTimer;
    AITimer clearShotTimer;
    AITimer holdTimer;
    Vec3 shotDirection{0.0f, 0.0f, -1.0f};
    BaseNPC* npc = nullptr;
    FireControl* fire = nullptr;
    bool pausing = false;
};

class FireControl : public SavedRecord<FireControl> {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1000;
    static constexpr int32_t STORE_SIZE = 184;

    FireControl();
    virtual ~FireControl() = default;
    FireControl(const FireControl&) = delete;
    FireControl& operator=(const FireControl&) = delete;

    // The record: a load that fails leaves the policy as it was.
    virtual bool Serialize(ArchiveStream& stream);
    virtual int32_t GetStoreSize() const { return STORE_SIZE; }

    // Binds the manager and the owning NPC; always true.
    bool Init(AIManager* manager, BaseNPC* npc);
    void SetPolicy(uint32_t code);
    uint32_t GetPolicy() const { return m_dwPolicy; }

    // Runs the fire policy: true when the NPC's action may go on; false
    // with event set to the NPC event to queue, or left alone for none.
    bool Step(NPCCharacter& actor, bool shotCheck, bool weaponCheck, int32_t& event);
    // Tiredness and aim, once per body update.
    void Update(NPCCharacter& actor);
    bool CanShoot(NPCCharacter& actor, bool weaponCheck);
    bool HasClearShot(NPCCharacter& actor, bool shotCheck);
    bool HadClearShotRecently() const;
    // Computes the shot direction at the target and gives it to the actor.
    void Aim(NPCCharacter& actor, const NPCCharacter* target);
    void Report() const {}

    FireState& GetState() { return m_State; }
    const FireState& GetState() const { return m_State; }
    uint32_t GetFlags() const { return m_dwFlags; }
    void SetFlags(uint32_t flags) { m_dwFlags = flags; }
    const Vec3& GetAimDirection() const { return m_vAimDirection; }
    const Vec3& GetFireOrigin() const { return m_vFireOrigin; }
    bool IsAimValid() const { return (m_dwFlags & FIRE_FLAG_AIM_VALID) != 0; }

private:
    bool ReloadRequest(int32_t& event) const;
    bool StepAggressive(NPCCharacter& actor, bool shotCheck, bool weaponCheck, int32_t& event);
    float FireAccuracy() const;
    NPCCharacter* Target() const;

    Vec3 m_vAimDirection{0.0f, 0.0f, -1.0f};
    Vec3 m_vFireOrigin{0.0f, 0.0f, 0.0f};
    uint32_t m_dwPolicy;
    FireState m_State;
    AIManager* m_pManager = nullptr;
    uint32_t m_dwFlags = FIRE_FLAG_PAUSES | FIRE_FLAG_TIRES;
};

// An NPC's shooting distances, from which the brain derives its
// conditions of shoot and destructive distance.
class FiringRange : public AIActorPart {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1001;

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    bool Serialize(Archive& archive) override;

    // What Update reads of the NPC and the player. The brain fills it.
    struct Inputs {
        const NPCCharacter* npc = nullptr;
        Vec3 playerPosition{0.0f, 0.0f, 0.0f};
        int32_t npcRoom = -1;
        int32_t playerRoom = -1;
        bool smartFight = false;      // the top task is the smart fight
        bool extendedRange = false;   // and it reports its extended range
        Vec3 lastKnownPosition{0.0f, 0.0f, 0.0f};  // of the player, as the NPC knows it
        Vec3 facing{0.0f, 0.0f, -1.0f};            // where the NPC faces
    };
    void Update(const Inputs& in);
    void Compute(const Inputs& in);

    bool longGun = false;
    bool onShootDistance = false;
    float frontAngle = 1.7453293f;
    float shootDistance = 0.0f;
    float destructiveDistance = 0.0f;
    float destructiveBase = 0.0f;
    int32_t weaponKind = -1;
};

}  // namespace Vask
