// The landscape's readers: height maps, the quad-tree terrain mesh alone and
// the whole terrain file (the demo ground, smaller, and planes of every
// vertex type, version and level count written by the terrain writer), the
// sky box block, the scripted sky and the water scripts. A terrain that
// loads is asked what the world asks of it (leaves in boxes and on segments,
// ground heights, rays) and drawn once with dynamic and once with static
// buffers; a sky is drawn, and so is water.
// The draws go through the fixed-function pipeline, whose programs the
// system's GL driver makes and never frees: the leak check looks away while
// they are drawn.
#include "MutationRun.h"

#include "DemoFiles.h"
#include "Landscape/LandscapeFixtures.h"
#include "TerrainText.h"
#include "TerrainWriter.h"

#include "Collision/Collision.h"
#include "Core/RootServer.h"
#include "Core/TextScript.h"
#include "Core/VScript.h"
#include "Landscape/GrassField.h"
#include "Landscape/HeightMap.h"
#include "Landscape/LandscapeTerrain.h"
#include "Landscape/QuadTreeMesh.h"
#include "Landscape/Sky.h"
#include "Landscape/SkyDome.h"
#include "Landscape/WaterRenderer.h"
#include "RenderSystem/RenderServer.h"
#include "World/Camera.h"

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <strings.h>

namespace MutationRun {

namespace {

using namespace Vask;

// The render server with its pools, the collision system, and the terrain's
// fixed-function shader under "shaders:".
RenderServer* Ready()
{
    static RenderServer* server = [] {
        RenderServer* made = MutationRun::Server();
        made->CreatePools();
        Collision::Init();
        Collision::SetLevelCollisionEnabled(true);
        WriteFile("Shaders/FX/TerrainFfp.sha", SourceFile("Data/Shaders/FX/TerrainFfp.sha"));
        GetRootServer()->SetPathAlias("shaders", FilePath("Shaders/").c_str());
        return made;
    }();
    return server;
}

// The demo ground with fewer cells and leaves, so that a mutant stays small.
Tools::TerrainDesc DemoGround()
{
    const Bytes source = SourceFile("Data/Levels/Demo/Demo.sld.txt");
    std::string text(source.begin(), source.end());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"size 1280 128", "size 1280 16"},
                                   {"leaves 8", "leaves 4"}}) {
        const size_t at = text.find(from);
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        else
            ADD_FAILURE() << "the demo ground has no \"" << from << "\"";
    }
    std::istringstream in(text);
    Tools::TerrainDesc desc;
    std::string error;
    if (!Tools::ParseTerrainText(in, desc, error))
        ADD_FAILURE() << error;
    return desc;
}

// Sloped planes of every vertex type, both versions and five levels.
std::vector<Tools::TerrainDesc> Grounds()
{
    std::vector<Tools::TerrainDesc> grounds = {DemoGround()};
    for (int32_t type = 1; type <= 3; ++type) {
        Tools::TerrainDesc desc = LandscapeTest::PlaneTerrain(256.0f, 8, 2, type == 3 ? 5 : type, 0.1f, -0.05f, 3.0f);
        desc.vertexType = type;
        desc.version = type == 1 ? 0x205 : 0x206;
        desc.textures = {"grass.dds", "dirt.dds"};
        desc.materials.resize(2);
        desc.materials[0].textures[0] = 0;
        desc.materials[1].textures[0] = 1;
        desc.materials[1].textures[1] = 0;
        desc.materials[1].detail = 0.5f;
        desc.materials[1].surface = "dirt";
        desc.cellMaterials.resize(static_cast<size_t>(desc.cells) * static_cast<size_t>(desc.cells));
        for (size_t i = 0; i < desc.cellMaterials.size(); ++i)
            desc.cellMaterials[i] = static_cast<uint8_t>(i % 3 == 0);
        grounds.push_back(desc);
    }
    return grounds;
}

