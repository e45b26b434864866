/*
 * Checks how a LogicFSM, a graph of task nodes joined by conditional transitions, picks the next
 * task and how it is read and written as text and binary. Tests build a graph through EmptyGraph
 * or GraphFromText and then look at it with Targets, the transition fields or NextNode. Refusal
 * tests load a good graph of one transition first and check that the bad input left it alone.
 * Damaged binary input is spelled mostly as 32-bit words and goes through both a file stream and a
 * memory stream. The failed-task rule runs on the global g_fAITime, which its test moves by hand.
 */
#include "AI/brain/LogicFSM.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

using namespace Vask;

namespace {

std::unique_ptr<LogicFSM> EmptyGraph()
{
    auto logic = std::make_unique<LogicFSM>();
    logic->InitNodes();
    return logic;
}

// Wraps the tasks in the Logic block that LoadScript takes. A wrong load result is recorded with
// EXPECT, so the graph still comes back to the caller.
std::unique_ptr<LogicFSM> GraphFromText(const std::string& tasks, bool expectLoaded = true)
{
    auto logic = EmptyGraph();
    auto tree = AITest::TreeFromText("root { Logic { " + tasks + " } }");
    EXPECT_EQ(logic->LoadScript(*tree->FindChild("Logic")), expectLoaded) << tasks;
    return logic;
}

// The task types a graph's node goes to, in order (23 for Stop).
std::vector<int32_t> Targets(const LogicFSM& logic, int32_t node)
{
    std::vector<int32_t> targets;
    // A null target stands for Stop. The node asked for must be one the graph has.
    for (const LogicTransition* t : logic.GetNode(node)->transitions)
        targets.push_back(t->target ? t->target->index : LOGIC_STOP);
    return targets;
}

// Lets a task run unless its type is in the refused set, so a fresh object allows all of them.
struct Limits : TaskLimits {
    bool CanRunTask(int32_t type) const override { return refused.count(type) == 0; }
    std::set<int32_t> refused;
};

class LogicFSMTest : public AITest::AIClockTest {};

// Idle goes to a fight, a look-around (refusable) or Stop, in that order;
// guard point has a fuzzy range on the task time.
const char* const SMALL_GRAPH = R"(
    Task "TASK_IDLE" {
        OutTask "TASK_SMART_FIGHT" { Conditions "Actor" { SEE_ENEMY = true; CAN_SHOOT = true; }
                                     Conditions "Player" { DIED = false; } }
        OutTask "TASK_LOOK_AROUND" { Conditions "Actor" { STRANGE_SOUND = true; } }
        OutTask "Stop" { Conditions "Actor" { STRANGE_SOUND = true; SEE_BODY = true; } }
        OutTask "TASK_PATROL" { }
    }
    Task "TASK_GUARD_POINT" { OutTask "TASK_IDLE" { Conditions "Fuzzy" { TASK_TIME = -1.0, 10.0; } } }
)";

