/*
 * Checks console variables: their typed values, the list they are registered in, lookup by name,
 * the string buffer and the snapshot of values. A variable joins the list when it is given a name
 * and value and leaves it when destroyed. The list is shared by the whole process, so tests note
 * its contents first and compare against that. A snapshot is saved once and then either restored
 * or discarded; it goes by position in the list, so the order of creation and removal matters.
 */
#include "Core/ConVar.h"

#include "Core/ConsoleTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Vask::ConVar;

// Registered while static objects are built, before main runs.
ConVar t_static_shadows("t_Static_Shadows", 1);
ConVar t_static_levels("t_static_levelsdir", "Levels\\");

namespace {

// Walks from the head of the list, so the result shows order as well as membership.
std::vector<std::string> ListedVariableNames()
{
    std::vector<std::string> names;
    for (ConVar* v = Vask::GetFirstConVar(); v; v = v->GetNext())
        names.emplace_back(v->GetName());
    return names;
}

TEST(ConVar, StaticVariablesAreRegisteredBeforeMainAndFoundInAnyCase)
{
    EXPECT_EQ(Vask::FindConVar("T_STATIC_SHADOWS"), &t_static_shadows);
    EXPECT_EQ(Vask::FindConVar("t_static_shadows"), &t_static_shadows);
    EXPECT_EQ(t_static_shadows.GetInt(), 1);
    EXPECT_STREQ(Vask::FindConVar("T_Static_LevelsDir")->GetString(), "Levels\\");
    EXPECT_EQ(Vask::FindConVar("t_static_shadow"), nullptr);
    EXPECT_EQ(Vask::FindConVar(""), nullptr);
    EXPECT_EQ(Vask::FindConVar(nullptr), nullptr);
}

TEST(ConVar, EachTypeKeepsItsValueAndIgnoresSettersOfOtherTypes)
{
    ConVar b("t_bool", true), i("t_int", int32_t(-5)), f("t_float", 0.995f), s("t_string", "abc");
    EXPECT_EQ(b.GetType(), ConVar::TYPE_BOOL);
    EXPECT_EQ(f.GetType(), ConVar::TYPE_FLOAT);
    EXPECT_EQ(s.GetType(), ConVar::TYPE_STRING);
    EXPECT_EQ(i.GetType(), ConVar::TYPE_INT);
    // These pin the numbers behind the type names, so reordering the enumeration fails here.
    EXPECT_EQ(b.GetType(), 1);
    EXPECT_EQ(f.GetType(), 2);
    EXPECT_EQ(s.GetType(), 3);
    EXPECT_EQ(i.GetType(), 4);
    EXPECT_TRUE(b.GetBool());
    EXPECT_EQ(i.GetInt(), -5);
    EXPECT_EQ(f.GetFloat(), 0.995f);
    EXPECT_STREQ(s.GetString(), "abc");

    b.SetBool(false);
    i.SetInt(7);
    f.SetFloat(-90.0f);
    EXPECT_FALSE(b.GetBool());
    EXPECT_EQ(i.GetInt(), 7);
    EXPECT_EQ(f.GetFloat(), -90.0f);

    // A setter of another type must not clobber the value (for a string
    // variable, its buffer pointer).
    s.SetInt(0x1234);
    s.SetBool(true);
    s.SetFloat(1.0f);
    EXPECT_STREQ(s.GetString(), "abc");
    i.SetFloat(2.5f);
    EXPECT_EQ(i.GetInt(), 7);
    b.SetString("text");
    EXPECT_FALSE(b.GetBool());
    // A variable that is not a string has no text buffer, and setting text must not give it one.
    EXPECT_EQ(b.GetStringCapacity(), 0);
    // A number's bits are no text.
    for (const ConVar* number : {&b, &i, &f})
        EXPECT_STREQ(number->GetString(), "") << number->GetName();
}

TEST(ConVar, InitOperationsAppendInOrderAndDestructionUnlinks)
{
    std::vector<std::string> before = ListedVariableNames();
    auto a = std::make_unique<ConVar>();
    auto b = std::make_unique<ConVar>();
    auto c = std::make_unique<ConVar>();
    EXPECT_EQ(ListedVariableNames(), before);  // not registered until initialised
    // The objects were built without a name, so it is the Init calls that decide the order in the
    // list.
    a->InitBool("t_a", false);
    b->InitFloat("t_b", 1.0f);
    c->InitString("t_c", nullptr);
    EXPECT_STREQ(c->GetString(), "");

    std::vector<std::string> expected = before;
    expected.insert(expected.end(), {"t_a", "t_b", "t_c"});
    EXPECT_EQ(ListedVariableNames(), expected);

    // Initialising again changes the variable in place.
    a->InitInt("t_a", 3);
    // The variable changed from bool to int but kept its place and was not listed twice.
    EXPECT_EQ(ListedVariableNames(), expected);
    EXPECT_EQ(a->GetInt(), 3);

    b.reset();  // middle
    expected.erase(expected.end() - 2);
    EXPECT_EQ(ListedVariableNames(), expected);
    c.reset();  // tail
    expected.pop_back();
    EXPECT_EQ(ListedVariableNames(), expected);
    // If the end of the list still referred to the destroyed variable, this one would not be
    // reachable from the head.
    ConVar d("t_d", true);  // the tail is right after removals
    expected.push_back("t_d");
    EXPECT_EQ(ListedVariableNames(), expected);
}

TEST(ConVar, TheEnginesVariablesTakeTheirFixedPlacesWhateverTheRegistrationOrder)
{
    // Registered in an order a linker might choose; the list shows the
    // engine's order, and a name of its own stays behind them.
    std::vector<std::string> before = ListedVariableNames();
    // The engine's names are created after others and in a mixed order, yet they are expected at
    // the front in their fixed order.
    auto own = std::make_unique<ConVar>("t_own", 1);
    auto glow = std::make_unique<ConVar>("r_glow", false);
    auto occlusion = std::make_unique<ConVar>("r_occl_reject", 0.15f);
    auto cache = std::make_unique<ConVar>("r_shadercache", true);
    auto levels = std::make_unique<ConVar>("g_levelsdir", "Levels\\");

    std::vector<std::string> expected = {"r_shadercache", "g_levelsdir", "r_occl_reject", "r_glow"};
    // Earlier variables are placed behind the four as a block, so the test counts on none of the
    // engine's own being among them.
    expected.insert(expected.end(), before.begin(), before.end());
    expected.push_back("t_own");
    EXPECT_EQ(ListedVariableNames(), expected);

    glow.reset();
    // Index 3 is r_glow; the others keep their order when it goes.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(ListedVariableNames(), expected);
}

TEST(ConVar, FirstOfTwoEquallyNamedVariablesIsFound)
{
    ConVar first("t_twin", int32_t(1));
    ConVar second("T_TWIN", int32_t(2));
    EXPECT_EQ(Vask::FindConVar("t_Twin"), &first);
}

TEST(ConVar, SetStringReusesTheBufferOrGrowsToLengthPlus16)
{
    // A new buffer takes the length plus 16, here 7 + 16 = 23, with the terminator counted in.
    ConVar s("t_text", "Levels\\");  // 7 characters: buffer of 23
    EXPECT_EQ(s.GetStringCapacity(), 23);
    const char* buffer = s.GetString();

    // 22 characters and the terminator fill the 23 exactly. The pointer comparison below shows
    // that no new buffer was made.
    s.SetString("0123456789012345678901");  // 22 < 23: same buffer
    EXPECT_EQ(s.GetString(), buffer);
    EXPECT_STREQ(s.GetString(), "0123456789012345678901");

    // Source and target overlap, so the copy has to cope with that. Starting at offset 10 leaves
    // 22 - 10 = 12 characters.
    s.SetString(s.GetString() + 10);  // a text inside the buffer itself
    EXPECT_STREQ(s.GetString(), "012345678901");

    // One character more no longer fits with its terminator, so the buffer grows to 23 + 16 = 39.
    s.SetString("01234567890123456789012");  // 23: a new buffer of 39
    EXPECT_EQ(s.GetStringCapacity(), 39);
    EXPECT_STREQ(s.GetString(), "01234567890123456789012");

    s.SetString(nullptr);  // null empties, keeps the buffer
    EXPECT_STREQ(s.GetString(), "");
    EXPECT_EQ(s.GetStringCapacity(), 39);

    ConVar empty("t_empty", nullptr);  // no buffer at all
    empty.SetString(nullptr);
    EXPECT_STREQ(empty.GetString(), "");
    EXPECT_EQ(empty.GetStringCapacity(), 0);
}

TEST(ConVar, OverlongTextIsCutToWhatTheCapacityCanHold)
{
    VaskTest::LogCapture log;
    std::string text(70000, 'a');
    ConVar s("t_long", "x");
    s.SetString(text.c_str());
    EXPECT_EQ(std::strlen(s.GetString()), ConVar::MAX_STRING_LENGTH);
    // 65519 + 16 = 65535, the largest number that 16 bits can hold.
    EXPECT_EQ(s.GetStringCapacity(), ConVar::MAX_STRING_LENGTH + 16);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "WARNING: Text of console variable <t_long> cut to 65519 characters");

