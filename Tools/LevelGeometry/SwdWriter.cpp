/*
 * Turns a level description into the bytes of a level file, and prints such bytes back as text.
 * WriteSwd joins the chunks, each payload built by a function here or elsewhere, in an order the
 * loading of rooms and brushes depends on; SaveSwd checks the occluders and puts the result on
 * disk. MakeRoomGrid makes a complete small level out of box rooms and wall portals. DumpSwd walks
 * the chunks and passes each payload to the printer listed for its tag, so the room and portal
 * printers have to read fields in the very order the writers here lay them down.
 */
#include "SwdWriter.h"

#include "SwdBytes.h"

#include "Core/FourCC.h"
#include "Core/VScriptBuilder.h"
#include "TerrainWorld/LevelFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vask::Tools {

namespace {

using Out = SwdOut;

// Collects the level's settings in a script tree and serialises it into memory. Optional settings
// are left out of the tree when not given, and the result is empty if the tree cannot be written.
std::vector<uint8_t> Properties(const SwdLevel& level)
{
    VScriptBuilderNode root;
    VScriptBuilderNode* tree = root.AddChild("QuadTree");
    tree->AddAttribute("AreaWidth")->AddFloat(level.areaWidth);
    tree->AddAttribute("AreaLength")->AddFloat(level.areaLength);
    tree->AddAttribute("MinHeight")->AddFloat(level.minHeight);
    tree->AddAttribute("MaxHeight")->AddFloat(level.maxHeight);
    tree->AddAttribute("Subdiv")->AddInt(level.subdiv);
    VScriptBuilderNode* env = root.AddChild("Env");
    VScriptBuilderNode* sun = env->AddChild("SunLight");
    VScriptBuilderAttribute* direction = sun->AddAttribute("Direction");
    direction->AddFloat(level.sunDirection.x);
    direction->AddFloat(level.sunDirection.y);
    direction->AddFloat(level.sunDirection.z);
    // A negative shadow means none was given; 0 is a real value and is written.
    if (level.sunShadow >= 0.0f)
        sun->AddAttribute("Shadow")->AddFloat(level.sunShadow);
    if (level.sunAmbientGiven) {
        VScriptBuilderAttribute* ambient = sun->AddAttribute("Ambient");
        for (float c : level.sunAmbient)
            ambient->AddFloat(c);
    }
    if (level.fogGiven) {
        // Attributes hold signed integers, so the cast keeps the 32 bits of the colour: 0xFF808080
        // is stored as a negative number.
        env->AddAttribute("FogColor")->AddInt(static_cast<int32_t>(level.fogColour));
        env->AddAttribute("FogStart")->AddFloat(level.fogStart);
        env->AddAttribute("FogEnd")->AddFloat(level.fogEnd);
    }
    // The size decides for the whole node: without a positive one the face textures are dropped
    // too.
    if (level.sky.size > 0.0f) {
        VScriptBuilderNode* sky = root.AddChild("Sky");
        sky->AddAttribute("size")->AddFloat(level.sky.size);
        static const char* const FACE_KEYS[3] = {"leftright_face", "frontback_face", "top_face"};
        for (int i = 0; i < 3; ++i)
            if (!level.sky.faces[i].empty())
                sky->AddAttribute(FACE_KEYS[i])->AddString(level.sky.faces[i].c_str());
    }
    // Textures, drivers and lightmap hang on the terrain file; without it none of them is written.
    if (!level.terrain.file.empty()) {
        VScriptBuilderNode* terrain = root.AddChild("Terrain");
        terrain->AddAttribute("TerrainSLD")->AddString(level.terrain.file.c_str());
        const std::pair<const char*, const std::string*> texts[] = {{"Textures", &level.terrain.textures},
                                                                    {"FfpDriver", &level.terrain.ffpDriver},
                                                                    {"ShaderDriver", &level.terrain.shaderDriver}};
        for (const auto& [key, value] : texts)
            if (!value->empty())
                terrain->AddAttribute(key)->AddString(value->c_str());
        // The lightmap's two sizes go out only along with its texture.
        if (!level.terrain.lightmap.empty()) {
            terrain->AddAttribute("LightmapTexture")->AddString(level.terrain.lightmap.c_str());
            terrain->AddAttribute("LightmapTexX")->AddFloat(level.terrain.lightmapSize[0]);
            terrain->AddAttribute("LightmapTexY")->AddFloat(level.terrain.lightmapSize[1]);
        }
    }
    if (!level.vegetation.empty())
        root.AddAttribute("Vegetation")->AddString(level.vegetation.c_str());
    if (!level.waterScript.empty())
        root.AddAttribute("WaterScript")->AddString(level.waterScript.c_str());
    if (!level.grassField.empty())
        root.AddAttribute("GrassField")->AddString(level.grassField.c_str());
    if (level.filters.given) {
        const SwdFilters& given = level.filters;
        VScriptBuilderNode* filters = root.AddChild("Filters");
        if (given.colourGiven) {
            VScriptBuilderAttribute* colour = filters->AddAttribute("ColorFactor");
            for (float c : given.colour)
                colour->AddFloat(c);
        }
        // The factor belongs to the table and is written only with it.
        if (!given.table.empty()) {
            filters->AddAttribute("TableTexture")->AddString(given.table.c_str());
            filters->AddAttribute("TableFactor")->AddFloat(given.tableFactor);
        }
        // Written whether on or off, so an explicit "off" is kept; the sky setting and the factors
        // follow only when the glow is on.
        filters->AddAttribute("GlowEnabled")->AddBool(given.glow);
        if (given.glow) {
            filters->AddAttribute("GlowSky")->AddInt(given.glowSky);
            VScriptBuilderAttribute* factor = filters->AddAttribute("GlowFactor");
            for (float f : given.glowFactor)
                factor->AddFloat(f);
        }
    }

    char* data = nullptr;
    size_t size = 0;
    // The tree writes to a FILE, so a memory stream stands in for one and lets the result go
    // straight into a vector.
    FILE* memory = open_memstream(&data, &size);
    std::vector<uint8_t> payload;
    if (memory) {
        const bool written = root.Write(memory);
        // The stream's buffer and size are only settled by a flush or a close, so the close has to
        // come before the copy below.
        std::fclose(memory);
        if (written)
            payload.assign(data, data + size);
        // The buffer belongs to the caller once the stream is closed, and is released whether or
        // not the write succeeded.
        std::free(data);
    }
    return payload;
}

// The rooms' text properties: one 'Zone' text for each room given one, in
// room order; no values.
std::vector<uint8_t> RoomParams(const SwdLevel& level)
{
    Out out;
    out.U32(VACP_VERSION);
    // The count stands ahead of the texts, so a first pass counts the rooms that have one. Both
    // passes, HasRoomParams and Rooms must use the same test, or the slices would point at the
    // wrong texts.
    uint32_t texts = 0;
    for (const SwdRoom& room : level.rooms)
        texts += room.zone.empty() ? 0 : 1;
    out.U32(texts);
    for (const SwdRoom& room : level.rooms) {
        if (room.zone.empty())
            continue;
        out.I32(static_cast<int32_t>(MakeFourCC("Zone")));
        out.ShortString(room.zone);
    }
    // The count of values, none of which follow.
    out.U32(0);
    return out.bytes;
}

// Tells WriteSwd whether the text chunk is needed at all; one room with a zone is enough.
bool HasRoomParams(const SwdLevel& level)
{
    for (const SwdRoom& room : level.rooms)
        if (!room.zone.empty())
            return true;
    return false;
}

// Writes every room in the 0x115 layout, lists as a count and then their records. DumpRooms reads
// this same sequence, so a field added, moved or resized here has to change there too.
std::vector<uint8_t> Rooms(const SwdLevel& level)
{
    Out out;
    out.U32(static_cast<uint32_t>(level.rooms.size()));
    out.U32(0x115);
    // The index of the next unused text in the property chunk. Rooms with zone, without, and with
    // again get start and count 0 and 1, 0 and 0, 1 and 1.
    uint16_t nextText = 0;
    for (const SwdRoom& room : level.rooms) {
        out.ShortString(room.name);
        out.U32(room.flags);
        out.U32(VISA_GEOMETRY_VERSION);
        out.U32(0);  // vertices
        out.U32(static_cast<uint32_t>(room.planes.size()));
        for (const SwdPlane& plane : room.planes) {
            out.V3(plane.normal);
            out.F32(plane.d);
        }
        // Two lists left empty; DumpRooms takes their records to be 2 and 16 bytes long.
        out.U32(0);
        out.U32(0);
        out.U32(static_cast<uint32_t>(room.nodes.size()));
        // A node is 32 bytes: three 16-bit indices, two flag bytes and the box.
        for (const SwdNode& node : room.nodes) {
            out.U16(node.front);
            out.U16(node.back);
            out.U16(node.plane);
            out.U8(node.frontIsOutside);
            out.U8(node.noBox);
            out.Box(node.box);
        }
        out.U32(0);  // extra records
        out.Box(room.box);
        out.U32(static_cast<uint32_t>(room.memberBrushes.size()));
        for (uint32_t id : room.memberBrushes)
            out.U32(id);
        out.U32(room.ambient);
        out.U32(room.secondColour);
        out.U32(static_cast<uint32_t>(room.visible.size()));
        for (uint32_t index : room.visible)
            out.U32(index);
        out.U32(0);       // occluder to ignore
        out.F32(1.0f);    // value B
        out.F32(0.0f);    // value C
        out.U8(0);        // byte D
        out.U32(0);       // value F
        out.U32(room.id);
        out.I32(room.secondId);
        out.U8(255);      // byte E
        // The flag is the reverse of what one might expect: 1 says that nothing follows, while
        // after a 0 the reader expects 16 more bytes.
        out.U8(1);        // no fog
        // The same reversed sense: 0 announces a factor and a texture name, 1 goes straight on to
        // the slices.
        if (room.table.empty()) {
            out.U8(1);  // no volume texture
        } else {
            out.U8(0);
            out.F32(room.tableFactor);
            out.ShortString(room.table);
        }
        // The room's slice of the text properties; no values.
        const uint16_t ownTexts = room.zone.empty() ? 0 : 1;
        out.U16(ownTexts ? nextText : 0);
        out.U16(ownTexts);
        nextText = static_cast<uint16_t>(nextText + ownTexts);
        // The slice of values, start and count, both zero to match the zero count that ends
        // RoomParams.
        out.U16(0);
        out.U16(0);
        out.F32(-1.0f);  // depth of field: the world's own
        out.F32(0.0f);
        out.F32(0.0f);
        out.F32(0.0f);
        out.U16(room.group);
    }
    return out.bytes;
}

// Writes version 1 records. Version 2 has one more value and a point at the end of each record,
// which DumpPortals can read but this does not produce.
std::vector<uint8_t> Portals(const SwdLevel& level)
{
    Out out;
    out.U32(static_cast<uint32_t>(level.portals.size()));
    out.U32(PORTAL_VERSION_1);
    for (const SwdPortal& portal : level.portals) {
        out.ShortString(portal.name);
        out.I32(portal.id);
        out.I32(portal.front);
        out.I32(portal.back);
        out.U32(portal.flags);
        out.U32(static_cast<uint32_t>(portal.vertices.size()));
        for (const Vec3& v : portal.vertices)
            out.V3(v);
        out.V3(portal.normal);
        out.Box(portal.box);
        out.F32(portal.range);
        // The blocker is present only under this flag bit, and the reader tests the same bit.
        // Setting the blocker without the flag loses it.
        if (portal.flags & 0x40000000u)
            out.U32(portal.blocker);
    }
    return out.bytes;
}

}  // namespace

