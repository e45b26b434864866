#pragma once
// How an NPC sees through the player's disguise: the uniform level it sees
// through (by difficulty, and another while the alarm is on), the officer's
// radii of its own, the factor on its decamouflage times, the timer of its
// check ten times a second, and the radius up to which it sees through the
// disguise now, gliding towards its target. It decides, from what its brain
// knows, whether the NPC sees through the disguise and what the target is,
// and gives the camouflage analyzer the NPC's facts; the HUD and the
// camouflage analyzer read the radius.
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class CustomParams;
class NPCBrain;

class NPCDecamouflage {
public:
    explicit NPCDecamouflage(NPCBrain& brain) : m_Brain(brain) {}
    NPCDecamouflage(const NPCDecamouflage&) = delete;
    NPCDecamouflage& operator=(const NPCDecamouflage&) = delete;

    // Whether the NPC sees through the disguise now; kind 1: it recognises
    // the player outright, 2: its decamouflage level suffices.
    bool CanSeeThrough(uint32_t* kind) const;
    // Every 0.1 s while the NPC does not know the player: asks the camouflage
    // analyzer whether it sees through the disguise; on yes the NPC learns
    // the player's form. Its decamouflage threat follows the answer.
    void Check();
    // The radius glides towards its quick view for an NPC that knows the
    // player, else towards the camouflage analyzer's radius for it, as the
    // player's zone has it.
    void UpdateValue();
    // The NPC's facts for the camouflage analyzer's methods.
    void GetFacts(DisguiseObserver& out) const;
    // Whether the HUD shows this NPC's threat: the decamouflage channel,
    // or the vision channel of an NPC that knows the player but neither
    // sees him nor knows where he is.
    bool HasHudThreat(float threshold) const;
    // The uniform's code ((nation << 16) | level) of an NPC without a game
    // actor; an NPC with one wears its actor's.
    void SetFormCode(uint32_t code) { m_dwFormCode = code; }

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

    NPCBrain& m_Brain;
    int32_t m_iLevel = -1;
    int32_t m_iAlertLevel = -1;
    uint8_t m_auEasyLevel[4] = {255, 255, 255, 255};
    float m_fRadius = 0.0f;
    float m_fPotentialRadius = 0.0f;
    float m_fTimeCoeff = 1.0f;
    AITimer m_CheckTimer;
    float m_fValue = 0.0f;
    float m_fTarget = 0.0f;
    uint32_t m_dwFormCode = 0;
    // The danger's origin as the camouflage's sniper method reads it.
    mutable DisguiseDangerPoint m_DisguiseDanger;
};

}  // namespace Vask