    // The longest text that fits is kept whole and silently.
    log.lines.clear();
    // The temporary string ends with this statement, so the variable has to hold its own copy of
    // the text.
    ConVar t("t_fits", text.substr(0, ConVar::MAX_STRING_LENGTH).c_str());
    EXPECT_EQ(std::strlen(t.GetString()), ConVar::MAX_STRING_LENGTH);
    EXPECT_TRUE(log.lines.empty());
}

TEST(ConVarSnapshot, RestorePutsBackEveryValueButStrings)
{
    ConVar b("t_snap_bool", false), i("t_snap_int", int32_t(4)), f("t_snap_float", 60.0f),
        s("t_snap_string", "before");
    Vask::SaveConVars();
    b.SetBool(true);
    i.SetInt(-1);
    f.SetFloat(-0.0f);
    // Strings are not part of the snapshot, so this text is still there after the restore.
    s.SetString("after");
    Vask::RestoreConVars();
    EXPECT_FALSE(b.GetBool());
    EXPECT_EQ(i.GetInt(), 4);
    EXPECT_EQ(f.GetFloat(), 60.0f);
    EXPECT_STREQ(s.GetString(), "after");

    // The snapshot is gone: a second restore changes nothing.
    i.SetInt(9);
    // The first restore used the snapshot up. If it were still there, 9 would go back to 4.
    Vask::RestoreConVars();
    EXPECT_EQ(i.GetInt(), 9);

    // A discarded snapshot restores nothing either.
    Vask::SaveConVars();
    i.SetInt(10);
    Vask::DiscardConVarSnapshot();
    Vask::RestoreConVars();
    EXPECT_EQ(i.GetInt(), 10);
}