TEST_F(LogicFSMTest, NextNodeTakesTheFirstAllowedMatch)
{
    auto logic = GraphFromText(SMALL_GRAPH);
    TaskHistory failedLookAround;
    // The false marks the look-around as failed. The clock does not move in this test, so the task
    // stays barred in the rows that pass this history.
    failedLookAround.Add(TASK_LOOK_AROUND, 2.0f, false);
    Limits noFight;
    // Patrol is refused too, as its empty transition matches whatever the conditions are. With
    // both gone the idle node has nowhere to go and answers itself.
    noFight.refused = {TASK_SMART_FIGHT, TASK_PATROL};
    struct Row {
        const char* what;
        int32_t node;
        uint32_t actor, player;
        const TaskHistory* history;
        const Limits* limits;
        bool noPlayer;
        float taskTime;
        int32_t expected;
    };
    // Transitions are tried in file order, and the node's own index comes back when none is taken.
    // With PLAYER_DIED set the fight fails its DIED = false test, both sound transitions lack
    // STRANGE_SOUND, and the empty one leads to patrol. A null player holder skips the player's
    // test, so the same masks give the fight. With STRANGE_SOUND and SEE_BODY the barred
    // look-around is passed over and Stop, next in line, matches. The upper time bound is
    // inclusive: 10.0 passes, 10.01 does not. Indexes outside the table come back unchanged.
    const Row rows[] = {
        {"a fight", TASK_IDLE, SEE_ENEMY | CAN_SHOOT, 0, nullptr, nullptr, false, 0, TASK_SMART_FIGHT},
        {"a dead player", TASK_IDLE, SEE_ENEMY | CAN_SHOOT, PLAYER_DIED, nullptr, nullptr, false, 0, TASK_PATROL},
        {"no player holder", TASK_IDLE, SEE_ENEMY | CAN_SHOOT, PLAYER_DIED, nullptr, nullptr, true, 0,
         TASK_SMART_FIGHT},
        {"a sound", TASK_IDLE, STRANGE_SOUND, 0, nullptr, nullptr, false, 0, TASK_LOOK_AROUND},
        {"a failed look-around", TASK_IDLE, STRANGE_SOUND, 0, &failedLookAround, nullptr, false, 0, TASK_PATROL},
        {"Stop after a refused match", TASK_IDLE, STRANGE_SOUND | SEE_BODY, 0, &failedLookAround, nullptr, false, 0,
         LOGIC_STOP},
        {"limits refuse the fight", TASK_IDLE, SEE_ENEMY | CAN_SHOOT, 0, nullptr, &noFight, false, 0, TASK_IDLE},
        {"an empty transition", TASK_IDLE, 0, 0, nullptr, nullptr, false, 0, TASK_PATROL},
        {"a node without transitions", TASK_PANIC, 0xFFFFFFFF, 0, nullptr, nullptr, false, 0, TASK_PANIC},
        {"task time within", TASK_GUARD_POINT, 0, 0, nullptr, nullptr, false, 10.0f, TASK_IDLE},
        {"task time past", TASK_GUARD_POINT, 0, 0, nullptr, nullptr, false, 10.01f, TASK_GUARD_POINT},
        {"a node outside the table", 40, 0, 0, nullptr, nullptr, false, 0, 40},
        {"Stop is no node", LOGIC_STOP, 0, 0, nullptr, nullptr, false, 0, LOGIC_STOP},
        {"a negative node", -5, 0, 0, nullptr, nullptr, false, 0, -5},
    };
    for (const Row& row : rows) {
        LogicConditions actor{row.actor, 0}, player{row.player, 0};
        const float fuzzy[2] = {row.taskTime, 0.0f};
        EXPECT_EQ(logic->NextNode(row.node, &actor, row.noPlayer ? nullptr : &player, row.history, fuzzy, row.limits),
                  row.expected)
            << row.what;
    }
}

TEST_F(LogicFSMTest, AFailedTaskIsPassedOverForFiveSeconds)
{
    TaskHistory history;
    g_fAITime = 10.0f;
    history.Add(TASK_PANIC, 3.0f, false);
    history.Add(TASK_PATROL, 3.0f, true);
    EXPECT_TRUE(history.Allows(TASK_PATROL));
    EXPECT_TRUE(history.Allows(TASK_IDLE));
    // 4.9 seconds after the entry was added at 10.0 the task is still barred; at 15.0, exactly
    // five, it is free again.
    g_fAITime = 14.9f;
    EXPECT_FALSE(history.Allows(TASK_PANIC));
    g_fAITime = 15.0f;
    EXPECT_TRUE(history.Allows(TASK_PANIC));

    // The ring keeps fifteen: the sixteenth pushes the oldest out.
    for (int32_t i = 0; i < 15; ++i)
        history.Add(i, 1.0f, true);
    // With the two entries from above, seventeen were added; panic and patrol fell out, so At(0)
    // is the oldest one left, type 0, and At(14) the newest.
    ASSERT_EQ(history.Count(), 15);
    EXPECT_EQ(history.At(0).taskType, 0);
    EXPECT_EQ(history.At(14).taskType, 14);

    MemoryStreamWriter writer;
    ASSERT_TRUE(history.Save(writer));
    TaskHistory loaded;
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    AITimer::RebaseLoadedTimers();
    ASSERT_EQ(loaded.Count(), 15);
    EXPECT_EQ(loaded.At(3).taskType, 3);

    AITest::Bytes other = writer.GetData();
    // 4097 is 0x1001, so byte 0 is the low byte of a version stored low byte first.
    other[0] = 0x01;  // version 4097
    MemoryStreamReader refused(other);
    EXPECT_FALSE(loaded.Load(refused));
}

