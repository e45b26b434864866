#pragma once
// The lighting stores of a level geometry file: dynamic lights ("LITS"),
// projector lights ("PRJL"), occluders ("OCCL"), lightmap records with
// their textures ("LTPS") and environment samples ("ENVS"); their writers,
// the lightmap images the tool draws, and their dumps.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "MeshRecordWriters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask {
class SwdReader;
}

namespace Vask::Tools {

struct SwdLight {
    std::string name;
    uint32_t classId = 1;  // point light; the loader refuses any other
    uint32_t id = 0;        // lightmap records name lights by it
    uint32_t searchId = 0;  // the world finds a light by it
    uint32_t flags = 0x1;   // on
    Vec3 position{0.0f, 0.0f, 0.0f};
    float colourA[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float colourB[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float valueM = 0.0f;
    // Written with flag 0x400: the box as offsets from the position.
    Vec3 boxLow{0.0f, 0.0f, 0.0f};
    Vec3 boxHigh{0.0f, 0.0f, 0.0f};
    float range = 10.0f;
    float falloff = 0.8f;
    uint32_t valueU = 0;
    float visibleDistance = 0.0f;
    float secondDistance = 0.0f;
};

// A camera in its stream form: axis mode 0 aims at a target, any other mode
// carries its up and right axes.
struct SwdCamera {
    int32_t mode = 0;
    int32_t projection = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float fov = 1.0f;
    float farPlane = 100.0f;
    float nearPlane = 0.1f;
    float aspect = 1.0f;
    Vec3 angles{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f};
    Vec3 target{0.0f, 0.0f, 1.0f};
    float targetDistance = 1.0f;
    Vec3 up{0.0f, 1.0f, 0.0f};
    Vec3 right{1.0f, 0.0f, 0.0f};
};

struct SwdProjector {
    std::string name;  // the loader keeps 23 characters
    uint32_t flags = 0;
    Vec3 colour{1.0f, 1.0f, 1.0f};
    float values[2] = {0.0f, 0.0f};
    std::string texture;  // a texture name; empty for none
    float distances[2] = {0.0f, 0.0f};
    SwdCamera camera;
};

// An occluder; a shape without faces is written as an empty one.
struct SwdOccluder {
    uint32_t id = 0;
    ConvexSource shape;
    Vec3 point{0.0f, 0.0f, 0.0f};
    BoundingBox box{};
};

struct SwdLightmap {
    std::string name;
    std::vector<uint8_t> lightmap;  // a texture file; empty for none
    bool hasDirectmap = false;
    uint32_t directmapValue = 0;
    std::vector<uint8_t> directmap;
    bool hasLightRefs = false;
    uint32_t lightIds[4] = {0, 0, 0, 0};
    // The light the map was baked for.
    bool hasParams = false;
    uint32_t kind = 1;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float vectorA[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float vectorB[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float multiplier = 1.0f;
    float range = 10.0f;  // kind 1
    float falloff = 0.8f;  // kind 1
};

struct SwdEnvSample {
    std::string name;
    int32_t id = -1;
    uint8_t format = 0;  // 0 X8R8G8B8, 2 DXT5, other DXT1
    uint8_t size = 1;    // 0: 32, 2: 128, 3: 256, 4: 512, other: 64 texels
    uint8_t flags = 0;
    uint8_t cubeByte = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
};

// A light that lights the box it sits in, its range reaching the farthest
// corner.
SwdLight MakeRoomLight(const std::string& name, uint32_t id, const Vec3& position, const BoundingBox& room);

// An occluder filling the box.
SwdOccluder MakeBoxOccluder(uint32_t id, const BoundingBox& box);

// A size x size lightmap image (an uncompressed 32-bit DDS): a soft spot of
// the colour (0xRRGGBB) at (u, v) in texture space (0..1), falling off to
// the ambient colour at the radius.
std::vector<uint8_t> MakeFalloffLightmap(int32_t size, float u, float v, float radius, uint32_t colour,
                                         uint32_t ambient);

// The chunk payloads. Lights are written in the store's last version.
std::vector<uint8_t> LightsPayload(const std::vector<SwdLight>& lights);
std::vector<uint8_t> ProjectorsPayload(const std::vector<SwdProjector>& projectors);
// A shape that cannot be written (see CheckOccluders) goes out empty.
std::vector<uint8_t> OccludersPayload(const std::vector<SwdOccluder>& occluders);
// False with a message naming the first occluder whose shape cannot be
// written.
bool CheckOccluders(const std::vector<SwdOccluder>& occluders, std::string& error);
std::vector<uint8_t> LightmapsPayload(const std::vector<SwdLightmap>& lightmaps);
std::vector<uint8_t> EnvSamplesPayload(const std::vector<SwdEnvSample>& samples);

// The payloads as text, field by field, one line per record and one per
// part of it; what runs past the payload is left for the caller to report.
void DumpLights(std::string& out, SwdReader& r);
void DumpProjectors(std::string& out, SwdReader& r);
void DumpOccluders(std::string& out, SwdReader& r);
void DumpLightmaps(std::string& out, SwdReader& r);
void DumpEnvSamples(std::string& out, SwdReader& r);

}  // namespace Vask::Tools