// Makes a convex room out of six planes whose normals point outwards, tested one after the other
// by a chain of six nodes.
SwdRoom MakeBoxRoom(const std::string& name, const BoundingBox& box)
{
    SwdRoom room;
    room.name = name;
    room.box = box;
    // A point is inside when normal · point + d is not positive for all six. With x from 0 to 10
    // the first two planes have d 0 and -10: x = 4 gives -4 and -6, inside, while x = 12 gives 2
    // on the second, outside.
    const SwdPlane planes[6] = {
        {{-1, 0, 0}, box.min.x}, {{1, 0, 0}, -box.max.x}, {{0, -1, 0}, box.min.y},
        {{0, 1, 0}, -box.max.y}, {{0, 0, -1}, box.min.z}, {{0, 0, 1}, -box.max.z},
    };
    for (int32_t i = 0; i < 6; ++i) {
        room.planes.push_back(planes[i]);
        SwdNode node;
        node.plane = static_cast<uint16_t>(i);
        // Behind one plane the test goes on to the next node. Behind the sixth there is none left,
        // and 0xFFFF ends the chain.
        node.back = i < 5 ? static_cast<uint16_t>(i + 1) : 0xFFFF;
        // All six nodes carry the same box, and only the first has noBox at 0.
        node.noBox = i == 0 ? 0 : 1;
        node.box = box;
        room.nodes.push_back(node);
    }
    return room;
}

