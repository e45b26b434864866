/*
 * Turns lists of lights, projectors, occluders, lightmaps and environment samples into chunk
 * payloads, and prints such payloads back as text. Each payload writer has a dump that reads the
 * fields in the order they were written, so a field added, moved or resized in one must change in
 * the other as well. An empty list shrinks to its count, which for lightmaps follows the version,
 * and the dumps then look for nothing more. The Make functions prepare input for the writers. A
 * caller that must hear about a bad occluder shape runs CheckOccluders before OccludersPayload,
 * which drops the message.
 */
#include "SwdLights.h"

#include "SwdBytes.h"

#include "../Common/DdsImage.h"
#include "Core/FourCC.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/LevelLights.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask::Tools {

namespace {

// The dumps pass this same limit with every name they read.
constexpr int32_t NAME_BUFFER = 512;
// Only point lights carry a range and a falloff.
constexpr uint32_t POINT_CLASS = LIGHT_KIND_POINT;

void Floats(SwdOut& out, const float* f, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        out.F32(f[i]);
}

// The mode goes first because it decides how the block ends: a target and its distance take 16
// bytes, the up and right axes take 24. The far plane is written before the near one, and
// DumpProjectors relies on that order.
void Camera(SwdOut& out, const SwdCamera& c)
{
    out.I32(c.mode);
    out.I32(c.projection);
    out.V3(c.position);
    out.F32(c.fov);
    out.F32(c.farPlane);
    out.F32(c.nearPlane);
    out.F32(c.aspect);
    out.V3(c.angles);
    out.V3(c.direction);
    if (c.mode == 0) {
        out.V3(c.target);
        out.F32(c.targetDistance);
    } else {
        out.V3(c.up);
        out.V3(c.right);
    }
}

uint32_t Channel(uint32_t colour, int32_t shift)
{
    // The shift binds tighter than the mask, so the channel is moved down before it is cut to
    // eight bits: 0xFF8040 with shift 8 gives 0x80.
    return colour >> shift & 0xFF;
}

}  // namespace

// The id serves as both the record id and the search id. The range is the longest distance from
// the position to a corner: a light at (2, 3, 6) in a box from (0, 0, 0) to (4, 6, 12) gets 7.
SwdLight MakeRoomLight(const std::string& name, uint32_t id, const Vec3& position, const BoundingBox& room)
{
    SwdLight light;
    light.name = name;
    light.id = id;
    light.searchId = id;
    light.position = position;
    float reach = 0.0f;
    for (int32_t i = 0; i < 8; ++i) {
        // Each of the three low bits of i picks the minimum or maximum on one axis, so 0 to 7
        // visits every corner once; i = 5 gives max x, min y, max z.
        const Vec3 corner{(i & 1) ? room.max.x : room.min.x, (i & 2) ? room.max.y : room.min.y,
                          (i & 4) ? room.max.z : room.min.z};
        reach = std::max(reach, (corner - position).Length());
    }
    light.range = reach;
    return light;
}

// The reference point is the middle of the box: (0, 0, 0) to (4, 2, 6) gives (2, 1, 3). The box is
// kept next to the solid because OccludersPayload writes both.
SwdOccluder MakeBoxOccluder(uint32_t id, const BoundingBox& box)
{
    SwdOccluder occluder;
    occluder.id = id;
    occluder.shape = MakeBoxSolid(box.min, box.max);
    occluder.point = (box.min + box.max) * 0.5f;
    occluder.box = box;
    return occluder;
}

