// The terrain on a device: loading its file from a "Terrain" block, the
// drivers and their techniques, the level-of-detail walk, the frame's
// lists within their limits, and the ground drawn headless, read back by
// pixels and counted in draw calls.
#include "LandscapeFixtures.h"
#include "MeshSystem/MeshTestSupport.h"

#include "Collision/Collision.h"
#include "Landscape/LandscapeTerrain.h"
#include "RenderSystem/VertexPool.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <set>

namespace {

using namespace Vask;
using namespace LandscapeTest;

// Small flat terrains are built as file bytes, loaded through a script block, then walked and
// drawn. Results are judged by the log, the lists the terrain exposes, the draw calls counted and
// the colours read back. Field describes the ground, LoadField writes and loads it, and Frame runs
// one scene, in which SelectLevels comes before Draw because the walk chooses the leaves to be
// drawn. Console variables outlive a test, so Setting puts their values back when its scope ends.
// The two ground colours lie far enough apart for Near to tell them despite its tolerance.
constexpr D3DCOLOR GRASS = 0xFF20C040;
constexpr D3DCOLOR EARTH = 0xFFA06020;

// Lets unique_ptr give a terrain back through Release instead of delete. The deleter is not called
// for a null pointer, so a failed load needs no check.
struct ReleaseTerrain {
    void operator()(LandscapeTerrain* terrain) const { terrain->Release(); }
};
using TerrainPtr = std::unique_ptr<LandscapeTerrain, ReleaseTerrain>;

// A console variable set for one test.
class Setting {
public:
    // The value's type picks the overload and must match the variable's: land_loddist takes
    // 300.0f, since a plain 300 would choose the integer setter and leave a float variable as it
    // was. The old value is read in the initialiser list, before the body overwrites it.
    Setting(ConVar& variable, bool value) : m_variable(variable), m_old{.b = variable.GetBool()}
    {
        variable.SetBool(value);
    }
    Setting(ConVar& variable, int32_t value) : m_variable(variable), m_old{.i = variable.GetInt()}
    {
        variable.SetInt(value);
    }
    Setting(ConVar& variable, float value) : m_variable(variable), m_old{.f = variable.GetFloat()}
    {
        variable.SetFloat(value);
    }
    ~Setting()
    {
        // Each setter changes only a variable of its own type.
        m_variable.SetBool(m_old.b);
        m_variable.SetInt(m_old.i);
        m_variable.SetFloat(m_old.f);
    }

private:
    // Held by reference, so the variable must outlive this object. Settings in one scope are
    // undone in reverse order.
    ConVar& m_variable;
    union {
        bool b;
        int32_t i;
        float f;
    } m_old;
};

// Compares blue, green and red and ignores alpha, allowing a difference of 3 in each: 0x20 matches
// 0x23 but not 0x24. The casts to int keep a negative difference from wrapping around.
bool Near(D3DCOLOR a, D3DCOLOR b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 3)
            return false;
    return true;
}

