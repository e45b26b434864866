/*
 * Exercises a conference logic, which pairs a list of named speaking nodes with a weighted graph
 * of the transitions between them. A logic is filled from the built-in table, from a file or from
 * parsed script text, and the tests then read its nodes and edges back and draw from it. Choose
 * walks the graph under a set of condition bits, while ChooseTopic picks an opening node from
 * request bits and a mask of topics already used. Draws whose shares are measured follow a
 * SeedRandom call, so their tolerances meet the same sequence on each run. A LogCapture has to
 * exist before the call whose messages it is asked about.
 */
#include "AI/framework/ConferenceLogic.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Core/Random.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Vask;

namespace {

// The shares of the next nodes a walk from a node draws.
std::map<int32_t, double> Shares(const WeightedGraph& graph, int32_t from, uint32_t conditions, int draws)
{
    std::map<int32_t, double> shares;
    for (int i = 0; i < draws; ++i) {
        bool found = false;
        int32_t next = graph.Choose(from, conditions, found);
        // Failed draws are gathered under -1, which no node index uses, so the shares add up to
        // about 1 with the failures included.
        shares[found ? next : -1] += 1.0 / draws;
    }
    return shares;
}

// A logic of count nodes named prefix0, prefix1, ... with the same entries,
// and an empty graph.
std::string LogicText(int count, const std::string& prefix, const std::string& entries)
{
    std::string text = "conferention { Nodes {";
    for (int i = 0; i < count; ++i)
        text += " Node \"" + prefix + std::to_string(i) + "\" { " + entries + " }";
    return text + " } FSM { } }";
}

TEST(ConferenceLogicTest, BuiltInLogicAsATable)
{
    ConferenceLogic logic;
    logic.SetDefault();
    EXPECT_STREQ(logic.GetName(), "default");
    ASSERT_EQ(logic.GetNodeCount(), 21);
    struct Row {
        int32_t index;
        const char* name;
        const char* animation;
        float length;
        int32_t type, priority;
        uint32_t flags;
    };
    const Row rows[] = {
        {0, "TALK_WAIT", "", 0.0f, CONF_WAIT, 0, 0},
        {2, "TALK_NORMAL_2", "Relaxed_Talk_2", 17.41f, CONF_TALK, 3, 3},
        {6, "TALK_JOKE_3", "Relaxed_Talk_3", 10.0f, CONF_JOKE, 2, 3},
        {7, "TALK_QUESTION_1", "Relaxed_Talk_1", 10.41f, CONF_QUESTION, 1, 3},
        {11, "TALK_DONT_KNOW_2", "Relaxed_Talk_Don'tKnow2", 5.0f, CONF_ANSWER, 0, 0},
        {20, "TALK_SCRATCH_2", "Relaxed_Talk_Scratch2", 5.0f, CONF_WAIT, 0, 0},
    };
    for (const Row& row : rows) {
        // The index is the row's key: transitions name their targets by it, so a node moved within
        // the table would break the graph as well as this row.
        const ConferenceNode& node = logic.GetNode(row.index);
        EXPECT_STREQ(node.name.c_str(), row.name);
        EXPECT_STREQ(node.animationName.c_str(), row.animation);
        EXPECT_FLOAT_EQ(node.length, row.length);
        EXPECT_EQ(node.type, row.type) << row.name;
        EXPECT_EQ(node.priority, row.priority) << row.name;
        EXPECT_EQ(node.flags, row.flags) << row.name;
        EXPECT_EQ(logic.FindNode(row.name), row.index);
    }
    EXPECT_EQ(logic.GetGraph().GetEdgeCount(), 39);

    // Listeners answer; the speaker follows no transition.
    SeedRandom(77);
    // Node 3 has four equally likely transitions, so each is worth 0.25 and the doubled target 0
    // gets 0.5.
    auto afterThree = Shares(logic.GetGraph(), 3, 0, 20000);
    EXPECT_NEAR(afterThree[0], 0.5, 0.02);  // the transition to 0 is there twice
    EXPECT_NEAR(afterThree[13], 0.25, 0.02);
    EXPECT_NEAR(afterThree[14], 0.25, 0.02);
    auto afterQuestion = Shares(logic.GetGraph(), 7, 0, 20000);
    EXPECT_NEAR(afterQuestion[12], 0.2, 0.02);
    // Reading a missing key from the map inserts 0.0, so this also passes when no draw failed at
    // all.
    EXPECT_NEAR(afterQuestion[-1], 0.0, 0.001);
    // The built-in edges forbid COND_IS_SPEAKER, so all 100 draws fail. The small tolerance only
    // covers the rounding of adding 0.01 a hundred times.
    auto speaker = Shares(logic.GetGraph(), 1, COND_IS_SPEAKER, 100);
    EXPECT_NEAR(speaker[-1], 1.0, 1e-9);
    // Starts as true so that the check below proves Choose cleared it. On failure Choose returns
    // the node it started from, here 13.
    bool found = true;
    EXPECT_EQ(logic.GetGraph().Choose(13, 0, found), 13);  // an answer leads nowhere
    EXPECT_FALSE(found);
}

TEST(ConferenceLogicTest, TheDemoFileHoldsTheBuiltInLogic)
{
    ASSERT_TRUE(VaskTest::StartBinVfs());
    ConferenceLogic file;
    // The result is kept and asserted only after VFS_Shutdown, because a failing ASSERT leaves the
    // test at once and would skip the shutdown.
    const bool loaded = file.LoadFile("Scripts\\ConfLogic\\default.vaskvs");
    VaskTest::LogCapture log;
    ConferenceLogic missing;
    EXPECT_FALSE(missing.LoadFile("Scripts\\ConfLogic\\none.vaskvs"));
    VFS_Shutdown();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(log.Contains("Can't load file: Scripts\\ConfLogic\\none.vaskvs"));

    ConferenceLogic builtIn;
    builtIn.SetDefault();
    ASSERT_EQ(file.GetNodeCount(), builtIn.GetNodeCount());
    for (int32_t i = 0; i < builtIn.GetNodeCount(); ++i) {
        const ConferenceNode& a = file.GetNode(i);
        const ConferenceNode& b = builtIn.GetNode(i);
        EXPECT_TRUE(a.name == b.name && a.animationName == b.animationName && a.length == b.length &&
                    a.type == b.type && a.priority == b.priority && a.flags == b.flags && a.randomMsgTime == -1.0f &&
                    a.randomMsgProbability == 1.0f)
            << i;
        const WeightedGraph::Node* fileNode = file.GetGraph().FindNode(i);
        const WeightedGraph::Node* builtInNode = builtIn.GetGraph().FindNode(i);
        // A node may be absent from the graph, but then it must be absent from both. The ASSERT
        // also protects the dereference of builtInNode below.
        ASSERT_EQ(fileNode != nullptr, builtInNode != nullptr) << i;
        if (!fileNode)
            continue;
        ASSERT_EQ(fileNode->edges.Count(), builtInNode->edges.Count()) << i;
        // Edges are compared by position, so the file has to list its transitions in the same
        // order as the built-in table.
        for (int32_t k = 0; k < fileNode->edges.Count(); ++k) {
            EXPECT_EQ(fileNode->edges[k]->target->number, builtInNode->edges[k]->target->number);
            EXPECT_EQ(fileNode->edges[k]->forbidden, COND_IS_SPEAKER);
            EXPECT_FLOAT_EQ(fileNode->edges[k]->weight, builtInNode->edges[k]->weight);
        }
    }
}

TEST(ConferenceLogicTest, ScriptEntriesAndTheirConditions)
{
    auto tree = AITest::TreeFromText(R"(conferention {
        Nodes {
            Node "open" { Type = "talk"; Priority = 2; RandomMsgTime = 4.0; OnlySmallGroup = true; }
            Node "pause" { Type = "WAIT"; }
            Node "reply" { Type = "ANSWER"; }
            Node "laugh" { Type = "ANSWER"; }
            Node "close" { Type = "TALK"; Priority = 1; OnlyMale = true; }
        }
        FSM {
            Node "open" {
                Dest "laugh" { Probability = 0.5; COND_SMALL_GROUP = 2; }
                Dest "reply" { COND_IS_SPEAKING = false; COND_RANDOM_MSG = 1; }
                Dest "ghost" { }
            }
            Node "nobody" { Dest "reply" { } }
        }
    })");
    ConferenceLogic logic;
    VaskTest::LogCapture log;
    // Unknown names in the FSM block don't fail the load: each is logged and its entry skipped,
    // which leaves "open" with two of its three edges.
    ASSERT_TRUE(logic.LoadScript(tree.get()));
    EXPECT_EQ(logic.GetNode(0).type, CONF_WAIT);  // "talk" is not "TALK"
    EXPECT_EQ(logic.GetNode(0).randomMsgTime, 4.0f);
    EXPECT_EQ(logic.GetNode(1).pauseTime, -1.0f);
    EXPECT_TRUE(log.Contains("ERROR: Can't find dest id: ghost"));
    EXPECT_TRUE(log.Contains("ERROR: Can't find node id: nobody"));

