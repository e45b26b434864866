/*
 * Plays effects from a small bank through a loopback manager and follows each one by its handle. A
 * play takes a record, and usually a sound, and the tests advance time in frames to see when
 * either is given up. Options for the next play, start positions, followed nodes and chained
 * variants are each checked on the effect and on the sound under it. Effect pointers are fetched
 * again from the handle after time passes, because the lookup gives null once an effect has ended.
 */
#include "Sound/SoundManager.h"

#include "Core/Random.h"
#include "SoundEffectSupport.h"

namespace {

using namespace Vask;
using VaskTest::EffectTest;

using VaskTest::ORIGIN;

TEST_F(EffectTest, NextVariantIsAvoidedByChanceAndTakenById)
{
    // With three variants a plain random draw would miss variant 1 in all 20 rounds about 0.03% of
    // the time, so passing for each seed shows that the index is really avoided.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SeedRandom(seed);
        m_Manager->SetNextVariant(1);
        const SoundHandle random = m_Manager->PlaySound(Id("three"), &ORIGIN);
        EXPECT_NE(m_Manager->GetVariant(random), 1);
        // Set again so that the second play has a pending index whatever the first did with it. An
        // effect with UseId takes the index instead of avoiding it.
        m_Manager->SetNextVariant(1);
        EXPECT_EQ(m_Manager->GetVariant(m_Manager->PlaySound(Id("threeId"), &ORIGIN)), 1);
    }
    // An index the description lacks stays for a later play.
    m_Manager->SetNextVariant(7);
    // Three variants have indices 0 to 2, so 7 fits neither this effect nor the single-variant one
    // after it, and both start at 0.
    EXPECT_EQ(m_Manager->GetVariant(m_Manager->PlaySound(Id("threeId"), &ORIGIN)), 0);
    EXPECT_EQ(m_Manager->GetVariant(m_Manager->PlaySound(Id("near"), &ORIGIN)), 0);
}

TEST_F(EffectTest, NextPlayOptionsLastOnePlay)
{
    m_Manager->SetNextPlayOptions(true, 0.5f);
    SoundEffect* first = Effect(m_Manager->PlaySound(Id("near"), &ORIGIN));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsAmbient());
    EXPECT_TRUE(first->state & SOUND_EFFECT_VOLUME_SCALED);
    ASSERT_NE(first->sound, nullptr);
    EXPECT_FLOAT_EQ(first->sound->GetBaseVolume(), 0.5f);
    EXPECT_EQ(first->sound->Get3DBuffer(), nullptr);  // an ambient play is not positional

    // Nothing is set before this play, so it must fall back to what the bank says: positional, at
    // full volume.
    SoundEffect* second = Effect(m_Manager->PlaySound(Id("near"), &ORIGIN));
    EXPECT_FALSE(second->IsAmbient());
    EXPECT_FLOAT_EQ(second->volumeScale, 1.0f);
    EXPECT_FLOAT_EQ(second->sound->GetBaseVolume(), 1.0f);
    EXPECT_NE(second->sound->Get3DBuffer(), nullptr);
}

// The effect's range ends at 10, so at 20 it gets a handle and a record that counts as active, but
// no sound.
TEST_F(EffectTest, PlaysOutOfRangeAreVirtual)
{
    const SoundHandle h = PlayAt("near", Vec3{20.0f, 0.0f, 0.0f});
    ASSERT_NE(h, SOUND_NO_EFFECT);
    EXPECT_TRUE(Effect(h)->isVirtual);
    EXPECT_EQ(Effect(h)->sound, nullptr);
    EXPECT_EQ(m_Manager->GetActiveEffectCount(), 1);

    // At 5.5 of 10 with min distance 1 the gain is 0.5.
    const SoundHandle mid = PlayAt("near", Vec3{0.0f, 0.0f, 5.5f});
    // (10 - 5.5) / (10 - 1) = 0.5. The distance gain reaches the sound through its fade scale.
    EXPECT_FLOAT_EQ(Effect(mid)->sound->m_fFadeScale, 0.5f);
    EXPECT_FLOAT_EQ(Effect(mid)->sound->Get3DParams().maxDistance, 10.0f);
}