template <class Build>
std::vector<Bytes> EachGround(Build&& build)
{
    std::vector<Bytes> seeds;
    for (const Tools::TerrainDesc& desc : Grounds())
        seeds.push_back(build(desc));
    return seeds;
}

// Points across the demo ground and beyond it, with the values that have no
// place.
const Vec3 POINTS[] = {{0, 50, 0},      {-639, 0, -639},   {639, 200, 639}, {100, -20, -300},
                       {700, 10, 0},    {-5000, 0, 5000},  {120.5f, 0, 64}, {std::nanf(""), 0, 0},
                       {1e30f, 0, 1e30f}};

// --- height maps --------------------------------------------------------------------

bool LoadHeightMap(const Bytes& file)
{
    WriteFile("mutant.hmp", file);
    HeightMap map;
    if (!map.LoadFile(FilePath("mutant.hmp").c_str()))
        return false;
    Vec3 points[sizeof(POINTS) / sizeof(POINTS[0])];
    std::memcpy(points, POINTS, sizeof(points));
    map.Sample(points, static_cast<int32_t>(sizeof(points) / sizeof(points[0])));
    map.SampleNearest(points, static_cast<int32_t>(sizeof(points) / sizeof(points[0])));
    for (float x = -700.0f; x <= 700.0f; x += 53.0f)
        for (float z = -700.0f; z <= 700.0f; z += 61.0f)
            map.GetHeight(x, z);
    return true;
}

const Registration heightMap{
    {"HeightMap", [] { return EachGround(Tools::BuildHeightMapFile); }, LoadHeightMap, 1500}};

// --- the terrain mesh --------------------------------------------------------------

// What the world asks of a terrain mesh.
void AskTheMesh(QuadTreeMesh& mesh)
{
    mesh.BuildGrid(64, 64, 9000.0f, 9000.0f);
    mesh.BuildCollision();
    CollisionMesh* meshes[64];
    QuadTreeMeshNode* nodes[64];
    TerrainSegmentHit hits[TERRAIN_RAY_LEAVES];
    for (const Vec3& p : POINTS) {
        const BoundingBox box{{p.x - 40, p.y - 40, p.z - 40}, {p.x + 40, p.y + 40, p.z + 40}};
        mesh.CollectLeavesInBox(box, 64, meshes);
        mesh.CollectLeafNodesInBox(box, 64, nodes);
        mesh.CollectLeavesNearPoint(p, box, 8, nodes);
        float height = 0.0f;
        mesh.GetGroundHeight(p, &height);
        for (const Vec3& q : POINTS) {
            int32_t triangle = -1;
            Vec3 hit{};
            mesh.RayCast(p, q, &triangle, &hit);
            mesh.CollectLeavesOnSegment(p, q, hits, TERRAIN_RAY_LEAVES, 1);
            BoundingBox leafBox{};
            mesh.FindNearestLeafOnSegment(p, q, &leafBox);
        }
    }
    int32_t nodesWalked = 0;
    mesh.Walk([&](QuadTreeMeshNode*) { return ++nodesWalked < 100000; });
    mesh.ResetDecalLists();
    mesh.ReleaseDecals();
}

bool LoadTerrainMesh(const Bytes& file)
{
    Ready();
    WriteFile("mutant-mesh.sld", file);
    QuadTreeMesh mesh;
    const bool loaded = mesh.LoadFile(FilePath("mutant-mesh.sld").c_str(), "", TERRAIN_MAX_LEVELS);
    if (loaded)
        AskTheMesh(mesh);
    return loaded;
}

const Registration terrainMesh{{"QuadTreeMesh",
                                [] {
                                    return EachGround([](const Tools::TerrainDesc& desc) {
                                        return Bytes(Tools::Chunk("SLND", Tools::BuildTerrainMeshPayload(desc)));
                                    });
                                },
                                LoadTerrainMesh, 2000}};

// --- the terrain file --------------------------------------------------------------

// One frame of draws, with the leak check looking away from the driver.
template <class Draws>
void DrawFrame(Draws&& draws)
{
    RenderServer* server = Ready();
    __lsan::ScopedDisabler driverAllocations;
    server->BeginScene();
    draws();
    server->EndScene();
}

