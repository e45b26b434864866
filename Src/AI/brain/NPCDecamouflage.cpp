#include "AI/brain/NPCDecamouflage.h"

#include "AI/brain/NPCBrain.h"
#include "Game/templates/CustomParams.h"

#include <cmath>

namespace Vask {

namespace {

constexpr float DECAMOUFLAGE_CHECK_INTERVAL = 0.1f;
constexpr float DECAMOUFLAGE_VALUE_SPEED = 40.0f;

}  // namespace

int32_t NPCDecamouflage::GetLevelFor(int32_t difficulty, bool alerted) const
{
    if (alerted)
        return m_iAlertLevel;
    const uint8_t easy = difficulty >= 0 && difficulty <= 3 ? m_auEasyLevel[difficulty] : 255;
    return easy == 255 ? m_iLevel : easy;
}

uint32_t NPCDecamouflage::ReadParameters(const CustomParams& p)
{
    uint32_t flags = 0;
    int32_t value = 0;
    auto has = [&p, &value](const char* name) { return p.GetInt(name, &value) >= 0; };
    m_iLevel = has("AI_DecamouflageLevel") ? value - 1 : -1;
    // Levels 0 to 254 (values 2 to 256) exist; any other value means none.
    m_auEasyLevel[0] =
        has("AI_EasyDecamouflageLevel") && value >= 2 && value <= 256 ? static_cast<uint8_t>(value - 2) : 255;
    float radius = 0.0f;
    float potential = 0.0f;
    if (p.GetFloat("AI_DecamouflageRadius", &radius) >= 0) {
        p.GetFloat("AI_DecamouflagePotentialRadius", &potential);
        if (radius >= 0.0f && potential > radius) {
            flags |= BRAIN_DECAMOUFLAGE_RADIUS;
            m_fRadius = radius;
            m_fPotentialRadius = potential;
        }
    }
    if (has("AI_AlertDecamouflageLevel")) {
        if (value == 0) {
            m_iAlertLevel = -1;
        } else if (value == 1) {
            flags |= BRAIN_ALERT_DECAMOUFLAGE;
            m_iLevel = -1;
        } else {
            flags |= BRAIN_ALERT_DECAMOUFLAGE;
            m_iAlertLevel = value - 2;
        }
    }
    return flags;
}

bool NPCDecamouflage::TakeCheckTurn()
{
    if (m_CheckTimer.IsRunning() && !m_CheckTimer.HasRunLongerThan(DECAMOUFLAGE_CHECK_INTERVAL))
        return false;
    m_CheckTimer.Start();
    return true;
}

void NPCDecamouflage::Glide(float target, float seconds)
{
    m_fTarget = target;
    const float most = DECAMOUFLAGE_VALUE_SPEED * seconds;
    const float difference = m_fTarget - m_fValue;
    if (std::fabs(difference) < 0.000001f || std::fabs(difference) <= most)
        m_fValue = m_fTarget;
    else
        m_fValue += difference > 0.0f ? most : -most;
}

}  // namespace Vask
