#pragma once
// The body part of an NPC: it turns the character. It keeps the yaw of the
// upper body, the twist of the torso against the legs (a fraction of the
// largest twist) and the pitch of the upper body, and moves them every
// frame towards the targets that the body policy and the body pitch policy
// choose.
#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "AI/body/NPCPolicy.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIManager;
class NPCCharacter;
class StreamReader;
class StreamWriter;

// The largest torso twist, 70 degrees: twist = fraction x this.
constexpr float MAX_TORSO_TWIST = 1.2217305f;
constexpr uint8_t BODY_FLAG_TARGET_SET = 0x1;
constexpr int32_t BODY_SCRIPT_LOOKUP_1 = 0;

// Turn speeds (rad/s) of the body velocities slow, normal, fast.
float BodyTurnSpeed(int32_t velocity);

class BodyControl : public SavedRecord<BodyControl> {
public:
    BodyControl();

    static constexpr uint16_t SAVE_VERSION = 0x1001;
    static constexpr int32_t STORE_SIZE = 344;

    bool Init(AIManager* manager);
    // The part's own record on the stream; loading clears the look point.
    bool Serialize(ArchiveStream& stream);
    int32_t GetStoreSize() const { return STORE_SIZE; }
    void SetBodyPolicy(uint32_t code);
    void SetPitchPolicy(uint32_t code) { m_dwPitchPolicy = code; }
    void SetTargetDirection(const Vec3& direction);
    void SetTargetYaw(float yaw);
    void SetTurnVelocity(int32_t velocity) { m_iTurnVelocity = velocity; }
    void SetLookPoint(const Vec3* point) { m_pLookPoint = point; }
    void SetScript(uint8_t value) { m_uScript = value; }

    void Snapshot(const NPCCharacter& character, bool flag);
    void Update(NPCCharacter& character, bool aim, bool pitch, int32_t attention);
    void ApplyToCharacter(NPCCharacter& character) const;

    uint32_t GetBodyPolicy() const { return m_dwBodyPolicy; }
    uint32_t GetPitchPolicy() const { return m_dwPitchPolicy; }
    int32_t GetTurnVelocity() const { return m_iTurnVelocity; }
    const Angle& GetUpperYaw() const { return m_UpperYaw; }
    const Angle& GetBodyYaw() const { return m_BodyYaw; }
    const Angle& GetMoveYaw() const { return m_MoveYaw; }
    const Angle& GetTargetYaw() const { return m_TargetYaw; }
    const Vec3& GetUpperDirection() const { return m_vUpperDirection; }
    const Vec3& GetBodyDirection() const { return m_vBodyDirection; }
    const Vec3& GetMoveDirection() const { return m_vMoveDirection; }
    float GetTorso() const { return m_fTorso; }
    float GetTargetTorso() const { return m_fTargetTorso; }
    float GetPitch() const { return m_fPitch; }
    float GetTargetPitch() const { return m_fTargetPitch; }
    float GetYawSpeed() const { return m_fYawSpeed; }
    float GetTorsoSpeed() const { return m_fTorsoSpeed; }
    bool IsTurning() const { return m_bTurning != 0; }
    bool IsLockedTurn() const { return m_bLockedTurn != 0; }
    float GetTurnAnimSpeed() const { return m_fTurnAnimSpeed; }

private:
    void SetSpeeds(const NPCCharacter& character);
    void StepPitch(const NPCCharacter& character);
    void ApplyPolicyRules(NPCCharacter& character, bool aim, int32_t attention);
    void ApplyTurningRules(NPCCharacter& character, int32_t attention);
    void TurnInPlace(NPCCharacter& character, const Angle& from, const Angle& to, int32_t attention);
    void LimitTorso();
    void Integrate(float dt);
    float TowardsPlayer(bool aim) const;
    float Sway(const NPCCharacter& character) const;
    void SetOrKeepYaw(Angle& out) const;

    Vec3 m_vUpperDirection{0.0f, 0.0f, -1.0f};
    Vec3 m_vBodyDirection{0.0f, 0.0f, -1.0f};
    Vec3 m_vSpareDirection{0.0f, 0.0f, -1.0f};
    Vec3 m_vMoveDirection{0.0f, 0.0f, -1.0f};
    Angle m_UpperYaw{MATH_PI};
    Angle m_BodyYaw{MATH_PI};
    Angle m_PlayerYaw;
    Angle m_MoveYaw;
    uint32_t m_dwPitchPolicy = BODY_PITCH_POLICY_IDLE;
    uint32_t m_dwBodyPolicy = BODY_POLICY_NOTHING;
    int32_t m_iTurnVelocity = BODY_VELOCITY_NORMAL;
    uint8_t m_uScript = BODY_SCRIPT_LOOKUP_1;
    uint8_t m_uFlags = 0;
    const Vec3* m_pLookPoint = nullptr;

    // The body state.
    float m_fTargetTorso = 0.0f;
    Angle m_TargetYaw;
    uint8_t m_bLockedTurn = 1;
    AITimer m_WatchStamp;
    float m_fTorso = 0.0f;
    Angle m_SetTargetYaw;
    float m_fTorsoSpeed = 0.0f;
    float m_fYawSpeed = 0.0f;
    float m_fTargetPitch = 0.0f;
    float m_fPitch = 0.0f;
    int32_t m_iTiredness = 0;
    uint8_t m_bCriticalTiredness = 0;
    uint8_t m_bTorsoLimit = 0;
    uint8_t m_bTurning = 0;
    uint8_t m_uTurnPhase = 0;
    AIManager* m_pManager = nullptr;
    Vec3 m_vPlayerPosition{0.0f, 0.0f, 0.0f};
    bool m_bHasPlayer = false;
    float m_fPitchTiredness = 0.0f;
    bool m_bPitchCriticalTiredness = false;
    AITimer m_SwayStamp;
    float m_fSwayPhase = 0.0f;
    float m_fSwayRate = 0.0f;
    float m_fTurnAnimSpeed = 0.0f;
    AITimer m_TurnAnimStamp;
    uint8_t m_bPlayerLockedTurn = 0;
};

}  // namespace Vask
