#pragma once
// The forms of the clothes: every actor and clothing item carries a 16-bit
// wear-form id, which this component maps to a form of the zone manager.
#include "AI/framework/AIComponent.h"
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;

class AIActor;

constexpr int32_t NO_WEAR_FORM_ID = 0xFFFF;

struct WearFormEntry {
    int32_t id = 0;
    int32_t form = -1;
};

class WearFormManager final : public AIComponent {
public:
    explicit WearFormManager(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override
    {
        return static_cast<int32_t>(sizeof(*this) + sizeof(WearFormEntry) * static_cast<size_t>(m_aEntries.Capacity()));
    }
    bool Serialize(ArchiveStream& stream) override;

    // The brain's current form (its default form while it has none) under
    // its actor's wear-form id; false when it has neither or no id.
    bool RegisterActor(const AIActor* brain);
    // A clothing item's id with a form by name; false for an unknown form.
    bool RegisterWearForm(int32_t id, const char* formName);
    void SetForm(int32_t id, int32_t form);
    int32_t FindFormIndex(int32_t id) const;
    // The local text id of the form's name; -1 without one.
    int32_t GetToolTipId(int32_t id) const;
    const WearFormEntry* FindEntry(int32_t id) const;
    int32_t GetCount() const { return m_aEntries.Count(); }
    // "Registered forms: %d".
    void DebugDump(DebugOverlay& overlay) const;

private:
    AIManager* m_pManager;
    GrowArray<WearFormEntry> m_aEntries{32};
};

}  // namespace Vask
