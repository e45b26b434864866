/*
 * Checks the per-type task records: the defaults Init fills in, the parameter blocks ReadParams
 * lays over them, and the tree WriteParams makes for a later read. Every table gets Init before
 * anything reads it. Blocks find their records by their place in the tree, not by the quoted name,
 * so the order of TASK blocks matters and a surplus one has no record to go to.
 */
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Core/VScriptBuilder.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vask;

namespace {

TEST(TaskTypeTableTest, DefaultRecordsOfSomeTypes)
{
    TaskTypeTable table;
    table.Init();
    // The types run from 0 to 22, so 23 is the first number past the end; both sides give null
    // instead of a neighbouring record.
    EXPECT_EQ(table.Get(23), nullptr);
    EXPECT_EQ(table.Get(-1), nullptr);
    struct Row {
        int32_t type;
        int32_t attention;
        bool canBeDisabled, onlyActual;
        float reaction;
        int32_t cover;
        float liveTime;
        bool impossibleCover, goAside, starter;
        float disable;
    };
    const Row rows[] = {
        {TASK_IDLE, -1, true, false, 1.0f, 4, -1.0f, true, true, false, 1.0f},
        {TASK_FOLLOW_PLAYER, 2, false, false, 0.7f, 3, 250.0f, false, true, true, 0.95f},
        {TASK_PANIC, -1, true, true, 1.1f, 1, 15.0f, false, true, true, 0.95f},
        {TASK_PATROL, 1, true, false, 0.95f, 4, -1.0f, true, true, false, 0.8f},
        {TASK_CALL_ALERT, -1, false, false, 1.0f, 3, 300.0f, false, false, true, 0.95f},
        {TASK_HIT_DEFEND, -1, true, true, 1.0f, 0, 0.825f, false, true, true, 0.95f},
    };
    for (const Row& row : rows) {
        const TaskTypeRecord& r = *table.Get(row.type);
        EXPECT_STREQ(r.name, TASK_TYPE_NAMES[row.type]);
        EXPECT_EQ(r.defaultAttention, row.attention) << r.name;
        EXPECT_EQ(r.canBeDisabled, row.canBeDisabled) << r.name;
        EXPECT_EQ(r.onlyActual, row.onlyActual) << r.name;
        EXPECT_FLOAT_EQ(r.reactionCoeff, row.reaction) << r.name;
        EXPECT_EQ(r.coverPriority, row.cover) << r.name;
        EXPECT_FLOAT_EQ(r.taskLiveTime, row.liveTime) << r.name;
        EXPECT_EQ(r.impossibleCover, row.impossibleCover) << r.name;
        EXPECT_EQ(r.goAsideAllowed, row.goAside) << r.name;
        EXPECT_EQ(r.hasStarter, row.starter) << r.name;
        EXPECT_FLOAT_EQ(r.disableCoeff, row.disable) << r.name;
    }
}

// The block reads "CanDisable", which older blocks hold, and
// "CanBeDisabled", which the writer writes; a written block reads back
// as it was.
TEST(TaskTypeTableTest, ParameterBlocksReadBothNamesAndRoundTrip)
{
    TaskTypeTable table;
    table.Init();
    auto tree = AITest::TreeFromText(R"(params {
        TASK "TASK_IDLE" { CanDisable = false; CoverPriority = 2; Script = "idle.lua"; }
        TASK "TASK_GO_ASIDE" { CanBeDisabled = true; ReactionCoeff = 0.5; }
        TASK "not compared" { DefaultAttention = 2; TaskLiveTime = 7.5; }
    })");
    // The false result does not undo the read: the values from the blocks are in the table, as the
    // next checks show.
    EXPECT_FALSE(table.ReadParams(*tree));
    EXPECT_FALSE(table.Get(TASK_IDLE)->canBeDisabled);
    EXPECT_EQ(table.Get(TASK_IDLE)->coverPriority, 2);
    EXPECT_STREQ(table.Get(TASK_IDLE)->script.c_str(), "idle.lua");
    EXPECT_TRUE(table.Get(TASK_GO_ASIDE)->canBeDisabled);
    EXPECT_FLOAT_EQ(table.Get(TASK_GO_ASIDE)->reactionCoeff, 0.5f);
    // The third block's name belongs to no type, yet its values land in this record, because place
    // alone picks it.
    EXPECT_EQ(table.Get(TASK_LOOK_AROUND)->defaultAttention, 2);
    EXPECT_FLOAT_EQ(table.Get(TASK_LOOK_AROUND)->taskLiveTime, 7.5f);

    VScriptBuilderNode root;
    ASSERT_TRUE(table.WriteParams(root));
    ASSERT_EQ(root.GetChildCount(), TASK_TYPE_COUNT);
    // Child 5 is type 5: the writer keeps the order the reader relies on.
    EXPECT_STREQ(root.GetChild(5)->GetValue().c_str(), "TASK_PANIC");
    EXPECT_STREQ(root.GetChild(5)->GetAttribute(0)->GetName().c_str(), "CanBeDisabled");
    EXPECT_EQ(root.GetChild(13)->FindAttribute("RootJob")->GetValue(0).word, 1u);
    EXPECT_EQ(root.GetChild(13)->FindAttribute("InternalTask")->GetValue(0).word, 13u);
    TaskTypeTable reread;
    reread.Init();
    reread.ReadParams(*AITest::TreeFromBuilder(root));
    // Idle's cover priority is now 2 where the default is 4, so a value lost in writing or reading
    // would show up here. The script is not among the compared fields.
    for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type) {
        const TaskTypeRecord& a = *table.Get(type);
        const TaskTypeRecord& b = *reread.Get(type);
        EXPECT_EQ(a.canBeDisabled, b.canBeDisabled) << a.name;
        EXPECT_EQ(a.coverPriority, b.coverPriority) << a.name;
        EXPECT_EQ(a.defaultAttention, b.defaultAttention) << a.name;
        EXPECT_FLOAT_EQ(a.taskLiveTime, b.taskLiveTime) << a.name;
        EXPECT_FLOAT_EQ(a.reactionCoeff, b.reactionCoeff) << a.name;
    }
}

// The table has 23 records: a 24th "TASK" is ignored with a warning.
TEST(TaskTypeTableTest, ATaskPastTheTableIsIgnored)
{
    std::string text = "params {";
    // The loop runs up to 23, one block more than there are records. Block i carries 100 + i, so a
    // record's value tells which block it was read from.
    for (int32_t i = 0; i < TASK_TYPE_COUNT + 1; ++i)
        text += " TASK \"" + std::to_string(i) + "\" { CoverPriority = " + std::to_string(100 + i) + "; }";
    text += " }";
    auto tree = AITest::TreeFromText(text);
    TaskTypeTable table;
    table.Init();
    VaskTest::LogCapture log;
    table.ReadParams(*tree);
    // Record 22 holds 100 + 22 = 122; had the surplus block overwritten the last record, it would
    // be 123.
    EXPECT_EQ(table.Get(TASK_HIT_DEFEND)->coverPriority, 122);
    // The whole list is compared, so this must be the only line logged.
    EXPECT_EQ(log.lines, std::vector<std::string>{"WARNING: TASK <23> past the 23 task types is ignored"});
}

}  // namespace