// The world's questions and one frame from above and one from the side.
void AskTheTerrain(LandscapeTerrain& terrain)
{
    TerrainLeaf* leaves[64];
    TerrainSegmentLeaf onSegment[64];
    CollisionMesh* meshes[8];
    for (const Vec3& p : POINTS) {
        const BoundingBox box{{p.x - 80, p.y - 80, p.z - 80}, {p.x + 80, p.y + 80, p.z + 80}};
        const int32_t n = terrain.CollectLeavesInBox(box, 64, leaves);
        for (int32_t i = 0; i < n; ++i) {
            terrain.GetLeafFlags(leaves[i]);
            terrain.GetLeafBox(leaves[i]);
            terrain.GetLeafDecals(leaves[i]);
            if (CollisionMesh* collision = terrain.GetLeafCollision(leaves[i]))
                for (int32_t t = -1; t < 3; ++t)
                    terrain.GetLeafSurface(collision, t);
        }
        terrain.CollectLeavesOnSegment(p, Vec3{-p.z, p.y - 500.0f, p.x}, onSegment, 64);
        terrain.CollectCollisionMeshesNearPoint(p, box, 8, meshes);
    }
    terrain.GetHeightMap().GetHeight(10.0f, -20.0f);
    terrain.SelectDriver(TERRAIN_DRIVER_FFP);
    terrain.SetDriverShader(TERRAIN_DRIVER_FFP, "shaders:FX\\TerrainFfp.sha");
    terrain.SetConditionKey(0, false);
    Camera camera;
    for (const auto& [at, forward] : {std::pair<Vec3, Vec3>{{0, 800, 0}, {0, -1, 0.001f}},
                                      {{-600, 60, -600}, {0.7f, -0.1f, 0.7f}}}) {
        LandscapeTest::Aim(camera, at, forward);
        terrain.SelectLevels(&camera);
        DrawFrame([&] { terrain.Draw(&camera, true); });
    }
    terrain.ResetDecalLists();
    terrain.ReleaseDecals();
}

bool LoadTerrainFile(const Bytes& file)
{
    Ready();
    WriteFile("mutant-terrain.sld", file);
    bool loaded = false;
    for (const int32_t flags : {0, TERRAIN_STATIC_BUFFERS}) {
        auto* terrain = new LandscapeTerrain();
        if (terrain->LoadFile(FilePath("mutant-terrain.sld").c_str(), flags, TERRAIN_NO_FORMAT_OVERRIDE)) {
            loaded = true;
            AskTheTerrain(*terrain);
        }
        terrain->Release();
    }
    return loaded;
}

const Registration terrainFile{
    {"LandscapeTerrain", [] { return EachGround(Tools::BuildTerrainFile); }, LoadTerrainFile, 1000}};

// --- grass --------------------------------------------------------------------------------

// A grass file of one brush of the crate model (and a name that loads
// nothing), over a map of brush 0 and of no brush, 4000 units a side; and
// one of two brushes over a map of 16 texels a side.
Bytes GrassFile(float cellSize, int32_t side, float extent, int32_t brushes)
{
    Bytes b{'S', 'G', 'R', 'F'};
    Put32(b, 0);
    Put32(b, GRASS_FILE_VERSION);
    auto putFloat = [&b](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(b, bits);
    };
    putFloat(cellSize);
    Put32(b, static_cast<uint32_t>(brushes));
    for (int32_t brush = 0; brush < brushes; ++brush) {
        const std::string names[] = {"Models\\crate.smf", "Models\\none.smf"};
        Put32(b, 2);
        for (const std::string& name : names) {
            Put32(b, static_cast<uint32_t>(name.size() + 1));
            b.insert(b.end(), name.begin(), name.end());
            b.push_back(0);
        }
        for (float f : {0.0f, 0.0f, 30.0f, 30.0f, 1.0f, 0.5f})
            putFloat(f);
    }
    Put32(b, static_cast<uint32_t>(side));
    Put32(b, static_cast<uint32_t>(side));
    putFloat(extent);
    putFloat(extent);
    for (int32_t i = 0; i < side * side; ++i)
        b.push_back(static_cast<uint8_t>(i % 3 == 2 ? 255 : i % brushes));
    return b;
}