TEST_F(EffectTest, StoppingCallsBackOnceAndStaleHandlesReachNothing)
{
    // The callback captures nothing, so it reports through statics. They are reset below because
    // they would keep their values if the test ran again in the same process.
    static int calls = 0;
    static int32_t lastTag = 0;
    calls = 0;
    const int32_t id = Id("loop");
    const SoundHandle h = PlayAt("loop", ORIGIN);
    m_Manager->SetStopCallback(
        h,
        [](SoundHandle, int32_t tag, uintptr_t value) {
            calls += static_cast<int>(value);
            lastTag = tag;
        },
        1);
    // Kept apart from the effect, since the handle leads nowhere after the stop and the sound's
    // lock must still be checked.
    CachedSound* sound = Effect(h)->sound;
    ASSERT_TRUE(sound && sound->m_bLocked);
    EXPECT_TRUE(m_Manager->IsEffectPlaying(h, id));
    m_Manager->StopSound(h);
    // The handle is stale by now, so the second stop must not call back again.
    m_Manager->StopSound(h);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastTag, id);
    EXPECT_FALSE(sound->m_bLocked);
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(m_Manager->GetActiveEffectCount(), 0);

    // The record is used again by the next play; the old handle does not reach it.
    const SoundHandle next = PlayAt("loop", ORIGIN);
    // The low 16 bits of a handle are the record's index. The rest changes with each use of the
    // record, which is how an old handle is told from the new one.
    EXPECT_EQ(Effect(next)->index, (h & 0xFFFF));
    EXPECT_NE(next, h);
    EXPECT_FALSE(m_Manager->IsEffectPlaying(h, id));
    EXPECT_FALSE(m_Manager->SetVolume(h, 0.1f));
    // If the old handle reached the record, this fade of zero length would end the new effect, and
    // the pause would silence it.
    m_Manager->FadeOutSound(h, 0.0f);
    m_Manager->PauseEffect(h);
    EXPECT_TRUE(m_Manager->IsEffectPlaying(next, id));
    EXPECT_FALSE(Effect(next)->paused);
    m_Manager->StopSound(SOUND_NO_EFFECT);

    // An effect's tag starts out as its sound identifier, and IsEffectPlaying compares against the
    // tag, so changing it makes the identifier stop matching.
    m_Manager->SetEffectTag(next, 77);
    EXPECT_FALSE(m_Manager->IsEffectPlaying(next, id));
    EXPECT_TRUE(m_Manager->IsEffectPlaying(next, 77));
}

TEST_F(EffectTest, IdentifiersOfNothingAreRefused)
{
    for (int32_t id : {SOUND_NO_ID, MakeSoundId(9, 0, 0), MakeSoundId(0, 4, 99), MakeSoundId(0, 9, 0)})
        EXPECT_EQ(m_Manager->PlaySound(id, &ORIGIN), SOUND_NO_EFFECT) << id;
    EXPECT_EQ(m_Manager->PlayEffectDesc(nullptr, &ORIGIN, nullptr, nullptr), SOUND_NO_EFFECT);
}

TEST_F(EffectTest, EffectsWithoutSoundEnd)
{
    const SoundHandle h = PlayAt("silent", ORIGIN);
    ASSERT_NE(h, SOUND_NO_EFFECT);
    EXPECT_EQ(Effect(h)->sound, nullptr);
    // An effect without audio still gets a handle; the next update finds nothing to play and frees
    // it.
    Advance(0.05f);
    EXPECT_EQ(Effect(h), nullptr);

    // A one-shot is stopped by the update after its sound has played.
    const SoundHandle shot = PlayAt("near", ORIGIN);
    // The file lasts 1 s: at 0.9 s the effect is still there, at 1.1 s it has gone.
    Run(0.9f);
    EXPECT_NE(Effect(shot), nullptr);
    Run(0.2f);
    EXPECT_EQ(Effect(shot), nullptr);
}

TEST_F(EffectTest, SharedPositionEffectsStartWhereTheMixIs)
{
    const int32_t bank = m_Manager->AddBank("code");
    // The settings only point at this array, so it has to outlive the AddEffectDesc call.
    const String audio[1] = {"four.wav"};
    SoundEffectSettings settings;
    settings.flags = SOUND_DESC_SHARED_POSITION | SOUND_DESC_LOOPED;
    settings.audio = audio;
    settings.audioCount = 1;
    const int32_t id = m_Manager->AddEffectDesc("shared", settings, 0, bank);
    const SoundHandle first = m_Manager->PlaySound(id, &ORIGIN);
    Run(1.0f);
    const SoundHandle second = m_Manager->PlaySound(id, &ORIGIN);
    ASSERT_NE(Effect(second)->sound, nullptr);
    EXPECT_EQ(Effect(first)->mix, Effect(second)->mix);
    // The count is 1 with two effects on the mix: it counts those that joined after the first. The
    // mix goes away when the last of them stops.
    EXPECT_EQ(Effect(first)->mix->references, 1);
    EXPECT_NEAR(m_Manager->GetPlayPosition(second), 1.0f, 0.05f);
    EXPECT_NEAR(m_Manager->GetPlayPosition(first), 1.0f, 0.05f);
    m_Manager->StopSound(first);
    m_Manager->StopSound(second);
    EXPECT_EQ(m_Manager->FirstMix(), nullptr);
}

