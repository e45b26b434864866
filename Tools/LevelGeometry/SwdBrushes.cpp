/*
 * Turns placed brushes into the bytes of the brush store and prints such a store as text. Callers
 * first build sub-chunks with the small record functions and hang them on a brush; WriteBrushes
 * then lays down each brush field by field, and DumpBrushes walks the same fields in the same
 * order. Nothing in the stream marks where a field begins, so the two must change together, and
 * the flags word decides for both which optional fields are present. The functions share no state
 * beyond the buffer or reader passed through them.
 */
#include "SwdBrushes.h"
#include "SwdBytes.h"

#include "Core/FourCC.h"
#include "TerrainWorld/LevelFile.h"

#include <cstdio>
#include <cstring>

namespace Vask::Tools {

namespace {

using Payload = SwdOut;

// Builds a sub-chunk whose payload is nothing but 32-bit words, so its size is four times the
// number of words. Signed numbers are cast by the caller and floats go through Bits first.
SwdSubChunk Sub(uint32_t tag, std::initializer_list<uint32_t> words)
{
    Payload p;
    for (uint32_t w : words)
        p.U32(w);
    return SwdSubChunk{tag, p.bytes};
}

// Copies the float's bit pattern instead of converting its value: 1.0f becomes 0x3F800000, where a
// cast would give 1 and the reader would see a tiny fraction.
uint32_t Bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace

// The leading 1 is the record's version. The fields up to the trap point take 57 bytes; the two
// sound names carry their own lengths, so the portal's offset depends on them. With both names
// empty the record is 57 + 2 + 2 + 4 = 65 bytes.
SwdSubChunk SwdDoorRecord(const SwdDoor& door)
{
    Payload p;
    p.U32(1);
    p.U32(door.code);
    p.V3(door.hinge);
    p.V3(door.axis);
    p.F32(door.openAngle);
    p.F32(door.speed);
    p.U32(door.flags);
    p.U8(door.pins);
    p.V3(door.trap);
    Counted(p, door.openSound);
    Counted(p, door.closeSound);
    p.I32(door.portal);
    return SwdSubChunk{MakeCode("DOOR"), p.bytes};
}

// Version, code and point, 20 bytes in all, with the point left in the brush's own space: no
// transform is applied here.
SwdSubChunk SwdWireRecord(uint32_t code, const Vec3& cutPoint)
{
    Payload p;
    p.U32(1);
    p.U32(code);
    p.V3(cutPoint);
    return SwdSubChunk{MakeCode("WIRE"), p.bytes};
}

SwdSubChunk SwdRoomProxy(int32_t room)
{
    return Sub(BRUSH_SUB_VISA, {static_cast<uint32_t>(room)});
}

SwdSubChunk SwdVolumeFog(float v1, float v2)
{
    return Sub(BRUSH_SUB_VFOG, {Bits(v1), Bits(v2)});
}

SwdSubChunk SwdBrushEnvSample(int32_t id)
{
    return Sub(BRUSH_SUB_ENVS, {static_cast<uint32_t>(id)});
}

SwdSubChunk SwdExplosionParts(uint32_t index, uint32_t a, uint32_t b)
{
    return Sub(BRUSH_SUB_EXP1, {index, a, b});
}

SwdSubChunk SwdWaterSector(const SwdWater& water)
{
    Payload p;
    // The record's version, a single byte here, unlike the 32-bit version of the door and wire
    // records.
    p.U8(100);
    p.U32(water.flags);
    for (float factor : water.colour)
        p.F32(factor);
    p.F32(water.animation);
    p.U32(static_cast<uint32_t>(water.frames));
    p.F32(water.scroll[0]);
    p.F32(water.scroll[1]);
    // The file holds twice the scale, so the default of 0.5 is stored as 1.0.
    p.F32(water.textureScale * 2.0f);
    p.F32(water.farDistance);
    p.F32(water.raiseDistance);
    // An empty pattern is a bare length of 0 without a terminator. Otherwise the length counts the
    // closing zero: "sea" is stored as 4, three letters and a zero.
    if (water.pattern.empty()) {
        p.U16(0);
    } else {
        p.U16(static_cast<uint32_t>(water.pattern.size() + 1));
        p.bytes.insert(p.bytes.end(), water.pattern.begin(), water.pattern.end());
        p.U8(0);
    }
    p.U8(water.priority);
    return SwdSubChunk{BRUSH_SUB_WATR, p.bytes};
}

std::vector<uint8_t> WriteBrushes(const std::vector<SwdBrush>& brushes)
{
    Payload out;
    out.U32(static_cast<uint32_t>(brushes.size()));
    out.U32(BRUSH_STORE_VERSION_3);
    for (const SwdBrush& b : brushes) {
        out.U32(static_cast<uint32_t>(b.saveId));
        // The length counts the terminating zero, so even an empty model name takes three bytes: a
        // length of 1 and the zero.
        out.U16(static_cast<uint32_t>(b.model.size() + 1));
        out.bytes.insert(out.bytes.end(), b.model.begin(), b.model.end());
        out.U8(0);
        out.U32(b.membership);
        out.U32(static_cast<uint32_t>(b.id));
        out.U32(b.flags);
        out.U8(b.skin);
        out.V3(b.position);
        out.V3(b.scale);
        out.F32(b.rotation.x);
        out.F32(b.rotation.y);
        out.F32(b.rotation.z);
        out.F32(b.rotation.w);
        out.U32(static_cast<uint32_t>(b.lightmaps.size()));
        for (const auto& pair : b.lightmaps) {
            out.U32(pair.first);
            out.U32(pair.second);
        }
        out.U32(static_cast<uint32_t>(b.selectedPair));
        out.F32(b.visibleDistance);
        out.F32(b.shadowDepth);
        out.U32(b.value);
        out.U8(b.partial);
        // The flag alone decides whether the distance is written. A distance set without its flag
        // is dropped, and the flag without a distance writes the default of 0, so that the reader,
        // which goes by the flag, stays in step.
        if (b.flags & BRUSH_FILE_DETAIL_DISTANCE)
            out.F32(b.detailDistance);
        out.U32(static_cast<uint32_t>(b.portalLink));
        out.U32(static_cast<uint32_t>(b.forcedRoom));
        // Six planes of four floats are 96 bytes, the number DumpBrushes skips for this flag.
        if (b.flags & BRUSH_FILE_PLANES)
            for (const float* plane : b.planes)
                for (int i = 0; i < 4; ++i)
                    out.F32(plane[i]);
        out.F32(b.valueT);
        out.U32(static_cast<uint32_t>(b.subChunks.size()));
        for (const SwdSubChunk& sub : b.subChunks) {
            out.U32(sub.tag);
            // The size lets a reader step over a sub-chunk whose tag it does not know.
            out.U32(static_cast<uint32_t>(sub.payload.size()));
            out.bytes.insert(out.bytes.end(), sub.payload.begin(), sub.payload.end());
        }
        if (b.flags & BRUSH_FILE_ENV_SAMPLE)
            out.U32(static_cast<uint32_t>(b.envSample));
        if (b.flags & BRUSH_FILE_MATERIAL) {
            for (uint8_t m : b.material)
                out.U8(m);
            out.F32(b.density);
        }
        // Belongs to version 3 of the store, the version written above; DumpBrushes does not look
        // for it in older ones.
        out.U32(b.extraState);
    }
    return out.bytes;
}

void DumpBrushes(std::string& out, SwdReader& r)
{
    const uint32_t count = r.U32();
    // With a count of 0 no version is read; it stays 0, fails the range test below and ends the
    // dump after the heading line.
    const uint32_t version = count ? r.U32() : 0;
    Line(out, "  brushes %u version 0x%X", count, version);
    if (version < BRUSH_STORE_VERSION_1 || version > BRUSH_STORE_VERSION_3)
        return;
    String model;
    char tag[5];
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        // Version 1 has no save identifier. It is shown as -1 and no bytes are consumed, so the
        // fields after it still line up.
        const int32_t saveId = version >= BRUSH_STORE_VERSION_2 ? r.I32() : -1;
        r.ShortString(model, 512);
        const uint32_t membership = r.U32();
        const int32_t id = r.I32();
        const uint32_t flags = r.U32();
        const uint32_t skin = r.U8();
        Line(out, "  brush %u \"%s\" save id %d id %d member %u flags 0x%X skin %u", i, model.c_str(), saveId, id,
             membership, flags, skin);
        const Vec3 p = r.V3();
        const Vec3 s = r.V3();
        float q[4];
        for (float& f : q)
            f = r.F32();
        Line(out, "    position (%g %g %g) scale (%g %g %g) rotation (%g %g %g %g)", p.x, p.y, p.z, s.x, s.y, s.z,
             q[0], q[1], q[2], q[3]);
        const uint32_t pairs = r.U32();
        std::string list;
        // The count comes from the file and may be far too large. Asking for one entry of 8 bytes,
        // the two words of a pair, before each step ends the loop as soon as the reader refuses.
        for (uint32_t k = 0; k < pairs && r.Expect(1, 8); ++k) {
            const uint32_t lightmap = r.U32();
            const uint32_t light = r.U32();
            list += " " + std::to_string(lightmap) + ":" + std::to_string(light);
        }
        const int32_t selected = r.I32();
        Line(out, "    lightmaps%s selected %d", list.c_str(), selected);
        const float visible = r.F32();
        const float depth = r.F32();
        const uint32_t value = r.U32();
        const uint32_t partial = r.U8();
        const float detail = (flags & BRUSH_FILE_DETAIL_DISTANCE) ? r.F32() : 0.0f;
        const int32_t link = r.I32();
        const int32_t room = r.I32();
        Line(out, "    visible %g shadow depth %g value 0x%08X partial %u detail %g portal link %d room %d", visible,
             depth, value, partial, detail, link, room);
        if (flags & BRUSH_FILE_PLANES)
            r.Skip(96);
        const float valueT = r.F32();
        const uint32_t subs = r.U32();
        Line(out, "    value T %g sub-chunks %u", valueT, subs);
        for (uint32_t k = 0; k < subs && r.Expect(1, 8); ++k) {
            const uint32_t subTag = r.U32();
            const uint32_t size = r.U32();
            Line(out, "    sub-chunk '%s' size %u", FourCCToString(subTag, tag), size);
            // The payload is passed over whole by its stored size, so the fields after the
            // sub-chunks are found whatever the tags are.
            r.Skip(size);
        }
        if (flags & BRUSH_FILE_ENV_SAMPLE)
            Line(out, "    env sample %d", r.I32());
        if (flags & BRUSH_FILE_MATERIAL) {
            // The three bytes are read into variables first because the order in which call
            // arguments are evaluated is not fixed; only the one remaining read can stand inside
            // the call.
            const uint32_t material = r.U8();
            const uint32_t kind = r.U8();
            const uint32_t physics = r.U8();
            Line(out, "    material %u shape kind %u template %u density %g", material, kind, physics, r.F32());
        }
        if (version >= BRUSH_STORE_VERSION_3)
            Line(out, "    extra state 0x%X", r.U32());
    }
}

}  // namespace Vask::Tools
