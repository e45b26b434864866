#pragma once
// Writes level geometry files (".swd"): the world properties, the custom
// room parameters, the rooms with their plane trees and the portals, in the
// order the loader needs them, followed by any object chunks of the level.
//
// Conventions the loader and the visibility walks rely on:
// - a room's planes face outwards: a point is inside when every distance
//   normal . p + d is below zero;
// - a portal's normal points from its front room into its back room (or the
//   open ground), and its polygon winds so that (v1 - v0) x (v2 - v0) points
//   against the normal.
#include "SwdLights.h"

#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "SwdBrushes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct SwdPlane {
    Vec3 normal;
    float d;
};

struct SwdNode {
    uint16_t front = 0;
    uint16_t back = 0xFFFF;
    uint16_t plane = 0;
    uint8_t frontIsOutside = 1;
    uint8_t noBox = 1;
    BoundingBox box{};
};

struct SwdRoom {
    std::string name;
    uint32_t flags = 0;
    std::vector<SwdPlane> planes;
    std::vector<SwdNode> nodes;
    BoundingBox box{};
    std::vector<uint32_t> memberBrushes;
    uint32_t ambient = 0xFF404040;
    uint32_t secondColour = 0xFF808080;
    std::vector<uint32_t> visible;  // indexes of the rooms seen from this one
    uint32_t id = 0;
    int32_t secondId = -1;
    uint16_t group = 0xFFFF;
    // The room's text properties ('Zone': the AI zone the room belongs to).
    std::string zone;
    // The room's own colour table (a volume texture) and its share.
    std::string table;
    float tableFactor = 0.0f;
};

struct SwdPortal {
    std::string name;
    int32_t id = 0;
    int32_t front = -1;
    int32_t back = -1;
    uint32_t flags = 0x1;  // open
    std::vector<Vec3> vertices;
    Vec3 normal{0.0f, 0.0f, 0.0f};
    BoundingBox box{};
    float range = 0.0f;
    uint32_t blocker = 0;  // written when flags hold 0x40000000
};

struct SwdObjectChunk {
    uint32_t tag;
    std::vector<uint8_t> payload;
};

// The open ground: the terrain file and the folder of its textures, the
// effects of the terrain's two drivers (empty: none).
struct SwdTerrain {
    std::string file;
    std::string textures;
    std::string ffpDriver;
    std::string shaderDriver;
    // The baked lightmap and the ground it covers (x, z); empty: none.
    std::string lightmap;
    float lightmapSize[2] = {0.0f, 0.0f};
};

// The sky box: its half size (0: no sky) and its face textures: left and
// right, front and back, top.
struct SwdSky {
    float size = 0.0f;
    std::string faces[3];
};

// The level's screen filters ("Filters"): a colour laid over the frame (its
// alpha the share, above 0 switching it on), a volume texture the frame's
// colours are looked up in with its share, and the glow: the alpha the sky
// writes into the glow mask and the glow's two shape factors and strength.
struct SwdFilters {
    bool given = false;
    bool colourGiven = false;
    float colour[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    std::string table;
    float tableFactor = 0.0f;
    bool glow = false;
    int32_t glowSky = 255;
    float glowFactor[3] = {8.0f, 1.1f, 1.0f};
};

struct SwdLevel {
    // The quad tree over the level.
    float areaWidth = 512.0f;
    float areaLength = 512.0f;
    float minHeight = -64.0f;
    float maxHeight = 192.0f;
    int32_t subdiv = 16;
    Vec3 sunDirection{0.3f, -0.8f, 0.2f};
    // How dark the sun's shadows are (0 none, 1 black); negative: not
    // written.
    float sunShadow = -1.0f;
    // The light outside the rooms where the sun does not reach, 0 to 1 a
    // channel; written when given.
    bool sunAmbientGiven = false;
    float sunAmbient[3] = {0.0f, 0.0f, 0.0f};
    std::vector<SwdRoom> rooms;
    std::vector<SwdPortal> portals;
    std::vector<SwdBrush> brushes;
    std::vector<SwdEnvSample> envSamples;
    std::vector<SwdLightmap> lightmaps;
    std::vector<SwdLight> lights;
    std::vector<SwdProjector> projectors;
    std::vector<SwdOccluder> occluders;
    std::vector<SwdObjectChunk> objects;
    SwdTerrain terrain;  // written when it names a file
    SwdSky sky;
    std::string vegetation;  // the vegetation map, written when given
    std::string waterScript;  // the water grids' script, written when given
    std::string grassField;   // the grass field's file, written when given
    SwdFilters filters;       // written when given
    // The distance fog: its colour and its range in fractions of the far
    // distance.
    bool fogGiven = false;
    uint32_t fogColour = 0xFFFFFFFF;
    float fogStart = 0.875f;
    float fogEnd = 0.95f;
};

// A room of the box: six outward planes chained in a tree whose first node
// is gated by the box.
SwdRoom MakeBoxRoom(const std::string& name, const BoundingBox& box);

// A rectangular portal in the plane x = c (axis 0) or z = c (axis 2), facing
// along +axis from front to back (or along -axis with negative), between
// the two corners of the opening.
SwdPortal MakeWallPortal(int32_t front, int32_t back, int axis, bool negative, float c, float u0, float u1,
                         float y0, float y1);

// A cols x rows grid of rooms of the size (x, height, z) with a door in
// every shared wall and one opening to the open ground in the west wall of
// the first room.
SwdLevel MakeRoomGrid(int32_t cols, int32_t rows, float size, float height);

// The file's bytes: the geometry chunks in the order the loader needs them
// (stores left empty are not written), then the object chunks.
std::vector<uint8_t> WriteSwd(const SwdLevel& level);
// Refuses what WriteSwd cannot write as given (an occluder shape).
bool SaveSwd(const SwdLevel& level, const char* path, std::string& error);

// The file as text: header, chunks, and the records of the geometry chunks
// field by field.
std::string DumpSwd(const std::vector<uint8_t>& bytes);

}  // namespace Vask::Tools