// Makes an upright rectangle in the wall at c. With axis 0 the wall is x = c and u runs along z;
// any other axis gives z = c with u along x. The lower bounds must come first, as the corners are
// used directly as the box's minimum and maximum.
SwdPortal MakeWallPortal(int32_t front, int32_t back, int axis, bool negative, float c, float u0, float u1,
                         float y0, float y1)
{
    SwdPortal portal;
    portal.front = front;
    portal.back = back;
    const float s = negative ? -1.0f : 1.0f;
    auto at = [&](float u, float y) { return axis == 0 ? Vec3{c, y, u} : Vec3{u, y, c}; };
    portal.normal = axis == 0 ? Vec3{s, 0, 0} : Vec3{0, 0, s};
    // Wound so that (v1 - v0) x (v2 - v0) points against the normal.
    std::vector<Vec3> v = {at(u0, y0), at(u1, y0), at(u1, y1), at(u0, y1)};
    // Reversing the list turns the winding and keeps the shape. For axis 0 with a positive normal
    // the product already points to -x and the order stays; for axis 2 with a positive normal it
    // points to +z, so the corners are reversed.
    if ((v[1] - v[0]).Cross(v[2] - v[0]).Dot(portal.normal) > 0.0f)
        v = {v[3], v[2], v[1], v[0]};
    portal.vertices = v;
    // The box is flat: it has no thickness along the wall's axis.
    portal.box = BoundingBox{at(u0, y0), at(u1, y1)};
    return portal;
}

