/*
 * Checks how key curves are read, sorted, sampled and loaded, how the text form of a head curve is
 * parsed, and how the AI report obeys its console variables. Curves built in memory pass from keys
 * through Tools::HeadCurveBytes into KeyCurve::Read, so the sampling tests also exercise the byte
 * format. A curve remembers the key it found last, so the order of Evaluate calls on one object
 * affects the results. The file test needs the virtual file system started before it loads, and
 * the report test changes global switches and the AI clock.
 */
#include "AI/framework/AIReport.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/KeyCurve.h"
#include "Core/ConVar.h"
#include "Core/DataTestSupport.h"
#include "Core/RootServer.h"
#include "HeadCurveWriter.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Vask;
using Tools::HeadKey;

namespace {

// A failed read is not reported here; the caller sees it as a curve without keys.
KeyCurve CurveOf(const std::vector<uint8_t>& bytes)
{
    KeyCurve curve;
    curve.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return curve;
}

KeyCurve CurveOf(const std::vector<HeadKey>& keys)
{
    return CurveOf(Tools::HeadCurveBytes(keys));
}

TEST(KeyCurveTest, SamplesAgainstWorkedValues)
{
    // The keys lie on x squared, so the parabola through them is known by hand: 2.25 at 1.5 and 4
    // at 2.
    KeyCurve curve = CurveOf({{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 4.0f}});
    EXPECT_EQ(curve.GetKeySpacing(), 1.0f);
    // In this order: the first key lies within 1.05 spacings of 1, and is
    // an end key; then 1.5 finds key 1 and averages its value with the
    // parabola's (1 + 2.25) / 2; from key 1 on, 1 finds key 1 itself, and
    // so does 2, which lies within reach of it: (1 + 4) / 2.
    struct Step {
        float x, value;
    };
    // All steps share one curve on purpose. A fresh curve would give 0 for the third step, as it
    // does for the first, instead of 1.
    for (const Step& s : {Step{1.0f, 0.0f}, Step{1.5f, 1.625f}, Step{1.0f, 1.0f}, Step{2.0f, 2.5f}})
        EXPECT_FLOAT_EQ(curve.Evaluate(s.x), s.value) << s.x;

    // A single key has no neighbours to form a parabola, so its value holds at any distance. The
    // vector type is spelled out to settle which CurveOf is meant.
    KeyCurve one = CurveOf(std::vector<HeadKey>{{3.0f, 7.0f}});
    for (float x : {-100.0f, 3.0f, 1e6f})
        EXPECT_EQ(one.Evaluate(x), 7.0f);
    EXPECT_EQ(KeyCurve().Evaluate(1.0f), 0.0f);
}

TEST(KeyCurveTest, KeysOutOfOrderAreSortedAndEqualTimesStayFinite)
{
    KeyCurve sorted = CurveOf({{2.0f, 4.0f}, {0.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, 1.0f}});
    ASSERT_EQ(sorted.GetKeyCount(), 4);
    EXPECT_EQ(sorted.GetKey(0).time, 0.0f);
    EXPECT_EQ(sorted.GetKey(3).time, 2.0f);
    // Sorted, the gaps are 0.5, 0.5 and 1, so the spacing is not their mean. Taken in the order
    // given, the first gap would be -2.
    EXPECT_EQ(sorted.GetKeySpacing(), 0.5f);

    // Two keys at one time have no parabola through them: the found key's
    // value, never a division by zero.
    KeyCurve twin = CurveOf({{0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 3.0f}, {2.0f, 4.0f}});
    for (float x : {0.9f, 1.0f, 1.1f}) {
        float value = twin.Evaluate(x);
        EXPECT_TRUE(std::isfinite(value)) << x;
        // Exact comparison is meant: the result must be one key's own value, not a blend. Which of
        // the twin keys is found is left open.
        EXPECT_TRUE(value == 1.0f || value == 3.0f || value == 0.0f || value == 4.0f) << x << " " << value;
    }
}

TEST(KeyCurveTest, DamagedFilesGiveAnEmptyCurve)
{
    std::vector<uint8_t> good = Tools::HeadCurveBytes({{0.0f, 1.0f}, {1.0f, 2.0f}});
    // Overwrites the 32-bit key count at bytes 4 to 7 in a copy, so each case carries just one
    // kind of damage.
    const auto withCount = [&good](int32_t count) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[4], &count, 4);
        return bytes;
    };
    std::vector<uint8_t> foreign = good;
    foreign[0] = 'X';
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
    // The counts claim one key too many, a negative number, and so many that their size in bytes
    // would overflow 32 bits. The last case ends after six bytes, in the middle of the count
    // itself.
    const std::vector<uint8_t> cases[] = {withCount(3), withCount(-1), withCount(0x7FFFFFFF), foreign, truncated,
                                          std::vector<uint8_t>(good.begin(), good.begin() + 6)};
    for (const auto& bytes : cases) {
        KeyCurve curve = CurveOf(bytes);
        // A damaged curve is dropped whole: the truncated one gives no keys, though its first key
        // is still complete.
        EXPECT_EQ(curve.GetKeyCount(), 0);
        EXPECT_EQ(curve.Evaluate(0.5f), 0.0f);
    }
    // The unaltered bytes still give both keys, so the empty curves above come from the damage.
    EXPECT_EQ(CurveOf(good).GetKeyCount(), 2);
}

