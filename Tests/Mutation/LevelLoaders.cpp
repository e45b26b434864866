// The level geometry file and the world's part of a saved game. The seeds
// are the demo level written from its text, with the breakable crate's
// explosion definition and a brush of every sub-chunk, and a grid of rooms
// with projectors and object chunks; a level that loads is asked what the
// game asks of it (the rooms of points, rays, sweeps and path distances).
// A saved game is read into a freshly loaded demo level, then shot at.
#include "MutationRun.h"

#include "DemoFiles.h"
#include "SwdLevelText.h"
#include "SwdWriter.h"

#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "Core/VScriptMemoryStream.h"
#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/TerrainWorld.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <gtest/gtest.h>

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

constexpr const char* LEVEL_PATH = "levels\\mutant\\mutant.swd";

bool DemoLevel(Tools::SwdLevel& level)
{
    const Bytes text = SourceFile("Data/Levels/Demo/Demo.swd.txt");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string error;
    if (!Tools::ParseLevelText(in, level, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

std::vector<Bytes> LevelSeeds()
{
    WriteDemoModels();
    std::vector<Bytes> seeds;
    Tools::SwdLevel demo;
    if (!DemoLevel(demo))
        return seeds;
    seeds.push_back(Tools::WriteSwd(demo));

    // Breakable crates, and every sub-chunk and optional field of a brush.
    for (size_t i = 0; i < demo.brushes.size(); ++i) {
        Tools::SwdBrush& brush = demo.brushes[i];
        brush.saveId = static_cast<int32_t>(100 + i);
        if (brush.model.find("crate") != std::string::npos) {
            brush.model = "Models\\Props\\Crate.smf";
            brush.flags |= BRUSH_EXPLODES;
        }
    }
    Tools::SwdBrush& last = demo.brushes.back();
    last.flags |= BRUSH_FILE_DETAIL_DISTANCE | BRUSH_FILE_PLANES | BRUSH_FILE_ENV_SAMPLE | BRUSH_FILE_MATERIAL;
    last.detailDistance = 12.0f;
    last.envSample = 1;
    last.material[0] = 1;
    last.subChunks = {Tools::SwdExplosionParts(2, 1, 7), Tools::SwdVolumeFog(0.25f, 0.75f),
                      Tools::SwdRoomProxy(1), Tools::SwdBrushEnvSample(2)};
    demo.objects.push_back({MakeCode("ENTY"), {1, 2, 3, 4}});
    seeds.push_back(Tools::WriteSwd(demo));

    // A grid of rooms whose stores come in other sizes.
    Tools::SwdLevel grid = Tools::MakeRoomGrid(3, 2, 8.0f, 3.0f);
    grid.subdiv = 8;
    seeds.push_back(Tools::WriteSwd(grid));
    return seeds;
}

// The file with its properties block replaced by one made of the text.
Bytes WithProperties(const Bytes& level, const std::string& text)
{
    const Bytes tree = ValueTreeBytes(text);
    Bytes out(level.begin(), level.begin() + 8);
    Put32(out, SWD_PROP);
    Put32(out, static_cast<uint32_t>(tree.size() - 4));
    out.insert(out.end(), tree.begin() + 4, tree.end());
    for (size_t at = 8; at + 8 <= level.size();) {
        const uint32_t tag = level[at] | level[at + 1] << 8 | level[at + 2] << 16 | uint32_t{level[at + 3]} << 24;
        const size_t size = level[at + 4] | level[at + 5] << 8 | level[at + 6] << 16 | size_t{level[at + 7]} << 24;
        if (tag != SWD_PROP)
            out.insert(out.end(), level.begin() + static_cast<std::ptrdiff_t>(at),
                       level.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        at += 8 + size;
    }
    return out;
}

// Files that once ended the run: a depth-of-field mode of NaN (the first
// room's, stored as -1 by the writer), a sun's ambient colour beyond the
// integers once scaled to bytes, a quad tree subdivision of 4096 (its grid
// took gigabytes), and an explosion-part index of 2^31 (its index - 1
// overflowed).
std::vector<Bytes> LevelFixtures()
{
    WriteDemoModels();
    Tools::SwdLevel demo;
    if (!DemoLevel(demo))
        return {};
    const Bytes level = Tools::WriteSwd(demo);
    // No fog, no volume texture, four zero parameter counts, then the mode
    // -1 and three zero parameters.
    Bytes dof = level;
    const uint8_t noDof[26] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xBF};
    const auto at = std::search(dof.begin(), dof.end(), noDof, noDof + 26);
    if (at != dof.end()) {
        at[12] = 0xC0;
        at[13] = 0x7F;
    }
    const std::string area = "QuadTree { AreaWidth = 128.0; AreaLength = 128.0; MinHeight = -32.0; MaxHeight = 64.0; ";
    const Bytes ambient = WithProperties(
        level, "root { " + area + "Subdiv = 16; } Env { SunLight { Ambient = 1e10, float 0x7FC00000, -3e9; } } }");
    const Bytes subdiv = WithProperties(level, "root { " + area + "Subdiv = 4096; } }");
    demo.brushes[0].subChunks = {Tools::SwdExplosionParts(0x80000000u, 1, 7)};
    return {dof, ambient, subdiv, Tools::WriteSwd(demo)};
}

bool PassHalf(const Vec3*, const Vec3*, bool closed, float* remaining)
{
    if (closed)
        *remaining *= 0.5f;
    return *remaining > 0.0f;
}

// What the game asks of a level: rooms of points, rays across it, a sweep
// and a path from room to room.
void AskTheLevel(TerrainWorld& world)
{
    WorldQuery* query = world.GetWorldQuery();
    const Vec3 points[] = {{-4, 1.5f, 0}, {3, 1.5f, 7}, {12, 2, 0}, {-20, 1, -20}};
    for (const Vec3& p : points)
        world.FindVisAreaAtPoint(p);
    for (const Vec3& from : points) {
        for (const Vec3& to : points) {
            Vec3 direction = to - from;
            const float length = direction.Length();
            if (length < 0.001f)
                continue;
            direction = direction * (1.0f / length);
            WorldRayHit hit;
            query->RayTest(&from, &direction, length, -1, &hit);
            query->PathDistance(&from, &to, 100.0f, PassHalf, nullptr, nullptr);
        }
    }
    Vec3 out;
    query->SweepSphere(0.3f, &points[0], &points[1], &out, -1, nullptr);
}

bool LoadLevel(TerrainWorld& world, const Bytes& file)
{
    static const bool initialized = (Collision::Init(), Server(), WriteDemoModels(), true);
    (void)initialized;
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    return world.LoadLevelStream(&stream, LEVEL_PATH, nullptr);
}

bool LoadLevelFile(const Bytes& file)
{
    TerrainWorld world;
    const bool loaded = LoadLevel(world, file);
    if (loaded)
        AskTheLevel(world);
    world.Clear();
    return loaded;
}

// --- the world's part of a saved game ------------------------------------------------

const Bytes& SaveLevel()
{
    static const Bytes level = LevelSeeds()[1];
    return level;
}

// A save of the level after some play, and of what last changes: moved,
// damaged and broken crates, one taken out of the world, a run-time brush.
Bytes SavedWorld(void (*last)(TerrainWorld& world))
{
    TerrainWorld world;
    if (!LoadLevel(world, SaveLevel()))
        return {};
    for (int32_t i = 0; i < world.m_nBrushes && i < 4; ++i) {
        Brush& brush = world.m_aBrushes[i];
        brush.m_wFlags2 |= BRUSH2_MOVED;
        brush.m_iDamage = 2 * i;
    }
    const Vec3 down{0, -1, 0};
    world.DamageBrush(&world.m_aBrushes[1], 50, &down);
    world.m_aBrushes[2].m_wFlags2 |= BRUSH2_UNPLACED;
    auto* piece = new Brush;
    piece->m_iTag = 7;
    if (piece->Load("Models\\Props\\CratePlank.smf", BRUSH_MODEL_LOAD_FLAGS))
        piece->SetMatrix(world.m_aBrushes[0].m_World);
    world.AddDynamicBrush(std::unique_ptr<Brush>(piece));
    last(world);
    MemoryStreamWriter writer;
    const bool saved = world.Save(&writer);
    world.Clear();
    return saved ? writer.GetData() : Bytes();
}

std::vector<Bytes> SavedWorldSeeds()
{
    return {SavedWorld([](TerrainWorld&) {})};
}

// Saves that once ended the run: a damage of 2^31 - 1 (the next shot's sum
// overflowed), and a broken crate whose matrix holds a NaN (its body's
// rotation failed the physics library's assertion).
std::vector<Bytes> SavedWorldFixtures()
{
    return {SavedWorld([](TerrainWorld& world) {
                for (int32_t i = 0; i < world.m_nBrushes && i < 4; ++i)
                    world.m_aBrushes[i].m_iDamage = INT32_MAX;
            }),
            SavedWorld([](TerrainWorld& world) { world.m_aBrushes[1].m_World.m[5] = std::nanf(""); })};
}

bool LoadSavedWorld(const Bytes& file)
{
    TerrainWorld world;
    if (!LoadLevel(world, SaveLevel())) {
        ADD_FAILURE() << "the level of the saved games is refused";
        return false;
    }
    WriteFile("mutant.sav", file);
    FileStreamReader reader;
    bool loaded = reader.Open(FilePath("mutant.sav").c_str()) && world.Load(&reader);
    reader.Close();
    if (loaded) {
        // The restored brushes take the shots still to come.
        const Vec3 down{0, -1, 0};
        for (int32_t i = 0; i < world.m_nBrushes; ++i)
            world.DamageBrush(&world.m_aBrushes[i], 1000, &down);
        AskTheLevel(world);
    }
    world.Clear();
    return loaded;
}

const Registration levelFile{{"LevelFile", LevelSeeds, LoadLevelFile, 400, nullptr, LevelFixtures}};
const Registration savedWorld{{"SavedWorld", SavedWorldSeeds, LoadSavedWorld, 150, nullptr, SavedWorldFixtures}};

}  // namespace

}  // namespace MutationRun
