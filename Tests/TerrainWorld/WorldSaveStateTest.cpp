// The world's part of a saved game: the static decals with their time left,
// the changed and run-time brushes, and the skinned decals, written and read
// back through the engine's chunk streams.
#include "Core/Clock.h"
#include "Core/Stream.h"
#include "MeshSystem/Model.h"
#include "Physics/ExplosionObjectDef.h"
#include "RenderSystem/Texture.h"
#include "TestLogCapture.h"
#include "TextModelTest.h"
#include "VaskvsText.h"
#include "WorldBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using TerrainTest::Box;

constexpr uint32_t TAG_DECL = 0x4445434C;
constexpr uint32_t TAG_OBJT = 0x4F424A54;
constexpr uint32_t TAG_SKDL = 0x534B444C;

class WorldSaveTest : public TerrainTest::TextModelTest {
protected:
    void SetUp() override
    {
        TerrainTest::TextModelTest::SetUp();
        root.SetPathAlias("textures", "/tex/");
        PauseTime();
        floor = Floor();
    }
    void TearDown() override
    {
        saved.Clear();
        loaded.Clear();
        ResumeTime();
        TerrainTest::TextModelTest::TearDown();
    }

    // The level: three floors side by side with save identifiers 7, -1
    // and 9.
    void BuildLevel(TerrainWorld& world)
    {
        TerrainTest::WorldBuilder builder;
        for (int i = 0; i < 3; ++i)
            builder.AddBrush(Box(100.0f * i - 20, -1, -20, 100.0f * i + 20, 1, 20));
        builder.Build(world);
        const int32_t ids[3] = {7, -1, 9};
        for (int i = 0; i < 3; ++i) {
            Brush& brush = world.m_aBrushes[i];
            ASSERT_TRUE(brush.Load(floor.c_str(), MODEL_LOAD_NO_BUFFERS));
            brush.SetTransform(Vec3{100.0f * i, 0, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
            world.PlaceBrush(&brush, true);
            brush.m_iTag = ids[i];
        }
    }

    // A decal texture the world already holds (no render server here).
    static Texture* AddTexture(TerrainWorld& world, const char* name)
    {
        auto* texture = new Texture2D;
        texture->SetName(name);
        world.m_decals.m_aDecalTextures.Add(texture);
        return texture;
    }

    std::string SaveToFile(TerrainWorld& world)
    {
        const std::string path = folder.Path("world.sav");
        FileStreamWriter writer;
        EXPECT_TRUE(writer.Open(path.c_str()));
        EXPECT_TRUE(world.Save(&writer));
        EXPECT_TRUE(writer.Close());
        return path;
    }

    bool LoadFromFile(TerrainWorld& world, const std::string& path)
    {
        FileStreamReader reader;
        EXPECT_TRUE(reader.Open(path.c_str()));
        return world.Load(&reader);
    }

    static std::vector<uint32_t> ChunkTags(const std::string& path)
    {
        FileStreamReader reader;
        EXPECT_TRUE(reader.Open(path.c_str()));
        std::vector<uint32_t> tags;
        while (reader.BeginChunk()) {
            tags.push_back(reader.ChunkTag());
            reader.EndChunk();
        }
        return tags;
    }

    std::string floor;
    TerrainWorld saved;
    TerrainWorld loaded;
};

// ---------------------------------------------------------------------------
// Static decals

TEST_F(WorldSaveTest, DecalsAreSavedWithTheTimeLeftAndProjectedAgain)
{
    BuildLevel(saved);
    BuildLevel(loaded);
    Texture* hole = AddTexture(saved, "/tex/Decals\\Hole.dds");
    AddTexture(saved, "/tex/Decals\\Gone.dds");
    AddTexture(loaded, "/tex/DECALS\\hole.dds");
    const float now = GetTime();

    struct Case {
        const char* what;
        uint32_t flags;
        float duration;
        float endTime;
        float saved;
    };
    const Case cases[] = {
        {"time left", DECAL_TIMED, 10.0f, now + 4.0f, 4.0f},
        {"more time left than its duration", DECAL_TIMED, 10.0f, now + 20.0f, 10.0f},
        {"saved at its end", DECAL_TIMED, 10.0f, now, 3.0f},
        {"not timed", 0, 7.0f, now - 100.0f, 7.0f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        DecalDesc desc;
        desc.position = Vec3{3.0f * static_cast<float>(i), 0.5f, 2.0f};
        desc.direction = Vec3{0, -1, 0};
        desc.threshold = 0.25f;
        desc.flags = cases[i].flags | DECAL_RECORDED;
        desc.lifetime = cases[i].duration;
        desc.width = 2.0f;
        desc.height = 3.0f;
        desc.texture = hole;
        saved.m_decals.m_aTimedDecals.Add(TimedDecal{desc, cases[i].endTime});
    }
    // A decal whose texture the loading world cannot have is dropped.
    DecalDesc gone = saved.m_decals.m_aTimedDecals[0].desc;
    gone.texture = saved.m_decals.m_aDecalTextures[1];
    saved.m_decals.m_aTimedDecals.Add(TimedDecal{gone, now + 5.0f});
    const std::string path = SaveToFile(saved);

    {
        FileStreamReader reader;
        ASSERT_TRUE(reader.Open(path.c_str()));
        ASSERT_TRUE(reader.BeginChunk());
        ASSERT_EQ(reader.ChunkTag(), TAG_DECL);
        ASSERT_EQ(reader.ReadUInt32(), 5u);
        for (size_t i = 0; i < std::size(cases); ++i) {
            float words[7];
            ASSERT_TRUE(reader.Read(words, 28));
            EXPECT_EQ(words[0], 3.0f * static_cast<float>(i)) << cases[i].what;
            EXPECT_EQ(words[4], -1.0f) << cases[i].what;
            EXPECT_EQ(words[6], 0.25f) << cases[i].what;
            EXPECT_EQ(static_cast<uint32_t>(reader.ReadInt32()), cases[i].flags | DECAL_RECORDED) << cases[i].what;
            EXPECT_FLOAT_EQ(reader.ReadFloat(), cases[i].saved) << cases[i].what;
            EXPECT_EQ(reader.ReadFloat(), 2.0f);
            EXPECT_EQ(reader.ReadFloat(), 3.0f);
            EXPECT_STREQ(reader.ReadString().c_str(), "textures:Decals\\Hole.dds");
        }
    }

    ASSERT_TRUE(LoadFromFile(loaded, path));
    ASSERT_EQ(loaded.m_decals.m_aTimedDecals.Count(), 4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TimedDecal& decal = loaded.m_decals.m_aTimedDecals[static_cast<int32_t>(i)];
        EXPECT_TRUE(decal.desc.flags & DECAL_RESTORED) << cases[i].what;
        EXPECT_EQ(decal.desc.texture, loaded.m_decals.m_aDecalTextures[0]) << cases[i].what;
        EXPECT_FLOAT_EQ(decal.endTime, now + cases[i].saved) << cases[i].what;
    }
    // Projected again onto the first floor.
    DecalManager* manager = loaded.m_aBrushes[0].GetDecalManagers().GetFirst();
    ASSERT_NE(manager, nullptr);
    EXPECT_GT(manager->NumFaces, 0);
}

// ---------------------------------------------------------------------------
// Brushes

TEST_F(WorldSaveTest, ChangedAndRunTimeBrushesComeBack)
{
    BuildLevel(saved);
    BuildLevel(loaded);
    const Matrix original = loaded.m_aBrushes[1].m_World;

    // Brush 0 (id 7) and brush 1 (id -1) moved; brush 2 unchanged.
    for (int i = 0; i < 2; ++i) {
        Brush& brush = saved.m_aBrushes[i];
        brush.SetTransform(Vec3{100.0f * i, 5, 3}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
        brush.m_wFlags2 |= BRUSH2_MOVED;
        brush.m_dwStoredWord = 0xABCD0000u + i;
    }
    // A run-time brush without a model, then one with the floor.
    auto* empty = new Brush;
    empty->m_iTag = 40;
    empty->m_iId = 4000;
    empty->m_fShadowExtrusion = 1.5f;
    empty->m_aafPlanes[5][3] = 6.5f;
    empty->SetMatrix(saved.m_aBrushes[2].m_World);
    saved.AddDynamicBrush(std::unique_ptr<Brush>(empty));
    auto* piece = new Brush;
    ASSERT_TRUE(piece->Load(floor.c_str(), MODEL_LOAD_NO_BUFFERS));
    piece->SetTransform(Vec3{300, 2, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    piece->m_iTag = 41;
    piece->m_iId = 4100;
    piece->m_dwColour = 0x11223344u;
    piece->m_vBodyOffset = Vec3{1, 2, 3};
    saved.AddDynamicBrush(std::unique_ptr<Brush>(piece));
    const std::string path = SaveToFile(saved);

    VaskTest::LogCapture log;
    ASSERT_TRUE(LoadFromFile(loaded, path));
    // Found by its identifier: the saved matrix and state.
    EXPECT_EQ(std::memcmp(loaded.m_aBrushes[0].m_World.m, saved.m_aBrushes[0].m_World.m, 64), 0);
    // The state word comes back as saved: being put back in place is not a
    // move, so a save of the loaded world writes the same word again.
    EXPECT_EQ(loaded.m_aBrushes[0].m_wFlags2, saved.m_aBrushes[0].m_wFlags2);
    EXPECT_EQ(loaded.m_aBrushes[0].m_dwStoredWord, 0xABCD0000u);
    // Identifier -1: never found, its record skipped.
    EXPECT_EQ(std::memcmp(loaded.m_aBrushes[1].m_World.m, original.m, 64), 0);
    EXPECT_EQ(loaded.m_aBrushes[1].m_dwStoredWord, 0u);

    ASSERT_EQ(loaded.m_aDynamicBrushes.Count(), 2);
    Brush& first = *loaded.m_aDynamicBrushes[0];
    EXPECT_TRUE(log.Contains("WARNING: Failed to initialize model <>"));
    EXPECT_EQ(first.GetLoadedModel(), nullptr);
    EXPECT_EQ(first.m_iTag, 40);
    EXPECT_EQ(first.m_iId, 4000);
    EXPECT_EQ(first.m_fShadowExtrusion, 1.5f);
    EXPECT_EQ(first.m_aafPlanes[5][3], 6.5f);
    Brush& second = *loaded.m_aDynamicBrushes[1];
    ASSERT_NE(second.GetLoadedModel(), nullptr);
    EXPECT_EQ(second.m_iTag, 41);
    EXPECT_EQ(second.m_iId, 4100);
    EXPECT_EQ(second.m_dwColour, 0x11223344u);
    EXPECT_EQ(second.m_vBodyOffset.z, 3.0f);
    EXPECT_EQ(std::memcmp(second.m_World.m, piece->m_World.m, 64), 0);
}

// A changed brush that shows a part of its break definition: the world its
// record is restored into loads the definition by its name and holds the
// shared cache it lives in, so that its Clear frees it (a world that never
// started, as here, held nothing, and the definition outlived every world).
TEST_F(WorldSaveTest, ARestoredBreakDefinitionIsFreedWithTheWorldThatLoadedIt)
{
    const std::string definition = folder.Path("floor.vaskvs");
    std::ofstream(definition + ".txt") << "root { ExplosionObject { ExplodeForce = 20; } }\n";
    std::string error;
    ASSERT_TRUE(Tools::CompileValueTreeFile((definition + ".txt").c_str(), definition.c_str(), error)) << error;
    BuildLevel(saved);
    BuildLevel(loaded);
    Brush& broken = saved.m_aBrushes[0];
    broken.m_pExplosion = saved.LoadExplosionDef(definition.c_str());
    ASSERT_NE(broken.m_pExplosion, nullptr);
    broken.m_wFlags2 |= BRUSH2_MOVED;
    const std::string path = SaveToFile(saved);
    saved.Clear();
    ASSERT_EQ(ExplosionObjectDef::GetCachePoolSize(), 0) << "the saving world let its definition go";

    ASSERT_TRUE(LoadFromFile(loaded, path));
    ASSERT_NE(loaded.m_aBrushes[0].m_pExplosion, nullptr);
    EXPECT_EQ(loaded.m_aBrushes[0].m_pExplosion->m_iExplodeForce, 20);
    EXPECT_GT(ExplosionObjectDef::GetCachePoolSize(), 0);
    loaded.Clear();
    EXPECT_EQ(ExplosionObjectDef::GetCachePoolSize(), 0) << "the loading world freed what it loaded";
}

// A brush's damage only grows by the shots it takes; a saved damage beyond
// half the integer range (the next shot's sum overflowed) or below 0 is
// taken in range with a warning.
TEST_F(WorldSaveTest, RestoredDamageStaysWhereShotsCanAddToIt)
{
    struct Case {
        int32_t saved;
        int32_t restored;
    } cases[] = {{25, 25}, {0x3FFFFFFF, 0x3FFFFFFF}, {0x40000000, 0x3FFFFFFF}, {INT32_MAX, 0x3FFFFFFF},
                 {-5, 0}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        TerrainWorld from;
        TerrainWorld to;
        BuildLevel(from);
        BuildLevel(to);
        from.m_aBrushes[0].m_wFlags2 |= BRUSH2_MOVED;
        from.m_aBrushes[0].m_iDamage = c.saved;
        const std::string path = SaveToFile(from);
        VaskTest::LogCapture log;
        ASSERT_TRUE(LoadFromFile(to, path));
        EXPECT_EQ(to.m_aBrushes[0].m_iDamage, c.restored) << c.saved;
        EXPECT_EQ(log.Contains("WARNING: Saved damage"), c.saved != c.restored) << log.Text();
        from.Clear();
        to.Clear();
    }
}

TEST_F(WorldSaveTest, CutBrushRecordFailsTheLoad)
{
    // 'OBJT' with no changed brush and one run-time brush whose record
    // ends after its state word.
    const uint8_t bytes[] = {'T', 'J', 'B', 'O', 10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0};
    const std::string path = Write("cut.sav", std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));
    BuildLevel(loaded);
    EXPECT_FALSE(LoadFromFile(loaded, path));
    EXPECT_EQ(loaded.m_aDynamicBrushes.Count(), 0);
}

// The reader takes the world's chunks in the order they come: a chunk of a
// tag it does not know is passed, and a damaged decal list costs only the
// decals, with a warning: the brushes after it still come back.
TEST_F(WorldSaveTest, TheBrushesComeBackPastAnUnknownChunkOrDamagedDecals)
{
    BuildLevel(saved);
    saved.m_aBrushes[0].SetTransform(Vec3{0, 5, 3}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    saved.m_aBrushes[0].m_wFlags2 |= BRUSH2_MOVED;
    std::vector<uint8_t> save;
    {
        std::ifstream file(SaveToFile(saved), std::ios::binary);
        save.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // The empty decal list the save starts with: its header and its count.
    const std::vector<uint8_t> emptyDecals = {'L', 'C', 'E', 'D', 4, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(std::equal(emptyDecals.begin(), emptyDecals.end(), save.begin()));
    const std::vector<uint8_t> rest(save.begin() + static_cast<std::ptrdiff_t>(emptyDecals.size()), save.end());
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Lists that promise two decals and hold none.
    const std::vector<uint8_t> cutDecals = {'L', 'C', 'E', 'D', 4, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<uint8_t> cutSkinned = {'L', 'D', 'K', 'S', 4, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<uint8_t> later = {'R', 'T', 'A', 'L', 4, 0, 0, 0, 1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* warning;
    };
    const Case cases[] = {
        {"a later game's chunk first", join({later, save}), nullptr},
        {"a cut decal list", join({cutDecals, rest}), "WARNING: Damaged decals in saved game"},
        {"a cut skinned decal list last", join({save, cutSkinned}), "WARNING: Damaged skinned decals in saved game"},
    };
    for (const Case& c : cases) {
        TerrainWorld world;
        BuildLevel(world);
        VaskTest::LogCapture log;
        EXPECT_TRUE(LoadFromFile(world, Write("case.sav", c.bytes))) << c.what;
        EXPECT_EQ(std::memcmp(world.m_aBrushes[0].m_World.m, saved.m_aBrushes[0].m_World.m, 64), 0) << c.what;
        EXPECT_EQ(log.Contains("WARNING: Damaged"), c.warning != nullptr) << c.what << log.Text();
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.what << log.Text();
        }
        EXPECT_TRUE(world.m_decals.m_lSkinnedDecals.IsEmpty()) << c.what;
        world.Clear();
    }
}

// ---------------------------------------------------------------------------
// Skinned decals

TEST_F(WorldSaveTest, SkinnedDecalsOnlyWhenThereAreAnyToKeep)
{
    BuildLevel(saved);
    BuildLevel(loaded);
    Texture* blood = AddTexture(saved, "/tex/Blood.dds");
    AddTexture(loaded, "/tex/Blood.dds");
    const float now = GetTime();

    // Not to be saved, and run out: neither is written.
    SkinnedDecal* unsaved = saved.m_decals.TakeSkinnedDecal();
    unsaved->flags = 0;
    SkinnedDecal* expired = saved.m_decals.TakeSkinnedDecal();
    expired->flags = DECAL_RECORDED | DECAL_TIMED;
    expired->start = now - 10.0f;
    expired->lifetime = 5.0f;
    for (SkinnedDecal* d : {unsaved, expired}) {
        d->manager.texture = blood;
        saved.m_decals.m_lSkinnedDecals.PushBack(d);
        d->linked = true;
    }
    std::string path = SaveToFile(saved);
    EXPECT_EQ(ChunkTags(path), (std::vector<uint32_t>{TAG_DECL, TAG_OBJT}));

    SkinnedDecal* kept = saved.m_decals.TakeSkinnedDecal();
    kept->flags = DECAL_RECORDED | DECAL_TIMED;
    kept->start = now - 2.0f;
    kept->lifetime = 30.0f;
    kept->check = 1234;
    kept->savedNode = 77;
    kept->meshIndex = 1;
    kept->value = -5;
    uint16_t* faces = kept->AddFaces(1);
    faces[0] = 0, faces[1] = 1, faces[2] = 2;
    SkinnedDecalVertex* v = kept->AddVertices(3);
    for (int i = 0; i < 3; ++i)
        v[i] = SkinnedDecalVertex{static_cast<float>(i), 0, 0, 0.5f, 0.5f, 0xFF000000u, {1.0f, 0.0f}};
    kept->bones[0] = 4;
    kept->boneCount = 1;
    kept->manager.texture = blood;
    saved.m_decals.m_lSkinnedDecals.PushBack(kept);
    kept->linked = true;
    path = SaveToFile(saved);
    EXPECT_EQ(ChunkTags(path), (std::vector<uint32_t>{TAG_DECL, TAG_OBJT, TAG_SKDL}));

    ASSERT_TRUE(LoadFromFile(loaded, path));
    SkinnedDecal* back = loaded.m_decals.m_lSkinnedDecals.Head();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_pNext, nullptr);
    EXPECT_EQ(back->check, 1234);
    EXPECT_EQ(back->savedNode, 77u);
    EXPECT_EQ(back->meshIndex, 1);
    EXPECT_EQ(back->value, -5);
    ASSERT_EQ(back->faceCount, 1);
    EXPECT_EQ(back->faces[2], 2);
    ASSERT_EQ(back->vertexCount, 3);
    EXPECT_EQ(back->vertices[2].x, 2.0f);
    EXPECT_EQ(back->boneCount, 1);
    EXPECT_EQ(back->bones[0], 4);
    EXPECT_EQ(back->lifetime, 30.0f);
    EXPECT_NE(back->handle, 0u);
    loaded.RebaseDecalTimes(now + 100.0f);
    EXPECT_FLOAT_EQ(back->start, now + 98.0f);

    // Its node is nowhere: the binding drops it.
    loaded.PostLoad();
    EXPECT_TRUE(loaded.m_decals.m_lSkinnedDecals.IsEmpty());
    EXPECT_EQ(loaded.m_decals.m_nSkinnedDecalVertices, 0);
}

}  // namespace