class TerrainDraw : public ShaderFXTest::EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        UseProjectData();
        ASSERT_TRUE(server->CreatePools());
        ClearGlobalTextureSlots();
        // The images must be written before Field is called, because it copies these two names
        // into the description.
        grass = WriteImage("grass.dds", 8, 8, GRASS);
        earth = WriteImage("earth.dds", 8, 8, EARTH);
    }

    // Stripes alternate by cell column, so a leaf at least two cells wide holds both materials and
    // has two groups to draw.
    enum class Paint { Grass, EarthHalf, Stripes };

    // A flat field at y 0 of two materials, grass (with the detail value
    // given; 0: none) and earth: all grass, earth on the half x > 0, or
    // stripes of both in every leaf.
    Tools::TerrainDesc Field(float extent, int32_t cells, int32_t leaves, int32_t levels, float detail = 0.0f,
                             Paint paint = Paint::Grass)
    {
        // The field is cells by cells, split into leaves by leaves. With 16 cells and 2 leaves a
        // side, a leaf is 8 by 8 cells.
        Tools::TerrainDesc desc = PlaneTerrain(extent, cells, leaves, levels, 0, 0, 0);
        desc.textures = {grass, earth};
        desc.materials.resize(2);
        desc.materials[0].textures[0] = 0;
        // Only grass can have detail; earth keeps what resize gave it. This is how a test gets
        // leaves that mix detailed and plain groups.
        desc.materials[0].detail = detail;
        desc.materials[1].textures[0] = 1;
        desc.cellMaterials.assign(static_cast<size_t>(cells) * cells, 0);
        for (int32_t r = 0; r < cells; ++r)
            for (int32_t c = 0; c < cells; ++c)
                desc.cellMaterials[static_cast<size_t>(r * cells + c)] =
                    (paint == Paint::EarthHalf && c >= cells / 2) || (paint == Paint::Stripes && c % 2) ? 1 : 0;
        return desc;
    }

    std::string WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before its name is returned to be loaded.
        std::ofstream(scratch->File(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return scratch->File(name);
    }

    // A terrain loaded from a "Terrain" block, drivers set as the world
    // sets them; null when the load fails.
    TerrainPtr Load(const std::string& block)
    {
        auto tree = MeshTest::TreeFromText("Terrain {\n" + block + "\n}\n");
        TerrainPtr terrain(new LandscapeTerrain());
        // On failure the terrain just made is released by its pointer on the way out.
        if (!terrain->Load(tree->GetNode(), 0, TERRAIN_NO_FORMAT_OVERRIDE))
            return nullptr;
        // The shader driver is made current first, and the fixed-function driver's shader is then
        // set while it is not the current one. The techniques test relies on this order.
        terrain->SelectDriver(TERRAIN_DRIVER_SHADER);
        terrain->SetDriverShader(TERRAIN_DRIVER_FFP, "shaders:FX\\TerrainFfp.sha");
        terrain->SetDriverShader(TERRAIN_DRIVER_SHADER, "shaders:FX\\Terrain.sha");
        return terrain;
    }
    TerrainPtr LoadField(const Tools::TerrainDesc& desc)
    {
        // Each call overwrites the same field.sld, so a description is good for the load made
        // right after it.
        return Load("TerrainSLD = \"" + WriteFile("field.sld", Tools::BuildTerrainFile(desc)) + "\";");
    }

    // One frame: the walk from the camera and the main draw; the draw calls
    // it made.
    uint32_t Frame(LandscapeTerrain& terrain, Camera& camera)
    {
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        // The counter keeps running over the whole test, so only the difference belongs to this
        // frame.
        const uint32_t before = Calls()->draws;
        terrain.SelectLevels(&camera);
        terrain.Draw(&camera, true);
        const uint32_t draws = Calls()->draws - before;
        server->EndScene();
        return draws;
    }

    void LookDown(Camera& camera, float height = 200.0f)
    {
        // The up vector is z, because y would be parallel to a view straight down.
        Aim(camera, Vec3{0, height, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    }

    std::string grass;
    std::string earth;
    Camera camera;
};

TEST_F(TerrainDraw, LoadsItsFileSkippingOtherChunksAndDrawsTheGround)
{
    const Tools::TerrainDesc desc = Field(256, 16, 2, 2);
    std::vector<uint8_t> file = Tools::Chunk("SLND", Tools::BuildTerrainMeshPayload(desc));
    // 13 bytes is an odd length, so the height map behind this chunk is found only by stepping
    // over exactly the size it states.
    const std::vector<uint8_t> other = Tools::Chunk("JUNK", std::vector<uint8_t>(13, 0xEE));
    const std::vector<uint8_t> map = Tools::Chunk("HTMP", Tools::BuildHeightMapPayload(desc));
    file.insert(file.end(), other.begin(), other.end());
    file.insert(file.end(), map.begin(), map.end());
    TerrainPtr terrain = Load("TerrainSLD = \"" + WriteFile("ground.sld", file) + "\";");
    ASSERT_NE(terrain, nullptr);
    EXPECT_TRUE(capture->log.Contains("Terrain collision tree created on "));
    // 16 cells a side have 17 height samples, and 2 by 2 leaves make 4.
    EXPECT_EQ(terrain->GetHeightMap().GetWidth(), 17);
    EXPECT_EQ(terrain->GetMesh()->GetLeafCount(), 4);
    EXPECT_EQ(terrain->GetVertexFormat(), 8);
    EXPECT_EQ(terrain->GetMesh()->GetTexture(0) != nullptr, true);

    // From above through either driver: the grass fills the view.
    LookDown(camera);
    // The same loaded terrain serves both drivers; switching needs no new load.
    for (int32_t driver : {TERRAIN_DRIVER_SHADER, TERRAIN_DRIVER_FFP}) {
        SCOPED_TRACE(driver);
        terrain->SelectDriver(driver);
        EXPECT_GT(Frame(*terrain, camera), 0u);
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_TRUE(Near(Pixel(pixels, WIDTH / 2, HEIGHT / 2), GRASS)) << std::hex << Pixel(pixels, 32, 32);
    }
}

TEST_F(TerrainDraw, EveryVertexTypeIsWrittenAndDrawn)
{
    LookDown(camera);
    for (const int32_t type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        Tools::TerrainDesc desc = Field(256, 16, 2, 1);
        desc.vertexType = type;
        TerrainPtr terrain = LoadField(desc);
        ASSERT_NE(terrain, nullptr);
        // Types 1, 2 and 3 give the formats 7, 8 and 9.
        EXPECT_EQ(terrain->GetVertexFormat(), 6 + type);
        terrain->SelectDriver(TERRAIN_DRIVER_FFP);
        EXPECT_GT(Frame(*terrain, camera), 0u);
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_TRUE(Near(Pixel(pixels, WIDTH / 2, HEIGHT / 2), GRASS)) << std::hex << Pixel(pixels, 32, 32);
    }
}

TEST_F(TerrainDraw, ABlockOrAFileItCannotTakeFailsWithItsWarning)
{
    const Tools::TerrainDesc desc = Field(256, 16, 2, 1);
    const std::string mapOnly = WriteFile("maponly.sld", Tools::BuildHeightMapFile(desc));
    std::vector<uint8_t> longer = Tools::BuildTerrainFile(desc);
    // The height map file's bytes are the tail of the terrain file, so subtracting their length
    // finds the start of that chunk, and 4 more skips its four-letter tag. With 0xFF there, the
    // stated size runs past the end of the file.
    longer[longer.size() - Tools::BuildHeightMapFile(desc).size() + 4] = 0xFF;  // the height map's size
    const std::string beyond = WriteFile("beyond.sld", longer);
    Bytes noNodes;
    noNodes.I32(0x206).I32(0);
    const std::string empty = WriteFile("empty.sld", Tools::Chunk("SLND", noNodes.data));
    struct Case {
        const char* what;
        std::string block;
        bool loads;
        const char* message;
    };
    // A chunk that is too long is the one case that still loads: the mesh before it is kept and
    // only the height map is lost, leaving its width at 0.
    const Case cases[] = {
        {"no file named", "Textures = \"T\";", false, "WARNING: No terrain sld defined"},
        {"a missing file", "TerrainSLD = \"test:none.sld\";", false, "WARNING: Failed to load terrain sld <test:none.sld>"},
        {"a file of a height map only", "TerrainSLD = \"" + mapOnly + "\";", false,
         "WARNING: Failed to load terrain sld"},
        {"a chunk longer than the file", "TerrainSLD = \"" + beyond + "\";", true,
         "WARNING: Terrain file chunk <HTMP> reaches beyond the end of"},
        {"a mesh without nodes", "TerrainSLD = \"" + empty + "\";", false, "WARNING: Failed to load terrain sld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log for each case matters, as several expect the same "Failed to load" text and
        // an earlier warning would otherwise satisfy a later case.
        RenderTest::LogCapture log;
        TerrainPtr terrain = Load(c.block);
        EXPECT_EQ(terrain != nullptr, c.loads);
        EXPECT_TRUE(log.log.Contains(c.message)) << log.log.Text();
        if (terrain) {
            EXPECT_EQ(terrain->GetHeightMap().GetWidth(), 0) << "the chunk cut short is not read";
        }
    }

    // The textures' folder ends with a backslash.
    const std::string file = "TerrainSLD = \"" + WriteFile("plain.sld", Tools::BuildTerrainFile(desc)) + "\";";
    // The backslashes are escaped once for C++ and once for the script, so four here are one in
    // the folder. A missing final backslash is added, one already there is not doubled, and an
    // empty or absent folder stays empty.
    EXPECT_STREQ(Load(file + "Textures = \"Levels\\\\T\";")->GetTextureFolder(), "Levels\\T\\");
    EXPECT_STREQ(Load(file + "Textures = \"Levels\\\\T\\\\\";")->GetTextureFolder(), "Levels\\T\\");
    EXPECT_STREQ(Load(file + "Textures = \"\";")->GetTextureFolder(), "");
    EXPECT_STREQ(Load(file)->GetTextureFolder(), "");
}

TEST_F(TerrainDraw, EachMaterialOfABufferIsOneDraw)
{
    LookDown(camera);
    for (const bool staticBuffers : {false, true}) {
        SCOPED_TRACE(staticBuffers ? "static buffers" : "dynamic buffer");
        // This has to be set before the load, since the level count checked below already differs
        // once the terrain is loaded: 1 level with static buffers, 2 without.
        Setting setting(land_static, staticBuffers);
        TerrainPtr terrain = LoadField(Field(256, 16, 2, 2, 0.0f, Paint::EarthHalf));
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(terrain->GetMesh()->GetLevelCount(), staticBuffers ? 1 : 2);
        // The border between the materials falls on a leaf border, so the four leaves have one
        // group each. Leaves of the same material are joined into one draw, which leaves 2.
        EXPECT_EQ(Frame(*terrain, camera), 2u);
        EXPECT_EQ(terrain->GetEntryCount(), 0);
        // One half of the view earth, the other grass.
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        const D3DCOLOR left = Pixel(pixels, 16, 32);
        const D3DCOLOR right = Pixel(pixels, 48, 32);
        // Either order is accepted, as the point is that both materials show and not which way the
        // view is turned.
        EXPECT_TRUE((Near(left, EARTH) && Near(right, GRASS)) || (Near(left, GRASS) && Near(right, EARTH)))
            << std::hex << left << " " << right;
    }
}

TEST_F(TerrainDraw, DetailMaterialsNearTheCameraTakeTheDetailTechnique)
{
    TerrainPtr terrain = LoadField(Field(256, 16, 2, 1, 0.6f, Paint::Stripes));
    ASSERT_NE(terrain, nullptr);
    ShaderFX* shader = LoadShaderFX("shaders:FX\\Terrain.sha");
    ShaderFXRenderPass* detail = FindTerrainTechnique(shader, TERRAIN_DETAIL_KEY);
    // If both techniques were the same pass, the comparisons below would prove nothing.
    ASSERT_NE(detail, terrain->GetMainTechnique());
    LookDown(camera);

    // Near: the leaves with the grass draw group by group, the grass with
    // the detail technique.
    terrain->SetDetailRange(100, 400);
    Frame(*terrain, camera);
    // Four striped leaves with two groups each give 8 entries, 4 of them grass.
    ASSERT_EQ(terrain->GetEntryCount(), 8);
    int32_t detailed = 0;
    int32_t changes = 0;
    for (int32_t i = 0; i < terrain->GetEntryCount(); ++i) {
        const TerrainDrawEntry& entry = terrain->GetEntry(i);
        const bool isGrass = entry.group->materialIndex == 0;
        EXPECT_EQ(entry.technique, isGrass ? detail : terrain->GetMainTechnique());
        detailed += isGrass;
        // Counts the places where neighbouring entries differ in technique. One change among 8
        // entries means they are grouped, whichever technique comes first.
        changes += i > 0 && terrain->GetEntry(i - 1).technique != entry.technique;
    }
    EXPECT_EQ(detailed, 4);
    EXPECT_EQ(changes, 1) << "the entries of one technique go together";

    // Out of the detail range: one technique for all.
    terrain->SetDetailRange(10, 20);
    // The camera is 200 above the ground, well past the far end of 20.
    Frame(*terrain, camera);
    for (int32_t i = 0; i < terrain->GetEntryCount(); ++i)
        EXPECT_EQ(terrain->GetEntry(i).technique, terrain->GetMainTechnique());

    // Without the optimisation the detail materials go through the batches,
    // deferred to the detail technique.
    Setting off(l_detailmap_optimize, false);
    // Two draws again, one for each material over all four leaves, and no separate entries.
    EXPECT_EQ(Frame(*terrain, camera), 2u);
    EXPECT_EQ(terrain->GetEntryCount(), 0);
    shader->Release();
}

TEST_F(TerrainDraw, LevelsFollowTheSquaredDistanceFromTheCamera)
{
    TerrainPtr terrain = LoadField(Field(1024, 128, 8, 3));
    ASSERT_NE(terrain, nullptr);
    Aim(camera, Vec3{0, 5, -600}, Vec3{0, 0, 1});

    // The level is the squared distance from the box centre over the squared unit, cut to an
    // integer and capped. With a unit of 300, a leaf at 450 gives 2.25 and so level 2, or level 1
    // when the cap is 1. A unit of 0 must be caught before the division.
    auto expected = [&](const TerrainVisibleLeaf& v, float unit, int32_t maxLevel) {
        const BoundingBox& box = static_cast<QuadTreeMeshNode*>(v.leaf)->box;
        const Vec3 d = Vec3{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2} -
                       camera.m_vPosition;
        if (unit <= 0.0f)
            return 0;
        return std::min(maxLevel, static_cast<int32_t>((d.x * d.x + d.y * d.y + d.z * d.z) / (unit * unit)));
    };
    // The nearest leaves lie within 300 of the camera, the farthest beyond
    // 1200: levels 0 to 2 with a unit of 300, level 0 alone with 1200.
    struct Case {
        const char* what;
        float unit;
        int32_t maxLod;
        // With a unit above 0 this is the smaller of maxLod and 2, the last of the mesh's three
        // levels, so a maxLod of 5 still allows only 2.
        int32_t maxLevel;
        int32_t coarsest;
    };
    const Case cases[] = {
        {"the default distances", 1200, 5, 2, 0}, {"a short unit", 300, 5, 2, 2}, {"at most level 1", 300, 1, 1, 1},
        {"the finest only", 300, 0, 0, 0},        {"no unit", 0, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setting unit(land_loddist, c.unit);
        Setting maxLod(land_maxlod, c.maxLod);
        terrain->SelectLevels(&camera);
        ASSERT_GT(terrain->GetVisibleLeafCount(), 0);
        EXPECT_GT(terrain->GetCulledCount(), 0);
        std::set<int32_t> levels;
        for (int32_t i = 0; i < terrain->GetVisibleLeafCount(); ++i) {
            const TerrainVisibleLeaf& v = terrain->GetVisibleLeaves()[i];
            const QuadTreeMeshNode* node = static_cast<QuadTreeMeshNode*>(v.leaf);
            const int32_t level = expected(v, c.unit, c.maxLevel);
            EXPECT_EQ(v.record, node->levels[level]);
            // The walk records its choice twice, in the visible list and in the node itself, and
            // the two must agree.
            EXPECT_EQ(node->current, v.record);
            EXPECT_EQ(v.ownKeyFlag, -1);
            levels.insert(level);
        }
        // The set is ordered, so its first element is the finest level seen and its last the
        // coarsest.
        EXPECT_EQ(*levels.begin(), 0);
        EXPECT_EQ(*levels.rbegin(), c.coarsest);
    }

    // A leaf exactly one unit away takes level 1.
    const TerrainVisibleLeaf& first = terrain->GetVisibleLeaves()[0];
    const BoundingBox& box = static_cast<QuadTreeMeshNode*>(first.leaf)->box;
    const Vec3 d = Vec3{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2} -
                   camera.m_vPosition;
    // The quotient is then 1, which belongs to level 1 and not to level 0. The loop's settings
    // have ended, so land_maxlod has its own value back.
    Setting unit(land_loddist, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    terrain->SelectLevels(&camera);
    EXPECT_EQ(terrain->GetVisibleLeaves()[0].record, static_cast<QuadTreeMeshNode*>(first.leaf)->levels[1]);
}

// Every level's vertices are written once, at the load, into static
// buffers: a frame, whatever levels its leaves take, writes only its
// indices, and draws the ground as before.
TEST_F(TerrainDraw, AFrameWritesItsIndicesAloneOverVerticesWrittenAtTheLoad)
{
    TerrainPtr terrain = LoadField(Field(1024, 128, 8, 3));
    ASSERT_NE(terrain, nullptr);
    EXPECT_FALSE(terrain->WritesVerticesEachFrame());
    EXPECT_EQ(terrain->GetDrawBufferCount(), 1);
    VertexPool* vertices = server->GetDynamicVertexPool();
    ASSERT_NE(vertices, nullptr);
    // Straight below a camera at 150 the quotient is 0.25, level 0. At 350 it is 1.36, so level 0
    // cannot occur there and the leaves have to be of levels 1 and 2.
    Setting unit(land_loddist, 300.0f);
    for (const float height : {150.0f, 350.0f}) {
        SCOPED_TRACE(height);
        LookDown(camera, height);
        // The pool's write position is taken just before the frame; any dynamic vertices written
        // by it would move the position.
        const int32_t vertexRing = vertices->GetRingPosition();
        EXPECT_GT(Frame(*terrain, camera), 0u);
        EXPECT_EQ(vertices->GetRingPosition(), vertexRing) << "no vertex written";
        std::set<int32_t> levels;
        for (int32_t i = 0; i < terrain->GetVisibleLeafCount(); ++i) {
            const TerrainVisibleLeaf& v = terrain->GetVisibleLeaves()[i];
            const auto* node = static_cast<QuadTreeMeshNode*>(v.leaf);
            // Turns a record back into its level number by comparing it with the node's three
            // records.
            for (int32_t level = 0; level < 3; ++level)
                if (node->levels[level] == v.record)
                    levels.insert(level);
        }
        EXPECT_GT(levels.size(), 1u) << "leaves of several levels";
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_TRUE(Near(Pixel(pixels, WIDTH / 2, HEIGHT / 2), GRASS)) << std::hex << Pixel(pixels, WIDTH / 2, HEIGHT / 2);
    }
}

TEST_F(TerrainDraw, AFrameStopsAtItsLimitsWithAWarning)
{
    LookDown(camera, 2000);
    {
        // 1024 leaves in view: the first 512.
        TerrainPtr terrain = LoadField(Field(1024, 32, 32, 1));
        terrain->SelectLevels(&camera);
        EXPECT_EQ(terrain->GetVisibleLeafCount(), 512);
        EXPECT_TRUE(capture->log.Contains("WARNING: More than 512 terrain leaves visible"));
    }
    {
        // Leaves of 289 vertices and 512 triangles: no more than the
        // frame's buffers hold (and 16-bit indices reach), and drawn.
        TerrainPtr terrain = LoadField(Field(1024, 256, 16, 1));
        EXPECT_GT(Frame(*terrain, camera), 0u);
        EXPECT_GT(terrain->GetVisibleLeafCount(), 0);
        EXPECT_LT(terrain->GetVisibleLeafCount(), 256);
        EXPECT_LE(terrain->GetVisibleVertices(), 65536);
        EXPECT_TRUE(terrain->IsFrameReady());
        EXPECT_TRUE(capture->log.Contains("WARNING: More terrain visible than a frame's buffers hold"));
    }
    {
        // 512 leaves of two materials: 1024 batch links; with three
        // materials more, and as many draw entries when they have detail.
        Tools::TerrainDesc desc = Field(1024, 64, 32, 1, 0.6f);
        desc.materials.push_back(desc.materials[1]);
        for (int32_t r = 0; r < 64; ++r)
            for (int32_t c = 0; c < 64; ++c)
                desc.cellMaterials[static_cast<size_t>(r * 64 + c)] = static_cast<uint8_t>((c + r) % 3);
        TerrainPtr terrain = LoadField(desc);
        Setting off(l_detailmap_optimize, false);
        Frame(*terrain, camera);
        EXPECT_EQ(terrain->GetLinkCount(), TERRAIN_MAX_LINKS);
        EXPECT_TRUE(capture->log.Contains("WARNING: More than 1024 terrain groups batched"));
        // The same terrain now goes the other way, group by group. Every leaf contains detailed
        // grass and the range covers them all, so 1536 entries are wanted. The Setting above still
        // restores the original value at the end.
        l_detailmap_optimize.SetBool(true);
        terrain->SetDetailRange(100000, 200000);
        Frame(*terrain, camera);
        EXPECT_EQ(terrain->GetEntryCount(), TERRAIN_MAX_ENTRIES);
        EXPECT_TRUE(capture->log.Contains("WARNING: More than 1024 terrain draw entries"));
    }
}

TEST_F(TerrainDraw, TheTechniquesAreTheCurrentDriversAndFollowTheKey)
{
    TerrainPtr terrain = LoadField(Field(256, 16, 2, 1));
    // Techniques are compared by address, so these loads must give the same shader objects the
    // terrain uses. They are released at the end of the test.
    ShaderFX* shader = LoadShaderFX("shaders:FX\\Terrain.sha");
    ShaderFX* ffp = LoadShaderFX("shaders:FX\\TerrainFfp.sha");
    // The fixed-function driver's shader loaded first does not leave its
    // techniques to the shader driver.
    EXPECT_EQ(terrain->GetMainTechnique(), FindTerrainTechnique(shader, 0));
    EXPECT_EQ(terrain->GetDetailTechnique(), FindTerrainTechnique(shader, TERRAIN_DETAIL_KEY));
    terrain->SelectDriver(TERRAIN_DRIVER_FFP);
    EXPECT_EQ(terrain->GetMainTechnique(), FindTerrainTechnique(ffp, 0));
    terrain->SelectDriver(TERRAIN_DRIVER_SHADER);

    terrain->SetConditionKey(0x40001000, false);
    EXPECT_EQ(terrain->GetMainTechnique(), shader->GetPass(0x40001000));
    // Lightmapped: the shader's variant of key 4, whose sun-shadow key has
    // a pass of its own.
    terrain->SetConditionKey(0x40001000, true);
    ShaderFX* lightmapped = shader->GetCondition(RENDER_FLAG_LIGHTMAPED);
    ASSERT_NE(lightmapped, nullptr);
    EXPECT_EQ(terrain->GetMainTechnique(), lightmapped->GetPass(0x40001000));
    EXPECT_NE(lightmapped->GetPass(0x40001000), nullptr);
    // Being different from the default pass shows that the key was really found and did not fall
    // back.
    EXPECT_NE(lightmapped->GetPass(0x40001000), lightmapped->GetDefaultPass());

    // A shader that does not load leaves the driver without one: nothing is
    // drawn.
    terrain->SetDriverShader(TERRAIN_DRIVER_SHADER, "shaders:FX\\None.sha");
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to set landscape shader <shaders:FX\\None.sha>"));
    EXPECT_EQ(terrain->GetMainTechnique(), nullptr);
    LookDown(camera);
    // Without a technique the frame still runs to its end, but makes no draw call.
    EXPECT_EQ(Frame(*terrain, camera), 0u);
    shader->Release();
    ffp->Release();
}

TEST_F(TerrainDraw, AKeyFallsBackToItsMultipleLightsFormThenToTheDefault)
{
    // Four passes: one without keys, one for a single projector light, the same with
    // MultipleLights, and one for two point lights.
    Script("keys.sha", ShaderFXTest::PlainPass("base") + ShaderFXTest::PlainPass("one", "ProjectorLights = 1") +
                           ShaderFXTest::PlainPass("many", "ProjectorLights = 1\n        MultipleLights = 1") +
                           ShaderFXTest::PlainPass("two", "PointLights = 2") + "defaultrenderpass = base\n");
    ShaderFX* fx = LoadShaderFX("test:keys.sha");
    ASSERT_NE(fx, nullptr);
    struct Case {
        uint32_t key;
        const char* pass;
    };
    // 0x101 asks for one light of each kind, which no pass names, and gets the MultipleLights
    // pass. 0x3 and 0x200 have no such form and end at the default, as does 0x101 with its top bit
    // set.
    const Case cases[] = {
        {0x100, "one"},          {0x101, "many"}, {0x2, "two"}, {0x3, "base"}, {0x200, "base"},
        {0x80000101, "base"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FindTerrainTechnique(fx, c.key)->GetName().c_str(), c.pass) << std::hex << c.key;
    EXPECT_EQ(FindTerrainTechnique(nullptr, 0), nullptr);
    fx->Release();
}

TEST_F(TerrainDraw, ALightPassDrawsTheStampedLeavesWithinItsLimit)
{
    TerrainPtr terrain = LoadField(Field(256, 16, 2, 1, 0.0f, Paint::EarthHalf));
    LookDown(camera);
    Frame(*terrain, camera);
    TerrainLeaf* leaves[4];
    const BoundingBox all{{-500, -500, -500}, {500, 500, 500}};
    // The array has room for exactly the four leaves of the field, and the box covers all of it.
    ASSERT_EQ(terrain->CollectLeavesInBox(all, 4, leaves), 4);
    TerrainLeafPass pass;
    pass.camera = &camera;
    pass.leaves = leaves;
    pass.leafCount = 4;
    pass.stamp = 7;
    // Captures by reference, so later changes to pass, and to the terrain that the pointer holds,
    // take effect in the next call.
    auto draws = [&] {
        server->BeginScene();
        const uint32_t before = Calls()->draws;
        terrain->DrawLeafPass(pass);
        const uint32_t n = Calls()->draws - before;
        server->EndScene();
        return n;
    };
    EXPECT_EQ(draws(), 0u) << "no leaf carries the stamp";
    // Only leaves whose stamp equals the pass's are drawn, although all four are in its list. Each
    // has a single group here, hence 2 draws.
    terrain->SetLeafStamp(leaves[0], 7);
    terrain->SetLeafStamp(leaves[3], 7);
    EXPECT_EQ(draws(), 2u) << "a group of each stamped leaf";

    // The light pass wrote over the frame's indices: a technique draw
    // writes them again and draws every batch.
    server->BeginScene();
    const uint32_t before = Calls()->draws;
    terrain->DrawWithTechnique(&camera, SPECIAL_DEPTH_ALPHA, false);
    // One draw for grass and one for earth, as in a normal frame.
    EXPECT_EQ(Calls()->draws - before, 2u);
    server->EndScene();

    // More than 256 groups: the pass draws nothing.
    TerrainPtr big = LoadField(Field(1024, 64, 32, 1, 0.0f, Paint::Stripes));
    LookDown(camera, 2000);
    // The frame is needed first, because its walk fills the visible list the stamps are taken
    // from.
    Frame(*big, camera);
    std::vector<TerrainLeaf*> stamped;
    // Each striped leaf has two groups, so 200 leaves need 400, above the limit of 256. The result
    // must be no draws at all, not the first 256.
    for (int32_t i = 0; i < 200; ++i) {
        stamped.push_back(big->GetVisibleLeaves()[i].leaf);
        big->SetLeafStamp(stamped.back(), 9);
    }
    // Taken only after the loop, as push_back may move the vector's storage.
    pass.leaves = stamped.data();
    pass.leafCount = 200;
    pass.stamp = 9;
    // The lambda draws whatever terrain holds, so the swap makes it draw the big field.
    terrain.swap(big);
    EXPECT_EQ(draws(), 0u);
    EXPECT_TRUE(capture->log.Contains("WARNING: Max terrain leafs per pass exceeded"));
}

}  // namespace
