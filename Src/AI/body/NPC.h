#pragma once
// The NPC layer between the body and the brain: it runs the body's frame
// and adds behaviour templates that tasks and scripts switch on and off.
// The one template, TEMPLATE_MOVE_FIGHT, lets an NPC that moves in a fight
// pick its gait (walk, run, walk backward, strafe left or right) from the
// route ahead, without changing it too often.
#include "AI/framework/AITimer.h"
#include "AI/body/BaseNPC.h"

#include <cstdint>
#include <memory>

namespace Vask {

class DebugOverlay;
class NPC;

constexpr uint32_t TEMPLATE_MOVE_FIGHT = 1;

// Gait indices: 0 walk, 1 run, 2 walk backward, 3 strafe left, 4 strafe
// right; -1 for a pair that has none.
int32_t GaitOf(uint32_t move, uint32_t strafe);

struct GaitChange {
    int32_t gait = -1;
    AITimer when;
    int32_t moveCode = 0;
};

class MoveFightControl {
public:
    static constexpr int32_t HISTORY = 5;
    static constexpr uint32_t FLAG_STARTED = 0x1;
    static constexpr uint32_t FLAG_GAIT_CHOSEN = 0x2;

    explicit MoveFightControl(NPC* owner) : m_pOwner(owner) {}

    void Start(bool useRoute);
    void Update();
    void ApplyBest();
    bool MayChange(uint32_t move, uint32_t strafe) const;
    void Record(uint32_t move, uint32_t strafe);

    int32_t GetHistoryCount() const { return m_iCount; }
    const GaitChange& GetHistory(int32_t i) const { return m_aHistory[(m_iStart + i) % HISTORY]; }
    uint32_t& Flags() { return m_dwFlags; }
    uint32_t& Mask() { return m_dwMask; }
    int32_t GetGait() const { return m_iGait; }

private:
    friend class NPC;
    GaitChange m_aHistory[HISTORY];
    int32_t m_iStart = 0;
    int32_t m_iCount = 0;
    AITimer m_ChangeTimer;
    AITimer m_WaitTimer;
    NPC* m_pOwner;
    uint32_t m_dwFlags = 0;
    int32_t m_iDefaultMove = static_cast<int32_t>(MOVE_POLICY_RUN);
    uint32_t m_dwMask = 0;
    int32_t m_iGait = -1;
};

class NPC : public BaseNPC {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1000;

    NPC();
    ~NPC() override;

    void SetTemplate(uint32_t mask);
    void CancelTemplate(uint32_t mask);
    void ResetTemplates();
    // The brain's frame: the templates, then the body's frame.
    bool Update(bool a, bool b, bool c);
    bool UpdateSnapshot(bool seesPlayer, bool knowsPlayerPosition)
    {
        return BaseNPC::UpdateSnapshot(seesPlayer, knowsPlayerPosition);
    }
    void Dump(DebugOverlay& overlay) const;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetNPCStoreSize() const { return GetStoreSize() + 456; }

    uint32_t GetTemplates() const { return m_dwTemplates; }
    MoveFightControl& GetMoveFight() { return *m_pMoveFight; }

private:
    uint32_t m_dwTemplates = 0;
    std::unique_ptr<MoveFightControl> m_pMoveFight;
};

}  // namespace Vask
