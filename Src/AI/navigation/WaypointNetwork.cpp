/*
 * Builds the level's waypoint graph from a binary chunk, answers lookups on it and keeps the small
 * part of it that changes in play. LoadLevel checks the header, empties the old graph, files each
 * record in its network's table by id, and only then joins the links, because a record may name a
 * target that is read later. The quad tree, connector lists, bounds and search tables are derived
 * from the finished tables, so they come last. Searches read packed copies of the links and
 * blocked flags, which is why blocking goes through SetBlocked or SetShut and why MakeLink drops
 * the tables it makes stale. Serialize stores just the waypoints whose run-time flags are set, and
 * relies on the same level being loaded already.
 */
#include "AI/navigation/WaypointNetwork.h"

#include "AI/framework/AIMath.h"
#include "AI/framework/Archive.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"
#include "Core/Stream.h"
#include "RenderSystem/DebugDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace Vask {

namespace {

constexpr uint16_t NETWORK_ARCHIVE_VERSION = 0x1000;
constexpr int32_t NETWORK_TAG = 0x474D574E;  // "NWMG"
constexpr int32_t RECORD_MARKER = 99;
// The record flags tell which optional fields are in the stream. A bit read wrongly shifts every
// later field, which the marker byte near the record's end is there to catch.
constexpr int32_t RECORD_GUID = 0x1;
constexpr int32_t RECORD_VISIBILITY = 0x2;
// The smallest record: the fixed fields with no optional one and no link.
constexpr int64_t MIN_RECORD_BYTES = 62;
// 256 counts of 4 bytes, then the total and one unused value: 1032 bytes.
constexpr int32_t HEADER_BYTES = WAYPOINT_NETWORKS * 4 + 8;
constexpr float GUID_LINK_WIDTH = 2.0f;
constexpr int32_t CORRIDOR_BYTES = 164;
// Has to agree with the block size given to m_Corridors, since GetSize counts corridors by whole
// blocks.
constexpr int32_t CORRIDORS_PER_BLOCK = 2048;

// False for infinities as well as for NaN. Either would spread through the bounds, link costs and
// connector scores computed from a position.
bool Finite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Copies the bytes as they lie in the stream, so T must be a plain value type stored in the
// machine's own byte order.
template <typename T>
bool ReadRaw(StreamReader& stream, T& out)
{
    return stream.Read(&out, static_cast<int32_t>(sizeof(T)));
}

bool ReadRawVec3(StreamReader& stream, Vec3& out)
{
    return stream.Read(&out, 12);
}

// Keeps the array sorted by address without duplicates; false means the item was there already.
// The index is taken before Add, because growing may move the storage and leave the iterator
// dangling. With 10 and 30 held, adding 20 gives index 1, then 10, 30, 20, and the rotation ends
// at 10, 20, 30.
template <typename T>
bool InsertSortedUnique(GrowArray<T*>& sorted, T* item)
{
    T** at = std::lower_bound(sorted.begin(), sorted.end(), item, std::less<T*>());
    if (at != sorted.end() && *at == item)
        return false;
    const int32_t index = static_cast<int32_t>(at - sorted.begin());
    sorted.Add(item);
    std::rotate(sorted.begin() + index, sorted.end() - 1, sorted.end());
    return true;
}

// Connectors are kept by id, so that a tie between two of them (equal
// scores when one is chosen) goes the same way on every run; the address
// only separates records of one id.
bool ConnectorBefore(const Waypoint* a, const Waypoint* b)
{
    if (a->id != b->id)
        return a->id < b->id;
    return std::less<const Waypoint*>()(a, b);
}

}  // namespace

// Sets every field, so that a record taken from a pool carries nothing over from an earlier use.
// The area starts as a box of no size at the position; ReadRecord then fills in the id, network
// and real area.
void Waypoint::Init(const Vec3& at, int32_t withFlags, int32_t linkCount)
{
    network = nullptr;
    links.Reset();
    if (links.Capacity() < linkCount)
        links.Reserve(linkCount);
    flags = withFlags;
    id = 0;
    guid = -1;
    position = at;
    area = BoundingBox{at, at};
    runtimeFlags = 0;
    visibility = 255;
    shut = 0;
    reachedNetworks.Reset();
    firingFlags = 0;
    direction = Vec3{0.0f, 0.0f, 0.0f};
    stateTime = AITimer();
    side = Vec3{0.0f, 0.0f, 0.0f};
    target = Vec3{0.0f, 0.0f, 0.0f};
}

