// Walks on the demo level's waypoint networks through the AI manager: a
// walker asks for a path from the yard into the kitchen and gets it one AI
// update later, a guard in the hall bends it, a script obstacle in the yard
// turns the next request round, and a save in mid-walk loads and arrives at
// the same frame.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/DebugOverlay.h"
#include "Core/MemoryStreamReader.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "NavTestSupport.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float FRAME = 1.0f / 30.0f;
constexpr float WALK_SPEED = 15.0f;  // units a second
constexpr int32_t MOST_FRAMES = 3000;

using NavTest::Level;
using NavTest::World;

// A character that walks its path at a steady pace.
class Walker : public PathReceiver {
public:
    int32_t GetTypeId() const override { return PATH_RECEIVER_ACTOR; }
    void OnPathFound(int32_t key, Path* found) override
    {
        ++answers;
        lastKey = key;
        if (path)
            Path::Release(path);
        path = found;
        if (path)
            path->AddRef();
    }
    const void* GetMovingActor() const override { return this; }

    // One frame: true once the path is walked.
    bool Step()
    {
        if (!path)
            return false;
        if (path->IsFinished())
            return true;
        path->Follow(position, heading);
        const Vec3 direction = path->GetDirection();
        position += direction * (WALK_SPEED * FRAME);
        heading = direction;
        return path->IsFinished();
    }
    void Drop()
    {
        if (path)
            Path::Release(path);
        path = nullptr;
    }

    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 heading{0.0f, 0.0f, -1.0f};
    Path* path = nullptr;
    int32_t answers = 0;
    int32_t lastKey = -1;
};

// The demo level's waypoint chunk, read from the built level file.
bool LoadDemoWaypoints(AIManager& manager)
{
    const std::vector<uint8_t> chunk =
        Tools::ReadWaypointChunk(std::string(VASK_TEST_BIN_DIR) + "/Levels/Demo/Demo.swd");
    MemoryStreamReader reader(chunk);
    return !chunk.empty() && manager.LoadWaypoints(reader);
}

class PathManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(m_Manager); }
    void TearDown() override
    {
        m_Walker.Drop();
        g_fAITime = 0.0f;
    }

    void Start(std::unique_ptr<AIManager>& manager)
    {
        manager = std::make_unique<AIManager>(&m_Level);
        ASSERT_TRUE(LoadDemoWaypoints(*manager));
        manager->GetNavigateService()->SetWorld(&m_World);
        manager->GetComponentAs<PathManager>(AI_PATH_MANAGER)->SetResolver(&m_Resolver);
    }
    PathManager& Paths() { return *m_Manager->GetComponentAs<PathManager>(AI_PATH_MANAGER); }
    WaypointNetwork& Network() { return *m_Manager->GetWaypointNetwork(); }
    Waypoint* Named(int32_t network, int32_t index) { return Network().GetById(MakeWaypointId(network, index)); }

    void Tick()
    {
        m_Level.time += FRAME;
        m_Manager->Update(FRAME);
    }
    // Requests a path and ticks once; the answer comes with that tick.
    void Ask(const Vec3& from, const Vec3& to)
    {
        m_Walker.position = from;
        const int32_t before = m_Walker.answers;
        Paths().RequestPath(7, &m_Walker, from, to, 0, true);
        EXPECT_EQ(m_Walker.answers, before);
        Tick();
        EXPECT_EQ(m_Walker.answers, before + 1);
        EXPECT_EQ(m_Walker.lastKey, 7);
    }
    // Frames until the walker arrives; -1 when it does not.
    int32_t WalkToEnd(int32_t frame = 0)
    {
        for (; frame < MOST_FRAMES; ++frame) {
            Tick();
            if (m_Walker.Step())
                return frame + 1;
        }
        return -1;
    }
    bool RouteHolds(const Waypoint* w) const
    {
        const Route* route = m_Walker.path->GetRoute();
        for (int32_t i = 0; i < route->Count(); ++i) {
            if (route->At(i) == w)
                return true;
        }
        return false;
    }

    struct Resolver : PathReceiverResolver {
        int32_t GetSaveId(const PathReceiver*) override { return 1; }
        PathReceiver* FindBySaveId(int32_t) override { return walker; }
        PathReceiver* walker = nullptr;
    };

    Level m_Level;
    World m_World;
    Walker m_Walker;
    Resolver m_Resolver;
    std::unique_ptr<AIManager> m_Manager;
};

const Vec3 YARD{-110.0f, 0.0f, -30.0f};
const Vec3 KITCHEN{35.0f, 0.0f, -25.0f};

