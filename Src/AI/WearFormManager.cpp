/*
 * Keeps a table from wear form ids to form indices, filled by actors, by form names or from a
 * save. Both ways of registering end in SetForm, which holds the table to one entry per id, and
 * the lookups search it from the front and give -1 when nothing fits. Form names and tool tips
 * come from the zone manager, so without it names cannot be registered and tool tips are not
 * found.
 */
#include "AI/WearFormManager.h"

#include "AI/AIActor.h"
#include "AI/AIManager.h"
#include "AI/Archive.h"
#include "AI/ZoneManager.h"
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

// The form worn now goes before the default one. An actor with neither is passed over silently;
// one with a form but no id is logged, as it cannot be entered.
bool WearFormManager::RegisterActor(const AIActor* brain)
{
    if (!brain)
        return false;
    int32_t form = brain->GetCurrentForm();
    if (form == -1)
        form = brain->GetDefaultForm();
    if (form == -1)
        return false;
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
    int32_t form = zones ? zones->FindForm(formName) : -1;
    if (form < 0) {
        // A null name is printed as an empty text, because %s must not be given null.
        LogMessage("Can't find form %s", formName ? formName : "");
        return false;
    }
    SetForm(id, form);
    return true;
}

// Overwriting in place keeps ids unique, which FindEntry relies on when it stops at the first
// match. Registering 7 with form 2 and then with form 5 leaves the one entry 7, 5.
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

// The pointer leads into the array, so it must not be kept across a registration or a load.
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

// Goes from id to entry to form to tool tip; a gap at any step gives -1.
int32_t WearFormManager::GetToolTipId(int32_t id) const
{
    const WearFormEntry* entry = FindEntry(id);
    const ZoneManager* zones = m_pManager ? m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    const FormInfo* form = entry && zones ? zones->GetForm(entry->form) : nullptr;
    return form ? form->toolTipId : -1;
}

bool WearFormManager::Save(StreamWriter& writer)
{
    Archive archive(m_pManager);
    if (!archive.Open(nullptr, &writer, WEAR_FORM_VERSION, 0))
        return false;
    uint32_t count = static_cast<uint32_t>(m_aEntries.Count());
    archive.WriteUInt(&count);
    for (const WearFormEntry& entry : m_aEntries) {
        archive.WriteInt(&entry.id);
        archive.WriteCustom(&entry.form, WriteFormRef);
    }
    return !archive.IsFailed();
}

bool WearFormManager::Load(StreamReader& reader)
{
    Archive archive(m_pManager);
    if (!archive.Open(&reader, nullptr, WEAR_FORM_VERSION, 0))
        return false;
    // The old table is gone from here on. A load that fails later leaves the entries read up to
    // then.
    m_aEntries.Reset();
    uint32_t count = 0;
    archive.ReadUInt(&count);
    // A count the bytes left cannot hold is damage, not a reason to loop.
    if (!archive.IsFailed() && static_cast<int64_t>(count) * SMALLEST_ENTRY > reader.BytesLeft())
        archive.SetError("Incorrect count");
    // A count of 100 needs at least 900 bytes left to get this far. The product is taken in 64
    // bits, as a large count times 9 does not fit in 32.
    for (uint32_t i = 0; i < count && !archive.IsFailed(); ++i) {
        int32_t id = 0;
        int32_t form = -1;
        archive.ReadInt(&id);
        if (archive.IsFailed())
            break;
        archive.ReadCustom(&form, ReadFormRef);
        // Kept whatever the reference gave, as the entry was saved.
        SetForm(id, form);
    }
    return !archive.IsFailed();
}


void WearFormManager::DebugDump(DebugOverlay& overlay) const
{
    char text[64];
    std::snprintf(text, sizeof(text), "Registered forms: %d", m_aEntries.Count());
    overlay.AddText("WearFormManager", text, 0xff000000u);
}

}  // namespace Vask