// Uses fixed record sizes rather than sizeof, plus 12 bytes a link: a plain waypoint with 3 links
// counts as 68 + 36 = 104. A connector adds one byte for each network it reaches.
int32_t Waypoint::GetSize() const
{
    if (IsConnector())
        return 68 + 12 * links.Count() + reachedNetworks.Count();
    if (IsFiringPosition())
        return 84 + 12 * links.Count();
    return 68 + 12 * links.Count();
}

bool Waypoint::HasLinkTo(const Waypoint* other) const
{
    for (const WaypointLink& link : links) {
        if (link.target == other)
            return true;
    }
    return false;
}

// Number and owner stay, as the constructor sets them only once for the life of the object.
void LocalNetwork::Reset()
{
    waypoints.Clear();
    connectors.Clear();
    obstacles.Clear();
    bounds = BoundingBox{};
    searchFirst.clear();
    searchLinks.clear();
    searchPlaces.clear();
}

// Packs the links of all slots into one array, with searchFirst giving where each slot's links
// begin. For slots with 2 links, no waypoint and 1 link, searchFirst becomes 0, 2, 2, 3; the equal
// neighbours make the empty slot an empty range.
void LocalNetwork::BuildSearchTable()
{
    const int32_t slots = waypoints.Count();
    searchFirst.assign(static_cast<size_t>(slots) + 1, 0);
    searchPlaces.assign(static_cast<size_t>(slots), SearchPlace{});
    searchLinks.clear();
    for (int32_t i = 0; i < slots; ++i) {
        searchFirst[i] = static_cast<int32_t>(searchLinks.size());
        const Waypoint* w = waypoints[i];
        if (!w)
            continue;
        searchPlaces[i] = SearchPlace{w->flags, w->IsBlocked() ? 1 : 0};
        for (int32_t k = 0; k < w->links.Count(); ++k) {
            const WaypointLink& link = w->links[k];
            // A slot below zero marks a target in another network and still tells which link it
            // is: link 2 is stored as -3, and -1 - (-3) gives 2 back.
            const int32_t slot = WaypointNetworkOf(link.targetId) == number ? WaypointIndexOf(link.targetId) : -1 - k;
            searchLinks.push_back(SearchLink{slot, link.cost});
        }
    }
    // The extra last entry closes the last slot's range and also makes HasSearchTable true, which
    // compares the size with the slot count plus one.
    searchFirst[slots] = static_cast<int32_t>(searchLinks.size());
}

void LocalNetwork::NoteBlocked(const Waypoint* w)
{
    const int32_t slot = WaypointIndexOf(w->id);
    // The pointer comparison keeps a record that is not the one in the table from changing another
    // waypoint's entry. Without a table nothing needs noting, since BuildSearchTable reads the
    // flag afresh.
    if (HasSearchTable() && WaypointNetworkOf(w->id) == number && slot < waypoints.Count() && waypoints[slot] == w)
        searchPlaces[slot].blocked = w->IsBlocked() ? 1 : 0;
}

// Change the flag through here: a bit set straight in runtimeFlags would not reach the copy that
// searches read.
void WaypointNetwork::SetBlocked(Waypoint* w, bool blocked)
{
    if (blocked)
        w->runtimeFlags |= WAYPOINT_BLOCKED;
    else
        w->runtimeFlags &= static_cast<uint8_t>(~WAYPOINT_BLOCKED);
    if (w->network)
        w->network->NoteBlocked(w);
}

// Shut and blocked are separate states joined in IsBlocked, so opening a door does not free a
// waypoint that an obstacle still stands on.
void WaypointNetwork::SetShut(Waypoint* w, bool shut)
{
    w->shut = shut ? 1 : 0;
    if (w->network)
        w->network->NoteBlocked(w);
}

