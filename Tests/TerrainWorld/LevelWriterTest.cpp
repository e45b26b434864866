// The level geometry writer's lighting stores read back by the world's
// loader (lights, projector lights, occluders, lightmaps with the images the
// tool draws, environment samples) and printed by the dump; the level text
// with its walls, openings and errors; and the demo level as the data build
// lays it out, whose brushes a saved game's records find again.
#include "DemoLevelData.h"
#include "SwdLevelText.h"
#include "SwdWriter.h"
#include "TestLogCapture.h"

#include "Core/Stream.h"
#include "Core/VScriptMemoryStream.h"
#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/LevelLights.h"
#include "TerrainWorld/TerrainWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using namespace Vask::Tools;

bool Same(const Vec3& a, const Vec3& b)
{
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

// A level of one box room 0..16 (so that the quad tree and the rooms exist)
// for the stores under test.
SwdLevel OneRoom()
{
    SwdLevel level;
    level.areaWidth = level.areaLength = 64.0f;
    level.rooms.push_back(MakeBoxRoom("Room", BoundingBox{{0, 0, 0}, {16, 4, 16}}));
    level.rooms[0].visible = {0};
    return level;
}

bool Load(TerrainWorld& world, const SwdLevel& level)
{
    const std::vector<uint8_t> bytes = WriteSwd(level);
    VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return world.LoadLevelStream(&stream, "levels\\writer\\writer.swd", nullptr);
}

// ---------------------------------------------------------------------------
// Lights

TEST(LightingWriter, LightsComeBackWithTheirBoxesFalloffsAndDistances)
{
    struct Case {
        const char* what;
        SwdLight light;
        bool kept;
        BoundingBox box;
        float falloff;
        uint32_t flags;
        float visible;  // squared
        float second;   // squared
    };
    // Reaching the far corner (4, 4, 4) of its room from (1, 1, 1).
    SwdLight fitted = MakeRoomLight("Fitted", 7, Vec3{1, 1, 1}, BoundingBox{{0, 0, 0}, {4, 4, 4}});
    fitted.intensity = 2.0f;
    fitted.colourB[0] = 0.5f;
    const float reach = std::sqrt(27.0f);
    SwdLight offsets;
    offsets.flags = 0x441;
    offsets.position = Vec3{10, 10, 10};
    offsets.boxLow = Vec3{-1, -2, -3};
    offsets.boxHigh = Vec3{4, 5, 6};
    offsets.falloff = 0.3f;
    SwdLight distant;
    distant.flags = 0x9;
    distant.valueM = 1.0f;
    distant.visibleDistance = 3.0f;
    distant.secondDistance = 2.0f;
    distant.range = 2.0f;
    SwdLight dark;
    dark.range = 0.0f;
    const Case cases[] = {
        {"fitted to its room", fitted, true, {{1 - reach, 1 - reach, 1 - reach}, {1 + reach, 1 + reach, 1 + reach}},
         1.0f, 0x1, 0.0f, 0.0f},
        {"box offsets, doubled falloff", offsets, true, {{9, 8, 7}, {14, 15, 16}}, 1.0f, 0x441, 0.0f, 0.0f},
        {"full M with distances", distant, true, {{-2, -2, -2}, {2, 2, 2}}, 1.0f, 0xA0000009, 9.0f, 4.0f},
        {"range 0", dark, false, {}, 0.0f, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwdLevel level = OneRoom();
        SwdLight light = c.light;
        light.name = "Lamp";
        light.id = 7;
        light.searchId = 70;
        light.valueU = 0xABCD;
        level.lights = {light};
        VaskTest::LogCapture log;
        TerrainWorld world;
        ASSERT_TRUE(Load(world, level));
        EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
        ASSERT_EQ(world.m_apLights.Count(), c.kept ? 1 : 0);
        if (!c.kept)
            continue;
        const Light& l = *world.m_apLights[0];
        EXPECT_EQ(l.m_dwId, 7u);
        EXPECT_EQ(l.m_dwSearchId, 70u);
        EXPECT_EQ(l.m_dwFlags, c.flags);
        EXPECT_TRUE(Same(l.m_vPosition, light.position));
        EXPECT_TRUE(Same(l.m_Box.min, c.box.min));
        EXPECT_TRUE(Same(l.m_Box.max, c.box.max));
        EXPECT_FLOAT_EQ(l.m_fRange, light.range);
        EXPECT_FLOAT_EQ(l.m_fFalloff, c.falloff);
        EXPECT_FLOAT_EQ(l.m_afColourB[0], light.colourB[0] * light.intensity);
        EXPECT_FLOAT_EQ(l.m_fVisibleDistance, c.visible);
        EXPECT_FLOAT_EQ(l.m_fSecondDistance, c.second);
        EXPECT_EQ(l.m_dwValueU, 0xABCDu);
        EXPECT_EQ(l.m_Entry.m_iKind, (c.flags & 0x9) == 0x9 ? ENTRY_KIND_LIGHT_ON_SHADOWED : ENTRY_KIND_LIGHT);
        world.Clear();
    }
}

// ---------------------------------------------------------------------------
// Projector lights

TEST(LightingWriter, ProjectorsKeepTheirCamerasInEitherMode)
{
    SwdLevel level = OneRoom();
    SwdProjector aimed;
    aimed.name = "AVeryLongProjectorNameThatIsCut";
    aimed.flags = 0xC0000008;
    aimed.colour = Vec3{1, 0.5f, 0.25f};
    aimed.values[0] = 2.0f;
    aimed.values[1] = 3.0f;
    aimed.distances[0] = 5.0f;
    aimed.distances[1] = 6.0f;
    aimed.camera.position = Vec3{1, 2, 3};
    aimed.camera.target = Vec3{1, 2, 13};
    aimed.camera.targetDistance = 10.0f;
    aimed.camera.fov = 1.2f;
    SwdProjector framed;
    framed.name = "Framed";
    framed.camera.mode = 1;
    framed.camera.up = Vec3{0, 0, 1};
    framed.camera.right = Vec3{0, 1, 0};
    framed.camera.aspect = 0.75f;
    level.projectors = {aimed, framed};
    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(Load(world, level));
    ASSERT_EQ(world.m_nProjectorLights, 2);
    const ProjectorLight& a = world.m_aProjectorLights[0];
    EXPECT_STREQ(a.m_szName, "AVeryLongProjectorNameT");
    EXPECT_EQ(a.m_dwFlags, 0x8u);
    EXPECT_TRUE(Same(Vec3{a.m_afColour[0], a.m_afColour[1], a.m_afColour[2]}, aimed.colour));
    EXPECT_FLOAT_EQ(a.m_afValues[1], 3.0f);
    EXPECT_FLOAT_EQ(a.m_fVisibleDistance, 25.0f);
    EXPECT_FLOAT_EQ(a.m_fSecondDistance, 36.0f);
    EXPECT_EQ(a.m_Camera.m_iAxisMode, 0);
    EXPECT_TRUE(Same(a.m_Camera.m_vPosition, Vec3{1, 2, 3}));
    EXPECT_TRUE(Same(a.m_Camera.m_vTarget, Vec3{1, 2, 13}));
    EXPECT_FLOAT_EQ(a.m_Camera.m_fTargetDistance, 10.0f);
    EXPECT_FLOAT_EQ(a.m_Camera.m_fFov, 1.2f);
    const ProjectorLight& b = world.m_aProjectorLights[1];
    EXPECT_EQ(b.m_Camera.m_iAxisMode, 1);
    EXPECT_TRUE(Same(b.m_Camera.m_vUp, Vec3{0, 0, 1}));
    EXPECT_TRUE(Same(b.m_Camera.m_vRight, Vec3{0, 1, 0}));
    EXPECT_FLOAT_EQ(b.m_Camera.m_fAspect, 0.75f);
    // Neither names a texture, so neither is registered; both records were
    // read whole.
    EXPECT_FALSE(log.Contains("Failed to load camera"));
    EXPECT_EQ(log.Count("WARNING: Texture not defined for projector light"), 2);
    world.Clear();
}

// ---------------------------------------------------------------------------
// Occluders

TEST(LightingWriter, BoxOccludersAreClosedAndFaceOutwards)
{
    SwdLevel level = OneRoom();
    const BoundingBox box{{1, 0, 1}, {2, 3, 4}};
    SwdOccluder empty;
    empty.id = 4;
    empty.box = BoundingBox{{5, 0, 5}, {6, 1, 6}};
    empty.point = Vec3{5.5f, 0.5f, 5.5f};
    level.occluders = {MakeBoxOccluder(3, box), empty};
    TerrainWorld world;
    ASSERT_TRUE(Load(world, level));
    ASSERT_EQ(world.m_nOccluders, 2);
    const LevelOccluder& o = world.m_aOccluders[0];
    EXPECT_EQ(o.m_dwId, 3u);
    EXPECT_TRUE(Same(o.m_Box.min, box.min));
    EXPECT_TRUE(Same(o.m_Box.max, box.max));
    EXPECT_TRUE(Same(o.m_vPoint, Vec3{1.5f, 1.5f, 2.5f}));
    EXPECT_EQ(o.m_Entry.m_iLevel, 2);
    const Occluder& shape = o.m_Shape;
    ASSERT_EQ(shape.m_iFaceCount, 6);
    EXPECT_EQ(shape.m_iVertexCount, 8);
    EXPECT_EQ(shape.m_iEdgeCount, 12);
    // The occlusion culler orients its planes by the shape's centre, which
    // lies in the box's middle, away from the origin.
    EXPECT_TRUE(Same(shape.m_Centre, Vec3{1.5f, 1.5f, 2.5f}));
    EXPECT_TRUE(Same(shape.m_Min, box.min));
    EXPECT_TRUE(Same(shape.m_Max, box.max));
    for (int32_t f = 0; f < shape.m_iFaceCount; ++f) {
        const OccluderFace& face = shape.m_pFaces[f];
        // Every corner on the face's plane, every vertex on or behind it.
        for (int32_t k = 0; k < face.cornerCount; ++k)
            EXPECT_NEAR(face.normal.Dot(shape.m_pVertices[face.corners[k].vertex]) + face.d, 0.0f, 1e-5f) << f;
        for (int32_t v = 0; v < shape.m_iVertexCount; ++v)
            EXPECT_LE(face.normal.Dot(shape.m_pVertices[v]) + face.d, 1e-5f) << f << " " << v;
    }
    const LevelOccluder& e = world.m_aOccluders[1];
    EXPECT_TRUE(e.m_Shape.IsEmpty());
    EXPECT_TRUE(Same(e.m_Box.max, Vec3{6, 1, 6}));
    world.Clear();
}

TEST(LightingWriter, AShapeThatCannotBeWrittenIsRefusedByName)
{
    SwdLevel level = OneRoom();
    SwdOccluder broken = MakeBoxOccluder(5, BoundingBox{{1, 1, 1}, {2, 2, 2}});
    broken.shape.faces[2][1] = 9;  // no such vertex
    level.occluders = {MakeBoxOccluder(1, BoundingBox{{1, 1, 1}, {2, 2, 2}}), broken};
    std::string error;
    EXPECT_FALSE(SaveSwd(level, "/nonexistent/never-written.swd", error));
    EXPECT_EQ(error.rfind("occluder 5: ", 0), 0u) << error;
}

// ---------------------------------------------------------------------------
// Lightmaps

TEST(LightingWriter, FalloffLightmapIsAnImageFadingFromTheSpotToTheAmbient)
{
    const std::vector<uint8_t> dds = MakeFalloffLightmap(16, 0.5f, 0.5f, 0.5f, 0xFF8040, 0x102030);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), static_cast<UINT>(dds.size()), &info), D3D_OK);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 16u);
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
    auto texel = [&dds](int x, int y) {
        uint32_t pixel;
        std::memcpy(&pixel, dds.data() + 128 + 4 * (y * 16 + x), 4);
        return pixel;
    };
    // Near the spot's colour at its middle, the ambient past its rim, and
    // never brighter further out.
    EXPECT_GE(texel(8, 8) >> 16 & 0xFF, 0xF0u);
    EXPECT_EQ(texel(0, 0), 0xFF102030u);
    for (int x = 9; x < 16; ++x)
        EXPECT_LE(texel(x, 8) >> 16 & 0xFF, texel(x - 1, 8) >> 16 & 0xFF) << x;
}

