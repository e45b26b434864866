/*
 * Covers what an update does with effects already playing: they lose their sound when the listener
 * goes out of range or leaves the room, and may get it back on return. SetListener only places the
 * listener; the following Advance acts on it. One-shots keep time while unheard, loops start over,
 * and chains hand over from one variant to the next. The gain formula behind the range is tested
 * first, by itself.
 */
#include "Sound/SoundManager.h"

#include "SoundEffectSupport.h"

namespace {

using namespace Vask;
using VaskTest::EffectTest;

using VaskTest::ORIGIN;
// Beyond the bank's range of 10, but still in region 1, so only distance silences an effect here.
const Vec3 FAR{0.0f, 0.0f, 50.0f};

TEST(SoundDistanceGain, FallsLinearlyFromMinToMax)
{
    SoundEffectDesc d;
    d.minDistance = 10.0f;
    d.maxDistance = 500.0f;
    d.UpdateRange();
    struct Case {
        float fade;
        float distance;
        float gain;
    } cases[] = {{1.0f, 5.0f, 1.0f},   {1.0f, 10.0f, 1.0f}, {1.0f, 255.0f, 0.5f}, {1.0f, 500.0f, 0.0f},
                 {1.0f, 600.0f, 0.0f}, {2.0f, 255.0f, 1.0f}, {2.0f, 100.0f, 1.0f}, {2.0f, 400.0f, 0.40816f}};
    for (const Case& c : cases) {
        // The gain is (max - distance) / (max - min) times the fade, held between 0 and 1. At 400
        // that is 100 / 490 * 2 = 0.408; at 255 it is 0.5, doubled to 1. The function takes the
        // squared distance.
        d.distanceFade = c.fade;
        EXPECT_NEAR(d.GetDistanceGain(c.distance * c.distance), c.gain, 1e-4f) << c.fade << " " << c.distance;
    }
}

TEST_F(EffectTest, OneShotResumesWithinItsLengthOrEnds)
{
    // The file lasts 4 s and 1 s has played when the listener leaves. After 1 s away there is
    // still something left to hear; after 4.5 s the end has passed.
    for (float away : {1.0f, 4.5f}) {
        const SoundHandle h = PlayAt("four", ORIGIN);
        CachedSound* sound = Effect(h)->sound;
        Run(1.0f);
        SetListener(FAR, 1);
        Advance(0.05f);
        ASSERT_NE(Effect(h), nullptr);
        EXPECT_TRUE(Effect(h)->isVirtual);
        EXPECT_FALSE(sound->IsPlaying());
        EXPECT_TRUE(sound->m_bLocked);  // kept for a return within its length
        // The update above already used 0.05 s of the time away.
        Run(away - 0.05f);
        SetListener(ORIGIN, 1);
        Advance(0.05f);
        if (away == 1.0f) {
            ASSERT_NE(Effect(h), nullptr);
            EXPECT_FALSE(Effect(h)->isVirtual);
            EXPECT_TRUE(sound->IsPlaying());
            // Time away counts as played: 1 s before leaving, 1 s away and the last frame of 0.05
            // s.
            EXPECT_NEAR(sound->GetPlayPosition(), 2.05f, 0.06f);
            m_Manager->StopSound(h);
        } else {
            EXPECT_EQ(Effect(h), nullptr);  // the time it would have played is over
            EXPECT_FALSE(sound->m_bLocked);
        }
    }
}

TEST_F(EffectTest, LoopedEffectsRestartWhenTheyComeBack)
{
    const SoundHandle plain = PlayAt("loop", ORIGIN);
    // The callback is asked again when the sound returns; half of the 1 s file is 0.5 s.
    const SoundHandle called = PlayAt("loop", ORIGIN, {[](SoundHandle, uintptr_t) { return 0.5f; }});
    Run(0.3f);
    SetListener(FAR, 1);
    Advance(0.05f);
    for (SoundHandle h : {plain, called}) {
        EXPECT_TRUE(Effect(h)->isVirtual);
        EXPECT_EQ(Effect(h)->sound, nullptr);  // a loop lets its sound go
    }
    // The time away does not count for a loop, so without a callback it begins again at 0.
    Run(5.0f);
    SetListener(ORIGIN, 1);
    Advance(0.05f);
    ASSERT_NE(Effect(plain)->sound, nullptr);
    EXPECT_NEAR(m_Manager->GetPlayPosition(plain), 0.0f, 0.01f);
    EXPECT_NEAR(m_Manager->GetPlayPosition(called), 0.5f, 0.01f);
}

TEST_F(EffectTest, ChainStartsTheNextVariantBeforeTheEnd)
{
    // The chance draw avoids the current variant: with two variants, naming
    // the second makes the one-second first variant start.
    m_Manager->SetNextVariant(1);
    const SoundHandle h = PlayAt("chain", ORIGIN);
    ASSERT_EQ(m_Manager->GetVariant(h), 0);
    CachedSound* first = Effect(h)->sound;
    // The first variant lasts 1 s and hands over 0.25 s before its end. At 0.7 s it is still the
    // effect's sound; at 0.8 s it no longer is.
    Run(0.7f);
    EXPECT_EQ(Effect(h)->sound, first);
    Run(0.1f);  // mix duration 0.25: the second variant starts at 0.75 s
    EXPECT_EQ(m_Manager->GetVariant(h), 1);
    EXPECT_NE(Effect(h)->sound, first);
    EXPECT_TRUE(first->IsPlaying());  // overlapping to its own end
    EXPECT_FALSE(first->m_bLocked);
    // Now at 1.1 s. The half-second variant began at 0.75 s, so it hands over at 1.0 s.
    Run(0.3f);
    EXPECT_EQ(m_Manager->GetVariant(h), 0);  // the half second handed over at 0.25 s
    Run(5.0f);
    EXPECT_NE(Effect(h), nullptr);  // a chain never ends by itself
}

TEST_F(EffectTest, LeavingTheRoomFadesOutThenGoesVirtual)
{
    const SoundHandle h = PlayAt("room", Vec3{5.0f, 0.0f, 0.0f});
    ASSERT_EQ(Effect(h)->region, 1);
    ASSERT_NE(Effect(h)->sound, nullptr);
    // The listener does not move, only its region changes, so distance plays no part in what
    // follows.
    SetListener(ORIGIN, 2);
    Advance(0.05f);
    EXPECT_TRUE(Effect(h)->state & SOUND_EFFECT_OUTSIDE_ROOM);
    EXPECT_TRUE(Effect(h)->state & SOUND_EFFECT_IN_FADE_LIST);
    // Now 0.55 s since the room was left: the sound is quieter but still held. At 1.15 s the fade
    // is over and the sound is released.
    Run(0.5f);
    ASSERT_NE(Effect(h)->sound, nullptr);
    EXPECT_LT(Effect(h)->sound->m_fFadeScale, 0.7f);
    Run(0.6f);
    EXPECT_TRUE(Effect(h)->isVirtual);
    EXPECT_EQ(Effect(h)->sound, nullptr);
    // Back in the room it fades in again.
    SetListener(ORIGIN, 1);
    Advance(0.05f);
    EXPECT_FALSE(Effect(h)->isVirtual);
    EXPECT_NE(Effect(h)->sound, nullptr);
    EXPECT_TRUE(Effect(h)->state & SOUND_EFFECT_IN_FADE_LIST);
    EXPECT_FALSE(Effect(h)->state & SOUND_EFFECT_OUTSIDE_ROOM);
}

TEST_F(EffectTest, MovesSendPositionAndVelocity)
{
    const SoundHandle h = PlayAt("loop", ORIGIN);
    m_Manager->MoveEffect(h, Vec3{1.0f, 2.0f, 3.0f}, true);
    Vec3 at{};
    m_Manager->GetEffectPosition(h, at);
    EXPECT_EQ(at.y, 2.0f);
    DS3DBufferParams sent;
    // The parameters are read from the buffer itself, not from the effect, so they have to be
    // committed first.
    Advance(0.0f);  // the commit sends deferred settings
    Effect(h)->sound->Get3DBuffer()->GetAllParameters(sent);
    EXPECT_EQ(sent.position.z, 3.0f);
    EXPECT_EQ(sent.velocity.x, 1.0f);
    // With false the velocity is left alone: this move covers 3 units along x, yet the buffer
    // still has the 1 from the move before.
    m_Manager->MoveEffect(h, Vec3{4.0f, 2.0f, 3.0f}, false);
    Advance(0.0f);
    Effect(h)->sound->Get3DBuffer()->GetAllParameters(sent);
    EXPECT_EQ(sent.position.x, 4.0f);
    EXPECT_EQ(sent.velocity.x, 1.0f);

    m_Manager->SetNextPlayOptions(true, 1.0f);
    const SoundHandle ambient = PlayAt("near", ORIGIN);
    m_Manager->MoveEffect(ambient, Vec3{9.0f, 0.0f, 0.0f}, true);
    m_Manager->GetEffectPosition(ambient, at);
    EXPECT_EQ(at.x, 0.0f);  // ambient effects do not move
}

}  // namespace