std::vector<uint8_t> MakeFalloffLightmap(int32_t size, float u, float v, float radius, uint32_t colour,
                                         uint32_t ambient)
{
    Image image(size, size);
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            // Distances are taken from the pixel's centre, hence the half: in an image 4 wide,
            // pixel 0 sits at 0.125 and pixel 3 at 0.875.
            const float du = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) - u;
            const float dv = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) - v;
            // The ratio of squared distances needs no square root and is capped at 1 outside the
            // spot. A radius of zero or less also gives 1, which avoids a division by zero and
            // leaves the whole image ambient.
            const float t = radius > 0.0f ? std::min(1.0f, (du * du + dv * dv) / (radius * radius)) : 1.0f;
            // Smooth at the spot's middle and at its rim.
            const float w = (1.0f - t) * (1.0f - t);
            // Alpha starts out opaque; the loop below only fills in the three colour bytes.
            uint32_t pixel = 0xFF000000u;
            for (int32_t shift : {16, 8, 0}) {
                // Channels are blended as floats because the colour may be darker than the
                // ambient, and an unsigned difference would wrap. Halfway to the rim t is 0.25 and
                // w is 0.5625, so ambient 0 and colour 160 give 90. The weight stays within 0 to
                // 1, so the result fits its byte and cannot spill into the next channel.
                const float a = static_cast<float>(Channel(ambient, shift));
                const float b = static_cast<float>(Channel(colour, shift));
                pixel |= static_cast<uint32_t>(std::lround(a + (b - a) * w)) << shift;
            }
            image.At(x, y) = pixel;
        }
    }
    return DdsBytes(image);
}

// ---------------------------------------------------------------------------
// Payloads

std::vector<uint8_t> LightsPayload(const std::vector<SwdLight>& lights)
{
    SwdOut out;
    out.U32(static_cast<uint32_t>(lights.size()));
    // With no lights the payload is four zero bytes and has no version; Header reads a version
    // only after a nonzero count.
    if (lights.empty())
        return out.bytes;
    out.U32(LIGHTS_VERSION_SECOND);
    for (const SwdLight& l : lights) {
        out.U32(l.classId);
        out.ShortString(l.name);
        out.U32(l.id);
        out.U32(l.searchId);
        out.U32(l.flags);
        out.V3(l.position);
        Floats(out, l.colourA, 4);
        Floats(out, l.colourB, 4);
        out.F32(l.intensity);
        out.F32(l.valueM);
        // The flag alone tells a reader that these 24 bytes are present, so setting boxLow and
        // boxHigh without it has no effect on the output.
        if (l.flags & LIGHT_BOX_OFFSETS) {
            out.V3(l.boxLow);
            out.V3(l.boxHigh);
        }
        // A light of another class ends here, and the next record follows directly.
        if (l.classId != POINT_CLASS)
            continue;
        out.F32(l.range);
        out.F32(l.falloff);
        out.U32(l.valueU);
        // DumpLights reads this byte without printing it; leaving it out would shift both
        // distances by one.
        out.U8(0);
        out.F32(l.visibleDistance);
        out.F32(l.secondDistance);
    }
    return out.bytes;
}

std::vector<uint8_t> ProjectorsPayload(const std::vector<SwdProjector>& projectors)
{
    SwdOut out;
    out.U32(static_cast<uint32_t>(projectors.size()));
    if (projectors.empty())
        return out.bytes;
    out.U32(PROJECTORS_VERSION);
    for (const SwdProjector& p : projectors) {
        out.ShortString(p.name);
        out.U32(p.flags);
        out.V3(p.colour);
        Floats(out, p.values, 2);
        out.ShortString(p.texture);
        Floats(out, p.distances, 2);
        // The camera closes the record, and its length depends on its mode, so projector records
        // cannot be found by a fixed stride.
        Camera(out, p.camera);
    }
    return out.bytes;
}

std::vector<uint8_t> OccludersPayload(const std::vector<SwdOccluder>& occluders)
{
    SwdOut out;
    out.U32(static_cast<uint32_t>(occluders.size()));
    if (occluders.empty())
        return out.bytes;
    out.U32(OCCLUDERS_VERSION);
    std::vector<uint8_t> shape;
    std::string error;
    for (const SwdOccluder& o : occluders) {
        out.U32(OCCLUDER_TAG);
        out.U32(o.id);
        // The buffer is shared by all the occluders, so it is emptied to keep one shape's bytes
        // out of the next record.
        shape.clear();
        // The face test comes first so that an empty shape never reaches the record writer. When
        // writing fails, whatever is in the buffer is ignored and the error text goes no further.
        if (!o.shape.faces.empty() && WriteOccluderRecord(o.shape, shape, error)) {
            out.Bytes(shape);
        } else {
            // The four zeros stand in for the vertex, face, edge and corner counts. DumpOccluders
            // then skips the arrays and goes straight on to the point, so the record stays
            // readable.
            for (int32_t i = 0; i < 4; ++i)
                out.U32(0);
        }
        // The box's maximum comes before its minimum.
        out.V3(o.point);
        out.V3(o.box.max);
        out.V3(o.box.min);
    }
    return out.bytes;
}