TEST_F(LogicFSMTest, TextFilesAddUpTheirBlocks)
{
    auto logic = GraphFromText(R"(
        Task "task_patrol" { OutTask "TASK_IDLE" { } OutTask "TASK_PATROL" { } }
        Task "TASK_PATROL" { OutTask "stop" { Conditions "actor" { see_enemy = true; } } }
        Task "TASK_PATROL" { OutTask "TASK_PANIC" {
            Conditions "Actor" { SEE_BODY = true; CAN_SHOOT = 0; NOT_A_CONDITION = true; }
            Conditions "Actor" { DYNAMIC_ALERT = 1; BODY_IS_DANGEROUS = ; }
            Conditions "Player" { IN_FORM = false; }
            Conditions "Fuzzy" { TASK_TIME = 2.0; } } }
    )");
    // Three blocks for one node, in either case of letters, add to the same list in reading order.
    // The transition from patrol to itself is dropped, which leaves idle, Stop and panic.
    EXPECT_EQ(Targets(*logic, TASK_PATROL), (std::vector<int32_t>{TASK_IDLE, LOGIC_STOP, TASK_PANIC}));
    const LogicTransition& stop = *logic->GetNode(TASK_PATROL)->transitions[1];
    EXPECT_EQ(stop.actorSet, SEE_ENEMY);
    const LogicTransition& panic = *logic->GetNode(TASK_PATROL)->transitions[2];
    // Both Actor blocks land in one pair of masks. The unknown NOT_A_CONDITION and the valueless
    // BODY_IS_DANGEROUS reach neither mask and do not fail the load.
    EXPECT_EQ(panic.actorSet, SEE_BODY | DYNAMIC_ALERT);
    EXPECT_EQ(panic.actorClear, CAN_SHOOT);
    EXPECT_EQ(panic.playerClear, PLAYER_IN_FORM);
    // A range with its minimum only is open above.
    EXPECT_EQ(panic.fuzzy.bits, 1u);
    EXPECT_FLOAT_EQ(panic.fuzzy.min[0], 2.0f);
    EXPECT_TRUE(std::isinf(panic.fuzzy.max[0]));
}

TEST_F(LogicFSMTest, ATextFileWithUnknownNamesLeavesTheGraphAsItWas)
{
    // The first text has a valid block before the unknown task, so a loader that filled the graph
    // as it read would leave an idle transition behind.
    const char* const cases[] = {
        R"(Task "TASK_IDLE" { OutTask "TASK_PANIC" { } } Task "TASK_SLEEP" { })",
        R"(Task "TASK_IDLE" { OutTask "TASK_RUN_AWAY" { } })",
        // Stop ends a task; transitions cannot leave from it.
        R"(Task "Stop" { OutTask "TASK_IDLE" { } })",
    };
    for (const char* text : cases) {
        auto logic = GraphFromText(R"(Task "TASK_PATROL" { OutTask "TASK_IDLE" { } })");
        VaskTest::LogCapture log;
        auto tree = AITest::TreeFromText(std::string("root { Logic { ") + text + " } }");
        EXPECT_FALSE(logic->LoadScript(*tree->FindChild("Logic"))) << text;
        EXPECT_EQ(log.lines, std::vector<std::string>{"Incorrect logic script"}) << text;
        EXPECT_EQ(Targets(*logic, TASK_PATROL), std::vector<int32_t>{TASK_IDLE}) << text;
        EXPECT_TRUE(Targets(*logic, TASK_IDLE).empty()) << text;
        EXPECT_EQ(logic->GetTransitionCount(), 1);
    }
}

