#pragma once
// The waypoint networks of a level ("WAYP" chunk) and their text form:
//
//   waypoint <name> <network | connectors> <x> <y> <z> <half x> <half z> [options]
//       a waypoint of a local network (0 to 254), or a connector that joins
//       networks; its area reaches the half sizes to each side in x and z,
//       5 below and 25 above it. Options: area <x0> <z0> <x1> <z1> (the
//       area's extent in x and z instead); door; guid <name> (anchors and
//       scripts find it by that name); firing <dx> <dy> <dz> <flags> (a
//       firing position looking along the direction); visibility <0..255>
//   link <name> <name> [<name> ...]
//       links each waypoint to the next one named
//
// Waypoints of a network are numbered in the order of the text.
#include "Core/BoundingBox.h"
#include "Core/Math.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Vask::Tools {

// As the level's other object chunks: the first character most significant
// (the level takes its waypoints by this tag).
constexpr uint32_t WAYPOINT_CHUNK_TAG = 0x57415950;  // 'WAYP'


struct SwdWaypoint {
    std::string name;
    int32_t id = 0;  // (network << 24) | index
    int32_t flags = 0x2;
    Vec3 position{0.0f, 0.0f, 0.0f};
    BoundingBox area{};
    bool hasGuid = false;
    int32_t guid = -1;
    bool hasDirection = false;
    Vec3 direction{0.0f, 0.0f, 0.0f};
    int32_t firingFlags = 0;
    bool hasVisibility = false;
    uint8_t visibility = 255;
    std::vector<int32_t> links;  // target ids
};

class SwdWaypoints {
public:
    // Takes a "waypoint" or "link" statement; false with the reason in error.
    bool Statement(const std::string& keyword, std::istringstream& words, std::string& error);
    // Appends a waypoint as the text would, numbering it in its network.
    SwdWaypoint& Add(const std::string& name, int32_t network, const Vec3& position, float halfX, float halfZ);
    bool Link(const std::string& a, const std::string& b, std::string& error);

    bool Empty() const { return m_aPoints.empty(); }
    const std::vector<SwdWaypoint>& Points() const { return m_aPoints; }
    std::vector<SwdWaypoint>& Points() { return m_aPoints; }
    // The chunk's payload: counts per network, then the records.
    std::vector<uint8_t> Payload() const;

private:
    std::vector<SwdWaypoint> m_aPoints;
    std::map<std::string, size_t> m_mByName;
    int32_t m_aiNext[256] = {};
};

// The payload of the waypoint chunk of a level file; empty when the file
// cannot be read or has none.
std::vector<uint8_t> ReadWaypointChunk(const std::string& levelPath);
// The payload of the level file's chunk of that tag; empty when the file
// cannot be read or has none.
std::vector<uint8_t> ReadLevelChunk(const std::string& levelPath, uint32_t tag);

}  // namespace Vask::Tools
