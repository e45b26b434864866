#pragma once
// One danger reading for the player's interface, from the state of every
// hostile NPC: a risk level between 0 and 1, an icon, its colour and the
// highest mixed and vision threats. Fighting or following NPCs show the
// combat icon, alerts and investigations the alert icon; while nobody
// follows a disguised player, the camouflage analyzer's total can take
// over. The shown values move towards each new reading at fixed rates.
#include "AI/framework/AIManager.h"
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;

constexpr int32_t RISK_ICON_NONE = 0;
constexpr int32_t RISK_ICON_ALERT = 5;
constexpr int32_t RISK_ICON_COMBAT = 7;

// One scan of the brains (the five values in the order the save keeps).
struct RiskReading {
    int32_t icon = 0;
    uint32_t colour = 0xFFFF0000u;
    float level = 0.0f;
    float mixThreat = 0.0f;
    float visionThreat = 0.0f;
};

class RiskLevelAnalyzer final : public AIRiskSource {
public:
    explicit RiskLevelAnalyzer(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override { return static_cast<int32_t>(sizeof(*this)); }
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;

    // Always true.
    bool Scan(RiskReading& out) const;
    void Apply(const RiskReading& reading);
    void PrintDebugInfo(DebugOverlay& overlay) const;

    // AIRiskSource: what the manager hands on: the level with the icon and
    // its colour, the vision threat for the eye, and the mixed threat for
    // the detection meter.
    float GetRiskLevel() const override { return m_fLevel; }
    float GetVisibilityLevel() const override { return m_fVisionThreat; }
    int32_t GetRiskIcon() const override { return m_iIcon; }
    uint32_t GetRiskExtra() const override { return m_dwColour; }
    float GetRiskValue() const override { return m_fMixThreat; }

    int32_t GetIcon() const { return m_iIcon; }
    uint32_t GetColour() const { return m_dwColour; }
    float GetLevel() const { return m_fLevel; }
    float GetMixThreat() const { return m_fMixThreat; }
    float GetVisionThreat() const { return m_fVisionThreat; }

private:
    float m_fReserved = 0.0f;
    int32_t m_iIcon = RISK_ICON_NONE;
    uint32_t m_dwColour = 0xFFFF0000u;
    float m_fLevel = 0.0f;
    float m_fMixThreat = 0.0f;
    float m_fVisionThreat = 0.0f;
    AIManager* m_pManager;
    AITimer m_IconTimer;
};

}  // namespace Vask
