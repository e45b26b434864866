// The world server's registry of world creators.
#include "World/WorldServer.h"
#include "WorldTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Creators append here when reset or destroyed, which lets a test check both the fact and the
// order. The list outlives each test, so SetUp empties it.
std::vector<std::string> g_Events;

class NamedCreator : public Vask::WorldCreator {
public:
    // Keeps the pointer without copying the text, so the name must outlive the creator; the string
    // literals used here do.
    explicit NamedCreator(const char* name) : m_szName(name) {}
    ~NamedCreator() override { g_Events.push_back(std::string("deleted ") + m_szName); }
    Vask::World* Create() override { return new WorldTest::TestWorld(); }
    const char* GetName() const override { return m_szName; }
    void ResetGlobals() override { g_Events.push_back(std::string("reset ") + m_szName); }

private:
    const char* m_szName;
};

class TerrainCreatorSource : public Vask::WorldCreatorSource {
public:
    Vask::WorldCreator* MakeCreator() override { return new NamedCreator("TerrainWorld"); }
};

class WorldServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Events.clear();
        // Comes before the test body because a WorldServer takes its default creator from this
        // source while it is constructed.
        Vask::g_WorldCreatorSource.Install(&source);
    }
    // The source is a member of the fixture, so the global must let go of it before the fixture is
    // destroyed.
    void TearDown() override { Vask::g_WorldCreatorSource.Install(nullptr); }
    TerrainCreatorSource source;
};

TEST_F(WorldServerTest, CreatesWorldsByNameWithoutRegardToCase)
{
    Vask::WorldServer server;
    EXPECT_EQ(Vask::g_opWorldServer, &server);
    ASSERT_EQ(server.GetCreatorCount(), 1);
    // The registry holds the only reference to the default creator.
    EXPECT_EQ(server.GetCreator(0)->GetRefCount(), 0);

    for (const char* name : {"TerrainWorld", "terrainworld", "TERRAINWORLD"}) {
        Vask::World* world = server.CreateWorld(name);
        EXPECT_NE(world, nullptr) << name;
        delete world;
    }
    for (const char* name : {"Terrain", "TerrainWorlds", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(server.CreateWorld(name), nullptr);
}

// Both passes run in registration order, with the default creator first because the constructor
// added it. The deletions are logged only after both resets, which shows that the registry's
// reference kept the second creator alive after the Release.
TEST_F(WorldServerTest, ShutdownReleasesEveryCreatorInOrder)
{
    Vask::WorldServer server;
    NamedCreator* second = new NamedCreator("Second");
    server.RegisterWorldCreator(second);
    second->Release();  // the registry keeps it
    server.ResetGlobals();
    server.Shutdown();
    EXPECT_EQ(Vask::g_opWorldServer, nullptr);
    EXPECT_EQ(server.GetCreatorCount(), 0);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"reset TerrainWorld", "reset Second", "deleted TerrainWorld",
                                                  "deleted Second"}));
}

TEST_F(WorldServerTest, UnregisterReleasesTheCreatorOfThatName)
{
    Vask::WorldServer server;
    // An unknown name is ignored and leaves the default creator registered.
    server.UnregisterWorldCreator("Nothing");
    EXPECT_EQ(server.GetCreatorCount(), 1);
    server.UnregisterWorldCreator("TERRAINworld");
    EXPECT_EQ(server.GetCreatorCount(), 0);
    EXPECT_EQ(g_Events, std::vector<std::string>{"deleted TerrainWorld"});
    EXPECT_EQ(server.CreateWorld("TerrainWorld"), nullptr);
}

TEST_F(WorldServerTest, NoDefaultCreatorGivesAnEmptyRegistry)
{
    Vask::g_WorldCreatorSource.Install(nullptr);
    Vask::WorldServer server;
    EXPECT_EQ(server.GetCreatorCount(), 0);
}

// The name differs from the default creator's only in case, yet counts as a duplicate. EXPECT_EXIT
// runs the block in a child process, so the exit does not end the test run, and it matches the
// message as a regular expression, hence the escaped parentheses.
TEST_F(WorldServerTest, SecondCreatorOfANameEndsTheProgram)
{
    EXPECT_EXIT(
        {
            Vask::WorldServer server;
            server.RegisterWorldCreator(new NamedCreator("terrainWORLD"));
        },
        ::testing::ExitedWithCode(255), "WorldServer::RegisterWorldCreator\\(terrainWORLD\\) -> Already registered.");
}

}  // namespace
