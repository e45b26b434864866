// The level's risk gauge.
#include "AI/framework/AIRiskGauge.h"

#include "AI/framework/AITimer.h"
#include "Core/Math.h"

namespace Vask {

namespace {

constexpr float RISK_RATE = 1.0f;
constexpr float EYE_RATE = 2.0f;

}  // namespace

void AIRiskGauge::Update(bool playerReady, float& levelState)
{
    // The eye's level is left as it was, so it glides on from there once a player is ready.
    if (!playerReady) {
        levelState = 1.0f;
        m_fLevel = 1.0f;
        m_iIcon = 0;
        m_dwExtra = 0xFFFF0000u;
        m_fValue = 1.0f;
        return;
    }
    // Without an analyzer the risk falls to nothing.
    float target = 0.0f;
    float visibility = 0.0f;
    if (m_pSource) {
        m_pSource->Update();
        target = m_pSource->GetRiskLevel();
        visibility = m_pSource->GetVisibilityLevel();
    }
    // With a step of 0.1 s, a level of 0.2 moves to 0.3 towards a target of 1.
    levelState = Approach(levelState, target, RISK_RATE * g_fAIStep);
    m_fLevel = levelState;
    m_fEyeLevel = Approach(m_fEyeLevel, visibility, EYE_RATE * g_fAIStep);
    m_iIcon = m_pSource ? m_pSource->GetRiskIcon() : -1;
    m_dwExtra = m_pSource ? m_pSource->GetRiskExtra() : 0xFF000000u;
    // Without an analyzer the value follows the level, so m_fLevel must be set before this.
    m_fValue = m_pSource ? m_pSource->GetRiskValue() : m_fLevel;
}

}  // namespace Vask