    const WeightedGraph::Node* open = logic.GetGraph().FindNode(0);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->edges.Count(), 2);
    EXPECT_EQ(open->edges[0]->required, 0u);  // an int other than 1 and -1 adds nothing
    EXPECT_EQ(open->edges[1]->required, COND_RANDOM_MSG);
    EXPECT_EQ(open->edges[1]->forbidden, COND_IS_SPEAKING);
    EXPECT_EQ(open->edges[1]->weight, 1.0f);
    // The edge of weight 1 is taken at once when it applies.
    bool found = false;
    // With COND_RANDOM_MSG set and COND_IS_SPEAKING clear, the edge to "reply" (node 2) applies.
    // It wins although the edge to "laugh" comes first with weight 0.5, so no seed is needed.
    EXPECT_EQ(logic.GetGraph().Choose(0, COND_RANDOM_MSG, found), 2);
    EXPECT_TRUE(found);

    // Ranks count idle nodes only: "close" is rank 1 across three others.
    EXPECT_EQ(logic.GetIdleRank(0), 0);
    // "pause" takes no rank although it has the same type as "open"; otherwise "close" would be
    // rank 2.
    EXPECT_EQ(logic.GetIdleRank(4), 1);
    EXPECT_EQ(logic.GetIdleRank(2), -1);
    struct Case {
        uint32_t request, used;
        int32_t chosen;
        bool allUsed;
    };
    // Bits of used stand for idle ranks, not node indices: 0x1 marks "open" and 0x2 marks "close",
    // which is node 4. A chosen 0 is ambiguous, being both the index of "open" and the result when
    // nothing is left, so AllUsableUsed is checked beside it. In the last row the speaker bit
    // rules out both topics, and having none usable counts as all used.
    const Case cases[] = {
        {CONF_REQUEST_SMALL_GROUP | CONF_REQUEST_MALE, 0x1, 4, false},
        {CONF_REQUEST_SMALL_GROUP, 0x0, 0, false},       // only "open" suits
        {CONF_REQUEST_MALE, 0x2, 0, true},               // "open" needs a small group; "close" used
        {CONF_REQUEST_SPEAKER | CONF_REQUEST_MALE | CONF_REQUEST_SMALL_GROUP, 0x0, 0, true},
    };
    SeedRandom(5);
    for (const Case& c : cases) {
        EXPECT_EQ(logic.ChooseTopic(c.request, c.used), c.chosen) << c.request << " " << c.used;
        EXPECT_EQ(logic.AllUsableUsed(c.request, c.used), c.allUsed) << c.request << " " << c.used;
    }
    EXPECT_FALSE(logic.HasTopic(CONF_REQUEST_SPEAKER));
    EXPECT_TRUE(logic.HasTopic(CONF_REQUEST_MALE));
}