// Makes the same test as OccludersPayload but discards the bytes and keeps the message. A shape
// without faces passes, since it is written as empty on purpose.
bool CheckOccluders(const std::vector<SwdOccluder>& occluders, std::string& error)
{
    std::vector<uint8_t> shape;
    for (const SwdOccluder& o : occluders) {
        if (!o.shape.faces.empty() && !WriteOccluderRecord(o.shape, shape, error)) {
            // The writer's own message is kept behind the id, so the text reads "occluder 7: " and
            // then the cause.
            error = "occluder " + std::to_string(o.id) + ": " + error;
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> LightmapsPayload(const std::vector<SwdLightmap>& lightmaps)
{
    SwdOut out;
    // Here the version precedes the count, the reverse of the other payloads, and it is written
    // even for an empty list.
    out.U32(LIGHTMAPS_VERSION);
    out.U32(static_cast<uint32_t>(lightmaps.size()));
    if (lightmaps.empty())
        return out.bytes;
    // Records with data take the set's textures in file order.
    uint32_t lightmapTextures = 0;
    uint32_t directmapTextures = 0;
    for (const SwdLightmap& m : lightmaps) {
        // Only records that hold data are counted. With three records, two with a lightmap and one
        // flagged for a directmap that is empty, the totals are 2 and 0.
        lightmapTextures += m.lightmap.empty() ? 0 : 1;
        directmapTextures += m.hasDirectmap && !m.directmap.empty() ? 1 : 0;
    }
    out.U32(lightmapTextures);
    out.U32(directmapTextures);
    for (const SwdLightmap& m : lightmaps) {
        // Each record is built in its own buffer because its size has to be known before its first
        // byte goes out.
        SwdOut record;
        record.U8(m.hasDirectmap);
        record.U8(m.hasParams);
        record.U8(m.hasLightRefs);
        // This value sits apart from the directmap's bytes, which come after the lightmap. Both
        // depend on the same flag, so the two tests must stay alike.
        if (m.hasDirectmap)
            record.U32(m.directmapValue);
        if (m.hasLightRefs)
            for (uint32_t id : m.lightIds)
                record.U32(id);
        record.ShortString(m.name);
        // The size is written even when there is no image, so a reader finds a zero and moves on.
        record.U32(static_cast<uint32_t>(m.lightmap.size()));
        record.Bytes(m.lightmap);
        if (m.hasDirectmap) {
            record.U32(static_cast<uint32_t>(m.directmap.size()));
            record.Bytes(m.directmap);
        }
        if (m.hasParams) {
            record.U32(m.kind);
            record.V3(m.position);
            // These sixteen zero bytes are what DumpLightmaps skips after the position.
            for (int32_t i = 0; i < 4; ++i)
                record.F32(0.0f);
            Floats(record, m.vectorA, 4);
            Floats(record, m.vectorB, 4);
            record.F32(m.multiplier);
            // Range and falloff exist for point lights only, and the kind written above tells the
            // reader whether to expect them.
            if (m.kind == POINT_CLASS) {
                record.F32(m.range);
                record.F32(m.falloff);
            }
        }
        // The size after the tag counts the rest of the record.
        out.Chunk(LIGHTMAP_TAG, record.bytes);
    }
    return out.bytes;
}

std::vector<uint8_t> EnvSamplesPayload(const std::vector<SwdEnvSample>& samples)
{
    SwdOut out;
    out.U32(static_cast<uint32_t>(samples.size()));
    if (samples.empty())
        return out.bytes;
    out.U32(ENV_SAMPLES_VERSION);
    for (const SwdEnvSample& s : samples) {
        out.I32(s.id);
        // These four fields take one byte each, so 20 bytes precede the name, counting the id and
        // position.
        out.U8(s.format);
        out.U8(s.size);
        out.U8(s.flags);
        out.U8(s.cubeByte);
        out.V3(s.position);
        out.ShortString(s.name);
    }
    return out.bytes;
}

// ---------------------------------------------------------------------------
// Dumps

namespace {

std::string Vector(const Vec3& v)
{
    // Three floats under %g need at most 12 characters each, so with spaces, brackets and
    // terminator 41 bytes would do.
    char text[96];
    std::snprintf(text, sizeof(text), "(%g %g %g)", v.x, v.y, v.z);
    return text;
}

std::string Colour(SwdReader& r, int32_t n)
{
    // Reads n floats and so moves the reader on. It also serves for vectors and camera lens
    // values, wherever a run of floats is printed as a group.
    std::string text = "(";
    for (int32_t i = 0; i < n; ++i) {
        char value[32];
        std::snprintf(value, sizeof(value), i ? " %g" : "%g", r.F32());
        text += value;
    }
    return text + ")";
}

// The version that follows a count, or 0 when the count ends the chunk.
uint32_t Header(std::string& out, SwdReader& r, const char* what, uint32_t& count)
{
    count = r.U32();
    const uint32_t version = count ? r.U32() : 0;
    Line(out, "  %s %u version 0x%X", what, count, version);
    return version;
}

// A texture file held in a lightmap record: its size and, for a DDS, its
// dimensions.
void DumpTextureData(std::string& out, SwdReader& r, const char* what)
{
    const uint32_t size = r.U32();
    // The size comes from the file, so it has to pass this check before it is used to allocate the
    // vector.
    if (!r.Expect(size, 1))
        return;
    std::vector<uint8_t> data(size);
    r.Bytes(data.data(), size);
    // Joins four bytes with the lowest first, so 00 01 00 00 gives 256. It does no bounds check;
    // the caller must know that at + 3 is inside the data.
    auto word = [&data](size_t at) {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    };
    // A DDS header keeps its height at byte 12 and its width at byte 16, so 20 bytes must be there
    // before either is read. The size test also has to come before the memcmp, which would
    // otherwise run past a short file.
    if (size >= 20 && std::memcmp(data.data(), "DDS ", 4) == 0)
        Line(out, "    %s %u bytes DDS %ux%u", what, size, word(16), word(12));
    else
        Line(out, "    %s %u bytes", what, size);
}

}  // namespace

void DumpLights(std::string& out, SwdReader& r)
{
    uint32_t count = 0;
    const uint32_t version = Header(out, r, "lights", count);
    // Versions in this range share the fields up to the value U; the later fields are tested one
    // by one below. Outside it the layout is unknown, so nothing after the header line is printed.
    if (version < LIGHTS_VERSION_MIN || version > LIGHTS_VERSION_SECOND)
        return;
    String name;
    // The count comes from the file, so the reader's state is tested too; a damaged count then
    // cannot keep the loop running past the data.
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint32_t classId = r.U32();
        r.ShortString(name, NAME_BUFFER);
        const uint32_t id = r.U32();
        const uint32_t searchId = r.U32();
        const uint32_t flags = r.U32();
        const Vec3 position = r.V3();
        Line(out, "  light %u \"%s\" class %u id %u search id %u flags 0x%X at %s", i, name.c_str(), classId, id,
             searchId, flags, Vector(position).c_str());
        // Both colours are read into locals because C++ does not fix the order in which arguments
        // are evaluated; reading them inside the call could swap A and B.
        const std::string a = Colour(r, 4);
        const std::string b = Colour(r, 4);
        const float intensity = r.F32();
        const float valueM = r.F32();
        Line(out, "    colour A %s colour B %s intensity %g value M %g", a.c_str(), b.c_str(), intensity, valueM);
        if (flags & LIGHT_BOX_OFFSETS) {
            const Vec3 low = r.V3();
            const Vec3 high = r.V3();
            Line(out, "    box offsets %s %s", Vector(low).c_str(), Vector(high).c_str());
        }
        if (classId != POINT_CLASS)
            return;
        const float range = r.F32();
        const float falloff = r.F32();
        const uint32_t valueU = r.U32();
        Line(out, "    range %g falloff %g value U 0x%X", range, falloff, valueU);
        if (version >= LIGHTS_VERSION_VISIBLE) {
            r.U8();
            const float visible = r.F32();
            // The oldest versions with a visible distance have no second one, so 0 is printed and
            // nothing is read.
            const float second = version >= LIGHTS_VERSION_SECOND ? r.F32() : 0.0f;
            Line(out, "    visible distance %g second distance %g", visible, second);
        }
    }
}

void DumpProjectors(std::string& out, SwdReader& r)
{
    uint32_t count = 0;
    // Header gives version 0 for an empty store, so this test also ends the dump when there is
    // nothing to list.
    if (Header(out, r, "projectors", count) != PROJECTORS_VERSION)
        return;
    String name;
    String texture;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        r.ShortString(name, NAME_BUFFER);
        const uint32_t flags = r.U32();
        const Vec3 colour = r.V3();
        const float v0 = r.F32();
        const float v1 = r.F32();
        r.ShortString(texture, NAME_BUFFER);
        const float d0 = r.F32();
        const float d1 = r.F32();
        Line(out, "  projector %u \"%s\" flags 0x%X colour %s values %g %g texture \"%s\" distances %g %g", i,
             name.c_str(), flags, Vector(colour).c_str(), v0, v1, texture.c_str(), d0, d1);
        const int32_t mode = r.I32();
        const int32_t projection = r.I32();
        const Vec3 position = r.V3();
        // Four floats in a row, in the order Camera writes them: fov, far plane, near plane,
        // aspect.
        const std::string lens = Colour(r, 4);
        const Vec3 angles = r.V3();
        const Vec3 direction = r.V3();
        Line(out, "    camera mode %d projection %d at %s fov far near aspect %s angles %s direction %s", mode,
             projection, Vector(position).c_str(), lens.c_str(), Vector(angles).c_str(), Vector(direction).c_str());
        // Must branch exactly as Camera does, or the next projector would be read from the wrong
        // place.
        if (mode == 0) {
            const Vec3 target = r.V3();
            const float distance = r.F32();
            Line(out, "    target %s distance %g", Vector(target).c_str(), distance);
        } else {
            const Vec3 up = r.V3();
            const Vec3 right = r.V3();
            Line(out, "    up %s right %s", Vector(up).c_str(), Vector(right).c_str());
        }
    }
}

void DumpOccluders(std::string& out, SwdReader& r)
{
    uint32_t count = 0;
    if (Header(out, r, "occluders", count) != OCCLUDERS_VERSION)
        return;
    char tagName[5];
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint32_t tag = r.U32();
        const uint32_t id = r.U32();
        Line(out, "  occluder %u '%s' id %u", i, FourCCToString(tag, tagName), id);
        // A wrong tag means the reader is no longer at the start of a record. The line above has
        // already shown the tag that was found.
        if (tag != OCCLUDER_TAG)
            return;
        int32_t counts[4];  // vertices, faces, edges, corners
        for (int32_t& c : counts)
            c = r.I32();
        Line(out, "    vertices %d faces %d edges %d corners %d", counts[0], counts[1], counts[2], counts[3]);
        // The arrays are present only when all four counts are positive. They follow in the order
        // vertices, edges, corners, faces, unlike the counts. A box with 8 vertices, 6 faces, 12
        // edges and 24 corners takes 96 + 96 + 96 + 108 = 396 bytes.
        if (counts[0] > 0 && counts[1] > 0 && counts[2] > 0 && counts[3] > 0) {
            // Each element is checked before it is read, 12 bytes for three floats here, so a huge
            // count stops at the end of the data.
            for (int32_t v = 0; v < counts[0] && r.Expect(1, 12); ++v)
                Line(out, "    vertex %d %s", v, Vector(r.V3()).c_str());
            for (int32_t e = 0; e < counts[2] && r.Expect(1, 8); ++e) {
                uint32_t w[4];
                for (uint32_t& x : w)
                    x = r.U16();
                Line(out, "    edge %d %u-%u (%u %u)", e, w[0], w[1], w[2], w[3]);
            }
            // The corners are stored as two arrays, all the vertices and then all the edges, so
            // the first is held until its partner can be printed beside it.
            std::vector<uint32_t> cornerVertices;
            for (int32_t k = 0; k < counts[3] && r.Expect(1, 2); ++k)
                cornerVertices.push_back(r.U16());
            for (int32_t k = 0; k < counts[3] && r.Expect(1, 2); ++k)
                Line(out, "    corner %d vertex %u edge %u", k, cornerVertices[static_cast<size_t>(k)], r.U16());
            // A face takes 18 bytes: a 16-bit corner count, a 32-bit first corner and three
            // floats. One with 4 corners from 8 uses corners 8 to 11.
            for (int32_t f = 0; f < counts[1] && r.Expect(1, 18); ++f) {
                const uint32_t corners = r.U16();
                const int32_t first = r.I32();
                Line(out, "    face %d corners %u from %d normal %s", f, corners, first, Vector(r.V3()).c_str());
            }
        }
        const Vec3 point = r.V3();
        const Vec3 max = r.V3();
        const Vec3 min = r.V3();
        Line(out, "    point %s box %s-%s", Vector(point).c_str(), Vector(min).c_str(), Vector(max).c_str());
    }
}