// Makes cols by rows square rooms, a door in each wall two of them share, and an exit from the
// first room. A grid of 3 by 2 has 6 rooms and 4 + 3 doors, 8 portals with the exit. Both counts
// must be at least 1, because the exit always refers to room 0.
SwdLevel MakeRoomGrid(int32_t cols, int32_t rows, float size, float height)
{
    SwdLevel level;
    // Twice the longer side of the grid: 3 by 2 rooms of size 10 give 60 for both width and
    // length.
    float extent = size * static_cast<float>(cols > rows ? cols : rows) * 2.0f;
    level.areaWidth = level.areaLength = extent;
    level.minHeight = -height;
    level.maxHeight = height * 2.0f;
    auto index = [cols](int32_t x, int32_t z) { return z * cols + x; };
    for (int32_t z = 0; z < rows; ++z) {
        for (int32_t x = 0; x < cols; ++x) {
            const BoundingBox box{{x * size, 0.0f, z * size}, {(x + 1) * size, height, (z + 1) * size}};
            SwdRoom room = MakeBoxRoom("Room_" + std::to_string(x) + "_" + std::to_string(z), box);
            // Ids start at 1, while the visible lists and the portals' front and back use the
            // index from 0. In a grid 3 wide, the room at x 1, z 1 has index 4 and id 5.
            room.id = static_cast<uint32_t>(index(x, z) + 1);
            // A room sees itself and the neighbours it shares a wall with, never the diagonal
            // ones; the comparisons keep the index inside the grid at the edges.
            room.visible.push_back(static_cast<uint32_t>(index(x, z)));
            if (x > 0)
                room.visible.push_back(static_cast<uint32_t>(index(x - 1, z)));
            if (x + 1 < cols)
                room.visible.push_back(static_cast<uint32_t>(index(x + 1, z)));
            if (z > 0)
                room.visible.push_back(static_cast<uint32_t>(index(x, z - 1)));
            if (z + 1 < rows)
                room.visible.push_back(static_cast<uint32_t>(index(x, z + 1)));
            level.rooms.push_back(room);
        }
    }
    // Half the door's width: with size 10 a door runs from 4 to 6 along its wall, and it reaches
    // three quarters of the room's height.
    const float door = size * 0.1f;
    const float top = height * 0.75f;
    int32_t id = 1;
    for (int32_t z = 0; z < rows; ++z) {
        for (int32_t x = 0; x < cols; ++x) {
            const float cx = (x + 0.5f) * size;
            const float cz = (z + 0.5f) * size;
            // Each room handles only its walls towards higher x and z, so a shared wall gets one
            // portal and not two. The room of lower index is the front, and the normal points from
            // it to the back room.
            if (x + 1 < cols) {
                SwdPortal p = MakeWallPortal(index(x, z), index(x + 1, z), 0, false, (x + 1) * size, cz - door,
                                             cz + door, 0.0f, top);
                p.id = id++;
                level.portals.push_back(p);
            }
            if (z + 1 < rows) {
                SwdPortal p = MakeWallPortal(index(x, z), index(x, z + 1), 2, false, (z + 1) * size, cx - door,
                                             cx + door, 0.0f, top);
                p.id = id++;
                level.portals.push_back(p);
            }
        }
    }
    // A back of -1 stands for no room behind the portal. The door lies in the first room's wall at
    // x = 0, with the normal pointing out of the grid.
    SwdPortal exit = MakeWallPortal(0, -1, 0, true, 0.0f, size * 0.5f - door, size * 0.5f + door, 0.0f, top);
    exit.id = id++;
    exit.name = "Exit";
    level.portals.push_back(exit);
    // Only unnamed portals are filled in, so "Exit" stays. The number is the place in the list,
    // one less than the id: "Door_0" has id 1.
    for (size_t i = 0; i < level.portals.size(); ++i)
        if (level.portals[i].name.empty())
            level.portals[i].name = "Door_" + std::to_string(i);
    return level;
}

