#pragma once
// The brushes of a level geometry file: placed models with their transform,
// lightmap pairs, distances and sub-chunks, written as one store (the newest
// version, with save identifiers and the extra state word).
#include "Core/Math.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vask {
class SwdReader;
}

namespace Vask::Tools {

struct SwdSubChunk {
    uint32_t tag = 0;
    std::vector<uint8_t> payload;
};

struct SwdBrush {
    int32_t saveId = -1;
    std::string model;
    uint32_t membership = 0;  // the identifier a room lists among its members
    int32_t id = 0;
    uint32_t flags = 0;
    uint8_t skin = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<std::pair<uint32_t, uint32_t>> lightmaps;  // {lightmap, light value}
    int32_t selectedPair = -1;
    float visibleDistance = 0.0f;
    float shadowDepth = 0.0f;
    uint32_t value = 0xFF808080;
    uint8_t partial = 0;           // percent; 0 for none
    float detailDistance = 0.0f;   // written with flag 0x1000
    int32_t portalLink = 0;        // 0: none
    int32_t forcedRoom = -1;
    float planes[6][4] = {};       // written with flag 0x4000
    float valueT = 1.0f;
    std::vector<SwdSubChunk> subChunks;
    int32_t envSample = -1;        // written with flag 0x800000
    uint8_t material[3] = {0, 0, 0};  // material, shape kind, template: written with flag 0x10000000
    float density = 0.0f;
    uint32_t extraState = 0;
};

// Sub-chunks the world reads.
SwdSubChunk SwdRoomProxy(int32_t room);
SwdSubChunk SwdVolumeFog(float v1, float v2);
SwdSubChunk SwdBrushEnvSample(int32_t id);
SwdSubChunk SwdExplosionParts(uint32_t index, uint32_t a, uint32_t b);
// A water sector record (version 100): flags, colour factors, animation
// speed and frame count, scroll speeds, reflection texture scale (stored
// doubled), reflection far distance, plane raise distance, the frame-name
// pattern and the priority.
struct SwdWater {
    uint32_t flags = 0x1;
    float colour[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float animation = 0.0f;
    int32_t frames = 0;
    float scroll[2] = {0.0f, 0.0f};
    float textureScale = 0.5f;
    float farDistance = 0.0f;
    float raiseDistance = 0.0f;
    std::string pattern;
    uint8_t priority = 1;
};
SwdSubChunk SwdWaterSector(const SwdWater& water);

// The level's objects a brush carries: a door turning about its hinge and
// shutting a portal, and the point where a wire fence is cut (in the
// brush's own space). Version 1 records; strings are counted.
struct SwdDoor {
    uint32_t code = 0;
    Vec3 hinge{0.0f, 0.0f, 0.0f};
    Vec3 axis{0.0f, 1.0f, 0.0f};
    float openAngle = 0.0f;  // radians
    float speed = 0.0f;      // radians a second
    uint32_t flags = 0;      // 0x8 locked
    uint8_t pins = 0;
    Vec3 trap{0.0f, 0.0f, 0.0f};
    std::string openSound;
    std::string closeSound;
    int32_t portal = -1;
};
SwdSubChunk SwdDoorRecord(const SwdDoor& door);
SwdSubChunk SwdWireRecord(uint32_t code, const Vec3& cutPoint);

// The payload of the brush store.
std::vector<uint8_t> WriteBrushes(const std::vector<SwdBrush>& brushes);
// The brush store as text, record by record.
void DumpBrushes(std::string& out, SwdReader& reader);

}  // namespace Vask::Tools
