/*
 * Keeps the anchor classes read from configuration, which it owns, and sets of raw pointers to the
 * level's anchor points: registered, marked, bound, and out of random idle use. The first three
 * are vectors sorted by address, and each change must keep that order because lookups are binary
 * searches. Area searches fetch nodes in a box and narrow them in FindNear by class, caller's test
 * and mark. ForgetAnchorPoint takes a leaving point out of the sets and the owner pairs. Serialize
 * stores the sets as references and restores the address order on loading.
 */
#include "AI/framework/AnchorManager.h"

#include "AI/framework/AIDebugDraw.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/NavigationFlags.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Core/VScript.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/level/Level.h"
#include "World/Node.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr float ANCHOR_QUERY_HEIGHT = 50.0f;
constexpr float REACHABLE_DISTANCE = 4.0f;
// Counts the terminator, so DescribeAnchorPoint keeps at most 79 characters; snprintf cuts a
// longer text.
constexpr size_t DESCRIPTION_SIZE = 80;

using PointList = std::vector<AIAnchorPoint*>;

// The list must be sorted with the same std::less as here, which gives pointers a total order that
// a plain < does not promise for unrelated objects.
bool ContainsPoint(const PointList& sorted, AIAnchorPoint* point)
{
    return std::binary_search(sorted.begin(), sorted.end(), point, std::less<AIAnchorPoint*>());
}

// Inserts behind equal entries and so keeps the order, but does not turn a duplicate away;
// MarkAnchor and BindAnchor test ContainsPoint first.
void InsertPoint(PointList& sorted, AIAnchorPoint* point)
{
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), point, std::less<AIAnchorPoint*>()), point);
}

// Takes out one entry at most and tells whether it did, which lets ForgetAnchorPoint repeat the
// call until nothing is left.
bool RemovePoint(PointList& sorted, AIAnchorPoint* point)
{
    auto at = std::lower_bound(sorted.begin(), sorted.end(), point, std::less<AIAnchorPoint*>());
    // lower_bound stops at the first address not below the wanted one: looking for 20 among 10 and
    // 30 stops at 30, so the entry itself must still be compared.
    if (at == sorted.end() || *at != point)
        return false;
    sorted.erase(at);
    return true;
}

}  // namespace

// A bad entry is logged and skipped without stopping the others. A class enters the map only after
// its own LoadConfig succeeds, so a failed entry leaves its id free for a later one.
bool AnchorManager::LoadConfig(const VScriptNode* node)
{
    if (!node)
        return true;
    VScriptIterator it;
    for (const VScriptNode* entry = node->FindFirstChild("Anchor", it); entry; entry = node->FindNextChild(it)) {
        const char* idText = entry->value.c_str();
        // The length is settled before MakeFourCC packs the text, so a short or long id never
        // becomes a key.
        if (entry->value.Length() != 4) {
            LogMessage("Error: Bad anchor id");
            continue;
        }
        const uint32_t id = MakeFourCC(idText);
        // A second entry of an id is never made: the first one stays.
        if (m_mClasses.count(id)) {
            LogMessage("Warning: Anchor with id %s already loaded", idText);
            continue;
        }
        String className;
        if (!entry->GetString("Class", className)) {
            LogMessage("Warning: Can't load class name for anchor %s", idText);
            continue;
        }
        std::unique_ptr<Anchor> anchor = CreateAnchor(className.c_str());
        if (!anchor) {
            LogMessage("Warning: Can't create anchor with class name %s", className.c_str());
            continue;
        }
        if (!anchor->LoadConfig(entry)) {
            LogMessage("Warning: Can't load anchor %s", idText);
            continue;
        }
        m_mClasses.emplace(id, std::move(anchor));
    }
    return true;
}

Anchor* AnchorManager::FindAnchorClass(uint32_t id) const
{
    auto found = m_mClasses.find(id);
    return found == m_mClasses.end() ? nullptr : found->second.get();
}

// Asks the level rather than the registered set, so a point can be found here without
// RegisterPoint having been called.
AIAnchorPoint* AnchorManager::FindAnchor(uint32_t id) const
{
    Level* level = m_pManager && m_pManager->GetOwner() ? m_pManager->GetOwner()->GetLevel() : nullptr;
    AIAnchorPoint* point = level ? level->Markers().FindAnchorPointById(id) : nullptr;
    if (point && !point->GetAnchor()) {
        char text[5];
        LogMessage("Warning: Anchor <%s> has no ai object", FourCCToString(id, text));
        return nullptr;
    }
    return point;
}

AIAnchorPoint* AnchorManager::FindAnchorByHandle(uint32_t handle) const
{
    if (handle == 0)
        return nullptr;
    // The set is ordered by address, not by handle, so the points have to be asked in turn.
    for (AIAnchorPoint* point : m_aRegistered)
        if (SaveIdOf(point) == handle)
            return point;
    return nullptr;
}

