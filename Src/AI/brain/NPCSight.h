#pragma once
// How far and how wide an NPC sees: its own view (the eye settings'
// defaults, or its "AI_VisionRadius", "AI_VisionFOV" and
// "AI_QuickRadiusCoeff"), and the vision field that moves its eye's view
// each tick by its activity, its attention, the player's gait and how the
// light and the grass around the player hide him.
#include "AI/brain/VisionField.h"

#include <cstdint>

namespace Vask {

class AIPlayerModel;
class CustomParams;
class NPCBrain;

class NPCSight {
public:
    explicit NPCSight(NPCBrain& brain) : m_Brain(brain) {}
    NPCSight(const NPCSight&) = delete;
    NPCSight& operator=(const NPCSight&) = delete;

    // The eye settings' view, before the actor's parameters.
    void TakeDefaults();
    // "AI_VisionRadius" and "AI_VisionFOV" (degrees) within the eye
    // settings' bounds; "AI_QuickRadiusCoeff" from 0 to 1.
    void ReadParameters(const CustomParams& params);
    // The vision field starts with the NPC's own view, and so does its eye.
    void StartField();
    // The tick's step of the vision field.
    void Update();
    // The view's range and angle, and the near range where the eye sees the
    // player whatever the angle.
    void GetSector(float& nearRange, float& range, float& angle) const;

    VisionField& GetField() { return m_Field; }
    float GetDistance() const { return m_fDistance; }

private:
    // The brain's record carries the sight's fields in their places.
    friend class NPCBrain;

    // How the light and the grass around the player hide him, into the
    // vision field's inputs.
    void PlayerVisibility(const AIPlayerModel& player, int32_t posture, VisionInputs& in) const;

    NPCBrain& m_Brain;
    VisionField m_Field;
    float m_fQuickRadiusCoeff = 0.5f;
    float m_fDistance = 0.0f;
    float m_fAngle = 0.0f;
    bool m_bDefaultDistance = true;
    bool m_bDefaultAngle = true;
};

}  // namespace Vask
