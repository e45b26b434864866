/*
 * These tests pin how template blocks of script text become actor property records, and how
 * attention source names and mode switch names are parsed. Most of them build a small tree from
 * text, load it into a fresh list and compare fields with literal numbers, so the expected values
 * double as a table of defaults and bit positions. Other tests read the built-in templates after a
 * bare reset, or load the demo configuration through the manager on top of the virtual file
 * system. That last test needs the file system, the root server and the path alias in place before
 * the manager is initialised.
 */
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "Core/RootServer.h"
#include "AI/framework/ActorProperties.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using namespace Vask;

namespace {

// Every bit set: the value a mask takes when its key is absent, and also what a group lookup
// returns for an unknown name.
constexpr uint32_t ALL = 0xFFFFFFFFu;

// Wraps the blocks in the outer nodes and hands the list only the inner Logic node. The tree is
// local and gone on return, so the names and values read afterwards must be the list's own.
ActorPropertiesList& LoadList(ActorPropertiesList& list, const std::string& blocks)
{
    auto tree = AITest::TreeFromText("ai { Logic { " + blocks + " } }");
    list.Load(*tree->FindChild("Logic"));
    return list;
}

// Four blocks whose Mask names repeat; each block shows how some keys read.
const char* const FOUR_BLOCKS = R"(
    Logic "First" { Mask = "Soldier"; SynchronizeMask = "Soldier", "Officer"; HudColor = "NEUTRAL";
                    DecamouflagePlayer = false; PanicAtIdle = true; ConferenceMask = "Nobody";
                    SynchInfoMask = "F_SYNCH_BODIES", "F_SYNCH_DANGER_POINTS"; AttentionSourceMask = "SOURCE_TASK"; }
    Logic "Second" { Mask = "Civilian"; SeeBodyMask = ; HudColor = "green"; SynchInfoMask = "F_SYNCH_BODIE";
                     ConditionsMask = "SEE_BODY", "CAN_SHOOT"; AttentionSourceMask = "SOURCE_TASK", "SOURCE_NOTHING"; }
    Logic "Third" { Mask = "Soldier"; ConditionsMask = "SEE_BODY", "see_enemy"; LogicFSM = "scripts:AI\\g.logic"; }
    Logic "Fourth" { Mask = "Officer"; }
    Logic "Plain" { }
)";