// Shared body of both searches. The matches test runs only on a point known to have an anchor, so
// it may use GetAnchor() without a null test. Writes at most max pointers to out, in the order of
// the query and not by distance, and returns how many.
template <typename Match>
int32_t AnchorManager::FindNear(const Vec3& point, AIAnchorPoint** out, int32_t max, float radius, bool skipMarked,
                                Match matches) const
{
    Level* level = m_pManager && m_pManager->GetOwner() ? m_pManager->GetOwner()->GetLevel() : nullptr;
    if (!m_pManager || !level || max <= 0)
        return 0;
    // The box is square across and no distance is measured afterwards: with radius 10, a point 9
    // away on both x and z is inside although it is about 12.7 away.
    BoundingBox box;
    box.min = Vec3{point.x - radius, point.y - ANCHOR_QUERY_HEIGHT, point.z - radius};
    box.max = Vec3{point.x + radius, point.y + ANCHOR_QUERY_HEIGHT, point.z + radius};
    void* found[ANCHOR_QUERY_MOST];
    // The limit counts nodes before the filters below, so rejected ones use up room in it too.
    const int32_t n = m_pManager->QueryObjectIdsInBox(box, found, ANCHOR_QUERY_MOST, QUERY_MASK_ANCHORS);
    int32_t kept = 0;
    for (int32_t i = 0; i < n && kept < max; ++i) {
        auto* anchorPoint = dynamic_cast<AIAnchorPoint*>(level->FindEntityByNode(static_cast<Node*>(found[i])));
        if (!anchorPoint || !anchorPoint->GetAnchor() || !matches(anchorPoint))
            continue;
        if (skipMarked && ContainsPoint(m_aMarked, anchorPoint))
            continue;
        out[kept++] = anchorPoint;
    }
    return kept;
}

int32_t AnchorManager::FindAnchorsNearById(const Vec3& point, uint32_t actionId, AIAnchorPoint** out, int32_t max,
                                           float radius, bool skipMarked) const
{
    return FindNear(point, out, max, radius, skipMarked,
                    [actionId](const AIAnchorPoint* p) { return p->GetActionId() == actionId; });
}

int32_t AnchorManager::FindAnchorsNear(const Vec3& point, uint32_t flagMask, AIAnchorPoint** out, int32_t max,
                                       float radius, bool skipMarked) const
{
    return FindNear(point, out, max, radius, skipMarked, [flagMask](const AIAnchorPoint* p) {
        // All bits of the mask are needed: flags of 6 pass a mask of 2 or 6 but not 3.
        return (p->GetAnchor()->GetFlags() & flagMask) == flagMask;
    });
}

bool AnchorManager::HasAnchorNearById(const Vec3& point, uint32_t actionId, float radius, bool skipMarked) const
{
    AIAnchorPoint* found[1];
    return FindAnchorsNearById(point, actionId, found, 1, radius, skipMarked) > 0;
}

bool AnchorManager::HasAnchorNear(const Vec3& point, uint32_t flagMask, float radius, bool skipMarked) const
{
    AIAnchorPoint* found[1];
    return FindAnchorsNear(point, flagMask, found, 1, radius, skipMarked) > 0;
}

// Marking ends a binding, while BindAnchor leaves a mark in place. Does nothing while loading or
// for null; marking twice or unmarking a free point changes nothing.
void AnchorManager::MarkAnchor(AIAnchorPoint* point, bool mark)
{
    if (IsLoading() || !point)
        return;
    if (!mark) {
        RemovePoint(m_aMarked, point);
        return;
    }
    if (ContainsPoint(m_aMarked, point))
        return;
    if (ContainsPoint(m_aBound, point))
        BindAnchor(point, false);
    InsertPoint(m_aMarked, point);
}

bool AnchorManager::IsAnchorMarked(AIAnchorPoint* point) const
{
    return ContainsPoint(m_aMarked, point);
}

void AnchorManager::BindAnchor(AIAnchorPoint* point, bool bind)
{
    if (IsLoading() || !point)
        return;
    if (bind) {
        if (!ContainsPoint(m_aBound, point))
            InsertPoint(m_aBound, point);
    } else {
        RemovePoint(m_aBound, point);
    }
}

bool AnchorManager::IsAnchorBound(AIAnchorPoint* point) const
{
    return ContainsPoint(m_aBound, point);
}

