#pragma once
// The head part of an NPC's body: it turns and pitches the head against the
// body by the head policy the tasks set: straight ahead, at a point, at the
// player, at an entity, along a scripted sway, or, for an NPC nobody sees,
// after the head motion of its guard-look or patrol animation read from
// head-curve files. The head turns no further than its largest angle, at a
// speed that follows the NPC's attention, tires when held turned, and
// blends back to the animation's own motion when the policy returns to the
// default.
#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "AI/body/NPCPolicy.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;

class AIManager;
class BaseEntity;
class BaseNPC;
class CurveTable;
class HeadControl;
class KeyCurve;
class NPCCharacter;
class StreamReader;
class StreamWriter;

constexpr int32_t HEAD_SCRIPT_LOOKUP_1 = 0;
constexpr int32_t HEAD_SCRIPT_LOOKUP_2 = 1;
constexpr float HEAD_FIRST_MAX_ANGLE = 1.3962634f;  // 80 degrees, until the first update
constexpr float HEAD_MAX_ANGLE = 1.2217305f;        // 70 degrees
constexpr int32_t HEAD_CURVE_SAMPLES = 2048;

// Modes of the head curve that plays.
constexpr uint8_t HEAD_CURVE_PATROL = 0x1;
constexpr uint8_t HEAD_CURVE_CUSTOM = 0x2;
constexpr uint8_t HEAD_CURVE_GUARD_LOOK = 0x4;
constexpr uint8_t HEAD_CURVE_LONG_WEAPON = 0x8;

// A head-curve file sampled 2048 times over the time span of its keys.
class HeadCurveTable {
public:
    // Reads the file; false (an empty table) when it is missing or holds no
    // keys.
    bool Load(const char* path);
    // Samples the curve; false (an empty table) for a curve without keys.
    bool Build(KeyCurve& curve);
    bool IsEmpty() const { return m_iSamples == 0; }
    // The interpolated sample at t wrapped into the span; a span of zero
    // length answers its one value.
    float Lookup(float t) const;

private:
    float m_aSamples[HEAD_CURVE_SAMPLES] = {};
    int32_t m_iSamples = 0;
    float m_fFrom = 0.0f;
    float m_fSpan = 0.0f;
};

// The shared tables of the guard look and the patrol with a long weapon,
// read on first use and again at every start of the AI (LoadHeadCurves),
// when the data's folders and aliases are in place: a use before them
// does not leave the tables empty for good.
void LoadHeadCurves();
const HeadCurveTable& GetGuardLookHeadCurve();
const HeadCurveTable& GetPatrolHeadCurve();

struct HeadCurveState {
    int32_t animation = -1;
    uint8_t mode = 0;
    AITimer started;
    int32_t guardLookAnimation = -1;
};

struct HeadState {
    float yaw = 0.0f;  // against the body, a share of maxAngle
    float speed = 0.0f;
    float targetYaw = 0.0f;
    float maxAngle = HEAD_FIRST_MAX_ANGLE;
    float tiredness = 0.0f;
    float scriptPhase = 0.0f;
    float scriptSpeed = 0.0f;
    float blendYaw = 0.0f;
    float pitch = 0.0f;
    float targetPitch = 0.0f;
    NPCCharacter* actor = nullptr;
    HeadControl* owner = nullptr;
    const BaseEntity* targetEntity = nullptr;
    Angle bodyAngle;
    uint32_t policy = HEAD_POLICY_DEFAULT;
    int32_t scriptCurve = HEAD_SCRIPT_LOOKUP_1;
    Vec3 targetPoint{0.0f, 0.0f, 0.0f};
    AITimer scriptTimer;
    bool lookAllowed = false;
    bool critical = false;
    bool targetPointSet = false;
    bool blending = false;
    HeadCurveState curves;
    BaseNPC* npc = nullptr;
};

class HeadControl : public SavedRecord<HeadControl> {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1001;
    static constexpr uint16_t CURVE_SAVE_VERSION = 0x1000;
    static constexpr int32_t STORE_SIZE = 160;

    HeadControl();
    virtual ~HeadControl() = default;
    HeadControl(const HeadControl&) = delete;
    HeadControl& operator=(const HeadControl&) = delete;

    // Binds the manager and the owning NPC; always true.
    virtual bool SetOwner(AIManager* manager, BaseNPC* npc);
    // The part's own record on the stream.
    virtual bool Serialize(ArchiveStream& stream);
    virtual int32_t GetStoreSize() const { return STORE_SIZE; }

    void SetPolicy(uint32_t code, NPCCharacter* actor);
    // The frame: the first step with the head and body headings, the main
    // step, and the rotation written into the head bone.
    void Begin(NPCCharacter& actor, float headHeading, float bodyHeading);
    void Update(NPCCharacter& actor, bool lookAllowed, float bodyHeading, int32_t attention);
    void Apply(NPCCharacter& actor);
    void PrepareActor(NPCCharacter& actor);

    void SetTargetPoint(const Vec3& point);
    void SetTargetEntity(const BaseEntity* entity) { m_State.targetEntity = entity; }
    void ClearTargetEntity(const BaseEntity* entity);
    void SetScriptYaw(float x);
    void SetScriptCurve(int32_t curve);

    // The head's yaw from its animation curve (or the animation's own).
    float CurveYaw(NPCCharacter& actor);

    const HeadState& GetState() const { return m_State; }
    // The head's page of the debug overlay ("Head info:"), with a marker at
    // the head and a line along its heading.
    void Dump(DebugOverlay& overlay) const;
    HeadState& GetState() { return m_State; }
    const Vec3& GetHeadDirection() const { return m_vHeadDirection; }
    const Angle& GetHeadAngle() const { return m_HeadAngle; }
    const Vec3& GetHeadPosition() const { return m_vHeadPosition; }

private:
    void LookAtPlayer(NPCCharacter& actor, bool checkDistance);
    float YawToward(const Vec3& point) const;
    float PitchToward(const NPCCharacter& actor, const Vec3& point) const;
    void RefreshAngle();

    HeadState m_State;
    AIManager* m_pManager = nullptr;
    Vec3 m_vHeadDirection{0.0f, 0.0f, -1.0f};
    Angle m_HeadAngle;
    Vec3 m_vHeadPosition{0.0f, 0.0f, 0.0f};
};

}  // namespace Vask
