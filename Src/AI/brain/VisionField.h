#pragma once
// How far and how wide an NPC sees: its own view, and the view that its
// activity, its attention and the player's gait make of it while the player
// is near. Far from the player the eye keeps the NPC's own view; near, the
// view is worked out once a second and the eye glides towards it.
#include "AI/framework/AITimer.h"
#include "AI/body/NPCEye.h"

#include <cstdint>

namespace Vask {

class AIManager;
class EyeSettings;
class StreamReader;
class StreamWriter;

// Up to four sources of a view: the NPC's activity (flag 0x1), its
// attention (0x2) and the player's movement (0x4), each a percentage of the
// distance and of the angle. Stored as it lies in memory, 40 bytes.
struct VisionModifiers {
    static constexpr uint32_t ACTIVITY = 0x1;
    static constexpr uint32_t ATTENTION = 0x2;
    static constexpr uint32_t PLAYER = 0x4;
    static constexpr int32_t MOST = 4;

    uint32_t flags = 0;
    float distancePercent[MOST] = {};
    float anglePercent[MOST] = {};
    int32_t count = 0;

    void Append(uint32_t flag, float distance, float angle);
};
static_assert(sizeof(VisionModifiers) == 40, "the vision modifiers are stored as 40 raw bytes");

// What the view is made of this moment.
struct VisionInputs {
    // -1 still or none, else the index of "Running", "Crouching",
    // "Patroling" in the eye settings.
    int32_t activity = -1;
    int32_t attention = 0;
    // The player's gait: -1 when the player is dead or absent, else the
    // index of the player states of the eye settings (run, walk and stand
    // by posture, then the vehicle).
    int32_t playerState = -1;
    float playerDistance = 1.0e30f;  // three-dimensional
    float heightDifference = 0.0f;
    float step = 0.0f;  // seconds of this AI frame
    // How visible the light around the player leaves him (0 to 1), and the
    // grass between him and the NPC (0 to 1; below 0 when the grass does
    // not hide him: he is indoors or not lying); whether he stands still.
    float lightLevel = 1.0f;
    float grassLevel = -1.0f;
    bool playerStill = true;
};

class VisionField : public SavedRecord<VisionField> {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1001;
    static constexpr float NEAR_SQUARED = 490000.0f;  // the player within 700
    static constexpr float RECOMPUTE_SECONDS = 1.0f;

    // The NPC's own view: an angle and a distance, each either its own or
    // the settings' default.
    void Init(float angle, float distance, bool defaultAngle, bool defaultDistance, float quickCoeff);
    // One tick: near the player the full computation (at most once a second)
    // and the glide of the eye; far, the defaults into the eye once.
    void Update(VisionBlock& eye, const VisionInputs& in, float quickRadiusCoeff);
    void SetDistanceAddition(float addition) { m_fDistanceAddition = addition; }
    float GetDistanceAddition() const { return m_fDistanceAddition; }

    // One archive of its own (version 0x1001): applied, the target, the
    // defaults, the modifiers, the recompute timer, the quick coefficient
    // and from 0x1001 the distance addition. False when the archive failed.
    bool Serialize(ArchiveStream& stream);

    const VisionBlock& GetTarget() const { return m_Target; }
    const VisionBlock& GetDefaults() const { return m_Defaults; }
    const VisionModifiers& GetModifiers() const { return m_Modifiers; }
    bool IsApplied() const { return m_uApplied != 0; }

    // The parts of the computation, for the tests.
    static VisionModifiers Collect(const EyeSettings& eye, const VisionInputs& in);
    static VisionBlock Combine(const EyeSettings& eye, const VisionBlock& defaults, const VisionModifiers& modifiers);
    // The share of the view distance that darkness and grass leave: each
    // hides the player down to the larger limit of the NPC's attention and
    // the player's gait.
    static float Visibility(const EyeSettings& eye, const VisionInputs& in);

private:
    void RefreshDefaults(const EyeSettings& eye);
    void Compute(const EyeSettings& eye, const VisionInputs& in);

    uint8_t m_uApplied = 1;
    VisionBlock m_Target;
    VisionBlock m_Defaults;
    VisionModifiers m_Modifiers;
    float m_fQuickCoeff = 0.5f;
    float m_fDistanceAddition = 0.0f;
    AITimer m_RecomputeTimer;
};

}  // namespace Vask