// Works on the unsorted list, hence the linear search. Unlike MarkAnchor and BindAnchor it also
// acts while loading, and a null point is never added.
void AnchorManager::EnableRandomIdleAnchor(AIAnchorPoint* point, bool enable)
{
    auto at = std::find(m_aRandomIdleDisabled.begin(), m_aRandomIdleDisabled.end(), point);
    if (enable && at != m_aRandomIdleDisabled.end())
        m_aRandomIdleDisabled.erase(at);
    else if (!enable && at == m_aRandomIdleDisabled.end() && point)
        m_aRandomIdleDisabled.push_back(point);
}

bool AnchorManager::IsRandomIdleDisabled(AIAnchorPoint* point) const
{
    return std::find(m_aRandomIdleDisabled.begin(), m_aRandomIdleDisabled.end(), point) !=
           m_aRandomIdleDisabled.end();
}

// Reserves ahead so that later insertions need no reallocation while a set holds no more points
// than are registered now.
void AnchorManager::MakeRoom(const AIRoomFigures& /*figures*/)
{
    for (PointList* set : {&m_aMarked, &m_aBound, &m_aRandomIdleDisabled})
        if (set->capacity() < m_aRegistered.size())
            set->reserve(m_aRegistered.size());
}

void AnchorManager::RegisterPoint(AIAnchorPoint* point)
{
    if (point)
        InsertPoint(m_aRegistered, point);
}

bool AnchorManager::IsRegistered(AIAnchorPoint* point) const
{
    return ContainsPoint(m_aRegistered, point);
}

// If A holds a point and B adds it, B gets false; after RemoveAnchorOwner(A), B adding it again
// gets true. A second pair of the same brain does not count as a rival.
bool AnchorManager::AddAnchorOwner(AIAnchorPoint* point, const void* brain)
{
    bool alone = true;
    for (const AnchorOwner& owner : m_aOwners)
        alone = alone && !(owner.point == point && owner.brain != brain);
    m_aOwners.push_back(AnchorOwner{point, brain});
    return alone;
}

void AnchorManager::RemoveAnchorOwner(const void* brain)
{
    m_aOwners.erase(std::remove_if(m_aOwners.begin(), m_aOwners.end(),
                                   [brain](const AnchorOwner& owner) { return owner.brain == brain; }),
                    m_aOwners.end());
}

// Compares addresses only and never reads the point, so the result does not depend on the state of
// the object.
void AnchorManager::ForgetAnchorPoint(AIAnchorPoint* point)
{
    m_aOwners.erase(std::remove_if(m_aOwners.begin(), m_aOwners.end(),
                                   [point](const AnchorOwner& owner) { return owner.point == point; }),
                    m_aOwners.end());
    while (RemovePoint(m_aMarked, point)) {
    }
    RemovePoint(m_aRegistered, point);
    // A point that leaves is bound and out of random idle use no more.
    while (RemovePoint(m_aBound, point)) {
    }
    m_aRandomIdleDisabled.erase(std::remove(m_aRandomIdleDisabled.begin(), m_aRandomIdleDisabled.end(), point),
                                m_aRandomIdleDisabled.end());
}

std::string AnchorManager::DescribeAnchorPoint(const AIAnchorPoint* point)
{
    char text[DESCRIPTION_SIZE];
    const Vec3 at = point->GetPosition();
    if (point->GetId() != 0) {
        char id[5];
        std::snprintf(text, sizeof(text), "uid: %s, pos: (%f %f %f)", FourCCToString(point->GetId(), id),
                      static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z));
    } else {
        std::snprintf(text, sizeof(text), "pos: (%f %f %f)", static_cast<double>(at.x), static_cast<double>(at.y),
                      static_cast<double>(at.z));
    }
    return text;
}

// Only logs; no set is changed. A point without a class skips the place test but still takes part
// in the id comparison, as its id is gathered first.
void AnchorManager::Validate()
{
    const bool navigation = m_pManager && m_pManager->HasNavigation();
    std::vector<AIAnchorPoint*> withId;
    for (AIAnchorPoint* point : m_aRegistered) {
        const std::string description = DescribeAnchorPoint(point);
        if (point->GetId() != 0)
            withId.push_back(point);
        Anchor* anchor = point->GetAnchor();
        if (!anchor) {
            LogMessage("ERROR!!! Can't find ai anchor class for anchor <%s>", description.c_str());
            continue;
        }
        Vec3 waypoint;
        // GetWaypoint is asked even without navigation. A true answer settles the place; the
        // ground tests below need navigation, which also implies a manager.
        if (anchor->GetWaypoint(point, m_pManager, &waypoint) || !navigation)
            continue;
        const Vec3 at = point->GetPosition();
        if (m_pManager->TestGroundPoint(at, NAV_AREA))
            continue;
        LogMessage("WARNING!!! Anchor <%s> has bad position", description.c_str());
        Vec3 reachable;
        bool unreachable = !m_pManager->FindReachablePoint(&reachable, at);
        if (!unreachable)
            unreachable = LevelDistance(reachable, at) > REACHABLE_DISTANCE;
        if (unreachable)
            LogMessage("ERROR!!! Anchor <%s> has unreachable point", description.c_str());
    }
    // Each pair is compared once, so three points sharing an id give three lines.
    for (size_t i = 0; i < withId.size(); ++i) {
        for (size_t j = i + 1; j < withId.size(); ++j) {
            if (withId[i]->GetId() == withId[j]->GetId())
                LogMessage("ERROR!!! Anchor <%s> and anchor <%s> has equal uid",
                           DescribeAnchorPoint(withId[i]).c_str(), DescribeAnchorPoint(withId[j]).c_str());
        }
    }
}