// The binary search needs the list in ConnectorBefore order, which BuildConnectorLists keeps. The
// const_cast only matches the element type; nothing is written through it.
bool LocalNetwork::HasConnector(const Waypoint* waypoint) const
{
    return waypoint && std::binary_search(connectors.begin(), connectors.end(), const_cast<Waypoint*>(waypoint),
                                          ConnectorBefore);
}

WaypointNetwork::WaypointNetwork(AIManager* manager) : m_pManager(manager)
{
    // The networks are members of this object, so the pointers to them held by waypoints stay
    // valid as the tables grow.
    for (int32_t n = 0; n < WAYPOINT_NETWORKS; ++n) {
        m_aNetworks[n].number = n;
        m_aNetworks[n].owner = this;
    }
}

WaypointNetwork::~WaypointNetwork() = default;

// Empties the tables that point into the pools before the pools themselves. The obstacle lists go
// too, so obstacles have to be entered again through UpdateObstacle after a load.
void WaypointNetwork::Discard()
{
    m_QuadTree.Clear();
    for (LocalNetwork& network : m_aNetworks)
        network.Reset();
    m_nNetworks = 0;
    m_Waypoints.Clear();
    m_Corridors.Clear();
    m_aPending.Reset();
    m_nLinks = 0;
    m_nWaypoints = 0;
    m_Bounds = BoundingBox{};
}

bool WaypointNetwork::LoadLevel(StreamReader& stream)
{
    if (stream.BytesLeft() < HEADER_BYTES) {
        LogMessage("Error: waypoints chunk is too short");
        return false;
    }
    int32_t counts[WAYPOINT_NETWORKS];
    int64_t sum = 0;
    bool negative = false;
    for (int32_t& count : counts) {
        // The results need no check here, because the length test above covers the whole header.
        ReadRaw(stream, count);
        negative = negative || count < 0;
        sum += count;
    }
    int32_t total = 0;
    int32_t unused = 0;
    ReadRaw(stream, total);
    ReadRaw(stream, unused);
    // The smallest record size is a 64-bit value, so the product cannot overflow. The test also
    // bounds the allocations below by the data really present: 100 waypoints need at least 6200
    // bytes.
    if (negative || total < 0 || sum != total || total * MIN_RECORD_BYTES > stream.BytesLeft()) {
        LogMessage("Error: waypoints chunk is damaged: %d waypoints in counts that sum to %lld", total,
                   static_cast<long long>(sum));
        return false;
    }
    LogMessage("Waypoints number: %d", total);

    Discard();
    // Has to be set before the links are joined, because GetById answers null for network numbers
    // from this count up.
    m_nNetworks = WAYPOINT_NETWORKS;
    // Each slot exists as an empty one first, so records may arrive in any order and a slot no
    // record claims stays null.
    for (int32_t n = 0; n < WAYPOINT_NETWORKS; ++n) {
        m_aNetworks[n].waypoints.Reserve(counts[n]);
        for (int32_t i = 0; i < counts[n]; ++i)
            m_aNetworks[n].waypoints.Add(nullptr);
    }

    for (int32_t i = 0; i < total; ++i) {
        if (!ReadRecord(stream, total)) {
            m_aPending.Reset();
            return false;
        }
    }
    // Counts filled slots rather than records: two records with one id share a slot, where the
    // later replaces the earlier.
    m_nWaypoints = 0;
    for (const LocalNetwork& network : m_aNetworks) {
        for (const Waypoint* w : network.waypoints)
            m_nWaypoints += w ? 1 : 0;
    }

    // A link is stored at both ends at once. When A lists B and B lists A, the first pair makes
    // the link and the second is skipped here, so no link is doubled.
    for (const PendingLink& pair : m_aPending) {
        Waypoint* s = GetById(pair.from);
        Waypoint* t = GetById(pair.to);
        // A link to itself or to no waypoint joins nothing.
        if (!s || !t || s == t || s->HasLinkTo(t) || t->HasLinkTo(s))
            continue;
        MakeLink(s, t);
    }
    m_aPending.Reset();
    // Each link is counted once in m_nLinks but has an entry at both of its ends.
    LogMessage("Links number: %d", m_nLinks * 2);

    m_QuadTree.Build(m_aNetworks, m_nNetworks);
    BuildConnectorLists();
    ComputeBounds();
    // Comes after the last MakeLink, which would drop the tables again.
    for (int32_t n = 0; n < m_nNetworks; ++n)
        m_aNetworks[n].BuildSearchTable();
    return true;
}

