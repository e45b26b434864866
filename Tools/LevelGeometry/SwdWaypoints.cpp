/*
 * Builds the waypoint networks of a level from text statements, turns them into the payload of
 * their chunk, and reads a chunk's payload back out of a level file. Statement takes one statement
 * at a time: a waypoint goes through Add, which numbers it and records its name, and a link goes
 * through Link, which looks names up, so waypoints must come before the links that name them.
 * Payload then writes the points in the order they were added. The two read functions share no
 * state with the class.
 */
#include "SwdWaypoints.h"

#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "SwdBytes.h"

#include <cmath>
#include <cstdlib>

namespace Vask::Tools {

namespace {

// The highest network number, kept for connectors: it fills the top byte of an id, and the text
// form reaches it only by the word "connectors".
constexpr int32_t CONNECTORS = 255;
constexpr float AREA_BELOW = 5.0f;
constexpr float AREA_ABOVE = 25.0f;

// Refuses a number that parses but is not finite, so no infinity or NaN gets into a position or an
// area.
bool Float(std::istringstream& words, float& out)
{
    return static_cast<bool>(words >> out) && std::isfinite(out);
}

}  // namespace

// The network must be 0 to 255, since it indexes m_aiNext directly. Names are not checked here: a
// repeated name would point the map at the newer waypoint, which is why Statement tests for it
// first. The reference returned is into the vector and goes stale at the next Add.
SwdWaypoint& SwdWaypoints::Add(const std::string& name, int32_t network, const Vec3& position, float halfX, float halfZ)
{
    SwdWaypoint w;
    w.name = name;
    // The third waypoint of network 2 gets 0x02000002. The shift is done unsigned because
    // connectors fill the top byte, and their ids come out negative as int32.
    w.id = static_cast<int32_t>(static_cast<uint32_t>(network) << 24 | static_cast<uint32_t>(m_aiNext[network]++));
    if (network == CONNECTORS)
        w.flags |= 0x4;
    w.position = position;
    w.area = BoundingBox{{position.x - halfX, position.y - AREA_BELOW, position.z - halfZ},
                         {position.x + halfX, position.y + AREA_ABOVE, position.z + halfZ}};
    // The size before the push is the index of the new point. An index stays right when the vector
    // grows and moves its elements, where a pointer would not.
    m_mByName[name] = m_aPoints.size();
    m_aPoints.push_back(w);
    return m_aPoints.back();
}

// One way only: a gets the id of b, and b gets nothing back, so a two-way link takes both orders.
// When both names are unknown the error gives the first.
bool SwdWaypoints::Link(const std::string& a, const std::string& b, std::string& error)
{
    const auto from = m_mByName.find(a);
    const auto to = m_mByName.find(b);
    if (from == m_mByName.end() || to == m_mByName.end()) {
        error = "link names no waypoint " + (from == m_mByName.end() ? a : b);
        return false;
    }
    m_aPoints[from->second].links.push_back(m_aPoints[to->second].id);
    return true;
}

// Any keyword other than "link" is read as a waypoint, so the caller has to sort out other
// statements beforehand.
bool SwdWaypoints::Statement(const std::string& keyword, std::istringstream& words, std::string& error)
{
    if (keyword == "link") {
        std::string previous, next;
        if (!(words >> previous)) {
            error = "link needs two waypoints";
            return false;
        }
        int32_t links = 0;
        // Each name read becomes the start of the next pair: "link a b c" links a to b, then b to
        // c, and counts two links. A lone name never enters the loop and is refused by the count.
        for (; words >> next; previous = next, ++links) {
            if (!Link(previous, next, error))
                return false;
        }
        if (links == 0)
            error = "link needs two waypoints";
        return links > 0;
    }
    std::string name, networkWord;
    Vec3 position{};
    float halfX = 0.0f, halfZ = 0.0f;
    if (!(words >> name >> networkWord) || !Float(words, position.x) || !Float(words, position.y) ||
        !Float(words, position.z) || !Float(words, halfX) || !Float(words, halfZ) || halfX < 0.0f || halfZ < 0.0f) {
        error = "waypoint needs a name, a network, a position and the half sizes of its area";
        return false;
    }
    int32_t network = CONNECTORS;
    if (networkWord != "connectors") {
        char* end = nullptr;
        const long number = std::strtol(networkWord.c_str(), &end, 10);
        // A leftover character refuses words such as "12x", and 255 is refused as a number because
        // connectors own it.
        if (*end != '\0' || number < 0 || number >= CONNECTORS) {
            error = "waypoint " + name + ": network " + networkWord + " is not 0 to 254 or connectors";
            return false;
        }
        network = static_cast<int32_t>(number);
    }
    if (m_mByName.count(name)) {
        error = "waypoint " + name + " is named twice";
        return false;
    }
    // The options below fill the waypoint in place through this reference, so nothing may be added
    // to the vector until they are done.
    SwdWaypoint& w = Add(name, network, position, halfX, halfZ);
    for (std::string option; words >> option;) {
        bool ok = true;
        if (option == "door") {
            w.flags |= 0x8;
        } else if (option == "guid") {
            std::string guid;
            ok = static_cast<bool>(words >> guid);
            w.hasGuid = true;
            w.guid = static_cast<int32_t>(MakeFourCC(guid.c_str()));
        } else if (option == "firing") {
            ok = Float(words, w.direction.x) && Float(words, w.direction.y) && Float(words, w.direction.z) &&
                 static_cast<bool>(words >> w.firingFlags);
            w.hasDirection = true;
            w.flags |= 0x20;
        } else if (option == "area") {
            // Only x and z are replaced; the area keeps the heights Add derived from the position.
            // Equal corners pass, reversed ones fail.
            float x0 = 0.0f, z0 = 0.0f, x1 = 0.0f, z1 = 0.0f;
            ok = Float(words, x0) && Float(words, z0) && Float(words, x1) && Float(words, z1) && x0 <= x1 && z0 <= z1;
            w.area.min.x = x0;
            w.area.min.z = z0;
            w.area.max.x = x1;
            w.area.max.z = z1;
        } else if (option == "visibility") {
            int32_t value = -1;
            ok = static_cast<bool>(words >> value) && value >= 0 && value <= 255;
            w.hasVisibility = true;
            w.visibility = static_cast<uint8_t>(value);
        } else {
            ok = false;
        }
        if (!ok) {
            error = "waypoint " + name + ": bad option " + option;
            return false;
        }
    }
    return true;
}

// Starts with 256 counts, zeros included, then the total and a zero word, 1032 bytes before the
// first record. The records are not grouped by network; the top byte of each id tells where a
// point belongs.
std::vector<uint8_t> SwdWaypoints::Payload() const
{
    SwdOut out;
    int32_t counts[256] = {};
    for (const SwdWaypoint& w : m_aPoints)
        ++counts[static_cast<uint32_t>(w.id) >> 24];
    for (int32_t count : counts)
        out.I32(count);
    out.I32(static_cast<int32_t>(m_aPoints.size()));
    out.I32(0);
    for (const SwdWaypoint& w : m_aPoints) {
        // Announces the optional fields, as the guid and the visibility are left out of the record
        // when not given. The direction has a byte of its own further down.
        out.I32((w.hasGuid ? 0x1 : 0) | (w.hasVisibility ? 0x2 : 0));
        out.I32(0);
        out.I32(w.flags);
        out.I32(w.id);
        if (w.hasGuid)
            out.I32(w.guid);
        out.V3(w.position);
        out.Box(w.area);
        out.I32(0);
        out.U8(w.hasDirection ? 1 : 0);
        if (w.hasDirection) {
            out.V3(w.direction);
            out.I32(w.firingFlags);
        }
        if (w.hasVisibility)
            out.U8(w.visibility);
        out.U8(99);
        out.I32(static_cast<int32_t>(w.links.size()));
        for (int32_t target : w.links)
            out.I32(target);
    }
    return out.bytes;
}

std::vector<uint8_t> ReadWaypointChunk(const std::string& levelPath)
{
    return ReadLevelChunk(levelPath, WAYPOINT_CHUNK_TAG);
}

// Returns the first chunk with the tag. A chunk without payload gives the same empty result as a
// missing one.
std::vector<uint8_t> ReadLevelChunk(const std::string& levelPath, uint32_t tag)
{
    FileStreamReader file;
    uint8_t header[8];
    // The header is the two words ahead of the first chunk; it is read only to get past it.
    if (!file.Open(levelPath.c_str()) || !file.Read(header, 8))
        return {};
    while (file.BeginChunk()) {
        if (file.ChunkTag() == tag) {
            std::vector<uint8_t> payload(file.ChunkSize());
            // An empty payload skips the read, and a short read gives up the whole result rather
            // than return part of it.
            if (!payload.empty() && !file.Read(payload.data(), static_cast<int32_t>(payload.size())))
                return {};
            return payload;
        }
        file.EndChunk();
    }
    return {};
}

}  // namespace Vask::Tools
