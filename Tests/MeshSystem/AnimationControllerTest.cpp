// The animation controller's worked cases: fades in and out, ends and loops
// forwards and backwards, frame events, slots stolen or waited for, play
// with a follow-up, progress and the other queries, pausing, and the bounded
// tables of one update.
#include "InstanceFixtures.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vask;

namespace {

struct Calls {
    std::vector<int32_t> ended;  // animations, in call order
    std::vector<std::pair<int32_t, float>> events;  // id, lateness
    AnimationController* replayOn = nullptr;
};

void OnEnd(AnimationController*, int32_t animation, void* data1, void*)
{
    static_cast<Calls*>(data1)->ended.push_back(animation);
}

void OnEvent(AnimationController*, int32_t id, int32_t, float lateness, void* data)
{
    static_cast<Calls*>(data)->events.emplace_back(id, lateness);
}

class AnimationControllerTest : public MeshTest::ModelFileTest {
protected:
    // Blenders over one animated node; blender "upper" joins "legs".
    void SetUp() override
    {
        ModelFileTest::SetUp();
        Tools::ModelSource source;
        Tools::NodeSource door = MeshTest::HelperNode("door");
        door.positionTrack = MeshTest::TrackBytes(MeshTest::PointTrack({{0, 0, 0, 0}, {100, 100, 0, 0}}));
        source.nodes = {door};
        model.reset(Model::Load(WriteModel("door.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
        ASSERT_NE(model, nullptr);
        std::string text = R"(root {
            blender "legs" { mesh = "door"; }
            blender "upper" { mesh = "door"; synchronizer = "legs"; }
            blender "b2" { mesh = "door"; }
            blender "b3" { mesh = "door"; }
            blender "idle" { }
            animations {
                animation "once" { startFrame = 0.0; endFrame = 30.0; }
                animation "loop" { startFrame = 0.0; endFrame = 30.0; loopStart = 10.0; loopEnd = 20.0; }
                animation "long" { startFrame = 0.0; endFrame = 50.0; }
                animation "next" { startFrame = 0.0; endFrame = 50.0; }
                animation "flash" { startFrame = 5.0; endFrame = 5.0; }
            }
        })";
        config.Load(*MeshTest::TreeFromText(text));
        config.Bind(*model);
        config.InitController(controller, true);
        controller.SetEndCallback(END_CALLBACK_SLOTS, OnEnd, &calls, nullptr);
        controller.SetEventCallback(OnEvent, &calls);
        once = controller.FindAnimation("once");
        loop = controller.FindAnimation("loop");
    }

    void TearDown() override
    {
        controller.Reset();
        model.reset();
        ModelFileTest::TearDown();
    }

    const AnimationSlot* Newest(int32_t blender) const { return controller.GetBlender(blender).running.Tail(); }
    int32_t Running(int32_t blender) const { return BLENDER_SLOTS - controller.GetBlender(blender).freeCount; }

    // Events of the loop animation at these frames, on blender 0.
    void AddEvents(std::vector<float> frames)
    {
        AnimationDef& animation = config.GetAnimation(loop);
        for (float frame : frames) {
            AnimationEvent& e = events.emplace_back();
            e.id = static_cast<int32_t>(frame);
            e.frame = frame;
        }
        for (size_t i = 0; i < events.size(); ++i) {
            events[i].prev = i > 0 ? &events[i - 1] : nullptr;
            events[i].next = i + 1 < events.size() ? &events[i + 1] : nullptr;
        }
        animation.firstEvent = &events.front();
        animation.lastEvent = &events.back();
    }

    MeshTest::ModelPtr model;
    AnimationConfig config;
    AnimationController controller;
    Calls calls;
    std::vector<AnimationEvent> events;
    int32_t once = -1;
    int32_t loop = -1;
};

TEST_F(AnimationControllerTest, FadesInFromAThresholdAndEndsPlaying)
{
    ASSERT_TRUE(controller.Play(0, once, 0.00005f, 0, 1.0f));
    EXPECT_EQ(Newest(0)->state, SLOT_PLAYING);
    EXPECT_EQ(Newest(0)->weight, 1.0f);
    ASSERT_TRUE(controller.Play(0, once, 0.0002f, 0, 1.0f));
    EXPECT_EQ(Newest(0)->state, SLOT_FADE_IN | SLOT_PLAYING);
    EXPECT_EQ(Newest(0)->weight, 0.0f);
    // Joining a running animation has no threshold: any fade fades in.
    ASSERT_TRUE(controller.Play(1, once, 0.00005f, PLAY_SYNCHRONIZE, 1.0f));
    EXPECT_EQ(Newest(1)->state, SLOT_FADE_IN | SLOT_PLAYING);

    controller.StopAll();
    ASSERT_TRUE(controller.Play(0, once, 0.5f, 0, 1.0f));
    controller.Update(0.25f);
    EXPECT_FLOAT_EQ(Newest(0)->weight, 0.5f);
    EXPECT_TRUE(Newest(0)->state & SLOT_FADE_IN);
    controller.Update(0.25f);
    EXPECT_EQ(Newest(0)->state, SLOT_PLAYING);
    EXPECT_EQ(Newest(0)->weight, 1.0f);
    EXPECT_TRUE(controller.IsPlayingFully(0, once));
}

TEST_F(AnimationControllerTest, AnAnimationEndsStoppedAndCallsBackOneUpdateLater)
{
    controller.Play(0, once, 0.0f, 0, 1.0f);
    controller.SetAnimationTime(0, once, 29.0f);
    controller.Update(0.1f);
    EXPECT_EQ(Newest(0)->time, 30.0f);
    EXPECT_EQ(Newest(0)->state, SLOT_STOPPED);
    EXPECT_TRUE(calls.ended.empty());
    EXPECT_FALSE(controller.IsActive(0, once));
    EXPECT_EQ(controller.GetProgress(0, once), 1.0f);
    controller.Update(0.1f);
    EXPECT_EQ(calls.ended, std::vector<int32_t>{once});
    EXPECT_EQ(Running(0), 0);

    // Past the end a time is capped; reversed it runs down to its start.
    controller.Play(0, once, 0.0f, PLAY_REVERSED, 1.0f);
    EXPECT_EQ(Newest(0)->time, 30.0f);
    controller.SetAnimationTime(0, once, 40.0f);
    EXPECT_EQ(Newest(0)->time, 30.0f);
    EXPECT_EQ(controller.GetFramesLeft(0, once), 30.0f);
    controller.Update(1.0f);
    EXPECT_EQ(controller.GetFramesLeft(0, once), 5.0f);
    controller.Update(1.0f);
    EXPECT_EQ(Newest(0)->time, 0.0f);
    EXPECT_EQ(Newest(0)->state, SLOT_STOPPED);
    EXPECT_EQ(controller.GetFramesLeft(0, once), 0.0f);
}

TEST_F(AnimationControllerTest, LoopsWrapIntoTheirSectionAndRestartTheirEvents)
{
    AddEvents({12.0f, 25.0f});
    controller.Play(0, loop, 0.0f, 0, 1.0f);
    EXPECT_EQ(controller.GetFramesLeft(0, loop), 10000.0f);
    controller.Update(0.2f);  // frame 5, still in the first run
    EXPECT_FLOAT_EQ(controller.GetProgress(0, loop), 0.5f);
    EXPECT_FALSE(controller.IsInLoop(0, loop));
    controller.SetAnimationTime(0, loop, 19.0f);  // capped at the loop's end: 20
    EXPECT_EQ(Newest(0)->time, 20.0f);
    controller.Update(0.36f);  // frame 29
    EXPECT_NEAR(Newest(0)->time, 29.0f, 1e-4f);
    ASSERT_EQ(calls.events.size(), 2u);  // both events, late by 17 and 4 frames
    EXPECT_NEAR(calls.events[0].second, 17.0f, 1e-4f);
    EXPECT_NEAR(calls.events[1].second, 4.0f, 1e-4f);
    controller.Update(0.1f);  // 31.5 wraps to 11.5, the cursor stays at the end
    EXPECT_NEAR(Newest(0)->time, 11.5f, 1e-4f);
    EXPECT_TRUE(Newest(0)->inLoop);
    EXPECT_TRUE(controller.IsInLoop(0, loop));
    EXPECT_NEAR(controller.GetProgress(0, loop), 0.15f, 1e-5f);
    controller.Update(0.36f);  // 20.5 wraps to 10.5, the cursor back at 12
    EXPECT_NEAR(Newest(0)->time, 10.5f, 1e-4f);
    EXPECT_EQ(calls.events.size(), 2u);
    controller.Update(0.1f);
    ASSERT_EQ(calls.events.size(), 3u);
    EXPECT_EQ(calls.events[2].first, 12);
    EXPECT_NEAR(calls.events[2].second, 1.0f, 1e-4f);
    EXPECT_NEAR(controller.GetAnimationFrame(0), 3.0f, 1e-4f);
    EXPECT_NEAR(controller.GetAnimationTime(0), 0.12f, 1e-5f);
}

// Skipping the passed events (a slot put at a saved time) leaves the
// events after the slot's time to come, those up to it given; a slot not
// yet advanced has its first frame's events to come, and one set back after
// a run takes back the events after its time.
TEST_F(AnimationControllerTest, SkippingPassedEventsLeavesThoseAfterTheSlotsTime)
{
    AddEvents({0.0f, 12.0f, 15.0f});
    const struct Case {
        const char* what;
        float setTo;   // frames from the loop's start (-1: left at its start)
        bool runPast;  // run past frame 15 first, then set back
        std::vector<int32_t> expected;
    } cases[] = {
        {"not advanced yet", -1.0f, false, {0}},
        {"set to frame 12", 2.0f, false, {15}},
        {"run past frame 15 and set back to 12", 2.0f, true, {15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.StopAll();
        ASSERT_TRUE(controller.Play(0, loop, 0.0f, 0, 1.0f));
        if (c.setTo >= 0.0f)
            controller.SetAnimationTime(0, loop, c.setTo);
        if (c.runPast) {
            controller.Update(0.2f);
            controller.SetAnimationTime(0, loop, c.setTo);
        }
        controller.SkipPassedEvents(0);
        calls.events.clear();
        controller.Update(0.2f);  // five frames on
        std::vector<int32_t> ids;
        for (const auto& event : calls.events)
            ids.push_back(event.first);
        EXPECT_EQ(ids, c.expected);
    }
}

TEST_F(AnimationControllerTest, ReversedLoopsWrapDownward)
{
    controller.Play(0, loop, 0.0f, PLAY_REVERSED, 1.0f);
    EXPECT_TRUE(controller.IsReversed(0, loop));
    controller.Update(1.3f);  // 30 - 32.5 = -2.5 below the start: into the loop at 17.5
    EXPECT_NEAR(Newest(0)->time, 17.5f, 1e-4f);
    EXPECT_TRUE(Newest(0)->inLoop);
    EXPECT_NEAR(controller.GetProgress(0, loop), 0.25f, 1e-5f);
    controller.SetAnimationTime(0, loop, 0.2f);
    controller.Update(0.1f);  // 10.2 - 2.5 = 7.7 becomes 17.7
    EXPECT_NEAR(Newest(0)->time, 17.7f, 1e-4f);
}

TEST_F(AnimationControllerTest, AFifthPlayStealsTheWeakestFadingSlotOrWaits)
{
    const AnimationSlot* slots[4];
    for (const AnimationSlot*& slot : slots) {
        ASSERT_TRUE(controller.Play(0, once, 0.0f, 0, 1.0f));
        slot = Newest(0);
    }
    // All fading at one weight: the newest is taken, with its end callback.
    controller.FadeOutAnimation(0, once, 1.0f);  // the oldest
    controller.FadeOutBlender(0, 1.0f, false);   // the others
    ASSERT_TRUE(controller.Play(0, loop, 0.0f, 0, 1.0f));
    EXPECT_EQ(calls.ended, std::vector<int32_t>{once});
    EXPECT_EQ(Newest(0), slots[3]);
    EXPECT_EQ(Newest(0)->animationIndex, loop);
    EXPECT_EQ(controller.GetBlender(0).running.Head(), slots[0]);
    EXPECT_EQ(Running(0), 4);

    // Nothing fading on blender 2: the fifth waits, a sixth replaces it.
    VaskTest::LogCapture log;
    for (int i = 0; i < 4; ++i)
        controller.Play(2, once, 0.0f, 0, 1.0f);
    calls.ended.clear();
    EXPECT_FALSE(controller.Play(2, loop, 0.0f, 0, 1.0f));
    EXPECT_TRUE(log.Contains("WARNING: Not enough animation slots to run animation <loop>"));
    EXPECT_EQ(controller.GetBlender(2).pendingAnimation, loop);
    const int32_t longAnimation = controller.FindAnimation("long");
    EXPECT_FALSE(controller.Play(2, longAnimation, 0.0f, 0, 1.0f));
    EXPECT_TRUE(log.Contains("WARNING: Animation skiped <loop> because not enought animation slots to run it"));
    EXPECT_EQ(calls.ended, std::vector<int32_t>{loop});
    // One stops: the next update frees it, starts the waiting one and calls
    // the stopped one back.
    controller.FadeOutAnimation(2, once, 0.0f);
    controller.Update(0.01f);
    EXPECT_EQ(calls.ended, (std::vector<int32_t>{loop, once}));
    EXPECT_EQ(controller.GetBlender(2).pendingAnimation, -1);
    EXPECT_TRUE(controller.IsPlaying(2, longAnimation));
}

// Play with a follow-up: at its mark the animation fades out over the
// transition time less the overshoot, and the follow-up joins at weight 1,
// fading in over the same remaining time.
TEST_F(AnimationControllerTest, PlayWithNextHandsOverAtTheMark)
{
    const int32_t longAnimation = controller.FindAnimation("long");
    const int32_t next = controller.FindAnimation("next");
    ASSERT_TRUE(controller.PlayWithNext(0, longAnimation, 0.0f, 0, next, 0.5f, 0));
    EXPECT_EQ(Newest(0)->markFrame, 37.5f);
    controller.Update(1.0f);  // frame 25
    EXPECT_EQ(calls.ended.size(), 0u);
    controller.Update(0.6f);  // frame 40: 2.5 frames (0.1 s) past the mark
    const AnimationSlot* old = controller.GetBlender(0).running.Head();
    EXPECT_EQ(old->animationIndex, longAnimation);
    EXPECT_TRUE(old->state & SLOT_FADE_OUT);
    EXPECT_NEAR(old->weight, 0.8f, 1e-5f);
    EXPECT_NEAR(old->transitionSeconds, 0.4f, 1e-5f);
    ASSERT_EQ(Running(0), 2);
    EXPECT_EQ(Newest(0)->animationIndex, next);
    EXPECT_EQ(Newest(0)->state, SLOT_FADE_IN | SLOT_PLAYING);
    EXPECT_NEAR(Newest(0)->fadeTime, 0.4f, 1e-5f);
    EXPECT_EQ(Newest(0)->startWeight, 1.0f);
    EXPECT_EQ(controller.GetCurrentAnimation(0), next);
    EXPECT_EQ(controller.GetBlender(0).nextAnimation, -1);
    controller.Update(0.5f);
    EXPECT_EQ(old->state, SLOT_STOPPED);
    EXPECT_EQ(Newest(0)->state, SLOT_PLAYING);
}

TEST_F(AnimationControllerTest, PausedBlendersKeepTheirTimesButFinishTheirFades)
{
    controller.Play(1, once, 0.0f, 0, 1.0f);
    controller.Update(0.2f);
    EXPECT_EQ(Newest(1)->time, 5.0f);
    controller.Play(0, once, 0.5f, 0, 1.0f);
    controller.PauseBlender(0, true);
    controller.PauseBlender(1, true);
    controller.FadeOutBlender(1, 0.5f, false);
    controller.Update(0.25f);
    EXPECT_EQ(Newest(0)->time, 0.0f);
    EXPECT_FLOAT_EQ(Newest(0)->weight, 0.5f);
    EXPECT_EQ(Newest(1)->time, 5.0f);
    EXPECT_FLOAT_EQ(Newest(1)->weight, 0.5f);
    controller.PauseBlender(0, false);
    controller.Update(0.2f);
    EXPECT_EQ(Newest(0)->time, 5.0f);
    EXPECT_FLOAT_EQ(Newest(0)->weight, 0.9f);
}

TEST_F(AnimationControllerTest, QueriesAnswerForTheNewestSlotAndOneFrameRangesHaveNoDivision)
{
    EXPECT_EQ(controller.GetCurrentAnimation(0), -1);
    EXPECT_EQ(controller.GetProgress(0, once), 0.0f);
    EXPECT_EQ(controller.GetAnimationState(0, once), 0u);
    EXPECT_FALSE(controller.IsAnimationLooping(-1));
    EXPECT_TRUE(controller.IsAnimationLooping(loop));
    EXPECT_FALSE(controller.Play(-1, once, 0.0f, 0, 1.0f));
    EXPECT_FALSE(controller.Play(0, -1, 0.0f, 0, 1.0f));
    EXPECT_EQ(controller.FindBlender("UPPER"), 1);

    const int32_t flash = controller.FindAnimation("flash");
    controller.Play(0, flash, 0.0f, 0, 1.0f);
    EXPECT_EQ(controller.GetProgress(0, flash), 1.0f);
    controller.SetReversed(0, flash, true);
    EXPECT_TRUE(controller.IsReversed(0, flash));
    controller.Update(0.1f);
    EXPECT_EQ(Newest(0)->state, SLOT_STOPPED);
    EXPECT_EQ(Newest(0)->time, 5.0f);

    // The inactive blender's slots are never advanced.
    controller.Play(4, once, 0.0f, 0, 1.0f);
    controller.Update(1.0f);
    EXPECT_EQ(Newest(4)->time, 0.0f);
}

// The tables one update collects are bounded: 12 end callbacks of 13 stopped
// slots, and events past the twelfth fire with the next update.
TEST_F(AnimationControllerTest, OneUpdateCallsBackAtMostTwelveEndsAndDefersEvents)
{
    for (int32_t blender = 0; blender < 4; ++blender)
        for (int i = 0; i < (blender < 1 ? 4 : 3); ++i)
            controller.Play(blender, once, 0.0f, 0, 1.0f);
    for (int32_t blender = 0; blender < 4; ++blender)
        controller.FadeOutBlender(blender, 0.0f, false);
    controller.Update(0.01f);
    EXPECT_EQ(calls.ended.size(), 12u);
    for (int32_t blender = 0; blender < 4; ++blender)
        EXPECT_EQ(Running(blender), 0);

    AddEvents(std::vector<float>(14, 1.0f));
    controller.Play(0, loop, 0.0f, 0, 1.0f);
    controller.Update(0.1f);
    EXPECT_EQ(calls.events.size(), 12u);
    controller.Update(0.01f);
    EXPECT_EQ(calls.events.size(), 14u);
}

// A controller of twelve blenders: nine reaching their transition mark in
// one update start eight follow-ups then and the ninth with the next update;
// the debug record holds the first ten blenders.
TEST_F(AnimationControllerTest, WideControllersStayWithinTheUpdateTablesAndTheDebugRecord)
{
    std::string text = "root {\n";
    for (int b = 0; b < 12; ++b)
        text += "blender \"b" + std::to_string(b) + "\" { mesh = \"door\"; }\n";
    text += "animations { animation \"long\" { startFrame = 0.0; endFrame = 50.0; } "
            "animation \"next\" { startFrame = 0.0; endFrame = 50.0; } }\n}\n";
    AnimationConfig wide;
    wide.Load(*MeshTest::TreeFromText(text));
    wide.Bind(*model);
    AnimationController c;
    wide.InitController(c, true);
    for (int32_t b = 0; b < 9; ++b)
        ASSERT_TRUE(c.PlayWithNext(b, 0, 0.0f, 0, 1, 0.5f, 0));
    c.Update(1.6f);  // frame 40, past the marks at 37.5
    int started = 0;
    for (int32_t b = 0; b < 9; ++b)
        started += c.GetCurrentAnimation(b) == 1 ? 1 : 0;
    EXPECT_EQ(started, 8);
    EXPECT_EQ(c.GetBlender(8).nextAnimation, 1) << "the ninth follow-up waits";
    c.Update(0.01f);
    EXPECT_EQ(c.GetCurrentAnimation(8), 1);

    AnimationDebugInfo info;
    c.GetDebugInfo(info);
    EXPECT_EQ(info.blenderCount, 10);
    EXPECT_STREQ(info.titles[9], "b9 (active)");
}

TEST_F(AnimationControllerTest, DebugOutputNamesStatesNewestFirst)
{
    controller.Play(0, once, 0.0f, 0, 1.0f);
    controller.Play(0, loop, 0.5f, 0, 1.0f);
    VaskTest::LogCapture log;
    controller.DumpToLog();
    EXPECT_TRUE(log.Contains("Blender: legs (active)"));
    EXPECT_TRUE(log.Contains("Blender: idle (not active)"));
    EXPECT_TRUE(log.Contains(" Animation <loop>: time(0.000000) weight(0.000000) state(fadein)"));
    AnimationDebugInfo info;
    controller.GetDebugInfo(info);
    EXPECT_EQ(info.blenderCount, 5);
    EXPECT_STREQ(info.titles[4], "idle (not active)");
    EXPECT_STREQ(info.lines[0][0], " <loop>: (0.000000) (0.000000) (fadein)");
    EXPECT_STREQ(info.lines[0][1], " <once>: (0.000000) (1.000000) (playing)");
    EXPECT_STREQ(info.lines[0][2], "");
    EXPECT_EQ(info.free[0], 4);
}

}  // namespace