// Weights beyond the list of 128 choices, node numbers from scripts that
// would grow the table without bound or index before it, and more nodes
// than a logic holds.
TEST(ConferenceLogicTest, LimitsHold)
{
    // Priority is the number of entries a node puts in the choice list, so three nodes ask for 300
    // places where 128 exist.
    auto tree = AITest::TreeFromText(LogicText(3, "big", "Priority = 100;"));
    ConferenceLogic logic;
    ASSERT_TRUE(logic.LoadScript(tree.get()));
    SeedRandom(9);
    int counts[3] = {};
    for (int i = 0; i < 3000; ++i)
        ++counts[logic.ChooseTopic(0, 0)];
    // 100 entries of the first, 28 of the second, none of the third.
    EXPECT_NEAR(counts[0] / 3000.0, 100.0 / 128.0, 0.03);
    // Exactly zero, not merely near it, since the list is full before the third node is reached.
    EXPECT_EQ(counts[2], 0);

    WeightedGraph graph;
    VaskTest::LogCapture log;
    EXPECT_FALSE(graph.AddEdge(-1, 2, 0, 0, 1.0f));
    EXPECT_FALSE(graph.AddEdge(1, 0x7FFFFFF0, 0, 0, 1.0f));
    // The upper limit is inclusive. Only this call adds an edge, so the count below also shows
    // that the refused ones left nothing behind.
    EXPECT_TRUE(graph.AddEdge(1, WeightedGraph::LARGEST_NODE, 0, 0, 1.0f));
    EXPECT_EQ(graph.GetEdgeCount(), 1);
    EXPECT_TRUE(log.Contains("outside 0 to 4095"));

    // More than 200 candidates: the first 200 are drawn from.
    for (int i = 0; i < 300; ++i)
        graph.AddEdge(5, 6 + i, 0, 0, 0.001f);
    SeedRandom(3);
    for (int i = 0; i < 200; ++i) {
        bool found = false;
        int32_t next = graph.Choose(5, 0, found);
        // Targets run from 6 to 305 in the order added, so the first 200 end at 205. A draw that
        // finds nothing is accepted too.
        EXPECT_TRUE(!found || next < 6 + 200);
    }

    auto manyTree = AITest::TreeFromText(LogicText(130, "n", ""));
    ConferenceLogic full;
    // Too many nodes is not a failure: the first 128 are kept, the other two are dropped and the
    // error is logged.
    EXPECT_TRUE(full.LoadScript(manyTree.get()));
    EXPECT_EQ(full.GetNodeCount(), 128);
    EXPECT_TRUE(log.Contains("Error at conf logic file. There are more than 128 speaknodes"));
    auto noFsm = AITest::TreeFromText("conferention { Nodes { } }");
    // A missing FSM block does fail the load, even with a Nodes block present.
    EXPECT_FALSE(full.LoadScript(noFsm.get()));
    EXPECT_TRUE(log.Contains("Can't find fsm block at conf logic file"));
}

}  // namespace
