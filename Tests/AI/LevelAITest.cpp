// The AI manager as the level sees it: the named paths of the level file,
// and a level loaded through the real terrain world with the real manager.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AITestSupport.h"
#include "ByteFixture.h"
#include "Core/ConVar.h"
#include "Core/VScriptMemoryStream.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/GameTestSupport.h"
#include "Game/level/Level.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/LevelFileListener.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// The level test points this at its scratch folder and puts the same default back when it ends.
ConVar g_levelsdir("g_levelsdir", "Levels\\");

// Keeps just the fractions passed to OnChunkProgress. Both object callbacks answer false, and the
// other chunk callbacks drop what they are told.
class ProgressLog final : public LevelFileListener {
public:
    bool OnObjectChunk(IFileStream*, uint32_t, uint32_t) override { return false; }
    bool OnWorldObject(IFileStream*, Brush*, uint32_t) override { return false; }
    void OnChunkBegin(uint32_t) override {}
    void OnChunkProgress(float fraction) override { fractions.push_back(fraction); }
    void OnChunkEnd() override {}
    std::vector<float> fractions;
};

// A path name is a fixed field of 32 bytes padded with zeros. At most 31 characters are copied, so
// a longer name is cut and the last byte stays zero; "Patrol" gives 6 letters and 26 zeros.
Bytes PathName(const char* name)
{
    Bytes b;
    char field[32] = {};
    std::memcpy(field, name, std::min(std::strlen(name), sizeof(field) - 1));
    for (char c : field)
        b.U8(static_cast<uint8_t>(c));
    return b;
}

// Four points; "Patrol" the first three, looped, "Gate" the last.
Bytes TwoPaths()
{
    // The chunk holds a point count, three floats a point, a path count, and then for each path
    // its name field, first point, number of points and loop byte. That makes 4 + 48 + 4 bytes and
    // two records of 41, 138 in all, with the first record at byte 56.
    Bytes b;
    b.I32(4).Floats({0, 0, 0, 10, 0, 0, 10, 0, 10, 50, 0, 50});
    b.I32(2);
    b.Append(PathName("Patrol")).I32(0).I32(3).U8(1);
    b.Append(PathName("Gate")).I32(3).I32(1).U8(0);
    return b;
}

struct NoHost final : AILevelHost {
    float GetGameTime() const override { return 0.0f; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
};

bool LoadPaths(AIManager& manager, const Bytes& bytes, ProgressLog* progress)
{
    VScriptMemoryStream stream(bytes.data.data(), bytes.Size());
    return manager.LoadPaths(&stream, progress);
}

TEST(AIManagerPaths, PathsAreKeptWithTheirPointsAndProgress)
{
    NoHost host;
    AIManager manager(&host);
    ProgressLog progress;
    ASSERT_TRUE(LoadPaths(manager, TwoPaths(), &progress));
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.2f, 0.5f}));
    ASSERT_EQ(manager.StaticPaths().Count(), 2);
    // Lookup by name ignores case: the chunk spells it "Patrol".
    const AIStaticPath* patrol = manager.StaticPaths().Find("patrol");
    ASSERT_NE(patrol, nullptr);
    EXPECT_TRUE(patrol->looped);
    ASSERT_EQ(patrol->points.Count(), 3);
    EXPECT_FLOAT_EQ(patrol->points[2].z, 10.0f);
    const AIStaticPath* gate = manager.StaticPaths().Find("Gate");
    ASSERT_NE(gate, nullptr);
    EXPECT_FALSE(gate->looped);
    ASSERT_EQ(gate->points.Count(), 1);
    // Gate starts at point 3 of the chunk, which becomes point 0 of its own list.
    EXPECT_FLOAT_EQ(gate->points[0].x, 50.0f);
}