// Bounds outside 0 to 1000 are written as -1 (open) by both writers.
TEST_F(LogicFSMTest, WritersStoreFarBoundsAsOpen)
{
    auto logic = EmptyGraph();
    FuzzyRanges ranges;
    // Both ranges are in use. Range 0 runs from 5 to 2000, whose top is past 1000, and range 1
    // from -3 to 7, whose bottom is below 0; so one far bound is tried at each end.
    ranges.bits = 3;
    ranges.min[0] = 5.0f;
    ranges.max[0] = 2000.0f;
    ranges.min[1] = -3.0f;
    ranges.max[1] = 7.0f;
    ASSERT_TRUE(logic->AddTransition(TASK_IDLE, TASK_PANIC, SEE_BODY, CAN_SHOOT, PLAYER_DIED, 0, &ranges));
    // A transition from a node to itself is refused, so idle keeps just the one added above.
    EXPECT_FALSE(logic->AddTransition(TASK_IDLE, TASK_IDLE, 0, 0, 0, 0));

    MemoryStreamWriter writer;
    logic->SaveBinary(writer);
    auto reread = EmptyGraph();
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(reread->ReadBinary(reader));
    const LogicTransition& binary = *reread->GetNode(TASK_IDLE)->transitions[0];
    EXPECT_FLOAT_EQ(binary.fuzzy.min[0], 5.0f);
    EXPECT_TRUE(std::isinf(binary.fuzzy.max[0]));
    EXPECT_TRUE(std::isinf(binary.fuzzy.min[1]) && binary.fuzzy.min[1] < 0.0f);
    EXPECT_FLOAT_EQ(binary.fuzzy.max[1], 7.0f);

    VScriptBuilderNode root;
    logic->SaveScript(*root.AddChild("Logic"));
    const VScriptBuilderNode& out = *root.GetChild(0)->GetChild(0)->GetChild(0);
    EXPECT_STREQ(out.GetValue().c_str(), "TASK_PANIC");
    ASSERT_EQ(out.GetChildCount(), 3);
    EXPECT_STREQ(out.GetChild(0)->GetValue().c_str(), "Actor");
    // Wanted conditions are written first and the unwanted ones after them with the value 0, so
    // SEE_BODY precedes CAN_SHOOT.
    EXPECT_STREQ(out.GetChild(0)->GetAttribute(1)->GetName().c_str(), "CAN_SHOOT");
    EXPECT_EQ(out.GetChild(0)->GetAttribute(1)->GetValue(0).word, 0u);
    const VScriptBuilderAttribute& time = *out.GetChild(2)->GetAttribute(0);
    EXPECT_STREQ(time.GetName().c_str(), "TASK_TIME");
    EXPECT_FLOAT_EQ(time.GetValue(0).GetFloat(), 5.0f);
    EXPECT_FLOAT_EQ(time.GetValue(1).GetFloat(), -1.0f);
}