TEST(LightingWriter, LightmapRecordsTakeTexturesInOrderAndFindTheirLights)
{
    SwdLevel level = OneRoom();
    SwdLight lamp = MakeRoomLight("Lamp", 7, Vec3{8, 3, 8}, level.rooms[0].box);
    level.lights = {lamp};
    SwdLightmap baked;
    baked.name = "Baked";
    baked.lightmap = MakeFalloffLightmap(8, 0.5f, 0.5f, 0.5f, 0xFFFFFF, 0x202020);
    baked.hasLightRefs = true;
    baked.lightIds[0] = 7;
    baked.lightIds[1] = 99;
    baked.hasParams = true;
    baked.position = lamp.position;
    baked.vectorB[0] = 0.5f;
    baked.multiplier = 2.0f;
    baked.range = 5.0f;
    baked.falloff = 0.3f;
    SwdLightmap bare;
    bare.name = "Bare";
    SwdLightmap direct;
    direct.name = "Direct";
    direct.lightmap = baked.lightmap;
    direct.hasDirectmap = true;
    direct.directmapValue = 0x00FF0000;
    direct.directmap = baked.lightmap;
    level.lightmaps = {baked, bare, direct};

    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(Load(world, level));
    ASSERT_EQ(world.m_nLightmaps, 3);
    // Only records with data hold texture slots.
    ASSERT_NE(world.m_pLightmapTextures, nullptr);
    EXPECT_EQ(world.m_pLightmapTextures->m_nLightmaps, 2);
    EXPECT_EQ(world.m_pLightmapTextures->m_nDirectmaps, 1);
    // Without a render device the images are read but no texture is made.
    EXPECT_TRUE(log.Contains("WARNING: Failed to load lightmap <Baked>"));
    EXPECT_FALSE(log.Contains("<Bare>"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to load directmap <Direct>"));
    EXPECT_FALSE(log.Contains("Broken lightmap stream"));

    const LightmapRecord& a = world.m_aLightmaps[0];
    EXPECT_EQ(a.m_apLights[0], world.m_apLights[0]);
    EXPECT_EQ(a.m_apLights[1], nullptr);
    EXPECT_TRUE(Same(a.m_vPosition, lamp.position));
    EXPECT_FLOAT_EQ(a.m_afVectorB[0], 1.0f);  // times the multiplier
    EXPECT_FLOAT_EQ(a.m_fInvRange, 0.2f);
    EXPECT_FLOAT_EQ(a.m_fFalloff, 0.5f);
    EXPECT_EQ(a.m_dwDirectmap, LIGHTMAP_NO_DIRECTMAP);
    const LightmapRecord& b = world.m_aLightmaps[1];
    EXPECT_FLOAT_EQ(b.m_fInvRange, 0.001f);
    EXPECT_EQ(b.m_apLights[0], nullptr);
    const LightmapRecord& c = world.m_aLightmaps[2];
    EXPECT_EQ(c.m_dwDirectmap, 0x00FF0000u);
    for (float f : c.m_afVectorA)
        EXPECT_FLOAT_EQ(f, 1.0f);
    world.Clear();
}

// ---------------------------------------------------------------------------
// Environment samples and the dump

SwdLevel EveryStore()
{
    SwdLevel level = OneRoom();
    SwdEnvSample cube;
    cube.name = "Cube<x>";
    cube.id = 5;
    cube.format = 2;
    cube.size = 3;
    cube.flags = 0x2;
    cube.cubeByte = 9;
    cube.position = Vec3{1, 2, 3};
    SwdEnvSample unnamed;
    unnamed.position = Vec3{4, 5, 6};
    level.envSamples = {cube, unnamed};
    SwdLightmap map;
    map.name = "Map";
    map.lightmap = MakeFalloffLightmap(4, 0.5f, 0.5f, 0.5f, 0xFFFFFF, 0);
    level.lightmaps = {map};
    SwdLight lamp = MakeRoomLight("Lamp", 3, Vec3{8, 2, 8}, level.rooms[0].box);
    lamp.flags = 0x401;
    lamp.boxLow = Vec3{-1, -1, -1};
    lamp.boxHigh = Vec3{1, 1, 1};
    level.lights = {lamp};
    SwdProjector projector;
    projector.name = "Slide";
    projector.texture = "Textures\\slide.dds";
    level.projectors = {projector};
    level.occluders = {MakeBoxOccluder(2, BoundingBox{{1, 0, 1}, {2, 3, 2}})};
    return level;
}

TEST(LightingWriter, EnvironmentSamplesComeBackInOrder)
{
    SwdLevel level = OneRoom();
    level.envSamples = EveryStore().envSamples;
    // A name too long for its 16-bit length is cut, so the sample after it
    // is still found where it starts.
    SwdEnvSample huge;
    huge.name.assign(70000, 'n');
    SwdEnvSample after;
    after.id = 8;
    after.position = Vec3{7, 8, 9};
    level.envSamples.push_back(huge);
    level.envSamples.push_back(after);
    TerrainWorld world;
    ASSERT_TRUE(Load(world, level));
    ASSERT_EQ(world.m_envSamples.m_nEnvSamples, 4);
    EXPECT_EQ(world.m_envSamples.m_aEnvSamples[2].m_sName.c_str(), std::string(511, 'n'));
    EXPECT_EQ(world.m_envSamples.m_aEnvSamples[3].m_iKey, 8);
    EXPECT_TRUE(Same(world.m_envSamples.m_aEnvSamples[3].m_vPosition, Vec3{7, 8, 9}));
    const EnvSample& s = world.m_envSamples.m_aEnvSamples[0];
    EXPECT_EQ(s.m_iKey, 5);
    EXPECT_EQ(s.m_byFormat, 2);
    EXPECT_EQ(s.m_bySize, 3);
    EXPECT_EQ(s.m_byFlags, 2);
    EXPECT_EQ(s.m_byCubeByte, 9);
    EXPECT_TRUE(Same(s.m_vPosition, Vec3{1, 2, 3}));
    EXPECT_STREQ(s.m_sName.c_str(), "Cube<x>");
    EXPECT_EQ(world.m_envSamples.m_aEnvSamples[1].m_iKey, -1);
    EXPECT_TRUE(Same(world.m_envSamples.m_aEnvSamples[1].m_vPosition, Vec3{4, 5, 6}));
    world.Clear();
}

TEST(LightingWriter, DumpPrintsEveryStoreInLoadingOrderAndItsDamage)
{
    const std::vector<uint8_t> bytes = WriteSwd(EveryStore());
    const std::string text = DumpSwd(bytes);
    const char* lines[] = {
        "chunk 'ENVS'", "envsample 0 \"Cube<x>\" id 5 format 2 size 3 flags 0x2 byte 9 at (1 2 3)",
        "chunk 'LTPS'", "lightmaps version 0x30000 records 1 lightmap textures 1 directmap textures 0",
        "lightmap 0 'LTMP'", "lightmap 192 bytes DDS 4x4",
        "chunk 'LITS'", "light 0 \"Lamp\" class 1 id 3 search id 3 flags 0x401 at (8 2 8)",
        "box offsets (-1 -1 -1) (1 1 1)", "visible distance 0 second distance 0",
        "chunk 'PRJL'", "projector 0 \"Slide\" flags 0x0", "texture \"Textures\\slide.dds\"", "target (0 0 1) distance 1",
        "chunk 'OCCL'", "occluder 0 'OCLR' id 2", "vertices 8 faces 6 edges 12 corners 24",
        "face 5 corners 4 from 20 normal (0 0 1)", "point (1.5 1.5 1.5) box (1 0 1)-(2 3 2)",
    };
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("damaged"), std::string::npos);

    // The occluder chunk comes last: shortened, its records run past it.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 20);
    const char stored[] = {'L', 'C', 'C', 'O'};  // the tag's bytes, last letter first
    size_t tagAt = 0;
    for (size_t i = 0; i + 4 <= cut.size(); ++i)
        if (std::memcmp(cut.data() + i, stored, 4) == 0)
            tagAt = i;
    ASSERT_NE(tagAt, 0u);
    const uint32_t shortened = static_cast<uint32_t>(cut.size() - tagAt - 8);
    std::memcpy(cut.data() + tagAt + 4, &shortened, 4);
    EXPECT_NE(DumpSwd(cut).find("damaged: the records run past the chunk"), std::string::npos) << DumpSwd(cut);
}

// ---------------------------------------------------------------------------
// The level text

bool Parse(const std::string& text, SwdLevel& level, std::string& error)
{
    std::istringstream in(text);
    return ParseLevelText(in, level, error);
}

// The level of the text, loaded into the world.
::testing::AssertionResult LoadText(TerrainWorld& world, const std::string& text)
{
    SwdLevel level;
    std::string error;
    if (!Parse(text, level, error))
        return ::testing::AssertionFailure() << error;
    if (!Load(world, level))
        return ::testing::AssertionFailure() << "the level does not load";
    return ::testing::AssertionSuccess();
}

TEST(LevelText, ErrorsNameTheLineAndWhatIsWrong)
{
    const std::string rooms = "room A 0 0 0 4 3 4\r\nroom B 4 0 0 8 3 4\r\nroom C 0 0 8 4 3 12\r\n";
    const struct {
        bool afterRooms;  // the three rooms come first, on lines 1 to 3
        const char* text;
        const char* error;
    } cases[] = {
        {false, "", "the level has no rooms"},
        {false, "rooom A 0 0 0 1 1 1", "line 1: unknown statement \"rooom\""},
        {false, "room A 0 0 0 1 1", "line 1: room needs a name and a box"},
        {false, "room A 1 0 0 0 1 1", "line 1: room needs a name and a box"},
        {false, "room A 0 0 0 1 1 1\nroom A 2 0 0 3 1 1", "line 2: room A is named twice"},
        {false, "room A 0 0 0 1 1 1 ambient", "line 1: bad option \"ambient\""},
        {false, "area 64 64 0 32 12\nroom A 0 0 0 1 1 1", "line 1: the area's subdivision must be a power of two"},
        {false, "area 64 64 0 32\nroom A 0 0 0 40 1 1", "room A lies outside the area"},
        {false, "door D A B 1 2 0 2", "line 1: no room A"},
        {true, "door D A C 1 2 0 2", "line 4: door D: its rooms share no wall"},
        {true, "door D A B 3 5 0 2", "line 4: door D does not lie on the wall its rooms share"},
        {true, "window W A B 1 2 2 4", "line 4: window W does not lie on the wall its rooms share"},
        {true, "door D A B 2 1 0 2", "line 4: door D needs an opening u0 < u1, y0 < y1"},
        {true, "exit E A +y 1 2 0 2", "line 4: exit E needs a side"},
        {true, "exit E A -x 5 6 0 2", "line 4: exit E does not lie on its wall"},
        {true, "light L 1 20 1 20", "light L stands in no room: give its range"},
        {true, "light L 1 1 1 1\nlight M 1 2 1 2", "line 5: light identifier 1 is used twice"},
        {true, "light L 1 1 1 1 range -2", "line 4: bad option \"range\""},
        {true, "lightmap M 0 0.5 0.5 0.5 0xFFFFFF 0", "line 4: a lightmap has 1 to 1024 texels a side"},
        {true, "lightmap M 8 0.5 0.5 0.5 0xFFFFFF 0 light 3", "lightmap M names no light 3"},
        {true, "occluder 1 0 0 0 0 1 1", "line 4: occluder needs an identifier and a box"},
        {true, "envsample S 1 0 0 0 size 300", "line 4: bad option \"size\""},
        {true, "brush Models\\crate.smf 1 0", "line 4: brush needs a model and a position"},
        {true, "brush Models\\crate.smf 1 0 1 scale 0", "line 4: bad option \"scale\""},
        {true, "brush Models\\crate.smf 1 0 1 turn", "line 4: bad option \"turn\""},
        {true, "door D A B 1 2 0 2\nbrush Models\\door.smf 4 0 1 door D1 E 4 0 1 90 90", "line 5: bad option \"door\""},
        {true, "brush Models\\door.smf 4 0 1 door D1 - 4 0 1 90 0", "line 4: bad option \"door\""},
        {true, "brush Models\\door.smf 4 0 1 locked 3", "line 4: bad option \"locked\""},
        {true, "brush Models\\door.smf 4 0 1 door D1 - 4 0 1 90 90 locked 300", "line 4: bad option \"locked\""},
        {true, "brush Models\\door.smf 4 0 1 wire W1 0 8", "line 4: bad option \"wire\""},
        {true, "brush Models\\door.smf 4 0 1 wire WIRES 0 8 0", "line 4: bad option \"wire\""},
        {true, "terrain Levels\\a.sld", "line 4: terrain needs a file and a textures folder"},
        {true, "terrain Levels\\a.sld Levels\\A ffp", "line 4: bad option \"ffp\""},
        {true, "terrain Levels\\a.sld Levels\\A lightmap l.dds 1280", "line 4: bad option \"lightmap\""},
        {true, "terrain Levels\\a.sld Levels\\A lightmap l.dds 0 1280", "line 4: bad option \"lightmap\""},
        {true, "sky 0 a.dds b.dds c.dds", "line 4: sky needs a half size above 0 and three face textures"},
        {true, "sky 100 a.dds b.dds", "line 4: sky needs a half size above 0 and three face textures"},
        {true, "fog 0xFFC8D8E8 0.1", "line 4: fog needs a colour, a start and an end"},
        {true, "projector P 1 2 1 0 0 0 texture a.dds", "line 4: projector needs a name, a position and a direction"},
        {true, "projector P 1 2 1 0 -1 0", "line 4: projector P needs a texture"},
        {true, "projector P 1 2 1 0 -1 0 fov 4 texture a.dds", "line 4: bad option \"fov\""},
        {true, "filters colour 1 1 1 1.5", "line 4: bad option \"colour\""},
        {true, "filters glow 300 8 1.1 1", "line 4: bad option \"glow\""},
        {true, "filters table t.dds", "line 4: bad option \"table\""},
        {true, "filters bloom 1", "line 4: bad option \"bloom\""},
        {true, "sun 0 -1 0 shadow 1.5", "line 4: bad option \"shadow\""},
        {true, "sun 0 -1 0 ambient 0.4 0.4", "line 4: bad option \"ambient\""},
        {true, "sun 0 -1 0 ambient 0.4 0.4 1.2", "line 4: bad option \"ambient\""},
        {true, "sun 0 -1 0 ambient -0.1 0.4 0.4 shadow 0.5", "line 4: bad option \"ambient\""},
        {true, "sun 0 -1 0 ambient 0x606060", "line 4: bad option \"ambient\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SwdLevel level;
        std::string error;
        EXPECT_FALSE(Parse(c.afterRooms ? rooms + c.text : std::string(c.text), level, error));
        EXPECT_EQ(error.find(c.error), 0u) << error;
    }
}

TEST(LevelText, OpeningsFaceFromTheirFirstRoomAndRoomsSeeWhatTheyReach)
{
    // A and B share the wall x = 4, the door written from B's side; A opens
    // onto the ground southwards, D (apart) northwards, and C has no way out.
    const std::string text =
        "# two rooms in a row, one shut away, one across the yard\r\n"
        "room A 0 0 0 4 3 4   ambient 0xFF112233\r\n"
        "room B 4 0 0 8 3 4\r\n"
        "room C 20 0 20 24 3 24\r\n"
        "room D 0 0 -10 4 3 -6\r\n"
        "door BA B A 1 2 0 2.5\r\n"
        "exit South A -z 1 2 0 2.5\r\n"
        "exit North D +z 1 2 0 2.5\r\n"
        "light L 1 2 2 2\r\n"
        "lightmap M 8 0.5 0.5 0.5 0xFFFFFF 0x000000 light 1\r\n";
    SwdLevel level;
    std::string error;
    ASSERT_TRUE(Parse(text, level, error)) << error;
    EXPECT_EQ(level.rooms[0].ambient, 0xFF112233u);
    EXPECT_EQ(level.rooms[0].visible, (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(level.rooms[2].visible, (std::vector<uint32_t>{2}));
    EXPECT_EQ(level.rooms[3].visible, (std::vector<uint32_t>{0, 1, 3}));
    // The light reaches the far corner of its room; the lightmap carries it.
    EXPECT_FLOAT_EQ(level.lights[0].range, std::sqrt(12.0f));
    EXPECT_EQ(level.lightmaps[0].lightIds[0], 1u);
    EXPECT_TRUE(level.lightmaps[0].hasParams);
    // The area is fitted around the rooms, centred on the origin.
    EXPECT_GE(level.areaWidth, 48.0f);

    TerrainWorld world;
    ASSERT_TRUE(Load(world, level));
    ASSERT_EQ(world.m_nVisAreas, 4);
    ASSERT_EQ(world.m_nPortals, 3);
    const struct {
        int32_t front, back;
        Vec3 normal;
    } portals[] = {{1, 0, {-1, 0, 0}}, {0, -1, {0, 0, -1}}, {3, -1, {0, 0, 1}}};
    for (int32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        const Portal& portal = world.m_aPortals[p];
        EXPECT_EQ(portal.m_aiAreaIndex[0], portals[p].front);
        EXPECT_EQ(portal.m_aiAreaIndex[1], portals[p].back);
        EXPECT_TRUE(Same(portal.m_vNormal, portals[p].normal));
    }
    EXPECT_EQ(world.m_aVisAreas[0].GetExitCount(), 1);
    EXPECT_EQ(world.m_aVisAreas[2].GetPortalCount() + world.m_aVisAreas[2].GetExitCount(), 0);
    EXPECT_TRUE(world.m_aVisAreas[1].Reaches(3));
    EXPECT_FALSE(world.m_aVisAreas[1].Reaches(2));
    EXPECT_TRUE(world.m_aVisAreas[0].Contains(Vec3{2, 1, 2}));
    EXPECT_FALSE(world.m_aVisAreas[0].Contains(Vec3{6, 1, 2}));
    world.Clear();
}

TEST(LevelText, BrushesBecomeMembersOfTheRoomTheyStandIn)
{
    // The first brush stands in B, written before B; the second on the open
    // ground; the third in B as well, but outdoors: it belongs to the open
    // ground, and the world keeps it out of every room.
    const std::string text = "room A 0 0 0 4 3 4\r\n"
                             "brush Models\\crate.smf 5 0 2 turn 90 scale 2\r\n"
                             "brush Models\\door.smf 10 0 10\r\n"
                             "brush Models\\door.smf 6 0 2 outdoors\r\n"
                             "room B 4 0 0 8 3 4\r\n";
    SwdLevel level;
    std::string error;
    ASSERT_TRUE(Parse(text, level, error)) << error;
    ASSERT_EQ(level.brushes.size(), 3u);
    EXPECT_EQ(level.brushes[2].membership, 0u);
    EXPECT_EQ(level.brushes[2].flags & BRUSH_NO_AREA, BRUSH_NO_AREA);
    EXPECT_EQ(level.brushes[0].flags & BRUSH_NO_AREA, 0u);
    const SwdBrush& crate = level.brushes[0];
    EXPECT_EQ(crate.model, "Models\\crate.smf");
    EXPECT_TRUE(Same(crate.position, Vec3{5, 0, 2}));
    EXPECT_TRUE(Same(crate.scale, Vec3{2, 2, 2}));
    EXPECT_NEAR(crate.rotation.y, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(crate.rotation.w, std::sqrt(0.5f), 1e-6f);
    EXPECT_NE(crate.membership, 0u);
    EXPECT_TRUE(level.rooms[0].memberBrushes.empty());
    EXPECT_EQ(level.rooms[1].memberBrushes, (std::vector<uint32_t>{crate.membership}));
    EXPECT_EQ(level.brushes[1].membership, 0u);
    EXPECT_NE(level.brushes[1].id, crate.id);
    // Each has a save identifier of its own.
    EXPECT_EQ(crate.saveId, crate.id);
    EXPECT_EQ(level.brushes[1].saveId, level.brushes[1].id);
}

// A leaf that shuts a portal stands in its doorway: the reader puts it in
// the rooms on both sides. A door without a portal, and a plain brush, stay
// in one.
TEST(LevelText, ADoorLeafThatShutsAPortalJoinsTheRoomsOnBothSides)
{
    const std::string text = "room A 0 0 0 4 3 4\r\n"
                             "room B 4 0 0 8 3 4\r\n"
                             "door AB A B 1 2 0 2\r\n"
                             "brush Models\\door.smf 3.9 0 1 door D1 AB 3.9 0 1 90 90\r\n"
                             "brush Models\\door.smf 6 0 1 door D2 - 6 0 1 90 90\r\n"
                             "brush Models\\crate.smf 5 0 2\r\n";
    SwdLevel level;
    std::string error;
    ASSERT_TRUE(Parse(text, level, error)) << error;
    ASSERT_EQ(level.brushes.size(), 3u);
    EXPECT_EQ(level.brushes[0].flags & Vask::BRUSH_FILE_DOORWAY, Vask::BRUSH_FILE_DOORWAY);
    EXPECT_EQ(level.brushes[1].flags & Vask::BRUSH_FILE_DOORWAY, 0u);
    EXPECT_EQ(level.brushes[2].flags & Vask::BRUSH_FILE_DOORWAY, 0u);
}

// The sun's ambient is the light of the open ground wherever the sun does
// not reach; the rooms keep their own. A sun without it leaves the open
// ground black there, and writes the block as it always was.
TEST(LevelText, TheSunsAmbientLightsTheOpenGroundAndNotTheRooms)
{
    const std::string room = "room A 0 0 0 4 3 4   ambient 0xFF112233\r\n";
    const struct {
        const char* sun;
        uint32_t packed;
        float green;
    } cases[] = {
        {"sun 0.3 -0.8 0.2 shadow 0.5 ambient 0.4 0.45 0.5\r\n", 0xFF66727Fu, 0.45f},
        {"sun 0.3 -0.8 0.2 ambient 1 1 1\r\n", 0xFFFFFFFFu, 1.0f},
        {"sun 0.3 -0.8 0.2 shadow 0.5\r\n", 0xFF000000u, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sun);
        TerrainWorld world;
        ASSERT_TRUE(LoadText(world, room + c.sun));
        EXPECT_EQ(world.GetVisAreaAmbient(nullptr), c.packed);
        EXPECT_FLOAT_EQ(world.m_sun.ambient[1], c.green);
        EXPECT_EQ(world.GetVisAreaAmbient(&world.m_aVisAreas[0]), 0xFF112233u);
        world.Clear();
    }
    // Without it the level's bytes are those of a level that never knew it.
    SwdLevel plain, unset;
    std::string error;
    ASSERT_TRUE(Parse(room + "sun 0.3 -0.8 0.2 shadow 0.5\r\n", plain, error)) << error;
    ASSERT_TRUE(Parse(room, unset, error)) << error;
    unset.sunShadow = 0.5f;
    EXPECT_EQ(WriteSwd(plain), WriteSwd(unset));
}

TEST(LevelText, FiltersReachTheWorldsPostEffectsAndAFilterlessLevelSwitchesTheGlowOff)
{
    const std::string rooms = "room A 0 0 0 4 3 4\r\n";
    const struct {
        const char* filters;
        bool colourFilter;
        bool glow;
        int32_t glowSky;
        float glowStrength;
    } cases[] = {
        {"filters colour 1 0.9 0.8 0.25 glow 64 6 1.2 0.5\r\n", true, true, 64, 0.5f},
        {"filters colour 1 1 1 0\r\n", false, false, 255, 1.0f},
        {"filters glow 0 8 1.1 2\r\n", false, true, 0, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters);
        r_glow.SetBool(!c.glow);
        r_glow_b.SetInt(255);
        r_glowstrength.SetFloat(1.0f);
        TerrainWorld world;
        ASSERT_TRUE(LoadText(world, rooms + c.filters));
        EXPECT_EQ(world.m_levelFile.colourFilterWanted, c.colourFilter);
        EXPECT_EQ(r_glow.GetBool(), c.glow);
        EXPECT_EQ(r_glow_b.GetInt(), c.glowSky);
        EXPECT_FLOAT_EQ(r_glowstrength.GetFloat(), c.glowStrength);
        if (c.colourFilter) {
            EXPECT_FLOAT_EQ(world.m_levelFile.env.colourFilter[0][3], 0.25f);
        }
        world.Clear();
    }
    r_glow.SetBool(false);
    r_glow_b.SetInt(255);
    r_glowstrength.SetFloat(1.0f);
}

// ---------------------------------------------------------------------------
// The demo level, as the data build writes it

using DemoLevel = TerrainTest::DemoLevelData;

TEST_F(DemoLevel, LoadsItsRoomsDoorsWindowsYardAndLights)
{
    VaskTest::LogCapture log;
    TerrainWorld world;
    ASSERT_TRUE(LoadDemoLevel(world)) << "the demo level is built with the data";
    // Without a render device only the lightmaps', the projector's and the
    // store room's colour table's textures cannot be made, without the
    // game's surface materials the props' wood and the house's plaster are
    // unknown, without the
    // effects the fence's alpha-tested wire keeps asking for an
    // environment sample (the lit effect it draws with asks for none), and
    // without the landscape's makers (the landscape's tests install them)
    // the open ground and the sky box are not made; without the level that
    // takes the object chunks, the waypoints', entities', equipment packs',
    // paths', anchor points', tag points', named sounds', triggers', flares' and the mission's chunks are
    // not recognized, nor the doors' and the fence's records of their brushes,
    // and without the landscape the pond's water record has no reader.
    EXPECT_EQ(log.Count("WARNING"), log.Count("WARNING: Failed to load lightmap <") +
                                        log.Count("WARNING: Failed to load volume texture <Textures\\Filters\\"
                                                  "storeroom.dds> for visarea") +
                                        log.Count("WARNING: Texture not defined for projector light <YardSlide>") +
                                        log.Count("WARNING: Failed to find surface material <Wood>") +
                                        log.Count("WARNING: Collision material not found (Wood)") +
                                        log.Count("WARNING: Failed to find surface material <Concrete>") +
                                        log.Count("WARNING: Collision material not found (Concrete)") +
                                        log.Count("WARNING: Failed to initialize terrain") +
                                        log.Count("WARNING: Failed to create sky box") +
                                        log.Count("WARNING: Unrecognized swd chunk('WAYP'") +
                                        log.Count("WARNING: Unrecognized swd chunk('PATH'") +
                                        log.Count("WARNING: Unrecognized swd chunk('AIAN'") +
                                        log.Count("WARNING: Unrecognized swd chunk('ENTY'") +
                                        log.Count("WARNING: Unrecognized swd chunk('EQMP'") +
                                        log.Count("WARNING: Unrecognized swd chunk('FLAR'") +
                                        log.Count("WARNING: Unrecognized swd chunk('TAGP'") +
                                        log.Count("WARNING: Unrecognized swd chunk('SNDS'") +
                                        log.Count("WARNING: Unrecognized swd chunk('TRGR'") +
                                        log.Count("WARNING: Unrecognized swd chunk('MISS'") +
                                        log.Count("WARNING: Failed to load custom params <WATR>") +
                                        log.Count("WARNING: Failed to load custom params <DOOR>") +
                                        log.Count("WARNING: Failed to load custom params <WIRE>") +
                                        log.Count("WARNING: No EnvSample found for brush <Models\\Props\\Fence.smf>"))
        << log.Text();
    EXPECT_EQ(world.m_opTerrain, nullptr);

    // Hall, kitchen, study and store; each holds its own middle.
    ASSERT_EQ(world.m_nVisAreas, 4);
    const Vec3 middles[] = {{-40, 15, 0}, {30, 15, 0}, {-40, 15, 70}, {30, 15, 70}};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_EQ(world.m_aVisAreas[j].Contains(middles[i]), i == j) << i << " in " << j;
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            EXPECT_TRUE(world.m_aVisAreas[i].Reaches(j)) << i << " sees " << j;

    // Two doors and a window inside; the front door, a kitchen window and
    // the study's back door onto the yard, each facing away from its room.
    ASSERT_EQ(world.m_nPortals, 6);
    const int32_t rooms[6][2] = {{0, 1}, {0, 2}, {1, 3}, {0, -1}, {1, -1}, {2, -1}};
    for (int32_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        const Portal& portal = world.m_aPortals[p];
        EXPECT_EQ(portal.m_aiAreaIndex[0], rooms[p][0]);
        EXPECT_EQ(portal.m_aiAreaIndex[1], rooms[p][1]);
        const Vec3 toFront = BoxCentre(portal.m_apAreas[0]->m_Bounds) - portal.m_vCentre;
        EXPECT_LT(toFront.Dot(portal.m_vNormal), 0.0f);
    }
    EXPECT_EQ(world.m_aVisAreas[0].GetExitCount(), 1);
    EXPECT_EQ(world.m_aVisAreas[3].GetExitCount(), 0);

    // A lamp in every room and one in the yard; the study's casts shadows.
    ASSERT_EQ(world.m_apLights.Count(), 5);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(world.m_aVisAreas[i].Contains(world.m_apLights[i]->m_vPosition)) << i;
    EXPECT_EQ(world.m_apLights[2]->m_Entry.m_iKind, ENTRY_KIND_LIGHT_ON_SHADOWED);
    EXPECT_EQ(world.FindLight(5), world.m_apLights[4]);

    EXPECT_EQ(world.m_nOccluders, 2);
    ASSERT_EQ(world.m_nLightmaps, 4);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(world.m_aLightmaps[i].m_apLights[0], world.m_apLights[i]) << i;
    EXPECT_EQ(world.m_aLightmaps[3].m_byHasLightRefs, 0);
    EXPECT_EQ(world.m_envSamples.m_nEnvSamples, 2);

    // Props in every room, each a member of the room it stands in, and in
    // the yard; the store's fog box, a member of the store; the yard's pond;
    // the hall's two doors, members of the hall; the floor of each room, a
    // member of it; the yard's fence; the yard's look-out floor with the
    // boards under it; the yard's breakable crate, which loads its
    // explosion; the mat of boards by the crate under the yard lamp; the
    // walls lining each room, a member of it; the house's outer walls
    // and roof, whose middle lies in the hall, on the open ground; the
    // shed wall east of the house; and the hall's pillar, a member of the
    // hall.
    ASSERT_EQ(world.m_nBrushes, 31);
    constexpr int32_t HOUSE_SHELL = 28;
    constexpr int32_t SHED_WALL = 29;
    constexpr int32_t HALL_PILLAR = 30;
    EXPECT_FALSE(world.m_aBrushes[HOUSE_SHELL].IsInArea());
    EXPECT_FALSE(world.m_aBrushes[SHED_WALL].IsInArea());
    EXPECT_TRUE(world.m_aBrushes[HALL_PILLAR].IsInArea());
    EXPECT_TRUE(world.m_aVisAreas[0].Contains(world.m_aBrushes[HALL_PILLAR].m_vCentre));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(world.m_aVisAreas[i].Contains(world.m_aBrushes[24 + i].m_vCentre)) << i;
    EXPECT_TRUE(world.m_aBrushes[22].m_dwFlags & BRUSH_EXPLODES);
    EXPECT_NE(world.m_aBrushes[22].m_pExplosion, nullptr);
    EXPECT_TRUE(world.m_aBrushes[11].m_dwFlags & BRUSH_FOG_VOLUME);
    int32_t members = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const VisArea& room = world.m_aVisAreas[i];
        EXPECT_GT(room.GetMemberBrushCount(), 0) << i;
        for (int32_t j = 0; j < room.GetMemberBrushCount(); ++j)
            EXPECT_TRUE(room.Contains(room.GetMemberBrushes()[j]->m_vCentre)) << i;
        members += room.GetMemberBrushCount();
    }
    EXPECT_EQ(members, 20);
    // Under the open sky the look-out floor (20) and the packing crate (22)
    // cast into the sun's shadow texture, and every other brush but the
    // pond (12) takes the sun's shadow; in the rooms none does either.
    constexpr int32_t POND = 12;
    constexpr int32_t LOOKOUT_FLOOR = 20;
    constexpr int32_t PACKING_CRATE = 22;
    for (int32_t i = 0; i < world.m_nBrushes; ++i) {
        const Brush& brush = world.m_aBrushes[i];
        const bool caster = i == LOOKOUT_FLOOR || i == PACKING_CRATE;
        EXPECT_EQ((brush.m_dwFlags & BRUSH_BOUNDED_SHADOW) != 0, caster)
            << i << " " << brush.GetLoadedModel()->GetName();
        EXPECT_EQ((brush.m_dwFlags & BRUSH_DISTANCE_FADE) != 0, !brush.IsInArea() && i != POND && !caster)
            << i << " " << brush.GetLoadedModel()->GetName();
    }
    world.Clear();
}

TEST_F(DemoLevel, ASavedBrushRecordBindsToItsBrushOnLoad)
{
    TerrainWorld saved;
    TerrainWorld loaded;
    ASSERT_TRUE(LoadDemoLevel(saved) && LoadDemoLevel(loaded)) << "the demo level is built with the data";
    ASSERT_EQ(saved.m_nBrushes, 31);
    // Every brush has a save identifier, each its own.
    std::set<int32_t> ids;
    for (int32_t i = 0; i < saved.m_nBrushes; ++i)
        ids.insert(saved.m_aBrushes[i].m_iTag);
    EXPECT_EQ(ids.size(), 31u);
    EXPECT_EQ(ids.count(-1), 0u);

    // The store's crate (the seventh prop) is moved and saved; the loading
    // level finds its record by the identifier and puts it where it was.
    const Matrix before = loaded.m_aBrushes[6].m_World;
    Brush& moved = saved.m_aBrushes[6];
    moved.SetTransform(Vec3{40, 0, 60}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    moved.m_wFlags2 |= BRUSH2_MOVED;
    moved.m_dwStoredWord = 0x5AFEu;
    const std::string path = ::testing::TempDir() + "demo_level_brushes.sav";
    {
        FileStreamWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        ASSERT_TRUE(saved.Save(&writer));
        ASSERT_TRUE(writer.Close());
    }
    {
        FileStreamReader reader;
        ASSERT_TRUE(reader.Open(path.c_str()));
        ASSERT_TRUE(loaded.Load(&reader));
    }
    std::filesystem::remove(path);
    const Brush& back = loaded.m_aBrushes[6];
    EXPECT_NE(std::memcmp(back.m_World.m, before.m, sizeof(before.m)), 0);
    EXPECT_EQ(std::memcmp(back.m_World.m, moved.m_World.m, sizeof(back.m_World.m)), 0);
    EXPECT_TRUE(back.m_wFlags2 & BRUSH2_MOVED);
    EXPECT_EQ(back.m_dwStoredWord, 0x5AFEu);
    for (int32_t i = 0; i < loaded.m_nBrushes; ++i)
        EXPECT_EQ(loaded.m_aBrushes[i].m_dwStoredWord, i == 6 ? 0x5AFEu : 0u) << i;
    saved.Clear();
    loaded.Clear();
}

}  // namespace