TEST_F(EffectTest, StartPositionAndPositionCallback)
{
    float start = 2.5f;
    // The start is passed by pointer, in seconds; null means that none is given.
    const SoundHandle given = m_Manager->PlayEffectDesc(m_Manager->GetEffectDesc(Id("four")), &ORIGIN, nullptr, &start);
    EXPECT_NEAR(m_Manager->GetPlayPosition(given), 2.5f, 0.01f);
    EXPECT_FLOAT_EQ(m_Manager->GetDuration(given), 4.0f);

    const SoundHandle called =
        PlayAt("four", ORIGIN, {[](SoundHandle, uintptr_t value) { return static_cast<float>(value) / 4.0f; }, 3});
    // The callback gives a fraction of the length, not seconds: 3 / 4 = 0.75, and 0.75 of 4 s is 3
    // s.
    EXPECT_NEAR(m_Manager->GetPlayPosition(called), 3.0f, 0.01f);
    // A later play without a callback must not inherit the one before it.
    EXPECT_EQ(Effect(PlayAt("four", ORIGIN))->positionCallback, nullptr);
}

TEST_F(EffectTest, FollowsANodeUntilItIsDestroyed)
{
    // Held by pointer so that the node can be destroyed in the middle of the test while the effect
    // plays on.
    auto node = std::make_unique<Vask::Node>();
    VaskTest::PlaceNode(*node, Vec3{1.0f, 0.0f, 0.0f});
    const SoundHandle h = m_Manager->PlaySoundAtNode(Id("loop"), node.get(), nullptr);
    ASSERT_EQ(VaskTest::CountDestroyListeners(*node), 1);
    EXPECT_EQ(m_Manager->GetEffectNode(h), node.get());
    VaskTest::PlaceNode(*node, Vec3{2.0f, 0.0f, 3.0f});
    Advance(0.05f);
    Vec3 at{};
    ASSERT_TRUE(m_Manager->GetEffectPosition(h, at));
    EXPECT_EQ(at.z, 3.0f);
    EXPECT_EQ(Effect(h)->sound->Get3DParams().position.z, 3.0f);

    node.reset();
    // The destroy listener clears the node at once, with no update in between, so the next update
    // does not read a dead node.
    EXPECT_EQ(m_Manager->GetEffectNode(h), nullptr);
    Advance(0.05f);
    m_Manager->GetEffectPosition(h, at);
    EXPECT_EQ(at.x, 2.0f);  // it stays where it was

    // A stop takes the listener off a node that still lives.
    Vask::Node other;
    const SoundHandle again = m_Manager->PlaySoundAtNode(Id("loop"), &other, nullptr);
    m_Manager->StopSound(again);
    EXPECT_EQ(VaskTest::CountDestroyListeners(other), 0);
}

TEST_F(EffectTest, ChainWithAPauseEntry)
{
    // The seed makes the sounding variant come first; the check on the name below guards that
    // assumption.
    SeedRandom(3);
    const SoundHandle h = PlayAt("pause", ORIGIN);
    ASSERT_NE(Effect(h)->sound, nullptr);
    EXPECT_STREQ(Effect(h)->sound->GetName().c_str(), "half.wav");
    // Variants alternate: the half-second file until 0.1 s before its end,
    // then one second of silence, and so on without end.
    std::vector<std::pair<bool, float>> runs;
    // 60 frames of 0.05 s cover 3 s. A cycle is 0.4 s of sound and 1 s of silence, so about five
    // runs are recorded, the last cut short.
    for (int i = 0; i < 60; ++i) {
        const bool sounding = Effect(h)->sound != nullptr;
        if (runs.empty() || runs.back().first != sounding)
            runs.push_back({sounding, 0.0f});
        runs.back().second += 0.05f;
        if (!sounding) {
            EXPECT_TRUE(Effect(h)->state & SOUND_EFFECT_DELAY_PENDING);
        }
        Advance(0.05f);
    }
    ASSERT_GE(runs.size(), 4u);
    // The last run is left out because the loop above ended in the middle of it. The tolerance is
    // one frame, as changes happen only at updates.
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        EXPECT_EQ(runs[i].first, i % 2 == 0);
        EXPECT_NEAR(runs[i].second, runs[i].first ? 0.4f : 1.0f, 0.051f) << i;
    }
    m_Manager->StopSound(h);
}

}  // namespace