// The head control names the curves under the scripts' alias
// ("scripts:HeadAnim\\guardlook.head"); a modder may write either slash.
TEST(KeyCurveTest, TheDemoCurvesLoadFromTheirFiles)
{
    ASSERT_TRUE(VaskTest::StartBinVfs());
    RootServer root;
    root.SetPathAlias("scripts", "Scripts\\");
    KeyCurve guard = KeyCurve::Load("Scripts\\HeadAnim\\guardlook.head");
    KeyCurve patrol = KeyCurve::Load("Scripts\\HeadAnim\\patrol_mg.head");
    VaskTest::LogCapture log;
    for (const char* path : {"scripts:HeadAnim\\guardlook.head", "scripts:HeadAnim/guardlook.head",
                             "SCRIPTS:headanim\\GuardLook.head"})
        EXPECT_EQ(KeyCurve::Load(path).GetKeyCount(), 12) << path;
    for (const char* path : {"scripts:HeadAnim\\patrol_mg.head", "scripts:HeadAnim/patrol_mg.head"})
        EXPECT_EQ(KeyCurve::Load(path).GetKeyCount(), 10) << path;
    // Has to be checked before the missing file is loaded, because that load writes this very
    // message.
    EXPECT_FALSE(log.Contains("Can't load file")) << log.Text();
    KeyCurve missing = KeyCurve::Load("Scripts\\HeadAnim\\missing.head");
    // The curves are sampled after the shutdown, so they must hold their keys themselves.
    VFS_Shutdown();
    EXPECT_EQ(guard.GetKeyCount(), 12);
    EXPECT_EQ(patrol.GetKeyCount(), 10);
    // Key 2.6 is the first within reach of 3: the mean of 0.7 and the
    // parabola through (1.6, 0.6), (2.6, 0.7), (3.4, 0.7) at 3.
    EXPECT_NEAR(guard.Evaluate(3.0f), 0.704444f, 1e-5f);
    EXPECT_FLOAT_EQ(patrol.Evaluate(7.0f), 0.0f);
    EXPECT_EQ(missing.GetKeyCount(), 0);
    EXPECT_TRUE(log.Contains("Warning. Can't load file Scripts\\HeadAnim\\missing.head"));
}

TEST(KeyCurveTest, HeadCurveTextIsCheckedLineByLine)
{
    std::vector<HeadKey> keys;
    std::string error;
    // Covers a comment line, a blank line, leading spaces and a comment after the values; two keys
    // remain.
    EXPECT_TRUE(Tools::ParseHeadCurveText("# c\n0 1\n\n 2.5 -1 # tail\n", keys, error));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].value, -1.0f);
    // One number, three numbers, a word and a value that is not finite are each refused. The rfind
    // from position 0 tests that the message starts with the line's number.
    for (const char* bad : {"0\n", "0 1 2\n", "0 x\n", "nan 1\n"}) {
        EXPECT_FALSE(Tools::ParseHeadCurveText(bad, keys, error)) << bad;
        EXPECT_EQ(error.rfind("line 1:", 0), 0u) << bad;
    }
}

// The switches of the report, through the console variables themselves.
TEST(AIReportTest, ReportAndFunctionLogFollowTheirSwitches)
{
    ConVar* report = FindConVar("ai_report_ai");
    ConVar* functions = FindConVar("ai_fnlog");
    ASSERT_NE(report, nullptr);
    ASSERT_NE(functions, nullptr);
    EXPECT_EQ(GetFunctionLogLevel(), 2);
    g_fAITime = 12.5f;
    struct Case {
        bool report, functions;
        int reportLines, functionLines;
    };
    // The function log needs both switches: with its own alone it writes nothing, as the first
    // case shows.
    for (const Case& c : {Case{false, true, 0, 0}, Case{true, false, 1, 0}, Case{true, true, 1, 1}}) {
        report->SetBool(c.report);
        functions->SetBool(c.functions);
        // A new capture for each case, so the counts start from zero.
        VaskTest::LogCapture log;
        AIReport(nullptr, "Attention", "alarm");
        AIFunctionLog(nullptr, "SelectTarget", true);
        EXPECT_EQ(log.Count(";12.500000;Attention;alarm;"), c.reportLines);
        EXPECT_EQ(log.Count(";12.500000;SelectTarget;BEGIN;"), c.functionLines);
    }
    struct Target : AIReportTarget {
        void Report(const char* tag, const char* text) override { got = std::string(tag) + "/" + text; }
        std::string got;
    } target;
    // Both switches are still on from the last case. With a target the entry arrives as tag and
    // text, and false becomes END.
    AIFunctionLog(&target, "Think", false);
    EXPECT_EQ(target.got, "Think/END");
    VaskTest::LogCapture log;
    // Null tag and text leave empty fields, so the line keeps its number of separators.
    AIReport(nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.Contains(";12.500000;;;"));
    // The switches and the clock are global, so they are turned off and zeroed for the tests that
    // follow.
    report->SetBool(false);
    functions->SetBool(false);
    g_fAITime = 0.0f;
}

}  // namespace