// Either output may be null. The direction loses its height and is not scaled back to unit length:
// a facing of (0.6, 0.8, 0) gives (0.6, 0, 0).
void AnchorManager::GetAnchorPointTransform(const AIAnchorPoint* point, Vec3* direction, Vec3* position) const
{
    if (direction) {
        const Vec3 facing = point->GetFacing();
        *direction = Vec3{facing.x, 0.0f, facing.z};
    }
    if (position)
        *position = point->GetPosition();
}

void AnchorManager::DebugRender() const
{
    constexpr float RANGE = 300.0f;
    constexpr float RAISE = 4.0f;
    constexpr uint32_t GREY = 0xFF7F7F7Fu;
    constexpr uint32_t RED = 0xFFFF0000u;
    constexpr uint32_t BLUE = 0xFF0000FFu;
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    if (!player)
        return;
    AIAnchorPoint* points[ANCHOR_QUERY_MOST];
    const int32_t n = FindAnchorsNear(player->GetPosition(), 0, points, ANCHOR_QUERY_MOST, RANGE, false);
    for (int32_t i = 0; i < n; ++i) {
        AIAnchorPoint* point = points[i];
        Vec3 direction, position;
        GetAnchorPointTransform(point, &direction, &position);
        const uint32_t colour = IsRandomIdleDisabled(point) ? GREY : IsAnchorMarked(point) ? RED : BLUE;
        DrawAIDebugDirection(position + Vec3{0.0f, RAISE, 0.0f}, direction, colour);
    }
}

// ---- the save ------------------------------------------------------------------

namespace {

constexpr uint16_t ANCHOR_SAVE_VERSION = 0x1001;

// A set of points: a writer stores it in a save's order, by the points'
// ids (the sets themselves are kept by address, which differs from run to
// run); a reader takes each point once, and sorts the set by address when
// the set is kept so.
void SerializePoints(Archive& a, std::vector<AIAnchorPoint*>& points, bool sorted)
{
    int32_t count = static_cast<int32_t>(points.size());
    a.Count(count, 1);
    if (a.IsWriting()) {
        // Sorting a copy leaves the live set in address order, which its lookups rely on. Points
        // of equal id keep their relative order from the set.
        std::vector<AIAnchorPoint*> ordered(points);
        std::stable_sort(ordered.begin(), ordered.end(), [](const AIAnchorPoint* x, const AIAnchorPoint* y) {
            return x->GetId() < y->GetId();
        });
        for (const AIAnchorPoint* point : ordered)
            WriteAnchorPointRef(a, point);
        return;
    }
    points.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        BaseEntity* entity = nullptr;
        // The reference is consumed even when no point comes of it, so the next pass starts at the
        // next reference.
        ReadAnchorPointRef(a, &entity);
        auto* point = dynamic_cast<AIAnchorPoint*>(entity);
        if (point && std::find(points.begin(), points.end(), point) == points.end())
            points.push_back(point);
    }
    // A failed read leaves an empty set rather than part of one.
    if (a.IsFailed())
        points.clear();
    if (sorted)
        std::sort(points.begin(), points.end(), std::less<AIAnchorPoint*>());
}

}  // namespace

// The order of the sets is the save format and must be the same for writing and reading. Classes
// and owner pairs are not part of it.
bool AnchorManager::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(ANCHOR_SAVE_VERSION, [&](Archive& a) {
        SerializePoints(a, m_aMarked, true);
        SerializePoints(a, m_aRegistered, true);
        SerializePoints(a, m_aBound, true);
        // When the archive skips this field, the disabled list is left as it was, not cleared.
        a.SetFieldVersion(0x1001);
        if (!a.IsSkipped())
            SerializePoints(a, m_aRandomIdleDisabled, false);
        if (a.IsReading() && a.IsFailed())
            LogMessage("WARNING: Can't load the anchor manager: %s", a.GetErrorText());
    });
}

}  // namespace Vask