// Reads one record, checks it and files it under the network and slot in its id. Null means the
// chunk cannot be read further. The record's links are only queued, as pairs of ids, in
// m_aPending.
Waypoint* WaypointNetwork::ReadRecord(StreamReader& stream, int32_t total)
{
    int32_t recordFlags = 0, unused = 0, flags = 0, id = 0, guid = -1;
    Vec3 position{}, direction{0.0f, 0.0f, 0.0f};
    BoundingBox area{};
    uint8_t hasDirection = 0, visibility = 255, marker = 0;
    int32_t firingFlags = 0, linkCount = 0;
    // The fields are read strictly in stream order, and ok stops further reads after the first
    // that fails.
    bool ok = ReadRaw(stream, recordFlags) && ReadRaw(stream, unused) && ReadRaw(stream, flags) && ReadRaw(stream, id);
    if (ok && (recordFlags & RECORD_GUID))
        ok = ReadRaw(stream, guid);
    ok = ok && ReadRawVec3(stream, position) && ReadRawVec3(stream, area.min) && ReadRawVec3(stream, area.max) &&
         ReadRaw(stream, unused) && ReadRaw(stream, hasDirection);
    if (ok && hasDirection == 1)
        ok = ReadRawVec3(stream, direction) && ReadRaw(stream, firingFlags);
    if (ok && (recordFlags & RECORD_VISIBILITY))
        ok = ReadRaw(stream, visibility);
    ok = ok && ReadRaw(stream, marker) && ReadRaw(stream, linkCount);
    if (!ok) {
        LogMessage("Error: waypoints chunk ends inside a waypoint");
        return nullptr;
    }
    if (marker != RECORD_MARKER) {
        LogMessage("Error: waypoint 0x%X has no record marker", static_cast<uint32_t>(id));
        return nullptr;
    }
    const int32_t network = WaypointNetworkOf(id);
    const int32_t index = WaypointIndexOf(id);
    // The index is held against the whole chunk's total, not its own network's count. The network
    // number needs no test: the top 8 bits give 0 to 255, which fits the array.
    if (index >= total) {
        LogMessage("Error: waypoint 0x%X lies beyond the %d waypoints of the chunk", static_cast<uint32_t>(id), total);
        return nullptr;
    }
    // Each target id takes 4 bytes, so a count that passes is fully present and the reads in the
    // loop below cannot run out.
    if (linkCount < 0 || linkCount > stream.BytesLeft() / 4) {
        LogMessage("Error: waypoint 0x%X has a damaged link count %d", static_cast<uint32_t>(id), linkCount);
        return nullptr;
    }
    if (!Finite(position) || !Finite(area.min) || !Finite(area.max) || !Finite(direction)) {
        LogMessage("Error: waypoint 0x%X has a position or area that is not a number", static_cast<uint32_t>(id));
        return nullptr;
    }
    for (int32_t k = 0; k < linkCount; ++k) {
        int32_t target = 0;
        ReadRaw(stream, target);
        m_aPending.Add(PendingLink{id, target});
    }

    // Both connector and firing position: a connector.
    if (flags & WAYPOINT_CONNECTOR)
        flags &= ~WAYPOINT_FIRING_POSITION;
    Waypoint* w = m_Waypoints.Take();
    w->Init(position, flags, linkCount);
    LocalNetwork& at = m_aNetworks[network];
    // An index past the network's stated count lengthens the table with empty slots: index 7 in a
    // table of 3 grows it to 8.
    while (at.waypoints.Count() <= index)
        at.waypoints.Add(nullptr);
    at.waypoints[index] = w;
    w->guid = (recordFlags & RECORD_GUID) ? guid : -1;
    w->id = id;
    w->network = &at;
    w->area = area;
    w->visibility = visibility;
    // The low four bits are kept as they are. Bit 0x10 asks for a side vector, square to both the
    // up axis and the direction, and is kept as well; 0x20 only flips its sign and is not stored.
    // Direction (0, 0, 1) gives side (1, 0, 0), or (-1, 0, 0) with 0x20.
    if (w->IsFiringPosition() && hasDirection == 1) {
        w->firingFlags = firingFlags & 0xF;
        w->direction = direction;
        if (firingFlags & 0x10) {
            const float s = (firingFlags & 0x20) ? -1.0f : 1.0f;
            w->side = Vec3{0.0f, 1.0f, 0.0f}.Cross(direction) * s;
            w->firingFlags |= 0x10;
        }
    }
    return w;
}

