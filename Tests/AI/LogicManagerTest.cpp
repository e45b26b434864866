/*
 * Checks the graphs numbered 1 to 4, the demo guard's file and the LogicManager that hands graphs
 * out. For the graphs, a table of Decision rows names a start node, two condition masks and the
 * node expected next, and ExpectDecisions puts each row to NextNode. For the manager, a fixture
 * writes one binary graph to a scratch folder, and the tests follow how requests are counted,
 * shared and let go. Graphs from CreateLogic belong to the test, while those from LogicManager are
 * counted, one reference a request, and go back through Release.
 */
#include "AI/brain/LogicManager.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/VScriptBuilder.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace Vask;

namespace {

// What an NPC in a node does next, by its conditions and the player's.
struct Decision {
    const char* what;
    int32_t from;
    uint32_t actor, player;
    int32_t next;
};

// Asks with no history and no limits, so neither an earlier failure nor a refusal can steer the
// answer, and with a task time of 0. Rows are checked with EXPECT, so one wrong row does not hide
// the rest.
void ExpectDecisions(const LogicFSM& logic, const Decision* rows, size_t count, const char* graph)
{
    for (size_t i = 0; i < count; ++i) {
        const Decision& row = rows[i];
        LogicConditions actor{row.actor, 0}, player{row.player, 0};
        const float fuzzy[2] = {0.0f, 0.0f};
        EXPECT_EQ(logic.NextNode(row.from, &actor, &player, nullptr, fuzzy, nullptr), row.next)
            << graph << ": " << row.what;
    }
}

constexpr uint32_t IN_FORM = PLAYER_IN_FORM;
constexpr uint32_t DIED = PLAYER_DIED;

TEST(LogicManagerTest, TheSoldierGraphDecides)
{
    // Several neighbouring rows differ by a bit or two to show which one tips the choice. A
    // uniform keeps the soldier idle at the sight that started a fight in the first row, and
    // PLAYER_DECAMOUFLAGE undoes that; it stands in the soldier's own mask, as PLAYER_MOVEMENT
    // does, not in the player's. A free line to the steps changes a walk to the point into a look
    // around. Rows that expect their own start node show that no transition was taken.
    const Decision rows[] = {
        {"an idle soldier sees the intruder in range", TASK_IDLE,
         SEE_ENEMY | CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION, 0, TASK_SMART_FIGHT},
        {"... who wears a uniform that still fools him", TASK_IDLE,
         SEE_ENEMY | CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION, IN_FORM, TASK_IDLE},
        {"... until he is unmasked", TASK_IDLE,
         SEE_ENEMY | CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE, IN_FORM,
         TASK_SMART_FIGHT},
        {"he lost the intruder", TASK_IDLE, MISSED_ENEMY, 0, TASK_FIND_PLAYER},
        {"the intruder is out of range", TASK_PATROL, CAN_SHOOT | KNOW_ENEMY_POSITION, 0, TASK_FOLLOW_PLAYER},
        {"he can call the alarm instead", TASK_IDLE, SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION | CAN_CALL_ALERT, 0,
         TASK_CALL_ALERT},
        {"a body", TASK_PATROL, SEE_BODY, 0, TASK_INVESTIGATE_BODY},
        {"a dangerous body while relaxed", TASK_IDLE, SEE_BODY | CAN_SHOOT | BODY_IS_DANGEROUS | ATTENTION_RELAXED, 0,
         TASK_PROTECTIVE_MANOEUVRE},
        {"a dangerous body while alert", TASK_IDLE, SEE_BODY | CAN_SHOOT | BODY_IS_DANGEROUS, 0, TASK_FIND_PLAYER},
        {"a noise of steps", TASK_IDLE, STRANGE_SOUND | PLAYER_MOVEMENT, 0, TASK_INVESTIGATE_POINT},
        {"a noise of steps with a free line to it", TASK_IDLE,
         STRANGE_SOUND | PLAYER_MOVEMENT | SOUND_SOURCE_RAYTRACED, 0, TASK_LOOK_AROUND},
        {"a noise of no interest", TASK_IDLE, STRANGE_SOUND | SOUND_ISNT_INTERESTING, 0, TASK_LOOK_AROUND},
        {"a shot", TASK_IDLE, DANGEROUS_SOUND, 0, TASK_INVESTIGATE_COMBAT},
        {"a grenade", TASK_PATROL, DYNAMIC_ALERT, 0, TASK_PROTECTIVE_MANOEUVRE},
        {"nothing", TASK_PATROL, 0, 0, TASK_PATROL},
        {"a guard point hears a noise", TASK_GUARD_POINT, STRANGE_SOUND, 0, TASK_LOOK_AROUND},
        {"a guard point ignores a body", TASK_GUARD_POINT, SEE_BODY, 0, TASK_GUARD_POINT},
        {"a fight loses sight and range", TASK_SMART_FIGHT, CAN_SHOOT | KNOW_ENEMY_POSITION, 0, TASK_FOLLOW_PLAYER},
        {"a fight of a dead player", TASK_SMART_FIGHT, CAN_SHOOT | KNOW_ENEMY_POSITION, DIED, TASK_SMART_FIGHT},
        {"a look-around sees a disguised intruder", TASK_LOOK_AROUND, SEE_ENEMY, IN_FORM, LOGIC_STOP},
        {"investigating a shot: another shot", TASK_INVESTIGATE_COMBAT, DANGEROUS_SOUND, 0, TASK_INVESTIGATE_COMBAT},
        {"investigating a shot: a dangerous body", TASK_INVESTIGATE_COMBAT, SEE_BODY | BODY_IS_DANGEROUS, 0,
         LOGIC_STOP},
        {"a panic ends at a grenade", TASK_PANIC, DYNAMIC_ALERT, 0, TASK_PROTECTIVE_MANOEUVRE},
        {"a script task is not led to a fight", TASK_SCRIPT_NEUTRAL, SEE_ENEMY | CAN_SHOOT | ON_SHOOT_DISTANCE, 0,
         TASK_SCRIPT_NEUTRAL},
        {"a task outside the graph", TASK_DISABLE, DYNAMIC_ALERT, 0, TASK_DISABLE},
    };
    std::unique_ptr<LogicFSM> logic(CreateLogic(1));
    ExpectDecisions(*logic, rows, std::size(rows), "graph 1");
    // Self-transitions are not added: investigate-combat never goes back to
    // itself, whatever its conditions.
    for (const LogicTransition* t : logic->GetNode(TASK_INVESTIGATE_COMBAT)->transitions)
        EXPECT_NE(t->target, logic->GetNode(TASK_INVESTIGATE_COMBAT));
    // Fixes the size of the idle node's list, so a rule gained or lost shows up even when no row
    // above touches it.
    EXPECT_EQ(logic->GetNode(TASK_IDLE)->transitions.size(), 50u);
}

TEST(LogicManagerTest, TheCivilianGraphDecides)
{
    // At a shot the civilian panics where the soldier goes to investigate. With a grenade and a
    // shot at once the grenade wins. Clearly heard steps make him look only with ATTENTION_RELAXED
    // set, and the sight of the intruder changes nothing.
    const Decision rows[] = {
        {"a shot", TASK_IDLE, DANGEROUS_SOUND, 0, TASK_PANIC},
        {"a dangerous body", TASK_PATROL, SEE_BODY | BODY_IS_DANGEROUS, 0, TASK_PANIC},
        {"a body that is no danger", TASK_PATROL, SEE_BODY, 0, TASK_PATROL},
        {"a grenade", TASK_SCRIPT_DEFAULT, DYNAMIC_ALERT | DANGEROUS_SOUND, 0, TASK_PROTECTIVE_MANOEUVRE},
        {"a noise heard clearly", TASK_IDLE, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED, 0, TASK_LOOK_AROUND},
        {"steps, while relaxed", TASK_IDLE, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT | ATTENTION_RELAXED,
         0, TASK_LOOK_AROUND},
        {"steps, while alarmed", TASK_IDLE, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT, 0, TASK_IDLE},
        {"looking around: a shot", TASK_LOOK_AROUND, DANGEROUS_SOUND, 0, TASK_PANIC},
        {"in panic: another shot", TASK_PANIC, DANGEROUS_SOUND, 0, TASK_PANIC},
        {"the intruder in sight", TASK_IDLE, SEE_ENEMY | CAN_SHOOT, 0, TASK_IDLE},
    };
    std::unique_ptr<LogicFSM> logic(CreateLogic(2));
    ExpectDecisions(*logic, rows, std::size(rows), "graph 2");
}

TEST(LogicManagerTest, TheGuardGraphsDecide)
{
    // Both AT_INDOOR and IN_PLAYERS_ROOM are set, and with them a guard point fights; the outdoor
    // row below has neither and stays at its post.
    const uint32_t INDOOR_FIGHT = SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION | AT_INDOOR | IN_PLAYERS_ROOM;
    const Decision graph3[] = {
        {"a guard point hears a noise", TASK_GUARD_POINT, STRANGE_SOUND, 0, TASK_LOOK_AROUND},
        {"a guard point fights in its room", TASK_GUARD_POINT, INDOOR_FIGHT, 0, TASK_SMART_FIGHT},
        {"a guard point does not chase outdoors", TASK_GUARD_POINT,
         SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION, 0, TASK_GUARD_POINT},
        {"idle fights near", TASK_IDLE, SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION, 0,
         TASK_SMART_FIGHT},
        // Looking around tries its fights before the grenade and Stop rows.
        {"looking around: a near fight and a grenade", TASK_LOOK_AROUND,
         SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | DYNAMIC_ALERT, 0, TASK_PROTECTIVE_MANOEUVRE},
        {"looking around: a near fight", TASK_LOOK_AROUND,
         SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION, 0, TASK_SMART_FIGHT},
        {"looking around: sight only", TASK_LOOK_AROUND, SEE_ENEMY, 0, LOGIC_STOP},
        {"looking around: a noise", TASK_LOOK_AROUND, STRANGE_SOUND, 0, TASK_LOOK_AROUND},
    };
    std::unique_ptr<LogicFSM> three(CreateLogic(3));
    ExpectDecisions(*three, graph3, std::size(graph3), "graph 3");

    // In the intruder's room without CAN_SHOOT the answer is a protective manoeuvre, outdoors with
    // it a fight. Armed and indoors but not in the player's room, he stays on patrol. A dead
    // player ends a fight or a follow with Stop, where the fight row of graph 1 stays in the
    // fight.
    const Decision graph4[] = {
        {"a shot", TASK_IDLE, DANGEROUS_SOUND | SEE_ENEMY, 0, TASK_PROTECTIVE_MANOEUVRE},
        {"a dangerous place", TASK_GUARD_POINT, DANGEROUS_PLACE, 0, TASK_PROTECTIVE_MANOEUVRE},
        {"unarmed in the intruder's room", TASK_PATROL, SEE_ENEMY | AT_INDOOR | IN_PLAYERS_ROOM, 0,
         TASK_PROTECTIVE_MANOEUVRE},
        {"armed outdoors", TASK_PATROL, SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION, 0, TASK_SMART_FIGHT},
        {"armed indoors in another room", TASK_PATROL, SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION | AT_INDOOR, 0,
         TASK_PATROL},
        {"a fight ends with the player", TASK_SMART_FIGHT, SEE_ENEMY, DIED, LOGIC_STOP},
        {"a follow ends with the player", TASK_FOLLOW_PLAYER, 0, DIED, LOGIC_STOP},
        {"looking around: sight", TASK_LOOK_AROUND, SEE_ENEMY | CAN_SHOOT, 0, LOGIC_STOP},
    };
    std::unique_ptr<LogicFSM> four(CreateLogic(4));
    ExpectDecisions(*four, graph4, std::size(graph4), "graph 4");
}

// The demo officer's graph, as the build writes its binary file from the
// text, through the manager that the brains ask.
TEST(LogicManagerTest, TheDemoGuardLogicDecides)
{
    // The demo file is read through the virtual file system, so this has to come before the
    // manager's request. VFS_Shutdown follows after the inner block, when manager and log are
    // gone.
    ASSERT_TRUE(VaskTest::StartBinVfs());
    {
        LogicManager manager;
        VaskTest::LogCapture log;
        LogicFSM* logic = manager.GetLogic("Scripts\\AI\\Logic\\guard.logic");
        ASSERT_NE(logic, nullptr) << log.Text();
        EXPECT_EQ(log.lines, std::vector<std::string>{"Loaded logic: Scripts\\AI\\Logic\\guard.logic"});
        const Decision rows[] = {
            {"a noise", TASK_IDLE, STRANGE_SOUND, 0, TASK_LOOK_AROUND},
            {"the intruder, alarm at hand", TASK_PATROL, SEE_ENEMY | CAN_CALL_ALERT | CAN_SHOOT, 0, TASK_CALL_ALERT},
            {"the intruder in uniform", TASK_PATROL, SEE_ENEMY | CAN_CALL_ALERT | CAN_SHOOT | KNOW_ENEMY_POSITION,
             IN_FORM, TASK_PATROL},
            {"a fight of a dead player", TASK_SMART_FIGHT, SEE_ENEMY, DIED, LOGIC_STOP},
            {"a noise behind a wall at the post", TASK_GUARD_POINT, STRANGE_SOUND, 0, TASK_INVESTIGATE_POINT},
            {"a noise in the open at the post", TASK_GUARD_POINT, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED, 0,
             TASK_LOOK_AROUND},
        };
        ExpectDecisions(*logic, rows, std::size(rows), "guard");
        // The task time decides when looking around turns into a walk.
        LogicConditions actor{STRANGE_SOUND | PLAYER_MOVEMENT, 0}, player{0, 0};
        // Slot 0 is the task time. With the same sound and steps, 1.0 keeps him looking around and
        // 3.0 sends him to the point, so the switch lies between the two. At 12.0 the mask is
        // cleared first, and with no condition left the answer is Stop.
        const float early[2] = {1.0f, 0.0f}, later[2] = {3.0f, 0.0f}, late[2] = {12.0f, 0.0f};
        EXPECT_EQ(logic->NextNode(TASK_LOOK_AROUND, &actor, &player, nullptr, early, nullptr), TASK_LOOK_AROUND);
        EXPECT_EQ(logic->NextNode(TASK_LOOK_AROUND, &actor, &player, nullptr, later, nullptr), TASK_INVESTIGATE_POINT);
        actor.current = 0;
        EXPECT_EQ(logic->NextNode(TASK_LOOK_AROUND, &actor, &player, nullptr, late, nullptr), LOGIC_STOP);
        manager.Release(logic);
    }
    VFS_Shutdown();
}

class LogicManagerFiles : public ::testing::Test {
protected:
    // Writes graph 2 with the code's own binary writer, so each test starts with one file that
    // loads.
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.IsReady());
        MemoryStreamWriter writer;
        std::unique_ptr<LogicFSM>(CreateLogic(2))->SaveBinary(writer);
        VaskTest::WriteBytes(Path("civil.logic"), std::string(writer.GetData().begin(), writer.GetData().end()));
    }
    std::string Path(const char* name) const { return m_Folder.Path(name); }

    // Declared before the manager and so destroyed after it.
    VaskTest::VfsFolder m_Folder;
    LogicManager m_Manager;
};