// Properties, rooms and portals are always written, even with no entries; the other chunks only
// when the level has something for them.
std::vector<uint8_t> WriteSwd(const SwdLevel& level)
{
    Out out;
    out.U32(SWD_MAGIC);
    out.U32(0);
    out.Chunk(SWD_PROP, Properties(level));
    // The rooms take their slices of the properties as they load.
    if (HasRoomParams(level))
        out.Chunk(SWD_VACP, RoomParams(level));
    out.Chunk(SWD_VISA, Rooms(level));
    out.Chunk(SWD_PRTL, Portals(level));
    // Brushes look up their environment samples and lightmaps as they load.
    if (!level.envSamples.empty())
        out.Chunk(SWD_ENVS, EnvSamplesPayload(level.envSamples));
    if (!level.lightmaps.empty())
        out.Chunk(SWD_LTPS, LightmapsPayload(level.lightmaps));
    if (!level.brushes.empty())
        out.Chunk(SWD_BRSH, WriteBrushes(level.brushes));
    if (!level.lights.empty())
        out.Chunk(SWD_LITS, LightsPayload(level.lights));
    if (!level.projectors.empty())
        out.Chunk(SWD_PRJL, ProjectorsPayload(level.projectors));
    if (!level.occluders.empty())
        out.Chunk(SWD_OCCL, OccludersPayload(level.occluders));
    // These payloads are already complete, so they are copied in list order under the tag each one
    // brings.
    for (const SwdObjectChunk& chunk : level.objects)
        out.Chunk(chunk.tag, chunk.payload);
    return out.bytes;
}