TEST(ConVarSnapshot, PositionsThatNoLongerMatchAreReportedAndSkipped)
{
    VaskTest::LogCapture log;
    ConVar a("t_pos_a", int32_t(1));
    auto b = std::make_unique<ConVar>("t_pos_b", int32_t(2));
    ConVar c("t_pos_c", int32_t(3));
    Vask::SaveConVars();
    a.SetInt(10);
    c.SetInt(30);
    // The saved order was a, b, c and the list now reads a, c, d. Restoring finds a at its place,
    // then c where b was and d where c was. Both are skipped, and the warnings name the variable
    // found there, not the one saved.
    b.reset();  // c moves into b's position
    ConVar d("t_pos_d", int32_t(4));  // d moves into c's position
    Vask::RestoreConVars();
    EXPECT_EQ(a.GetInt(), 1);
    // Its saved value of 3 is not looked for elsewhere in the list, so the later 30 stays.
    EXPECT_EQ(c.GetInt(), 30);
    EXPECT_EQ(d.GetInt(), 4);
    std::vector<std::string> expected = {"WARNING: Invalid convar restore for (t_pos_c)",
                                         "WARNING: Invalid convar restore for (t_pos_d)"};
    EXPECT_EQ(log.lines, expected);
}

TEST(ConVarSnapshot, VariablesAddedAfterTheSnapshotAreLeftAlone)
{
    VaskTest::LogCapture log;
    ConVar a("t_add_a", 1.5f);
    Vask::SaveConVars();
    a.SetFloat(2.5f);
    // It is appended behind the last saved position, so the restore does not come to it and has no
    // mismatch to report.
    ConVar later("t_add_later", int32_t(8));
    Vask::RestoreConVars();
    EXPECT_EQ(a.GetFloat(), 1.5f);
    EXPECT_EQ(later.GetInt(), 8);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