TEST(ActorPropertiesTest, BlocksOfAFileReadAsATable)
{
    VaskTest::LogCapture log;
    ActorPropertiesList list;
    LoadList(list, FOUR_BLOCKS);
    // A fatal check, because the rows below dereference entries 0 to 4 without testing for null.
    ASSERT_EQ(list.Count(), 5);
    EXPECT_FALSE(log.Contains("WARNING"));
    // Bits follow the order in which new names appear in Mask keys, not in other lists. Officer is
    // mentioned in the first block's SynchronizeMask before Civilian occurs at all, yet Civilian
    // gets 2 and Officer 4. The third block repeats Soldier and uses up no bit.
    EXPECT_EQ(list.GetGroupBits("Soldier"), 1u);
    EXPECT_EQ(list.GetGroupBits("Civilian"), 2u);
    EXPECT_EQ(list.GetGroupBits("Officer"), 4u);
    EXPECT_EQ(list.GetGroupBits("soldier"), ALL);  // group names keep their case

    using Field = std::function<uint32_t(const AIActorProperties&)>;
    // Each row carries its own getter, so one table can check different members of different
    // blocks.
    struct Row {
        int32_t index;
        const char* what;
        Field field;
        uint32_t expected;
    };
    // Unknown names do not all end alike. SynchronizeMask gives 1 | 4 = 5, although the officer's
    // own block comes later, so group names must be known before lists are resolved. A list with
    // only an unknown group gives all bits, an empty list gives 0, one wrong condition name widens
    // the whole mask to all bits, and a wrong attention source merely adds bit 31 to 0x80.
    const Row rows[] = {
        {0, "Mask", [](auto& p) { return p.mask; }, 1},
        {1, "Mask", [](auto& p) { return p.mask; }, 2},
        {3, "Mask", [](auto& p) { return p.mask; }, 4},
        {0, "SynchronizeMask of two groups", [](auto& p) { return p.synchronizeMask; }, 5},
        {0, "a list naming no group", [](auto& p) { return p.conferenceMask; }, ALL},
        {1, "a list key without values", [](auto& p) { return p.seeBodyMask; }, 0},
        {0, "HudColor neutral in capitals", [](auto& p) { return p.hudColor; }, 0xFF808080u},
        {1, "HudColor of another word", [](auto& p) { return p.hudColor; }, 0xFF80C880u},
        {0, "flags off and on against their defaults", [](auto& p) { return p.flags; },
         (AP_DEFAULT_FLAGS & ~AP_DECAMOUFLAGE_PLAYER) | AP_PANIC_AT_IDLE},
        {0, "SynchInfoMask by name", [](auto& p) { return p.synchInfoMask; }, 0x48},
        {1, "SynchInfoMask misspelt", [](auto& p) { return p.synchInfoMask; }, 0x100},
        {0, "AttentionSourceMask SOURCE_TASK", [](auto& p) { return p.attentionSourceMask; }, 0x80},
        {1, "AttentionSourceMask with a name that is none", [](auto& p) { return p.attentionSourceMask; },
         0x80000080u},
        {1, "ConditionsMask by name", [](auto& p) { return p.conditionsMask; }, 0xA},
        {2, "ConditionsMask with a name in other case", [](auto& p) { return p.conditionsMask; }, ALL},
        {4, "a block without keys: flags", [](auto& p) { return p.flags; }, 0xC45},
        {4, "a block without keys: Mask", [](auto& p) { return p.mask; }, 1},
        {4, "a block without keys: SynchronizeMask", [](auto& p) { return p.synchronizeMask; }, ALL},
        {4, "a block without keys: TacticalGroupMask", [](auto& p) { return p.tacticalGroupMask; }, ALL},
        {4, "a block without keys: DecamouflageMask", [](auto& p) { return p.decamouflageMask; }, ALL},
        {4, "a block without keys: DeadBodyCallAlertMask", [](auto& p) { return p.deadBodyCallAlertMask; }, ALL},
        {4, "a block without keys: HudColor", [](auto& p) { return p.hudColor; }, 0xFF80C880u},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.field(*list.Get(row.index)), row.expected) << row.what << " of block " << row.index;
    EXPECT_STREQ(list.Get(0)->name.c_str(), "First");
    EXPECT_STREQ(list.Get(2)->logicFSM.c_str(), "scripts:AI\\g.logic");
    EXPECT_TRUE(list.Get(4)->logicFSM.IsEmpty());
    // Lookup by name and by index must yield the same record, not an equal copy.
    EXPECT_EQ(list.Find("Fourth"), list.Get(3));
    EXPECT_EQ(list.Get(5), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
}

// The level's AI hands out the first two templates by position: a file with
// fewer gets the built-in ones for the missing places.
TEST(ActorPropertiesTest, AFileWithFewerThanTwoTemplatesGetsTheBuiltInOnes)
{
    struct Case {
        const char* blocks;
        const char* first;
        const char* second;
    };
    // A template from the file keeps its place and only the gap is filled: one block leaves the
    // civilian to add, none leaves both.
    const Case cases[] = {
        {R"(Logic "Guard" { Mask = "Guard"; })", "Guard", "DefaultCivilian"},
        {"", "DefaultSoldier", "DefaultCivilian"},
    };
    for (const Case& c : cases) {
        // Captured anew for each case, since the warning has to be the first text in the log.
        VaskTest::LogCapture log;
        ActorPropertiesList list;
        LoadList(list, c.blocks);
        ASSERT_EQ(list.Count(), 2) << c.blocks;
        EXPECT_STREQ(list.Get(0)->name.c_str(), c.first);
        EXPECT_STREQ(list.Get(1)->name.c_str(), c.second);
        // The flags show that the filled place holds the built-in civilian's values and not just
        // its name.
        EXPECT_EQ(list.Get(1)->flags, 0x23Au);
        EXPECT_TRUE(log.StartsWith("WARNING: Only ")) << log.Text();
    }
}

// A method number keeps its low five bits: a negative one never becomes a
// shift by a negative count.
TEST(ActorPropertiesTest, DecamouflageMethodsOfAnyIntegerKeepTheirLowFiveBits)
{
    ActorPropertiesList list;
    LoadList(list, R"(Logic "A" { DecamouflageMask = -1, 33, 2; } Logic "B" { DecamouflageMask = 0, 1.0; })");
    // -1 keeps 31, 33 keeps 1 and 2 stays 2, so the mask is 0x80000000 | 0x2 | 0x4.
    EXPECT_EQ(list.Get(0)->decamouflageMask, 0x80000006u);
    // The float 1.0 counts as method 1: 0x1 | 0x2 = 0x3.
    EXPECT_EQ(list.Get(1)->decamouflageMask, 0x3u);
}

TEST(ActorPropertiesTest, BuiltInTemplatesAsTheirTable)
{
    ActorPropertiesList list;
    // Reset alone supplies both templates; no file is loaded here.
    list.Reset();
    ASSERT_EQ(list.Count(), 2);
    const AIActorProperties& soldier = *list.Get(0);
    const AIActorProperties& civilian = *list.Get(1);
    // The numbers stand in the order in which the lambda below lists the fields, so a change to
    // one needs the same change in the other. A block without keys is not a copy of this soldier:
    // its SynchronizeMask is all bits, here it is 1.
    const uint32_t soldierRow[] = {0xC45, ALL, 1, ALL, 3, ALL, ALL, 1, ALL, 1, 1, 1, 0xFF80C880u, 1};
    const uint32_t civilianRow[] = {0x23A, 0x4E37, 2, ALL, 3, 0, 0xFA, 2, ALL, 3, 3, 1, 0xFF80C880u, 2};
    auto row = [](const AIActorProperties& p) {
        return std::vector<uint32_t>{p.flags, p.conditionsMask, p.synchronizeMask, p.synchInfoMask,
                                     p.tacticalGroupMask, p.decamouflageMask, p.attentionSourceMask,
                                     p.conferenceMask, p.seeBodyMask, p.deadBodyAttentionMask,
                                     p.decamouflagePickBodyMask, p.deadBodyCallAlertMask, p.hudColor, p.mask};
    };
    EXPECT_EQ(row(soldier), std::vector<uint32_t>(std::begin(soldierRow), std::end(soldierRow)));
    EXPECT_EQ(row(civilian), std::vector<uint32_t>(std::begin(civilianRow), std::end(civilianRow)));
    EXPECT_STREQ(soldier.name.c_str(), "DefaultSoldier");
    EXPECT_STREQ(civilian.name.c_str(), "DefaultCivilian");
}

TEST(ActorPropertiesTest, AttentionSourcesAndModeSwitchesByName)
{
    // Source names must match in case, and a name not found gives -1. The mode switches below are
    // laxer and accept capitals, and spaces or underscores between words.
    EXPECT_EQ(ParseAttentionSource("SOURCE_GRENADE_EXPLOSION"), 0x30008);
    EXPECT_EQ(ParseAttentionSource("SOURCE_STRANGE_OBJECT"), 0x2000B);
    EXPECT_EQ(ParseAttentionSource("source_task"), -1);

    struct Row {
        const char* name;
        bool enable;
        uint32_t modeBefore, modeAfter, brainAfter;
    };
    // Enabling does not always set a bit. Switching body alert on clears 0x8 and switching it off
    // sets it, while notify attention change sets 0x200 when switched on. Sleeping leaves the mode
    // alone and changes the brain flags instead.
    const Row rows[] = {
        {"body alert", true, 0x8, 0, 0},
        {"Body_Alert", false, 0, 0x8, 0},
        {"npc_fire", false, 0, 0x400, 0},
        {"notify attention change", true, 0, 0x200, 0},
        {"THREAT_AS_KNOW_PLAYER", true, 0, 0x8000, 0},
        {"simple_fight", false, 0x800, 0, 0},
        {"sleeping", true, 0, 0, F_IS_SLEEPING},
        {"stone_change_attention", true, 0x100, 0, 0},
    };
    for (const Row& row : rows) {
        uint32_t mode = row.modeBefore, brain = 0;
        EXPECT_TRUE(ApplyModeSwitch(row.name, row.enable, mode, brain)) << row.name;
        EXPECT_EQ(mode, row.modeAfter) << row.name;
        EXPECT_EQ(brain, row.brainAfter) << row.name;
    }
    // An unknown switch returns false and must leave both words as they were; starting from
    // nonzero values lets a cleared word show up.
    uint32_t mode = 0x1234, brain = 0x10;
    EXPECT_FALSE(ApplyModeSwitch("stone-reaction", true, mode, brain));
    EXPECT_EQ(mode, 0x1234u);
    EXPECT_EQ(brain, 0x10u);
}

// The least a level must offer the manager: time stands at 0, notifications and action handlers
// are dropped, and no vis area exists.
struct QuietLevel : AILevelHost {
    float GetGameTime() const override { return 0.0f; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t) const override { return false; }
};

// The demo's configuration through the level's AI manager: soldier and
// civilian first, the officer with its logic file, then the sentry; no
// message but the conference manager's note of its default conversation
// logic.
TEST(ActorPropertiesTest, TheDemoTemplatesLoadThroughTheManager)
{
    ASSERT_TRUE(VaskTest::StartBinVfs());
    {
        // The inner block makes the manager, the level and the root server go away before the file
        // system is shut down. The manager is declared after the level it points to, so it is
        // destroyed first.
        RootServer root;
        root.SetPathAlias("scripts", "Scripts\\");
        VaskTest::LogCapture log;
        QuietLevel level;
        AIManager manager(&level);
        ASSERT_TRUE(manager.Initialize("Scripts\\ai.vaskvs"));
        // Exactly one line is allowed, so any warning about a template fails the test here.
        ASSERT_EQ(log.lines.size(), 1u) << log.Text();
        EXPECT_TRUE(log.StartsWith("Loaded conference logic file: ")) << log.Text();
        const ActorPropertiesList& list = manager.GetActorPropertiesList();
        ASSERT_EQ(list.Count(), 4);
        const AIActorProperties& soldier = *list.Get(0);
        const AIActorProperties& civilian = *list.Get(1);
        const AIActorProperties& officer = *list.Get(2);
        const AIActorProperties& sentry = *list.Get(3);
        EXPECT_STREQ(soldier.name.c_str(), "Soldier");
        // 5 is 1 | 4, which leaves out the civilian's bit 2.
        EXPECT_EQ(soldier.synchronizeMask, 5u);
        EXPECT_TRUE(soldier.Has(AP_PLAYER_IS_ENEMY));
        EXPECT_STREQ(civilian.name.c_str(), "Civilian");
        EXPECT_EQ(civilian.mask, 2u);
        EXPECT_FALSE(civilian.Has(AP_PLAYER_IS_ENEMY));
        // This differs from the built-in civilian's 0xFF80C880, so the colour was read from the
        // file; the next three values equal the built-in ones.
        EXPECT_EQ(civilian.hudColor, 0xFF808080u);
        EXPECT_EQ(civilian.decamouflageMask, 0u);
        EXPECT_EQ(civilian.attentionSourceMask, 0xFAu);
        EXPECT_EQ(civilian.conditionsMask, 0x4E37u);
        // The path is kept as written, with its alias not expanded.
        EXPECT_STREQ(officer.logicFSM.c_str(), "scripts:AI\\Logic\\guard.logic");
        // Methods 0 to 5 set the six low bits, 0x3F.
        EXPECT_EQ(officer.decamouflageMask, 0x3Fu);
        EXPECT_EQ(officer.deadBodyCallAlertMask, 7u);
        // The sentry is of the soldiers' group and deaf to the fight only.
        EXPECT_STREQ(sentry.name.c_str(), "Sentry");
        EXPECT_EQ(sentry.mask, soldier.mask);
        EXPECT_EQ(sentry.flags, soldier.flags | AP_IGNORE_COMBAT_SOUNDS);
    }
    VFS_Shutdown();
}

}  // namespace