TEST_F(LogicManagerFiles, FilesAreReadOnceAndSharedWhileHeld)
{
    VaskTest::LogCapture log;
    const std::string path = Path("civil.logic");
    // Each request adds a reference, also when the graph comes from the cache: two requests, one
    // load, a count of 2.
    LogicFSM* first = m_Manager.GetLogic(path);
    LogicFSM* second = m_Manager.GetLogic(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.Count("Loaded logic: "), 1);
    EXPECT_EQ(first->GetRefCount(), 2);
    LogicReference reference;
    ASSERT_TRUE(m_Manager.FindName(first, reference));
    EXPECT_TRUE(reference.isFile);
    EXPECT_STREQ(reference.name.c_str(), path.c_str());

    // Another spelling of the name is another entry of the cache.
    std::string other = path;
    // Only the last five letters change, giving civil.LOGIC. The copy puts the same content under
    // that name, so the request for it succeeds and makes a second graph.
    other.replace(other.size() - 5, 5, "LOGIC");
    std::filesystem::copy_file(path, other);
    LogicFSM* third = m_Manager.GetLogic(other);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);
    EXPECT_EQ(m_Manager.GetFileCount(), 2);

    m_Manager.Release(first);
    m_Manager.Release(second);
    m_Manager.Release(third);
    // An entry leaves the cache with its last reference: civil.logic needs both releases,
    // civil.LOGIC one.
    EXPECT_EQ(m_Manager.GetFileCount(), 0);
    EXPECT_FALSE(m_Manager.FindName(first, reference));
    // Once let go, the file is read again at the next request.
    LogicFSM* again = m_Manager.GetLogic(path);
    ASSERT_NE(again, nullptr);
    // Loaded for civil.logic, for civil.LOGIC and for civil.logic again after its release.
    EXPECT_EQ(log.Count("Loaded logic: "), 3);
    m_Manager.Release(again);
}