void DumpLightmaps(std::string& out, SwdReader& r)
{
    const uint32_t version = r.U32();
    const uint32_t count = r.U32();
    // The two texture totals are left out when there are no records, so reading them regardless
    // would run past an empty payload.
    const uint32_t lightmaps = count ? r.U32() : 0;
    const uint32_t directmaps = count ? r.U32() : 0;
    Line(out, "  lightmaps version 0x%X records %u lightmap textures %u directmap textures %u", version, count,
         lightmaps, directmaps);
    if (version != LIGHTMAPS_VERSION)
        return;
    String name;
    char tagName[5];
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint32_t tag = r.U32();
        // The size is printed but not used to find the next record; that depends on every field
        // below being read in full.
        const uint32_t size = r.U32();
        const uint32_t hasDirectmap = r.U8();
        const uint32_t hasParams = r.U8();
        const uint32_t hasRefs = r.U8();
        const uint32_t directmapValue = hasDirectmap ? r.U32() : 0;
        uint32_t ids[4] = {0, 0, 0, 0};
        if (hasRefs)
            for (uint32_t& id : ids)
                id = r.U32();
        r.ShortString(name, NAME_BUFFER);
        Line(out, "  lightmap %u '%s' size %u \"%s\" directmap %u (0x%08X) parameters %u", i,
             FourCCToString(tag, tagName), size, name.c_str(), hasDirectmap, directmapValue, hasParams);
        if (tag != LIGHTMAP_TAG)
            return;
        if (hasRefs)
            Line(out, "    lights %u %u %u %u", ids[0], ids[1], ids[2], ids[3]);
        // The lightmap block is read in every record, as its size is written even when it is zero;
        // the directmap block depends on its flag.
        DumpTextureData(out, r, "lightmap");
        if (hasDirectmap)
            DumpTextureData(out, r, "directmap");
        if (hasParams) {
            const uint32_t kind = r.U32();
            const Vec3 position = r.V3();
            r.Skip(16);
            const std::string a = Colour(r, 4);
            const std::string b = Colour(r, 4);
            const float multiplier = r.F32();
            Line(out, "    kind %u at %s vector A %s vector B %s multiplier %g", kind, Vector(position).c_str(),
                 a.c_str(), b.c_str(), multiplier);
            if (kind == POINT_CLASS) {
                const float range = r.F32();
                const float falloff = r.F32();
                Line(out, "    range %g falloff %g", range, falloff);
            }
        }
    }
}

void DumpEnvSamples(std::string& out, SwdReader& r)
{
    uint32_t count = 0;
    if (Header(out, r, "envsamples", count) != ENV_SAMPLES_VERSION)
        return;
    String name;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const int32_t id = r.I32();
        // The single bytes are widened to 32 bits so that they match the %u and %X in the format.
        const uint32_t format = r.U8();
        const uint32_t size = r.U8();
        const uint32_t flags = r.U8();
        const uint32_t cubeByte = r.U8();
        const Vec3 position = r.V3();
        r.ShortString(name, NAME_BUFFER);
        Line(out, "  envsample %u \"%s\" id %d format %u size %u flags 0x%X byte %u at %s", i, name.c_str(), id,
             format, size, flags, cubeByte, Vector(position).c_str());
    }
}

}  // namespace Vask::Tools