// The occluders are checked before the file is opened: opening for writing empties an existing
// file, so a refused level leaves the old one as it was.
bool SaveSwd(const SwdLevel& level, const char* path, std::string& error)
{
    if (!CheckOccluders(level.occluders, error))
        return false;
    const std::vector<uint8_t> bytes = WriteSwd(level);
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        error = std::string("cannot create ") + path;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the condition so that it happens even after a short write. It also
    // flushes what is still buffered, so a failure may show up only here.
    if (std::fclose(file) != 0 || !written) {
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

// Appends one formatted line. Text beyond 511 characters is cut off, and the line break is added
// all the same.
void Line(std::string& out, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    out += buffer;
    out += '\n';
}

namespace {

// Every field has to be read or skipped in the order of the layout, including those not printed,
// since the next one is found only by the reader's position.
void DumpRooms(std::string& out, SwdReader& r)
{
    const uint32_t count = r.U32();
    const uint32_t version = count ? r.U32() : 0;
    Line(out, "  rooms %u version 0x%X", count, version);
    if (!IsVisAreaStoreVersion(version))
        return;
    // Versions 0x10A to 0x10F are read with the complete 0x115 layout, though their numbers are
    // lower. The others get only the fields up to their own number: 0x112 has the fog and texture
    // flags but no slices, depth of field or group.
    const bool full = version == 0x115 || (version >= 0x10A && version <= 0x10F);
    const uint32_t v = full ? 0x115 : version;
    String name;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        r.ShortString(name, 256);
        const uint32_t flags = r.U32();
        const uint32_t geometry = r.U32();
        Line(out, "  room %u \"%s\" flags 0x%X geometry 0x%X", i, name.c_str(), flags, geometry);
        r.SkipRecords(r.U32(), 12);
        const uint32_t planes = r.U32();
        // A plane takes 16 bytes. Asking for each record before reading it ends the loop when the
        // data runs out, however large the count claims to be.
        for (uint32_t p = 0; p < planes && r.Expect(1, 16); ++p) {
            const Vec3 n = r.V3();
            const float d = r.F32();
            Line(out, "    plane %u (%g %g %g) %g", p, n.x, n.y, n.z, d);
        }
        r.SkipRecords(r.U32(), 2);
        r.SkipRecords(r.U32(), 16);
        const uint32_t nodes = r.U32();
        for (uint32_t n = 0; n < nodes && r.Expect(1, 32); ++n) {
            const uint32_t front = r.U16();
            const uint32_t back = r.U16();
            const uint32_t plane = r.U16();
            const uint32_t outside = r.U8();
            const uint32_t noBox = r.U8();
            const BoundingBox b = r.Box();
            Line(out, "    node %u front %u back 0x%X plane %u front-outside %u no-box %u box (%g %g %g)-(%g %g %g)", n,
                 front, back, plane, outside, noBox, b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
        }
        r.SkipRecords(r.U32(), 28);
        const BoundingBox box = r.Box();
        Line(out, "    box (%g %g %g)-(%g %g %g)", box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
        const uint32_t members = r.U32();
        r.SkipRecords(members, 4);
        const uint32_t ambient = r.U32();
        const uint32_t second = r.U32();
        Line(out, "    members %u ambient 0x%08X second 0x%08X", members, ambient, second);
        const uint32_t seen = r.U32();
        std::string list;
        for (uint32_t s = 0; s < seen && r.Ok(); ++s)
            list += " " + std::to_string(r.U32());
        Line(out, "    sees%s", list.c_str());
        // Three 4-byte fields that are not shown: the occluder to ignore and the values B and C.
        r.Skip(12);
        // These fields came in one version at a time. A file too old for one prints a default, and
        // nothing is read for it.
        const uint32_t byteD = v >= 0x106 ? r.U8() : 0;
        const uint32_t valueF = v >= 0x107 ? r.U32() : 0;
        const uint32_t id = v >= 0x108 ? r.U32() : 0;
        const int32_t secondId = v >= 0x109 ? r.I32() : -1;
        const uint32_t byteE = v >= 0x110 ? r.U8() : 255;
        Line(out, "    byte D %u value F %u id %u second id %d byte E %u", byteD, valueF, id, secondId, byteE);
        if (v >= 0x111) {
            // A 0 means data follows: 16 bytes for the fog, and below it a 4-byte factor and a
            // name for the volume texture.
            if (r.U8() == 0)
                r.Skip(16);
            if (r.U8() == 0) {
                r.Skip(4);
                r.ShortString(name, 512);
                Line(out, "    volume texture \"%s\"", name.c_str());
            }
        }
        // The two slices, four 16-bit numbers; the 16 bytes after them are the four depth of field
        // floats.
        if (v >= 0x113)
            r.Skip(8);
        if (v >= 0x114)
            r.Skip(16);
        if (v >= 0x115)
            Line(out, "    group 0x%X", r.U16());
    }
}

// Reads both portal versions; they differ only in the tail of each record.
void DumpPortals(std::string& out, SwdReader& r)
{
    const uint32_t count = r.U32();
    const uint32_t version = count ? r.U32() : 0;
    Line(out, "  portals %u version 0x%X", count, version);
    String name;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        r.ShortString(name, 256);
        const int32_t id = r.I32();
        const int32_t front = r.I32();
        const int32_t back = r.I32();
        const uint32_t flags = r.U32();
        const uint32_t n = r.U32();
        Line(out, "  portal %u \"%s\" id %d front %d back %d flags 0x%X", i, name.c_str(), id, front, back, flags);
        for (uint32_t k = 0; k < n && r.Expect(1, 12); ++k) {
            const Vec3 v = r.V3();
            Line(out, "    vertex (%g %g %g)", v.x, v.y, v.z);
        }
        const Vec3 normal = r.V3();
        const BoundingBox box = r.Box();
        const float range = r.F32();
        Line(out, "    normal (%g %g %g) box (%g %g %g)-(%g %g %g) range %g", normal.x, normal.y, normal.z, box.min.x,
             box.min.y, box.min.z, box.max.x, box.max.y, box.max.z, range);
        // Read under the same flag bit that made Portals write it; a mismatch would shift every
        // portal after this one.
        if (flags & 0x40000000u)
            Line(out, "    blocker %u", r.U32());
        if (version == PORTAL_VERSION_2) {
            const uint32_t k = r.U32();
            const Vec3 p = r.V3();
            Line(out, "    value K %u point (%g %g %g)", k, p.x, p.y, p.z);
        }
    }
}

// Ties a chunk's tag to its printer. A printer gets a reader over its own payload alone and
// appends to the shared text.
struct ChunkDump {
    uint32_t tag;
    void (*print)(std::string& out, SwdReader& r);
};

// A further kind of chunk needs only a row here to be printed in detail; DumpSwd does not change.
constexpr ChunkDump CHUNK_DUMPS[] = {
    {SWD_VISA, DumpRooms},      {SWD_PRTL, DumpPortals},     {SWD_ENVS, DumpEnvSamples},
    {SWD_LTPS, DumpLightmaps},  {SWD_LITS, DumpLights},      {SWD_PRJL, DumpProjectors},
    {SWD_OCCL, DumpOccluders},  {SWD_BRSH, DumpBrushes},
};

// Null for a tag without a row, in which case DumpSwd shows just the chunk's heading.
const ChunkDump* FindChunkDump(uint32_t tag)
{
    for (const ChunkDump& dump : CHUNK_DUMPS)
        if (dump.tag == tag)
            return &dump;
    return nullptr;
}

}  // namespace

// Uses one reader to step over the chunks and a new one for the inside of each, so a printer that
// stops early or runs out of data does not disturb the walk.
std::string DumpSwd(const std::vector<uint8_t>& bytes)
{
    std::string out;
    SwdReader file(bytes.data(), bytes.size());
    const uint32_t magic = file.U32();
    const uint32_t word = file.U32();
    char name[5];
    // A wrong magic is only remarked on, and the dump continues with whatever follows.
    Line(out, "magic 0x%08X%s word 0x%X", magic, magic == SWD_MAGIC ? "" : " (not a level file)", word);
    // Follows the reader's position, as the payload's address is worked out from the start of the
    // bytes. A first chunk at 8 with size 100 has its payload at 16, and the next chunk starts at
    // 116.
    uint64_t offset = 8;
    while (file.Ok() && file.Left() >= 8) {
        const uint32_t tag = file.U32();
        const uint32_t size = file.U32();
        Line(out, "chunk '%s' at %llu size %u", FourCCToString(tag, name), static_cast<unsigned long long>(offset),
             size);
        // Tested before the payload is handed out. The walk ends here because the next chunk's
        // place depends on this size.
        if (size > file.Left()) {
            Line(out, "  runs past the end of the file (%llu bytes left)", static_cast<unsigned long long>(file.Left()));
            break;
        }
        const uint8_t* payload = bytes.data() + offset + 8;
        SwdReader chunk(payload, size);
        if (const ChunkDump* dump = FindChunkDump(tag)) {
            dump->print(out, chunk);
            if (!chunk.Ok())
                Line(out, "  damaged: the records run past the chunk");
        }
        file.Skip(size);
        offset += 8 + uint64_t{size};
    }
    // Covers a tail too short for a chunk's 8-byte heading as well as what is left after a chunk
    // that ran past the end.
    if (file.Left() > 0)
        Line(out, "%llu bytes after the last chunk", static_cast<unsigned long long>(file.Left()));
    return out;
}

}  // namespace Vask::Tools