// Joins two different, unlinked waypoints in both directions with one shared corridor and one
// cost; the caller has to rule out repeats. A guid at either end decides the width before a door
// does.
void WaypointNetwork::MakeLink(Waypoint* s, Waypoint* t)
{
    const NavigationSettings& settings = GetNavigationSettings();
    float width;
    if (s->HasGuid() || t->HasGuid())
        width = GUID_LINK_WIDTH;
    else if (s->IsDoor() || t->IsDoor())
        width = settings.doorLinkWidth;
    else
        width = settings.linkWidth;
    // The areas can only narrow the corridor. With s at x 10 in an area from 9 to 14, the width is
    // at most 2 * (10 - 9) = 2.
    width = std::min({width, 2.0f * (s->position.x - s->area.min.x), 2.0f * (s->area.max.x - s->position.x),
                      2.0f * (t->position.z - t->area.min.z), 2.0f * (t->area.max.z - t->position.z)});
    // An area that does not hold its own waypoint would give a negative width.
    width = std::max(width, 0.0f);
    OrientedBox* corridor = m_Corridors.Take();
    corridor->SetAlongSegment(s->position, t->position, settings.linkHeight, width);
    ++m_nLinks;
    const float cost = LevelDistance(s->position, t->position);
    t->links.Add(WaypointLink{s, corridor, cost, s->id});
    s->links.Add(WaypointLink{t, corridor, cost, t->id});
    // The packed links of both networks no longer match the lists, so each table is dropped until
    // it is built again.
    for (Waypoint* end : {s, t})
        if (end->network)
            end->network->DropSearchTable();
}

// Fills in both directions at once: the networks each connector reaches and the connectors of each
// network. A connector linked into networks 7, 3 and 7 ends with 3, 7 and appears once in the list
// of each. It needs the links made and both kinds of list empty, as they are after Discard and
// Init.
void WaypointNetwork::BuildConnectorLists()
{
    for (Waypoint* c : m_aNetworks[CONNECTOR_NETWORK].waypoints) {
        if (!c)
            continue;
        for (const WaypointLink& link : c->links) {
            // Links between connectors stay inside the connector network and reach no other.
            if (link.target->IsConnector())
                continue;
            const uint8_t n = static_cast<uint8_t>(link.target->network->number);
            if (std::find(c->reachedNetworks.begin(), c->reachedNetworks.end(), n) != c->reachedNetworks.end())
                continue;
            c->reachedNetworks.Add(n);
            GrowArray<Waypoint*>& connectors = m_aNetworks[n].connectors;
            Waypoint** at = std::lower_bound(connectors.begin(), connectors.end(), c, ConnectorBefore);
            if (at == connectors.end() || *at != c) {
                const int32_t index = static_cast<int32_t>(at - connectors.begin());
                connectors.Add(c);
                std::rotate(connectors.begin() + index, connectors.end() - 1, connectors.end());
            }
        }
        // FindCommonNetwork walks two of these lists side by side and depends on their order.
        std::sort(c->reachedNetworks.begin(), c->reachedNetworks.end());
    }
}

