#pragma once
// How an NPC sees through the player's disguise: the uniform level it sees
// through (by difficulty, and another while the alarm is on), the officer's
// radii of its own, the factor on its decamouflage times, the timer of its
// check ten times a second, and the radius up to which it sees through the
// disguise now, gliding towards its target. The brain decides whether it
// sees through and what the target is; the HUD and the camouflage analyzer
// read the radius.
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class CustomParams;

class NPCDecamouflage {
public:
    // The level that counts: the one of the difficulty (0 to 3) unless it
    // has none, the alarm's while alerted. -1: none.
    int32_t GetLevelFor(int32_t difficulty, bool alerted) const;
    // The levels the actor's kind gives before its parameters are read.
    void SetLevels(int32_t level, int32_t alertLevel)
    {
        m_iLevel = level;
        m_iAlertLevel = alertLevel;
    }
    // "AI_DecamouflageLevel", "AI_EasyDecamouflageLevel",
    // "AI_DecamouflageRadius" with "AI_DecamouflagePotentialRadius", and
    // "AI_AlertDecamouflageLevel"; the brain flags they set
    // (BRAIN_DECAMOUFLAGE_RADIUS, BRAIN_ALERT_DECAMOUFLAGE).
    uint32_t ReadParameters(const CustomParams& params);
    // Whether the check is due (never run, or 0.1 s since the last); a due
    // check starts the timer again.
    bool TakeCheckTurn();
    // Sets the target and moves the radius towards it at 40 units a
    // second for the seconds; it lands on the target rather than pass it.
    void Glide(float target, float seconds);

    int32_t GetLevel() const { return m_iLevel; }
    void SetLevel(int32_t level) { m_iLevel = level; }
    int32_t GetAlertLevel() const { return m_iAlertLevel; }
    // 255: the difficulty has no level of its own.
    uint8_t GetEasyLevel(int32_t difficulty) const { return m_auEasyLevel[difficulty & 3]; }
    float GetRadius() const { return m_fRadius; }
    float GetPotentialRadius() const { return m_fPotentialRadius; }
    // The factor on the decamouflage times of this NPC (1 by default).
    float GetTimeCoeff() const { return m_fTimeCoeff; }
    void SetTimeCoeff(float coeff) { m_fTimeCoeff = coeff; }
    float GetValue() const { return m_fValue; }
    float GetTarget() const { return m_fTarget; }

private:
    // The brain's record carries these fields in their places.
    friend class NPCBrain;

    int32_t m_iLevel = -1;
    int32_t m_iAlertLevel = -1;
    uint8_t m_auEasyLevel[4] = {255, 255, 255, 255};
    float m_fRadius = 0.0f;
    float m_fPotentialRadius = 0.0f;
    float m_fTimeCoeff = 1.0f;
    AITimer m_CheckTimer;
    float m_fValue = 0.0f;
    float m_fTarget = 0.0f;
};

}  // namespace Vask