TEST_F(PathManagerTest, WalkerGoesFromTheYardIntoTheKitchen)
{
    EXPECT_EQ(Network().GetWaypointCount(), 36);
    Ask(YARD, KITCHEN);
    ASSERT_NE(m_Walker.path, nullptr);
    // Through the front door, the hall and the kitchen door.
    Waypoint* front = Network().FindByGuid(static_cast<int32_t>(MakeFourCC("FrontDoor")));
    Waypoint* kitchenDoor = Network().FindByGuid(static_cast<int32_t>(MakeFourCC("KitchenDoor")));
    EXPECT_TRUE(RouteHolds(front));
    EXPECT_TRUE(RouteHolds(kitchenDoor));
    const int32_t frames = WalkToEnd();
    ASSERT_GT(frames, 0);
    EXPECT_LT(LevelDistance(m_Walker.position, KITCHEN), 2.5f);
    // The path goes back to the pool once the walker lets go of it.
    EXPECT_EQ(Paths().GetRegisteredCount(), 1);
    m_Walker.Drop();
    Tick();
    Tick();
    EXPECT_EQ(Paths().GetRegisteredCount(), 0);
}

TEST_F(PathManagerTest, GuardInTheHallBendsTheRoute)
{
    // The walk through the hall without anyone in the way, then with a guard
    // standing on it.
    Ask(YARD, KITCHEN);
    const auto nearest = [this](const Vec3& c) {
        const Route* route = m_Walker.path->GetRoute();
        float best = 1e9f;
        for (int32_t i = 1; i < route->Count(); ++i) {
            const Vec3 a = route->At(i - 1)->position, b = route->At(i)->position;
            Vec3 ab = b - a;
            const float t = std::clamp((c - a).Dot(ab) / std::max(ab.LengthSquared(), 1e-6f), 0.0f, 1.0f);
            best = std::min(best, LevelDistance(a + ab * t, c));
        }
        return best;
    };
    const Vec3 guard{-40.0f, 0.0f, 0.0f};
    EXPECT_LT(nearest(guard), 1.0f);
    m_World.actors.push_back(NavActor{&m_World, guard + Vec3{0.0f, 4.5f, 0.0f}, 2.0f, 18.0f, true});
    Ask(YARD, KITCHEN);
    ASSERT_NE(m_Walker.path, nullptr);
    // Round him at the detour radius; the legs to and from the side point
    // cut the corner a little.
    EXPECT_GT(nearest(guard), ai_npc_do_radius.GetFloat() - 1.0f);
    ASSERT_GT(WalkToEnd(), 0);
    EXPECT_LT(LevelDistance(m_Walker.position, KITCHEN), 2.5f);
}

TEST_F(PathManagerTest, ScriptObstacleTurnsTheNextRequestRound)
{
    // Along the yard's west side, past Y3.
    const Vec3 from{-100.0f, 0.0f, -10.0f};
    const Vec3 to{-60.0f, 0.0f, 130.0f};
    Waypoint* y3 = Named(0, 3);
    Ask(from, to);
    ASSERT_NE(m_Walker.path, nullptr);
    EXPECT_TRUE(RouteHolds(y3));

    NavigateService& navigation = *m_Manager->GetNavigateService();
    navigation.AddScriptObstacle("crates", BoundingBox{{-110.0f, 0.0f, 40.0f}, {-90.0f, 20.0f, 60.0f}});
    EXPECT_TRUE(y3->IsBlocked());
    // The walker's registered path now crosses the obstacle.
    Paths().CheckPaths(nullptr, nullptr);
    EXPECT_TRUE(m_Walker.path->IsBlocked());
    Ask(from, to);
    ASSERT_NE(m_Walker.path, nullptr);
    EXPECT_FALSE(RouteHolds(y3));
    ASSERT_GT(WalkToEnd(), 0);
    EXPECT_LT(LevelDistance(m_Walker.position, to), 2.5f);

    // Removed: parked out of the way, the waypoint is free again.
    navigation.RemoveScriptObstacle("crates");
    EXPECT_FALSE(y3->IsBlocked());
    Ask(from, to);
    EXPECT_TRUE(RouteHolds(y3));
}