std::vector<Bytes> GrassSeeds()
{
    return {GrassFile(30.0f, 4, 4000.0f, 1), GrassFile(40.0f, 16, 3000.0f, 2)};
}

// A field that loads grows its window around a camera on flat ground and
// lists what it sees, twice, one cell apart.
bool LoadGrass(const Bytes& file)
{
    Ready();
    WriteDemoModels();
    static HeightMap* ground = [] {
        auto* map = new HeightMap();
        const bool read = LandscapeTest::ReadHeightMap(*map, LandscapeTest::HeightMapPayload(2, 2, {0, 0, 0, 0}, 5000.0f));
        EXPECT_TRUE(read);
        return map;
    }();
    WriteFile("mutant.sgr", file);
    GrassField field;
    const bool loaded = field.Load(FilePath("mutant.sgr").c_str(), 0);
    if (loaded) {
        field.SetHeightMap(ground);
        field.SetEnabled(true);
        Camera camera;
        for (float x : {0.0f, 40.0f}) {
            LandscapeTest::Aim(camera, Vec3{x, 20.0f, 0.0f}, Vec3{1.0f, -0.2f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}, 2000.0f);
            field.Update(&camera);
        }
    }
    field.Release();
    return loaded;
}

// Grass files that once ended the run: a map of a tiny size (its texel
// rows and columns beyond the integers).
std::vector<Bytes> GrassFixtures()
{
    return {GrassFile(30.0f, 4, 1e-30f, 1)};
}

const Registration grass{{"GrassFile", GrassSeeds, LoadGrass, 1500, nullptr, GrassFixtures}};

// --- skies ----------------------------------------------------------------------------

std::unique_ptr<VScript> ReadTree(const Bytes& file)
{
    WriteFile("mutant-sky.vaskvs", file);
    auto tree = std::make_unique<VScript>();
    if (!tree->Load(FilePath("mutant-sky.vaskvs").c_str()) || !tree->GetNode())
        return nullptr;
    return tree;
}

// The block of the demo level's sky statement, and one with every key.
std::vector<Bytes> SkyBoxSeeds()
{
    return {ValueTreeBytes("Sky { size = 2000.0; leftright_face = \"Levels\\\\Demo\\\\Sky\\\\leftright.dds\"; "
                           "frontback_face = \"Levels\\\\Demo\\\\Sky\\\\frontback.dds\"; "
                           "top_face = \"Levels\\\\Demo\\\\Sky\\\\top.dds\"; }"),
            ValueTreeBytes("Sky { size = 10.0; scale = 1.0, 0.5, 2.0; position = 0.0, -100.0, 3.0; top_face = 7; }")};
}

bool LoadSkyBox(const Bytes& file)
{
    Ready();
    auto tree = ReadTree(file);
    if (!tree)
        return false;
    SkyDome sky;
    if (!sky.Load(tree->GetNode()))
        return false;
    const Matrix view = MATRIX_IDENTITY;
    DrawFrame([&] {
        sky.Draw(view, 255);
        sky.Draw(view, 100);
    });
    return true;
}

const Registration skyBox{{"SkyDome", SkyBoxSeeds, LoadSkyBox, 1000}};

