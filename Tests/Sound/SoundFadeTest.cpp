/*
 * Follows fades by the manager's fade list as well as by the sound, since a list entry shows the
 * direction and length of a fade before it can be heard. Fading out by handle ends the effect,
 * while a fade caused by the listener's room or area only takes the sound away and leaves the
 * effect waiting. Listener changes take hold at the next Advance, so each is followed by one. The
 * later tests cover pausing, which also keeps the effect but differs in what happens to the sound.
 */
#include "Sound/SoundManager.h"

#include "SoundEffectSupport.h"

namespace {

using namespace Vask;
using VaskTest::EffectTest;

using VaskTest::ORIGIN;

TEST_F(EffectTest, FadeOutStopsWhenTheFadeEnds)
{
    const SoundHandle quick = PlayAt("loop", ORIGIN);
    // A fade this short is not run at all; the effect stops inside the call.
    m_Manager->FadeOutSound(quick, 0.05f);
    EXPECT_EQ(Effect(quick), nullptr);

    const SoundHandle h = PlayAt("loop", ORIGIN);
    m_Manager->FadeOutSound(h, 2.0f);
    EXPECT_FLOAT_EQ(Effect(h)->fade, 1.0f);  // a fade out starts from full
    // After 1.8 s of 2 s the level is (2 - 1.8) / 2 = 0.1. The next frame passes the end, which
    // stops the effect and empties the list.
    for (int i = 0; i < 6; ++i)
        Advance(0.3f);  // 1.8 s
    ASSERT_NE(Effect(h), nullptr);
    EXPECT_NEAR(Effect(h)->fade, 0.1f, 0.001f);
    Advance(0.3f);
    EXPECT_EQ(Effect(h), nullptr);
    EXPECT_EQ(m_Manager->GetFades().Count(), 0);
}

TEST_F(EffectTest, ARunningFadeContinuesFromTheSoundsLevel)
{
    m_Manager->SetNextPlayOptions(true, 1.0f);
    const SoundHandle h = PlayAt("loop", ORIGIN);
    m_Manager->SetEffectFade(h, 10.0f, true);
    // Stands in for a fade in that has come this far.
    Effect(h)->sound->SetFadeScale(0.6f);
    m_Manager->FadeOutSound(h, 2.0f);
    ASSERT_EQ(m_Manager->GetFades().Count(), 1);
    // The fade out starts at the point where its level would be 0.6: (1 - 0.6) * 2 s = 0.8 s. That
    // leaves 1.2 s, so the effect lives at 1.1 s and is gone at 1.3 s.
    EXPECT_FLOAT_EQ(m_Manager->GetFades()[0].elapsed, 0.8f);
    EXPECT_EQ(m_Manager->GetFades()[0].fadeIn, 0);
    Run(1.1f, 0.1f);
    ASSERT_NE(Effect(h), nullptr);
    Run(0.2f, 0.1f);
    EXPECT_EQ(Effect(h), nullptr);
}

TEST_F(EffectTest, RoomAmbienceComesAndGoesWithTheListener)
{
    // The listener starts in the wrong room, so the effect begins without a sound.
    SetListener(ORIGIN, 2);
    Advance(0.05f);
    const SoundHandle h = PlayAt("ambientRoom", Vec3{5.0f, 0.0f, 0.0f});  // in room 1
    ASSERT_EQ(Effect(h)->region, 1);
    EXPECT_EQ(Effect(h)->sound, nullptr);  // it waits for the listener
    EXPECT_EQ(m_Manager->FirstAmbientEffect(), Effect(h));

    SetListener(ORIGIN, 1);
    Advance(0.05f);
    ASSERT_NE(Effect(h)->sound, nullptr);
    EXPECT_TRUE(Effect(h)->sound->IsPlaying());
    ASSERT_EQ(m_Manager->GetFades().Count(), 1);
    // Coming in takes 0.5 s and going out 2 s.
    EXPECT_FLOAT_EQ(m_Manager->GetFades()[0].duration, 0.5f);
    Run(0.6f);
    EXPECT_FLOAT_EQ(Effect(h)->sound->m_fFadeScale, 1.0f);

    SetListener(ORIGIN, 2);
    Advance(0.05f);
    EXPECT_FLOAT_EQ(m_Manager->GetFades()[0].duration, 2.0f);
    Run(2.0f);
    ASSERT_NE(Effect(h), nullptr);  // the effect stays
    EXPECT_EQ(Effect(h)->sound, nullptr);
    // Walking in while it fades turns the fade around.
    SetListener(ORIGIN, 1);
    Advance(0.05f);
    SetListener(ORIGIN, 2);
    Advance(0.05f);
    SetListener(ORIGIN, 1);
    Advance(0.05f);
    // A fade in that turns a running fade around takes 0.25 s instead of the usual 0.5 s.
    EXPECT_FLOAT_EQ(m_Manager->GetFades()[0].duration, 0.25f);
    EXPECT_EQ(m_Manager->GetFades()[0].fadeIn, 1);
}

TEST_F(EffectTest, OutdoorAmbienceFollowsTheActiveArea)
{
    // The whole world is outdoors, region -1, so regions cannot tell the ambience apart and the
    // area decides.
    m_World.regionOf = [](const Vec3&) { return -1; };
    SetListener(ORIGIN, -1);
    Advance(0.05f);
    // A play takes the start area current at that moment, so it is set for this one play and put
    // back.
    m_Manager->SetStartArea(3);
    const SoundHandle h = PlayAt("ambientRoom", ORIGIN);
    m_Manager->SetStartArea(0);
    ASSERT_EQ(Effect(h)->region, -1);
    EXPECT_EQ(Effect(h)->area, 3);
    EXPECT_EQ(Effect(h)->sound, nullptr);  // area 3 is not active

    m_Manager->PushActiveArea(3);
    // The listener stays in region -1 while the area changes, so its region is reset here instead
    // of relying on a move to another one.
    m_Manager->ResetListenerRegion();
    Advance(0.05f);
    EXPECT_NE(Effect(h)->sound, nullptr);
    // The pop gives the area that is active afterwards.
    EXPECT_EQ(m_Manager->PopActiveArea(), 0);
    EXPECT_EQ(m_Manager->PopActiveArea(), 0);  // an empty stack leaves it
    m_Manager->ResetListenerRegion();
    Advance(0.05f);
    EXPECT_EQ(m_Manager->GetFades()[0].fadeIn, 0);
    m_Manager->SetActiveArea(5);
    m_Manager->ResetAreas();
    EXPECT_EQ(m_Manager->GetActiveArea(), 0);
}

TEST_F(EffectTest, RoomMasksOpenOtherRooms)
{
    SetListener(ORIGIN, 2);
    Advance(0.05f);
    const SoundHandle h = PlayAt("ambientRoom", Vec3{5.0f, 0.0f, 0.0f});
    // The effect is in room 1 and the listener goes to room 3. The two masks share a bit, 0x4 &
    // 0x6 = 0x4, which opens the room; with 0x1 the result is 0.
    m_Manager->SetEffectRoomMask(h, 0x4);
    m_World.masks[3] = 0x6;
    SetListener(ORIGIN, 3);
    Advance(0.05f);
    EXPECT_NE(Effect(h)->sound, nullptr);  // heard from room 3 through the shared bit
    m_World.masks[3] = 0x1;
    // Room 2 has no mask, so the fade out starts there. Back in room 3 the new mask must not turn
    // it around.
    SetListener(ORIGIN, 2);
    Advance(0.05f);
    SetListener(ORIGIN, 3);
    Advance(0.05f);
    EXPECT_EQ(m_Manager->GetFades()[0].fadeIn, 0);
}

TEST_F(EffectTest, PausingEverything)
{
    const SoundHandle playing = PlayAt("loop", ORIGIN);
    const SoundHandle away = PlayAt("loop", Vec3{20.0f, 0.0f, 0.0f});
    m_Manager->SetNextPlayOptions(true, 1.0f);
    const SoundHandle stopped = PlayAt("near", ORIGIN);
    Run(0.2f);
    CachedSound* quiet = Effect(stopped)->sound;
    // Resuming must start only what the pause stopped, so one sound is silenced beforehand.
    quiet->Stop();  // not playing when the pause comes
    quiet->MarkNotPlaying();
    m_Manager->PauseAll();
    // Pauses are not counted: after two of them a single resume is enough.
    m_Manager->PauseAll();
    EXPECT_TRUE(m_Manager->IsPaused());
    EXPECT_FALSE(Effect(playing)->sound->IsPlaying());
    EXPECT_TRUE(Effect(away)->paused);
    Run(1.0f);  // paused effects are not updated
    ASSERT_NE(Effect(playing), nullptr);
    // This one-shot has no playing sound, so an ordinary update would have ended it. That it is
    // still there shows the updates were held back.
    ASSERT_NE(Effect(stopped), nullptr);
    m_Manager->ResumeAll();
    EXPECT_FALSE(m_Manager->IsPaused());
    EXPECT_TRUE(Effect(playing)->sound->IsPlaying());
    // The second spent paused does not move the position.
    EXPECT_NEAR(m_Manager->GetPlayPosition(playing), 0.2f, 0.01f);
    EXPECT_FALSE(Effect(away)->paused);
    EXPECT_FALSE(quiet->IsPlaying());
}

TEST_F(EffectTest, PausingOneEffect)
{
    const SoundHandle h = PlayAt("four", ORIGIN);
    Run(0.5f);
    m_Manager->PauseEffect(h);
    EXPECT_TRUE(Effect(h)->paused);
    // Pausing a single effect gives its sound back and notes the position, unlike PauseAll, which
    // keeps the sound. Resuming gets a sound again and starts it from the noted 0.5 s.
    EXPECT_EQ(Effect(h)->sound, nullptr);
    EXPECT_NEAR(Effect(h)->playPosition, 0.5f, 0.01f);
    Run(1.0f);
    ASSERT_NE(Effect(h), nullptr);
    m_Manager->ResumeEffect(h);
    ASSERT_NE(Effect(h)->sound, nullptr);
    EXPECT_TRUE(Effect(h)->sound->IsPlaying());
    EXPECT_NEAR(m_Manager->GetPlayPosition(h), 0.5f, 0.01f);
    m_Manager->ResumeEffect(h);  // not paused: nothing

    // Resumed out of range it stays virtual.
    m_Manager->PauseEffect(h);
    SetListener(Vec3{0.0f, 0.0f, 30.0f}, 1);
    // No update runs after the listener moves, so the resume has to check the range itself: 30 is
    // beyond 10.
    m_Manager->ResumeEffect(h);
    EXPECT_TRUE(Effect(h)->isVirtual);
    EXPECT_EQ(Effect(h)->sound, nullptr);
}

TEST_F(EffectTest, FadeAllAmbientAndResync)
{
    SetListener(ORIGIN, 1);
    const SoundHandle room = PlayAt("ambientRoom", ORIGIN);
    // Long enough for a fade in to finish, so the one fade counted below is the fade out.
    Run(3.0f);
    m_Manager->FadeAllAmbient(1.0f);
    ASSERT_EQ(m_Manager->GetFades().Count(), 1);
    Run(1.1f);
    // As when the listener leaves the room, the sound goes and the effect stays.
    EXPECT_EQ(Effect(room)->sound, nullptr);
    EXPECT_NE(Effect(room), nullptr);

    const SoundHandle h = PlayAt("four", ORIGIN, {[](SoundHandle, uintptr_t) { return 0.75f; }});
    Run(0.5f);
    // The callback puts the start at 0.75 of 4 s, which is 3 s, and half a second of play moves it
    // to 3.5 s. The resync asks the callback again and goes back to 3 s.
    m_Manager->ResyncPlayPositions();
    EXPECT_NEAR(m_Manager->GetPlayPosition(h), 3.0f, 0.01f);
}

}  // namespace