TEST_F(PathManagerTest, SaveInMidWalkArrivesAtTheSameFrame)
{
    Ask(YARD, KITCHEN);
    for (int32_t frame = 0; frame < 120; ++frame) {
        Tick();
        ASSERT_FALSE(m_Walker.Step());
    }
    MemoryStreamWriter save;
    ASSERT_TRUE(Network().Save(save));
    ASSERT_TRUE(Paths().Save(save));
    const int32_t pathId = m_Walker.path->GetId();
    const Vec3 position = m_Walker.position;
    const Vec3 heading = m_Walker.heading;
    const int32_t arrival = WalkToEnd(120);
    ASSERT_GT(arrival, 0);
    const Vec3 end = m_Walker.position;

    // A new level's AI from the level file, then the save.
    m_Walker.Drop();
    std::unique_ptr<AIManager> loaded;
    Start(loaded);
    m_Manager.swap(loaded);
    loaded.reset();
    MemoryStreamReader reader(save.GetData());
    ASSERT_TRUE(Network().Load(reader));
    ASSERT_TRUE(Paths().Load(reader));
    m_Walker.path = Paths().FindPathById(pathId);
    ASSERT_NE(m_Walker.path, nullptr);
    // The loaded path holds the path manager's reference; the walker takes
    // its own, as every holder does when it loads.
    EXPECT_EQ(m_Walker.path->GetRefCount(), 1);
    m_Walker.path->AddRef();
    m_Walker.position = position;
    m_Walker.heading = heading;
    EXPECT_EQ(WalkToEnd(120), arrival);
    EXPECT_FLOAT_EQ(m_Walker.position.x, end.x);
    EXPECT_FLOAT_EQ(m_Walker.position.z, end.z);
}

TEST_F(PathManagerTest, RequestsAnsweredInOrder)
{
    Walker other;
    // A request of a receiver that cancels its older one: the older one is
    // answered with none first.
    Paths().RequestPath(1, &m_Walker, YARD, KITCHEN, 0, false);
    Paths().RequestPath(2, &other, YARD, KITCHEN, 0, false);
    Paths().RequestPath(3, &m_Walker, YARD, KITCHEN, 0, true);
    EXPECT_EQ(m_Walker.answers, 1);
    EXPECT_EQ(m_Walker.lastKey, 1);
    EXPECT_EQ(m_Walker.path, nullptr);
    Tick();
    EXPECT_EQ(other.answers, 1);
    EXPECT_EQ(m_Walker.answers, 1);
    Tick();
    EXPECT_EQ(m_Walker.answers, 2);
    EXPECT_EQ(m_Walker.lastKey, 3);
    // A walker that leaves is forgotten with its requests: no answer comes.
    Paths().RequestPath(4, &other, YARD, KITCHEN, 0, false);
    m_Manager->ForgetObject(&other, 0);
    Tick();
    EXPECT_EQ(other.answers, 1);
    other.Drop();
}

TEST_F(PathManagerTest, NoPathCases)
{
    // Closer than 0.1, and a goal far from every waypoint.
    Ask(YARD, YARD + Vec3{0.05f, 0.0f, 0.0f});
    EXPECT_EQ(m_Walker.path, nullptr);
    Ask(YARD, Vec3{2000.0f, 0.0f, 2000.0f});
    EXPECT_EQ(m_Walker.path, nullptr);
    // Inside one area: a straight walk of two free points.
    Ask(Vec3{-70.0f, 0.0f, -20.0f}, Vec3{-20.0f, 0.0f, 20.0f});
    ASSERT_NE(m_Walker.path, nullptr);
    EXPECT_EQ(m_Walker.path->GetRoute()->Count(), 2);
}

// The debug printouts: the manager's counts of static, waiting and
// registered paths, and the path's end parameter of its current piece.
TEST_F(PathManagerTest, DebugPrintoutsCountThePathsAndShowTheCurrentPiece)
{
    DebugOverlay overlay;
    Paths().DebugInfo(overlay);
    ASSERT_EQ(overlay.GetLines().size(), 3u);
    EXPECT_EQ(overlay.GetLines()[1].text, "Waiting for paths: 0");
    EXPECT_EQ(overlay.GetLines()[2].text, "Connected paths: 0");
    Ask(YARD, KITCHEN);
    ASSERT_NE(m_Walker.path, nullptr);
    overlay.Clear();
    Paths().DebugInfo(overlay);
    EXPECT_EQ(overlay.GetLines()[2].text, "Connected paths: 1");
    EXPECT_EQ(overlay.GetLines()[0].group, "PathManager");

    overlay.Clear();
    m_Walker.path->DebugDraw(&overlay);
    ASSERT_EQ(overlay.GetLines().size(), 1u);
    EXPECT_EQ(overlay.GetLines()[0].group, "Path");
    EXPECT_EQ(overlay.GetLines()[0].text.rfind("root = ", 0), 0u) << overlay.GetLines()[0].text;
    m_Walker.path->DebugDraw(nullptr);
}

}  // namespace