std::vector<Bytes> SkySeeds()
{
    return {ValueTreeBytes(R"(sky {
        classID = "SKYDOME"; NumSegments = 16; Radius = 1000.0; StartHeight = -50.0; TextureTiling = 2.0;
        StartColor = 0.2, 0.3, 0.8; EndColor = 0.8, 0.8, 1.0, 0.5; Scale = 1.0, 0.5, 1.0; Position = 0.0, -10.0, 0.0;
        layer { texture = "Levels\\Demo\\Sky\\top.dds"; beforeBody = true; blending = "BLEND_ADD"; }
        layer { texture = "clouds.dds"; blending = "BLEND_ALPHA"; }
        body { Position = 100.0, 800.0, 300.0; Radius = 60.0; texture = "sun.dds"; Color = 1.0, 0.9, 0.6, 1.0; }
        body { Radius = 20; }
    })"),
            ValueTreeBytes("sky { classID = 5; NumSegments = 64.0; Radius = 3; StartColor = 1.0, 1.0, 1.0; "
                           "EndColor = 0.0, 0.0, 0.0; }")};
}

// Whether a load of the sky script would end the program on purpose: a
// required key missing, a segment count or radius out of range, or a box.
bool SkyReachesFatalPath(const VScriptNode& script)
{
    auto number = [](const VScriptValue* value) {
        return !value ? 0.0 : value->type == VSCRIPT_FLOAT ? static_cast<double>(value->GetFloat())
                                                           : static_cast<double>(value->GetInt());
    };
    const VScriptAttribute* classId = script.GetAttribute("classID");
    if (!classId)
        return false;
    const VScriptValue* kind = classId->GetValue(0);
    if (kind && kind->IsText() && strcasecmp(kind->text.c_str(), "SKYBOX") == 0)
        return true;
    for (const char* key : {"NumSegments", "Radius", "StartColor", "EndColor"})
        if (!script.GetAttribute(key))
            return true;
    const double segments = std::trunc(number(script.GetAttribute("NumSegments")->GetValue(0)));
    const double radius = number(script.GetAttribute("Radius")->GetValue(0));
    return !(segments >= 8.0 && segments <= 64.0) || !(radius > 0.0);
}

bool LoadSky(const Bytes& file)
{
    RenderServer* server = Ready();
    auto tree = ReadTree(file);
    if (!tree || SkyReachesFatalPath(*tree->GetNode()))
        return false;
    Sky sky;
    if (!sky.Load(tree->GetNode()))
        return false;
    sky.SetFarDistance(5000.0f);
    sky.SetFog(true, 100.0f, 900.0f);
    Camera camera;
    LandscapeTest::Aim(camera, Vec3{0, 10, 0}, Vec3{0.0f, 0.3f, 1.0f});
    DrawFrame([&] { sky.Draw(server, &camera); });
    return true;
}

const Registration sky{{"Sky", SkySeeds, LoadSky, 1000}};

// --- water ----------------------------------------------------------------------------

// The demo's pond, blocks with every key of the plain and of the animated
// renderer, and a block too big to build between two that build.
std::vector<Bytes> WaterSeeds()
{
    const std::string block = "waterSector\n{\n    SectorPosX = -20\n    SectorPosZ = 10.5\n    SectorPosY = 2\n"
                              "    SectorWidth = 30\n    SectorLength = 50\n    UnitWidth = 4\n    UnitHeight = 3\n"
                              "    TileWidth = 0.5\n    TileHeight = 0.25\n    Flags = STATIC\n";
    const std::string animated = "    NumTextureFrames = 4\n    Textures = \"Textures\\Water\\water%02d.dds\"\n"
                                 "    AlphaColor = 0.5\n    AnimSpeed = 12\n    CurrentFrame = 6.5\n";
    const std::string huge = "waterSector\n{\n    SectorPosX = 0\n    SectorPosZ = 0\n    SectorWidth = 100000\n"
                             "    SectorLength = 3\n}\n";
    return {SourceFile("Data/Levels/Demo/Pond.vask"), TextBytes(block + "}\n" + huge + block + "}\n"),
            TextBytes(block + animated + "}\n")};
}

std::vector<std::string> WaterWords()
{
    return {"waterSector", "{", "}", " = ", "SectorPosX", "SectorPosZ", "SectorPosY", "SectorWidth", "SectorLength",
            "UnitWidth", "UnitHeight", "TileWidth", "TileHeight", "Flags", "STATIC", "NumTextureFrames",
            "Textures", "AlphaColor", "AnimSpeed", "CurrentFrame", "\"%d\"", "nan", "inf", "1e30", "-2147483648"};
}