TEST(AIManagerPaths, RefusedChunks)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* warning;
    };
    Bytes outside;
    // Start 1 with 2 points needs points 1 and 2, but the chunk has only 0 and 1.
    outside.I32(2).Floats({0, 0, 0, 1, 1, 1}).I32(1).Append(PathName("Far")).I32(1).I32(2).U8(0);
    Bytes negative;
    // Start -1 plus 1 point ends at 0, inside the table, so a test of the end alone would let this
    // path through.
    negative.I32(2).Floats({0, 0, 0, 1, 1, 1}).I32(1).Append(PathName("Back")).I32(-1).I32(1).U8(0);
    Bytes manyPoints;
    // The count claims 0x10000000 points, 0xC0000000 bytes at 12 each, while a single point
    // follows.
    manyPoints.I32(0x10000000).Floats({0, 0, 0});
    const Case cases[] = {
        {"no points", Bytes().I32(0).I32(0), nullptr},
        {"points beyond the chunk", manyPoints, "WARNING: Damaged path chunk"},
        {"a path cut short", TwoPaths().Cut(70), "WARNING: Damaged path chunk"},
        {"a path past the last point", outside, "WARNING: Path <Far> points outside the path chunk"},
        {"a path before the first point", negative, "WARNING: Path <Back> points outside the path chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoHost host;
        AIManager manager(&host);
        VaskTest::LogCapture log;
        EXPECT_FALSE(LoadPaths(manager, c.bytes, nullptr));
        EXPECT_EQ(manager.StaticPaths().Count(), 0);
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
        }
    }
}

// A level of a scratch folder loaded through the real terrain world, with
// the AI started as the application starts it.
TEST(LevelAI, ALevelStartsTheRealManagerAndHandsItsPathsOver)
{
    GameTest::DataFolder data;
    InstallTerrainWorldCreator();
    auto server = std::make_unique<WorldServer>();
    // The closing slash is added because the default value ends in a separator too.
    g_levelsdir.SetString((data.Path("Levels") + "/").c_str());
    std::filesystem::create_directories(data.Path("Levels/guarded"));
    Bytes file;
    // Two header words, then one chunk as type, byte size and content.
    file.U32(0x44574D53).U32(0);
    file.U32(LEVEL_CHUNK_PATH).U32(TwoPaths().Size()).Append(TwoPaths());
    data.PutBytes("Levels/guarded/guarded.swd", file.Str());
    data.Put("Levels/guarded/zones.vaskvs", "zones { }");

    AILink* link = GetGameAILink();
    link->StartupAI();
    {
        VaskTest::LogCapture log;
        Level level;
        ASSERT_TRUE(level.Load("guarded", true));
        ASSERT_TRUE(level.HasAIManager());
        EXPECT_FALSE(log.Contains("Can't initialize ai"));
        // The cast gives null unless the level's pointer leads to an AIManager.
        auto* manager = dynamic_cast<AIManager*>(level.GetAIManager());
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->StaticPaths().Count(), 2);
        EXPECT_NE(manager->StaticPaths().Find("Patrol"), nullptr);
        EXPECT_FLOAT_EQ(level.GetLoadProgress(), 100.0f);

        // The manager ticks once a player exists; its clock follows the
        // level's game time.
        BaseEntity player(MakeClassId(FAMILY_ACTOR, 1));
        level.SetPlayer(&player);
        level.Update(2.0f, 0.5f);
        EXPECT_FLOAT_EQ(g_fAITime, 2.0f);
        // The player is declared after the level and so dies first; the level must not be left
        // with a pointer to it.
        level.SetPlayer(nullptr);
    }
    link->ShutdownAI();
    // With the AI shut down the same level still loads, only without a manager.
    Level level;
    ASSERT_TRUE(level.Load("guarded", true));
    EXPECT_FALSE(level.HasAIManager());

    link->SetCheatFlag(0x4, nullptr);
    EXPECT_EQ(link->GetCheatFlags(), 0x4u);
    link->SetCheatFlag(0x4, "");
    EXPECT_EQ(link->GetCheatFlags(), 0u);
    server.reset();
    // Globals outlive the test, so the world creator, the folder and the AI clock are set back for
    // the tests that run later.
    g_WorldCreatorSource.Install(nullptr);
    g_levelsdir.SetString("Levels\\");
    g_fAITime = 0.0f;
}

}  // namespace
