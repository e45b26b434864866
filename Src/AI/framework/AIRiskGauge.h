#pragma once
// The level's risk as the player sees it on the HUD: the risk level and the
// eye's level glide towards what the risk analyzer reads each tick, and the
// analyzer's icon, extra word and value are taken as they are.
#include "AI/framework/AIComponent.h"

#include <cstdint>

namespace Vask {

// What the manager reads of the risk level analyzer (component 7) once per
// tick; the analyzer that computes it derives from this.
class AIRiskSource : public AIComponent {
public:
    virtual float GetRiskLevel() const = 0;
    virtual float GetVisibilityLevel() const = 0;
    virtual int32_t GetRiskIcon() const = 0;
    virtual uint32_t GetRiskExtra() const = 0;
    virtual float GetRiskValue() const = 0;
};

class AIRiskGauge {
public:
    // The analyzer read (null: none, and the risk falls to nothing).
    void SetSource(AIRiskSource* source) { m_pSource = source; }
    // One tick. Without a player ready and enabled the risk is full at
    // once; otherwise the level state (the level record's, which the save
    // keeps) glides towards the analyzer's risk at 1 a second, the eye
    // towards its visibility at 2 a second, over the AI's step.
    void Update(bool playerReady, float& levelState);

    int32_t GetIcon() const { return m_iIcon; }
    uint32_t GetExtra() const { return m_dwExtra; }
    float GetLevel() const { return m_fLevel; }
    float GetEyeLevel() const { return m_fEyeLevel; }
    float GetValue() const { return m_fValue; }

private:
    // The manager's save record carries the gauge's fields in its places.
    friend class AIManager;

    AIRiskSource* m_pSource = nullptr;
    int32_t m_iIcon = -1;
    uint32_t m_dwExtra = 0xFF000000u;
    float m_fLevel = 0.0f;
    float m_fEyeLevel = 0.0f;
    float m_fValue = 0.0f;
};

}  // namespace Vask