// Spells each word low byte first on whatever machine: 0x3F800000 becomes 00 00 80 3F.
AITest::Bytes Words(std::initializer_list<uint32_t> words)
{
    AITest::Bytes bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// Damaged binary files, through the file reader of the virtual file system
// and the stream reader: each is refused with its message, and the graph
// keeps the transitions of its earlier load.
TEST_F(LogicFSMTest, DamagedBinaryFilesAreRefused)
{
    // After the header each node gives its index, its transition count and the transitions:
    // target, four condition masks, range bits, then a minimum and maximum for each range in use.
    // END takes the place of a node index and closes the file.
    constexpr uint32_t H = LogicFSM::BINARY_HEADER;
    constexpr uint32_t END = 0xFFFFFFFFu;
    const uint32_t ONE = 0x3F800000u;
    struct Case {
        const char* what;
        AITest::Bytes bytes;
        const char* message;  // of the file reader; the stream reader is silent where null below
        const char* streamMessage;
    };
    const char* const FORMAT = "Incorrect logic file format";
    // The first two rows spoil different bytes of the header, and each gets its own message. Index
    // 23, the number of Stop, is refused both as a node and as a target, and so is a node with a
    // count of 0. In the cut range the bits word asks for range 0, but just its minimum follows.
    const Case cases[] = {
        {"version 2", Words({0x0B020000u, END}), "Logic invalid version", "Logic invalid version"},
        {"another top byte", Words({0x0C010000u, END}), "Error during loading logic binary file",
         "Error during loading logic binary file"},
        {"a node past the table", Words({H, 23, 1, 0, 0, 0, 0, 0, 0, END}), FORMAT, FORMAT},
        {"no transitions", Words({H, 0, 0, END}), FORMAT, FORMAT},
        {"a target past the table", Words({H, 0, 1, 23, 0, 0, 0, 0, 0, END}), FORMAT, FORMAT},
        {"cut in a transition", Words({H, 0, 1, 5, 0, 0}), FORMAT, FORMAT},
        {"cut in a range", Words({H, 0, 1, 5, 0, 0, 0, 0, 1, ONE}), FORMAT, FORMAT},
        {"no end marker", Words({H, 0, 1, 5, 0, 0, 0, 0, 0}), FORMAT, nullptr},
        {"half a header", AITest::Bytes{0x00, 0x00}, "Error during loading logic binary file",
         "Error during loading logic binary file"},
    };
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    for (const Case& c : cases) {
        for (int reader = 0; reader < 2; ++reader) {
            auto logic = GraphFromText(R"(Task "TASK_PATROL" { OutTask "TASK_IDLE" { } })");
            VaskTest::LogCapture log;
            bool loaded = true;
            if (reader == 0) {
                const std::string path = folder.Path("damaged.logic");
                VaskTest::WriteBytes(path, std::string(c.bytes.begin(), c.bytes.end()));
                IFileStream* stream = VFS_OpenFile(path.c_str(), VFS_MODE_READ);
                ASSERT_NE(stream, nullptr);
                loaded = logic->LoadBinary(*stream);
                VFS_CloseFile(stream);
            } else {
                MemoryStreamReader stream(c.bytes);
                loaded = logic->ReadBinary(stream);
            }
            const char* message = reader == 0 ? c.message : c.streamMessage;
            EXPECT_FALSE(loaded) << c.what << " " << reader;
            EXPECT_EQ(log.lines, message ? std::vector<std::string>{message} : std::vector<std::string>{})
                << c.what << " " << reader;
            EXPECT_EQ(Targets(*logic, TASK_PATROL), std::vector<int32_t>{TASK_IDLE}) << c.what;
            EXPECT_EQ(logic->GetTransitionCount(), 1) << c.what;
        }
    }
    // The header and the end alone: a graph without transitions.
    auto logic = GraphFromText(R"(Task "TASK_PATROL" { OutTask "TASK_IDLE" { } })");
    MemoryStreamReader empty(Words({H, END}));
    EXPECT_TRUE(logic->ReadBinary(empty));
    // A load that succeeds replaces what was there: the patrol transition is gone.
    EXPECT_EQ(logic->GetTransitionCount(), 0);
    // Conditions, history, ranges and limits may all be null here, with no transition left to test
    // them.
    EXPECT_EQ(logic->NextNode(TASK_PATROL, nullptr, nullptr, nullptr, nullptr, nullptr), TASK_PATROL);
}

TEST_F(LogicFSMTest, LoadReadsEitherKindAndNamesWhatFailed)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    VScriptBuilderNode root;
    GraphFromText(SMALL_GRAPH)->SaveScript(*root.AddChild("Logic"));
    ASSERT_TRUE(root.Save(folder.Path("small.vaskvs").c_str()));
    MemoryStreamWriter binary;
    GraphFromText(SMALL_GRAPH)->SaveBinary(binary);
    VaskTest::WriteBytes(folder.Path("small.logic"),
                         std::string(binary.GetData().begin(), binary.GetData().end()));
    VScriptBuilderNode noLogic;
    noLogic.AddChild("Other");
    ASSERT_TRUE(noLogic.Save(folder.Path("other.vaskvs").c_str()));

    for (const char* name : {"small.vaskvs", "small.logic"}) {
        auto logic = EmptyGraph();
        ASSERT_TRUE(logic->Load(folder.Path(name))) << name;
        EXPECT_EQ(Targets(*logic, TASK_IDLE),
                  (std::vector<int32_t>{TASK_SMART_FIGHT, TASK_LOOK_AROUND, LOGIC_STOP, TASK_PATROL}))
            << name;
    }
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {folder.Path("missing.vaskvs"), "Can't load file: " + folder.Path("missing.vaskvs")},
        {folder.Path("missing.logic"), "Can't load file: " + folder.Path("missing.logic")},
        {folder.Path("other.vaskvs"), "Can't find logic block at script: " + folder.Path("other.vaskvs")},
    };
    for (const Case& c : cases) {
        auto logic = EmptyGraph();
        EXPECT_FALSE(logic->Load(c.path));
        EXPECT_EQ(logic->GetLastError(), c.error);
    }
    EXPECT_TRUE(LogicFSM::IsScriptFile("a\\b.vaskvs"));
    EXPECT_FALSE(LogicFSM::IsScriptFile("a.VASKVS"));
    // Only the end of the path counts; here the extension sits in a folder name.
    EXPECT_FALSE(LogicFSM::IsScriptFile("a.vaskvs\\b"));
}

}  // namespace
