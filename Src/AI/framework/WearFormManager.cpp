/*
 * Maps the wear-form ids of actors and clothes to form indices of the zone manager. Both ways of
 * registering end in SetForm, which keeps one entry per id, and the lookups search that list from
 * the front. The entries hold plain indices, so they mean something only with the forms the zone
 * manager has loaded. The save stores each form by its name instead, which lets an entry find its
 * form again at another index.
 */
#include "AI/framework/WearFormManager.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ZoneManager.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/Stream.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr uint16_t WEAR_FORM_VERSION = 0x1000;
// An entry's stored bytes: its id and at least a form reference's tag and
// presence byte.
constexpr int32_t SMALLEST_ENTRY = 9;

}  // namespace

bool WearFormManager::RegisterActor(const AIActor* brain)
{
    if (!brain)
        return false;
    int32_t form = brain->GetCurrentForm();
    if (form == -1)
        form = brain->GetDefaultForm();
    if (form == -1)
        return false;
    // An actor without a form is passed over silently above, while one with a form but no id is
    // worth a message.
    int32_t id = brain->GetWearFormId();
    if (id == NO_WEAR_FORM_ID) {
        LogMessage("Can't identify wearformId for actor: %s", brain->GetName());
        return false;
    }
    SetForm(id, form);
    return true;
}

bool WearFormManager::RegisterWearForm(int32_t id, const char* formName)
{
    const ZoneManager* zones = m_pManager ? m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    // A missing manager or zone manager ends the same way as an unknown name: a message and false,
    // with no entry added.
    int32_t form = zones ? zones->FindForm(formName) : -1;
    if (form < 0) {
        LogMessage("Can't find form %s", formName ? formName : "");
        return false;
    }
    SetForm(id, form);
    return true;
}

// Registering an id again replaces its form. This keeps ids unique, so the first match in
// FindEntry is the only one.
void WearFormManager::SetForm(int32_t id, int32_t form)
{
    for (WearFormEntry& entry : m_aEntries) {
        if (entry.id == id) {
            entry.form = form;
            return;
        }
    }
    m_aEntries.Add(WearFormEntry{id, form});
}

const WearFormEntry* WearFormManager::FindEntry(int32_t id) const
{
    for (const WearFormEntry& entry : m_aEntries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

int32_t WearFormManager::FindFormIndex(int32_t id) const
{
    const WearFormEntry* entry = FindEntry(id);
    return entry ? entry->form : -1;
}

int32_t WearFormManager::GetToolTipId(int32_t id) const
{
    const WearFormEntry* entry = FindEntry(id);
    const ZoneManager* zones = m_pManager ? m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    // The index is resolved on each call, so the text follows the zone manager's present form
    // list.
    const FormInfo* form = entry && zones ? zones->GetForm(entry->form) : nullptr;
    return form ? form->toolTipId : -1;
}

bool WearFormManager::Serialize(ArchiveStream& stream)
{
    // The manager is handed to the stream because WriteFormRef and ReadFormRef need it to reach
    // the zone manager and turn indices into names and back.
    return stream.With(m_pManager).Section(WEAR_FORM_VERSION, [&](Archive& a) {
        uint32_t count = static_cast<uint32_t>(m_aEntries.Count());
        a.Value(count);
        auto entryFields = [&](int32_t& id, int32_t& form) {
            a.Value(id);
            a.Custom(&form, WriteFormRef, ReadFormRef);
        };
        if (a.IsWriting()) {
            for (WearFormEntry& entry : m_aEntries)
                entryFields(entry.id, entry.form);
            return;
        }
        // A load replaces the present entries, even when the record later proves damaged.
        m_aEntries.Reset();
        // A count the bytes left cannot hold is damage, not a reason to loop.
        if (!a.IsFailed() && static_cast<int64_t>(count) * SMALLEST_ENTRY > stream.reader->BytesLeft())
            a.SetError("Incorrect count");
        // An entry takes at least 4 bytes of id, 4 of tag and 1 of presence, so a count of 10
        // needs 90 bytes left. The loop also ends at the first failure, and entries read before it
        // stay.
        for (uint32_t i = 0; i < count && !a.IsFailed(); ++i) {
            int32_t id = 0;
            int32_t form = -1;
            entryFields(id, form);
            // Kept whatever the reference gave, as the entry was saved.
            if (!a.IsFailed())
                SetForm(id, form);
        }
    });
}


void WearFormManager::DebugDump(DebugOverlay& overlay) const
{
    char text[64];
    std::snprintf(text, sizeof(text), "Registered forms: %d", m_aEntries.Count());
    overlay.AddText("WearFormManager", text, 0xff000000u);
}

}  // namespace Vask