// Boxes start inside out, so the first waypoint sets both corners; a network without waypoints
// keeps a box whose minimum lies above its maximum. Waypoints at heights 0 to 10 give a box from
// -5 to 30.
void WaypointNetwork::ComputeBounds()
{
    m_Bounds = BoundingBox{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
    for (LocalNetwork& network : m_aNetworks) {
        BoundingBox box{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
        for (const Waypoint* w : network.waypoints) {
            if (!w)
                continue;
            for (int axis = 0; axis < 3; ++axis) {
                box.min[axis] = std::min(box.min[axis], w->position[axis]);
                box.max[axis] = std::max(box.max[axis], w->position[axis]);
            }
        }
        box.min.y -= WAYPOINT_BOUNDS_BELOW;
        box.max.y += WAYPOINT_BOUNDS_ABOVE;
        network.bounds = box;
        // Networks with a table of one or two slots do not widen the level's bounds, though they
        // keep their own.
        if (network.waypoints.Count() > 2) {
            for (int axis = 0; axis < 3; ++axis) {
                m_Bounds.min[axis] = std::min(m_Bounds.min[axis], box.min[axis]);
                m_Bounds.max[axis] = std::max(m_Bounds.max[axis], box.max[axis]);
            }
        }
    }
}

// Null for a network or index out of range and for an empty slot, so ids from a file can be passed
// in unchecked.
Waypoint* WaypointNetwork::GetById(int32_t id) const
{
    const LocalNetwork* network = GetNetwork(WaypointNetworkOf(id));
    const int32_t index = WaypointIndexOf(id);
    if (!network || index >= network->waypoints.Count())
        return nullptr;
    return network->waypoints[index];
}

// Walks the tables, so its cost grows with the level; among equal guids the lowest network and
// slot wins. Waypoints without a guid hold -1, so asking for -1 finds the first of those.
Waypoint* WaypointNetwork::FindByGuid(int32_t guid) const
{
    for (int32_t n = 0; n < m_nNetworks; ++n) {
        for (Waypoint* w : m_aNetworks[n].waypoints) {
            if (w && w->guid == guid)
                return w;
        }
    }
    return nullptr;
}

// Advances whichever list has the smaller number until two match, which yields the lowest common
// network: 2, 5, 9 against 4, 5 gives 5. Waypoints that are not connectors have empty lists, so
// the answer for them is null.
LocalNetwork* WaypointNetwork::FindCommonNetwork(const Waypoint* a, const Waypoint* b)
{
    const uint8_t* i = a->reachedNetworks.begin();
    const uint8_t* j = b->reachedNetworks.begin();
    while (i != a->reachedNetworks.end() && j != b->reachedNetworks.end()) {
        if (*i == *j)
            return GetNetwork(*i);
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return nullptr;
}

// Picks the unblocked connector with the lowest score, where nearness to the start weighs twice as
// much as nearness to the goal. Null when the start is in no network or each connector is blocked.
Waypoint* WaypointNetwork::ChooseConnector(const Waypoint* from, const Waypoint* toward) const
{
    if (!from->network)
        return nullptr;
    float a = 0.0f, b = 0.0f;
    for (const Waypoint* c : from->network->connectors) {
        if (c->IsBlocked())
            continue;
        // The largest squared distances scale both terms to at most 2 and 1. With squares 4 and 16
        // from the start and 100 and 25 from the goal, the scores are 0.5 + 1 = 1.5 and 2 + 0.25 =
        // 2.25, so the first connector wins.
        a = std::max(a, DistanceSq(c->position, from->position));
        b = std::max(b, DistanceSq(c->position, toward->position));
    }
    // Keeps the division below from dividing by zero, as when the only connector lies right at the
    // start.
    if (a < 1e-6f)
        a = 1.0f;
    if (b < 1e-6f)
        b = 1.0f;
    Waypoint* best = nullptr;
    float bestScore = 0.0f;
    for (Waypoint* c : from->network->connectors) {
        if (c->IsBlocked())
            continue;
        const float score = 2.0f * DistanceSq(c->position, from->position) / a + DistanceSq(c->position, toward->position) / b;
        // The strict comparison leaves a tie with the connector of the lower id, which comes first
        // in the list.
        if (!best || score < bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

bool WaypointNetwork::HasConnector(const LocalNetwork* network, const Waypoint* waypoint) const
{
    if (!network)
        return false;
    // Without a waypoint the question becomes whether the network has connectors at all.
    if (!waypoint)
        return network->connectors.Count() > 0;
    return network->HasConnector(waypoint);
}

// Call it again with add set after an obstacle moves: it enters the networks the box now touches
// and leaves the others. The lists hold the address, not a copy, so the box must stay in place
// until it is removed; for a removal only the address is used.
void WaypointNetwork::UpdateObstacle(const BoundingBox* box, bool add)
{
    for (int32_t n = 0; n < m_nNetworks; ++n) {
        GrowArray<const BoundingBox*>& obstacles = m_aNetworks[n].obstacles;
        if (add && BoxesTouch(*box, m_aNetworks[n].bounds)) {
            InsertSortedUnique(obstacles, box);
            continue;
        }
        const BoundingBox** at = std::lower_bound(obstacles.begin(), obstacles.end(), box, std::less<const BoundingBox*>());
        if (at != obstacles.end() && *at == box)
            obstacles.RemoveAt(static_cast<int32_t>(at - obstacles.begin()));
    }
}

int32_t WaypointNetwork::GetSize() const
{
    int32_t size = m_QuadTree.GetSize() + 4 * m_nNetworks + 4;
    for (int32_t n = 0; n < m_nNetworks; ++n) {
        for (const Waypoint* w : m_aNetworks[n].waypoints)
            size += w ? w->GetSize() : 0;
        size += 4 * m_aNetworks[n].connectors.Count();
    }
    // Counts corridors by whole blocks, and one block even without links: 3000 links make 3000 /
    // 2048 + 1 = 2 blocks.
    return size + CORRIDOR_BYTES * CORRIDORS_PER_BLOCK * (m_nLinks / CORRIDORS_PER_BLOCK + 1);
}

bool WaypointNetwork::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(NETWORK_ARCHIVE_VERSION, [&](Archive& a) {
        // The networks of the level, and how many hold waypoints: a save of
        // more than the level has is of an older level.
        a.ExpectUInt(static_cast<uint32_t>(m_nNetworks));
        uint32_t filled = 0;
        for (int32_t n = 0; n < m_nNetworks; ++n)
            filled += m_aNetworks[n].waypoints.Count() > 0 ? 1 : 0;
        // Writing stores this level's number, while reading replaces it with the saved one for the
        // comparison below. A save with fewer filled networks is only logged and loading goes on.
        uint32_t stored = filled;
        a.Value(stored);
        if (a.IsReading() && !a.IsFailed() && filled < stored)
            a.SetError("Error! Level waypoint network is old");
        else if (a.IsReading() && !a.IsFailed() && filled > stored)
            LogMessage("Error! Loading may be bad. Number of local navigate networks at save file and current level is not equal");
        a.ExpectInt(NETWORK_TAG);
        for (int32_t n = 0; n < m_nNetworks && !a.IsFailed(); ++n)
            SerializeNetwork(a, m_aNetworks[n].waypoints);
        a.CheckByteCount();
        if (a.IsReading() && a.IsFailed())
            LogMessage("Error: waypoint network state not loaded: %s", a.GetErrorText());
    });
}

// One network's waypoints whose run-time state differs from the level's:
// each by its index, its id and its flags, and a firing position's state.
void WaypointNetwork::SerializeNetwork(Archive& a, GrowArray<Waypoint*>& table)
{
    uint32_t size = static_cast<uint32_t>(table.Count());
    a.Value(size);
    if (a.IsReading() && size != static_cast<uint32_t>(table.Count()))
        LogMessage("Error! Loading may be bad. Number of waypoints at save file and current level is not equal");
    // When reading, this is the saved size, so the early return matches what was written for an
    // empty table.
    if (size == 0)
        return;
    int32_t changed = 0;
    // Counts by the same test that the writing loop uses to find entries, so that loop cannot run
    // past the table's end. Waypoints absent from a save keep the flags they have when it is read.
    for (const Waypoint* w : table)
        changed += w && w->runtimeFlags ? 1 : 0;
    a.Count(changed, 6);
    int32_t next = 0;
    for (int32_t k = 0; k < changed && !a.IsFailed(); ++k) {
        // With flags set at slots 2 and 5, the first pass writes 2 and leaves next at 3, and the
        // second skips on to 5. When reading, the index comes from the archive instead.
        while (a.IsWriting() && !(table[next] && table[next]->runtimeFlags))
            ++next;
        int32_t index = next++;
        a.Value(index);
        if (a.IsFailed() || index < 0 || index >= table.Count() || !table[index]) {
            a.SetErrorIfNone("Incorrect waypoint index");
            return;
        }
        Waypoint* w = table[index];
        a.CheckPoint(100);
        // The saved id has to match the waypoint now in that slot, which catches a save made with
        // another layout of the level.
        a.ExpectInt(w->id);
        uint8_t flags = w->runtimeFlags;
        a.Value(flags);
        if (a.IsFailed())
            return;
        // Entries without flags are never written, so a zero here means the archive is damaged.
        if (flags == 0) {
            a.SetError("Incorrect waypoint runtime flags");
            return;
        }
        if (a.IsReading()) {
            // Obstacles cover their waypoints again as they load.
            w->runtimeFlags = static_cast<uint8_t>(flags & ~WAYPOINT_BLOCKED);
            if (w->network)
                w->network->NoteBlocked(w);
        }
        // Tests the saved flags, not the waypoint's kind, because they decide whether the three
        // values are in the archive. They are read even when they are not kept, so the next entry
        // starts at the right place.
        if (flags & WAYPOINT_FIRING_STATE) {
            Vec3 side = w->side;
            Vec3 target = w->target;
            AITimer time = w->stateTime;
            a.Value(side);
            a.Value(target);
            a.Value(time);
            // Only a firing position keeps the state.
            if (a.IsReading() && w->IsFiringPosition()) {
                w->side = side;
                w->target = target;
                w->stateTime = time;
            }
        }
    }
    a.CheckPoint(110);
}

void WaypointNetwork::DumpInfo(DebugOverlay& overlay) const
{
    const char* const title = "Network manager info";
    constexpr uint32_t colour = 0xFF000000u;
    char text[128];
    std::snprintf(text, sizeof(text), "Quad tree size: %d bytes", m_QuadTree.GetSize());
    overlay.AddText(title, text, colour);
    std::snprintf(text, sizeof(text), "Networks number: %d", m_nNetworks);
    overlay.AddText(title, text, colour);
    std::string sizes = "Net size: ";
    int32_t entries = 0;
    for (int32_t n = 0; n < m_nNetworks; ++n) {
        const int32_t size = m_aNetworks[n].waypoints.Count();
        if (size == 0)
            continue;
        std::snprintf(text, sizeof(text), " n[%d]=%d;", n, size);
        sizes += text;
        // Sends a line after every fifth network and starts a new one: 7 networks give lines of 5
        // and 2. The test after the loop avoids an empty line when the number divides evenly.
        if (++entries % 5 == 0) {
            overlay.AddText(title, sizes, colour);
            sizes = "Net size: ";
        }
    }
    if (entries % 5 != 0)
        overlay.AddText(title, sizes, colour);
    for (int32_t n = 0; n < m_nNetworks; ++n) {
        const LocalNetwork& network = m_aNetworks[n];
        if (network.waypoints.Count() == 0)
            continue;
        // An obstacle listed in several networks is drawn once for each of them.
        for (const BoundingBox* box : network.obstacles) {
            Matrix at;
            const Vec3 centre = (box->min + box->max) * 0.5f;
            at.SetTranslationXYZ(centre.x, centre.y, centre.z);
            DebugDrawTransformedBox(at, box->max - box->min, 0xFF00FF00u);
        }
        std::snprintf(text, sizeof(text), " NumDO[%d]=%d;", n, network.obstacles.Count());
        overlay.AddText(title, text, colour);
    }
}

}  // namespace Vask