// Whether a load of the water script would end the program on purpose: a
// block without one of its required keys, a key line without its
// assignment, a frame pattern out of quotes, or a grid asking for OPTIMIZE.
bool WaterReachesFatalPath(TextScript& script, bool animated)
{
    const char* const keys[] = {"UnitWidth",    "UnitHeight",  "TileWidth",        "TileHeight", "SectorPosY",
                                "Flags",        "SectorPosX",  "SectorPosZ",       "SectorWidth", "SectorLength",
                                "NumTextureFrames", "Textures", "AlphaColor",      "AnimSpeed",  "CurrentFrame"};
    const int32_t blocks = script.CountBlocks("waterSector", nullptr);
    for (int32_t n = 1; n <= blocks; ++n) {
        LineRange body;
        if (!script.FindBlock("waterSector", body, nullptr, nullptr, n))
            continue;
        for (const char* key : keys) {
            const bool animatedKey = std::strcmp(key, "NumTextureFrames") == 0 || std::strcmp(key, "Textures") == 0 ||
                                     std::strcmp(key, "AlphaColor") == 0 || std::strcmp(key, "AnimSpeed") == 0 ||
                                     std::strcmp(key, "CurrentFrame") == 0;
            if (animatedKey && !animated)
                continue;
            const bool required = std::strncmp(key, "Sector", 6) == 0 && std::strcmp(key, "SectorPosY") != 0;
            if (!script.FindKey(key, &body)) {
                if (required || (animatedKey && std::strcmp(key, "AnimSpeed") != 0 &&
                                 std::strcmp(key, "CurrentFrame") != 0))
                    return true;
                continue;
            }
            if (!script.IsAssignment())
                return true;
            char word[256];
            if (std::strcmp(key, "Textures") == 0 && !script.GetQuoted(1, word, sizeof(word)))
                return true;
            if (std::strcmp(key, "Flags") == 0)
                for (int32_t i = 1; script.GetWord(i, word, sizeof(word)); i += 2)
                    if (strncasecmp(word, "OPTIMIZE", 8) == 0)
                        return true;
        }
    }
    return false;
}

// A script that loads is drawn from above its first grid, and from far off.
bool LoadWaterWith(WaterRenderer& renderer, const Bytes& file, bool animated)
{
    Ready();
    WriteFile("mutant-water.vask", file);
    const std::string path = FilePath("mutant-water.vask");
    {
        TextScript script;
        if (!script.Load(path.c_str()) || WaterReachesFatalPath(script, animated))
            return false;
    }
    if (!renderer.Init() || !renderer.LoadScript(path.c_str()))
        return false;
    Camera camera;
    const WaterGrid* first = renderer.GetGridCount() > 0 ? renderer.GetGrid(0) : nullptr;
    const Vec3 above = first && !first->patches.empty() ? first->patches[0].positions[0] + Vec3{0, 40, 0} : Vec3{0, 40, 0};
    for (const Vec3& from : {above, Vec3{0, 4000, 0}}) {
        LandscapeTest::Aim(camera, from, Vec3{0.1f, -1.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f}, 5000.0f);
        DrawFrame([&] { renderer.Render(&camera); });
        for (int32_t i = 0; i < renderer.GetGridCount(); ++i)
            renderer.GetVisibleBuffer(&camera, renderer.GetGrid(i));
    }
    return true;
}

bool LoadWater(const Bytes& file)
{
    WaterRenderer plain;
    const bool loaded = LoadWaterWith(plain, file, false);
    AnimatedWaterRenderer animated;
    return LoadWaterWith(animated, file, true) || loaded;
}

const Registration water{{"WaterScript", WaterSeeds, LoadWater, 1500, WaterWords}};

}  // namespace

}  // namespace MutationRun