TEST_F(LogicManagerFiles, AFileThatFailsIsLoggedAndTriedAgain)
{
    VaskTest::LogCapture log;
    const std::string path = Path("later.logic");
    EXPECT_EQ(m_Manager.GetLogic(path), nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{"WARNING: Can't load file: " + path});
    std::filesystem::copy_file(Path("civil.logic"), path);
    // The failure is not remembered: once the file is there, the same name loads.
    LogicFSM* logic = m_Manager.GetLogic(path);
    EXPECT_NE(logic, nullptr);
    m_Manager.Release(logic);

    // A reader's own message comes first; the warning then has no reason.
    VaskTest::WriteBytes(Path("cut.logic"), std::string("\x00\x00\x01\x0B\x00\x00", 6));
    log.lines.clear();
    // The six bytes are the header word, low byte first, and half of the word after it. The reader
    // gets past the header and fails in the cut word.
    EXPECT_EQ(m_Manager.GetLogic(Path("cut.logic")), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Incorrect logic file format", "WARNING: "}));
}

TEST_F(LogicManagerFiles, BuiltInGraphsAreMadeOnceWhileHeld)
{
    // 0 and 5 lie just outside the numbers 1 to 4 of the built-in graphs.
    EXPECT_EQ(m_Manager.GetBuiltIn(0), nullptr);
    EXPECT_EQ(m_Manager.GetBuiltIn(5), nullptr);
    LogicFSM* three = m_Manager.GetBuiltIn(3);
    ASSERT_NE(three, nullptr);
    // The same pointer, and a second reference: the first Release below leaves the graph findable,
    // the second removes it.
    EXPECT_EQ(m_Manager.GetBuiltIn(3), three);
    LogicReference reference;
    ASSERT_TRUE(m_Manager.FindName(three, reference));
    EXPECT_FALSE(reference.isFile);
    EXPECT_EQ(reference.type, 3);
    m_Manager.Release(three);
    EXPECT_TRUE(m_Manager.FindName(three, reference));
    m_Manager.Release(three);
    EXPECT_FALSE(m_Manager.FindName(three, reference));
    LogicFSM* rebuilt = m_Manager.GetBuiltIn(3);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->GetNode(TASK_LOOK_AROUND)->transitions.size(), 4u);
    EXPECT_EQ(CreateBuiltInLogic(0), nullptr);
    // Unlike CreateBuiltInLogic, which gives null for 0, CreateLogic returns an object even for 9,
    // one whose lookup of the idle node gives null.
    std::unique_ptr<LogicFSM> plain(CreateLogic(9));
    EXPECT_EQ(plain->GetNode(TASK_IDLE), nullptr);
    // The manager lets the graphs it holds go when it goes.
    EXPECT_EQ(g_LogicManager, &m_Manager);
}

}  // namespace
