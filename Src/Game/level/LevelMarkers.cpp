// The level file's marks: tag points, anchor points and triggers, found by
// name or id, and their record in a save.
#include "Game/level/LevelMarkers.h"

#include "Core/RecordArchive.h"
#include "Core/String.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/level/Level.h"

#include <algorithm>

namespace Vask {

// Compares names without regard to case, and the first match in list order wins. A null name is
// looked up as an empty one.
TagPoint* LevelMarkers::FindTagPoint(const char* name) const
{
    for (TagPoint* point : m_aTagPoints)
        if (String(point->GetName()).EqualsNoCase(name ? name : ""))
            return point;
    return nullptr;
}

TagPoint* LevelMarkers::FindPlayerStart() const
{
    for (TagPoint* point : m_aTagPoints)
        if (point->flags & TAG_POINT_PLAYER_START)
            return point;
    return nullptr;
}

// This id is the one callers use. The disabled list and the save hold the point's unique id
// instead, so the two must not be mixed.
AIAnchorPoint* LevelMarkers::FindAnchorPointById(uint32_t id) const
{
    for (AIAnchorPoint* point : m_aAnchorPoints)
        if (point->GetId() == id)
            return point;
    return nullptr;
}

// Returns false only when no anchor has the id; an anchor already in the wanted state counts as
// success.
bool LevelMarkers::EnableAnchor(uint32_t id, bool on)
{
    AIAnchorPoint* point = FindAnchorPointById(id);
    if (!point)
        return false;
    const uint32_t uniqueId = point->GetUniqueId();
    const bool enabled = IsAnchorEnabled(id);
    // Stopping here keeps each unique id in the disabled list at most once and avoids telling the
    // AI twice.
    if (on == enabled)
        return true;
    if (on)
        std::erase(m_aDisabledAnchors, uniqueId);
    else
        m_aDisabledAnchors.push_back(uniqueId);
    // A level may have no AI manager; the list alone then records the state.
    if (AIManagerBase* ai = m_level.GetAIManager()) {
        if (on)
            ai->RegisterAnchorAction(point);
        else
            ai->RemoveActor(point);
    }
    return true;
}

// An unknown id reads as not enabled.
bool LevelMarkers::IsAnchorEnabled(uint32_t id) const
{
    const AIAnchorPoint* point = FindAnchorPointById(id);
    return point && std::find(m_aDisabledAnchors.begin(), m_aDisabledAnchors.end(), point->GetUniqueId()) ==
                        m_aDisabledAnchors.end();
}

BaseTrigger* LevelMarkers::FindTrigger(const char* name) const
{
    for (BaseTrigger* trigger : m_aTriggers)
        if (String(trigger->GetName()).EqualsNoCase(name ? name : ""))
            return trigger;
    return nullptr;
}

// The object is only compared by address, never read through.
void LevelMarkers::Forget(const BaseEntity* object)
{
    std::erase(m_aTagPoints, static_cast<const TagPoint*>(object));
    std::erase_if(m_aTriggers, [object](const BaseTrigger* trigger) { return trigger == object; });
}

// Only the pointers are dropped; nothing is deleted here.
void LevelMarkers::Clear()
{
    m_aTagPoints.clear();
    m_aAnchorPoints.clear();
    m_aTriggers.clear();
}

void LevelMarkers::SerializeDisabledAnchors(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_aDisabledAnchors.size());
    archive.Count(count, 4);
    // Reading goes into a separate list, because EnableAnchor below changes m_aDisabledAnchors
    // itself.
    std::vector<uint32_t> read;
    if (!writing && archive.Ok())
        read.assign(count, 0u);
    std::vector<uint32_t>& disabled = writing ? m_aDisabledAnchors : read;
    for (uint32_t& uniqueId : disabled)
        archive.Value(uniqueId);
    // The anchor points must be in their list before this runs, since ids that match none are
    // skipped. Going through EnableAnchor also takes each point away from the AI.
    if (!writing && archive.Ok())
        for (const uint32_t uniqueId : disabled)
            for (int32_t a = 0; a < GetAnchorPointCount(); ++a)
                if (GetAnchorPoint(a)->GetUniqueId() == uniqueId)
                    EnableAnchor(GetAnchorPoint(a)->GetId(), false);
}

// One loop serves both directions: writing fills the two values from the trigger, reading
// overwrites them from the archive.
void LevelMarkers::SerializeTriggers(RecordArchive& archive)
{
    const bool writing = archive.IsWriting();
    uint32_t count = static_cast<uint32_t>(m_aTriggers.size());
    archive.Count(count, 4 + 1);
    for (uint32_t i = 0; i < count && archive.Ok(); ++i) {
        const BaseTrigger* trigger = writing ? m_aTriggers[i] : nullptr;
        uint32_t uniqueId = trigger ? trigger->GetUniqueId() : 0;
        bool enabled = trigger ? trigger->IsEnabled() : true;
        archive.Value(uniqueId);
        archive.Value(enabled);
        // Triggers are matched by unique id, not by position, so their order may differ from that
        // in the save. An entry without a match is still read, which keeps the following ones in
        // step.
        if (!writing && archive.Ok())
            for (BaseTrigger* found : m_aTriggers)
                if (found->GetUniqueId() == uniqueId)
                    found->SetEnabled(enabled);
    }
}

}  // namespace Vask
