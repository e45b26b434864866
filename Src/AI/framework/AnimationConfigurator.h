#pragma once
// Per-animation flags of the NPCs' custom animations: while one plays the
// head follows the animation instead of the AI, or the vision radius shrinks.
#include "AI/framework/AIComponent.h"
#include "Core/Containers.h"
#include "Core/String.h"

namespace Vask {

class DebugOverlay;

constexpr uint32_t ANIM_MANUAL_HEAD = 0x1;
constexpr uint32_t ANIM_SMALL_VISION_RADIUS = 0x2;

struct AnimationSetting {
    uint32_t flags = 0;
    String name;
};

class AnimationConfigurator final : public AIComponent {
public:
    explicit AnimationConfigurator(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override;
    // Appends an entry per child "Animation" and sorts all by name.
    bool LoadConfig(const VScriptNode* node) override;
    bool Serialize(ArchiveStream& stream) override;

    // Index of the entry of exactly that name (case counts), -1 for none.
    int32_t FindAnimation(const char* name) const;
    int32_t GetCount() const { return m_aSettings.Count(); }
    // False for an index without an entry (-1 among them).
    bool IsManualHead(int32_t index) const { return HasFlag(index, ANIM_MANUAL_HEAD); }
    bool IsSmallVisionRadius(int32_t index) const { return HasFlag(index, ANIM_SMALL_VISION_RADIUS); }
    const char* GetAnimationName(int32_t index) const;
    // A line per flag set on an entry.
    void DebugDump(DebugOverlay& overlay) const;

private:
    bool HasFlag(int32_t index, uint32_t flag) const
    {
        return index >= 0 && index < m_aSettings.Count() && (m_aSettings[index].flags & flag) != 0;
    }

    AIManager* m_pManager;
    GrowArray<AnimationSetting> m_aSettings{32};
};

}  // namespace Vask
