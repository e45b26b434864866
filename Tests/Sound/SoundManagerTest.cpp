/*
 * Checks the sound manager's refusals when it has no sound server, its cache of loaded sounds, and
 * how volume settings reach what is playing. The cache is a list of heads linked by m_pNextHead,
 * one per file name, each followed by members for the same file along m_pNextMember. AcquireSound
 * returns an idle record that fits or adds another, and the updates behind Advance age idle
 * records and drop those past their lifetime. A test that needs a new record therefore first makes
 * the existing ones busy, by playing or locking them.
 */
#include "Sound/SoundManager.h"

#include "SoundEffectSupport.h"
#include "../AllocationWatch.h"

namespace {

using namespace Vask;
using VaskTest::EffectTest;
using VaskTest::LoopbackManager;

TEST(SoundManagerSilent, SoundOffOrNoDeviceRefusesEverything)
{
    // Both ways to end up without a server must look the same to callers: Initialize told to use
    // no sound, and Initialize failing on a device that does not exist.
    for (bool noDevice : {false, true}) {
        VaskTest::LogCapture log;
        SoundManager manager;
        EXPECT_EQ(SoundManager::Get(), &manager);
        if (noDevice) {
            SetDefaultAudioDevice("no such sound device");
            EXPECT_FALSE(manager.Initialize(nullptr, 0, 255));
            // The default device is global, so it is put back at once; otherwise later tests would
            // open the missing device too.
            SetDefaultAudioDevice(nullptr);
            EXPECT_TRUE(log.Contains("WARNING: Failed to initialize sound device"));
        } else {
            // With -1 as the second argument, having no sound is a choice and not a failure:
            // Initialize returns true and logs nothing, but still creates no server.
            EXPECT_TRUE(manager.Initialize(nullptr, -1, 255));
            EXPECT_TRUE(log.lines.empty());
        }
        EXPECT_EQ(manager.GetServer(), nullptr);
        EXPECT_EQ(manager.LoadBank("Sounds\\basesoundsfx.vaskvs"), -1);
        EXPECT_EQ(manager.PlaySound(MakeSoundId(0, 0, 0), nullptr), SOUND_NO_EFFECT);
        SoundEffectDesc desc;
        EXPECT_EQ(manager.PlayEffectDesc(&desc, nullptr, nullptr, nullptr), SOUND_NO_EFFECT);
        EXPECT_FALSE(manager.PlaySimpleSound("any.wav"));
        // These calls return nothing to compare; the check is that they get through without a
        // server.
        manager.SetMasterVolume(0.3f);
        manager.Update(0.1f);
        manager.PauseAll();
        manager.ResumeAll();
        manager.StopAllEffects();
    }
    // Both managers went out of scope with the loop, and each cleared the global pointer it had
    // set.
    EXPECT_EQ(SoundManager::Get(), nullptr);
}

class SoundCacheTest : public LoopbackManager {
protected:
    void SetUp() override
    {
        LoopbackManager::SetUp();
        Put("click.wav", VaskTest::ToneWave(0.2f));
        Put("other.wav", VaskTest::ToneWave(0.2f));
    }

    // Counts the head itself and then its members. A null head gives 0, and starting from a later
    // member would count only the rest of the group.
    static int GroupSize(const CachedSound* head)
    {
        int n = 0;
        for (; head; head = head->m_pNextMember)
            ++n;
        return n;
    }
};

TEST_F(SoundCacheTest, QuickPlaysShareOneFileAndEndedOnesAreReused)
{
    // The tone lasts 0.2 s and no time passes between the plays, so each one finds the earlier
    // records busy and adds its own.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_Manager->PlaySimpleSound("click.wav"));
    CachedSound* head = m_Manager->FirstCachedSound();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(GroupSize(head), 3);
    EXPECT_EQ(head->m_pNextHead, nullptr);
    // m_pGroupLink has two meanings: in a member it points to the head, in the head to the last
    // member. Code that relinks a group must keep both.
    EXPECT_EQ(head->m_pNextMember->m_pGroupLink, head);
    EXPECT_EQ(head->m_pGroupLink, head->m_pNextMember->m_pNextMember);  // the head knows the last member

    Advance(0.3f);  // all three have ended
    // The name matches whatever its case, and the ended head is handed out again, so the group
    // stays at 3 instead of growing to 4.
    CachedSound* again = m_Manager->AcquireSound("CLICK.WAV", false, false, 5.0f, 1.0f, false);
    EXPECT_EQ(again, head);
    EXPECT_EQ(GroupSize(head), 3);
}

// A sound played again while it plays is a copy of it; the copy left idle
// expires, and the next one is made again: after the first, a copy (flat or
// positional) takes no memory, so a footstep in play is no hitch.
TEST_F(SoundCacheTest, ACopyMadeAgainAfterTheLastExpiredTakesNoMemory)
{
    for (const bool positional : {false, true}) {
        SCOPED_TRACE(positional ? "positional" : "flat");
        CachedSound* head = m_Manager->AcquireSound("click.wav", positional, false, 2.0f, 1.0f, false);
        ASSERT_NE(head, nullptr);
        head->m_bLocked = true;  // the file stays read; only its copies come and go
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "the first copy" : "a copy made again");
            // The head must be playing, or AcquireSound would return it instead of making a copy.
            ASSERT_EQ(head->Play(false), true);
            AllocationWatch::Watch watch;
            CachedSound* copy = m_Manager->AcquireSound("click.wav", positional, false, 2.0f, 1.0f, false);
            // The count is read before the assertions, so nothing they allocate is charged to
            // AcquireSound.
            const size_t allocations = watch.Allocations();
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(copy, head);
            EXPECT_EQ(copy->Get3DBuffer() != nullptr, positional);
            // Only the second round is held to zero here; the first copy of a sound is covered by
            // the next test.
            if (round > 0) {
                EXPECT_EQ(allocations, 0u);
            }
            head->Stop();
            // The lifetime is 2 s. The first idle update only starts the count, so the idle time
            // runs 0, 1, 2, 3 and passes 2 on the fourth step.
            for (int i = 0; i < 4; ++i)
                Advance(1.0f);  // the copy idle past its lifetime: dropped
            EXPECT_EQ(head->m_pNextMember, nullptr);
        }
        // Unlocking lets the head expire as well, so the positional pass starts from an empty
        // cache and not in the flat pass's group.
        head->m_bLocked = false;
        for (int i = 0; i < 4; ++i)
            Advance(1.0f);
        EXPECT_EQ(m_Manager->FirstCachedSound(), nullptr);
    }
}

// Copies of one sound overlap as often as the play makes them (a guard's
// footsteps while the last still sounds, on the sound device's own clock): a
// copy takes no memory however many play at once, the first ones included.
TEST_F(SoundCacheTest, ACopyOfASoundTakesNoMemoryHoweverManyPlayAtOnce)
{
    // Returns the allocations made by each copy. ASSERT macros return void and cannot be used in a
    // lambda with a result, so a missing head is reported by EXPECT and an empty vector, which
    // also fails the comparison below.
    const auto playCopies = [&](const char* name, int copies) {
        CachedSound* head = m_Manager->AcquireSound(name, true, false, 2.0f, 1.0f, false);
        EXPECT_NE(head, nullptr);
        if (!head)
            return std::vector<size_t>();
        head->m_bLocked = true;
        EXPECT_TRUE(head->Play(false));
        std::vector<size_t> allocations;
        for (int i = 0; i < copies; ++i) {
            AllocationWatch::Watch watch;
            CachedSound* copy = m_Manager->AcquireSound(name, true, false, 2.0f, 1.0f, false);
            // The count is taken before push_back can grow the vector, and each copy has a fresh
            // watch, so the vector's own memory is not counted.
            allocations.push_back(watch.Allocations());
            EXPECT_NE(copy, nullptr);
            EXPECT_NE(copy, head);
            if (copy) {
                EXPECT_TRUE(copy->Play(false));  // still playing: the next is another copy
            }
        }
        return allocations;
    };
    // Only stops and unlocks the records; the updates afterwards free them, so the links stay
    // valid during the walk.
    const auto dropAll = [&] {
        for (CachedSound* s = m_Manager->FirstCachedSound(); s; s = s->m_pNextHead)
            for (CachedSound* member = s; member; member = member->m_pNextMember) {
                member->Stop();
                member->m_bLocked = false;
            }
        for (int i = 0; i < 4; ++i)
            Advance(1.0f);
        EXPECT_EQ(m_Manager->FirstCachedSound(), nullptr);
    };
    const std::vector<size_t> allocations = playCopies("click.wav", 24);
    // Comparing with 24 zeros checks the number of copies as well as their allocations.
    EXPECT_EQ(allocations, std::vector<size_t>(24, 0u));
    dropAll();
}

TEST_F(SoundCacheTest, OtherFlagsLoadTheFileAgainInTheSameGroup)
{
    CachedSound* flat = m_Manager->AcquireSound("click.wav", false, false, 5.0f, 1.0f, false);
    flat->m_bLocked = true;
    CachedSound* positional = m_Manager->AcquireSound("click.wav", true, false, 5.0f, 1.0f, false);
    ASSERT_TRUE(flat && positional);
    // Groups go by file name alone, so a record with other flags joins the same group, though it
    // cannot be a copy of the flat one.
    EXPECT_EQ(flat->m_pNextMember, positional);
    EXPECT_NE(positional->GetFlags(), flat->GetFlags());
    EXPECT_NE(positional->Get3DBuffer(), nullptr);
    EXPECT_TRUE(positional->GetFlags() & SOUND_BUFFER_MUTE_AT_MAX);

    VaskTest::LogCapture log;
    EXPECT_EQ(m_Manager->AcquireSound("missing.wav", false, false, 5.0f, 1.0f, false), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load sound (missing.wav).."));
}

TEST_F(SoundCacheTest, IdleSoundsExpireAfterTheirLifetime)
{
    CachedSound* sound = m_Manager->AcquireSound("click.wav", false, false, 5.0f, 1.0f, false);
    ASSERT_NE(sound, nullptr);
    Advance(0.0f);  // the first idle update only starts the count
    EXPECT_EQ(sound->m_fIdleTime, 0.0f);
    // Five steps bring the idle time to exactly 5 s. A sound expires only when it is past its
    // lifetime, so it is still there.
    for (int i = 0; i < 5; ++i)
        Advance(1.0f);
    EXPECT_EQ(m_Manager->FirstCachedSound(), sound);
    EXPECT_EQ(m_Manager->GetKeptCount(), 1);
    Advance(1.0f);  // idle 6 s > 5 s
    EXPECT_EQ(m_Manager->FirstCachedSound(), nullptr);
}

// A sound kept for the level is read ahead and stays read however its plays
// would age it, until that level lets it go (another's release lets nothing
// go); then it ages as its description says.
TEST_F(SoundCacheTest, SoundsKeptForTheLevelStayReadUntilItEnds)
{
    const String audio("click.wav");
    SoundEffectSettings settings;
    settings.audio = &audio;
    settings.audioCount = 1;
    settings.cacheLifetime = 2.0f;
    const int32_t id = m_Manager->AddEffectDesc("step", settings, 0, m_Manager->AddBank("steps"));
    // A level is known by its address, not its value: both integers are 0, yet they count as two
    // different owners.
    const int level = 0;
    const int other = 0;
    EXPECT_FALSE(m_Manager->KeepForLevel(MakeSoundId(9, 0, 0), &level));
    ASSERT_TRUE(m_Manager->KeepForLevel(id, &level));
    // Nothing has played yet, so this record comes from KeepForLevel reading the file ahead.
    CachedSound* kept = m_Manager->FirstCachedSound();
    ASSERT_NE(kept, nullptr);
    const Vec3 at{0.0f, 0.0f, 0.0f};
    ASSERT_NE(m_Manager->PlaySound(id, &at), SOUND_NO_EFFECT);
    EXPECT_EQ(GroupSize(kept), 1) << "the play took the kept record";
    auto idle = [&](int seconds) {
        for (int i = 0; i < seconds; ++i)
            Advance(1.0f);
    };
    // Five idle seconds are well past the 2 s lifetime, so only the hold of the level explains why
    // the record survives.
    idle(5);
    EXPECT_EQ(m_Manager->FirstCachedSound(), kept);
    m_Manager->ReleaseLevelSounds(&other);
    idle(5);
    EXPECT_EQ(m_Manager->FirstCachedSound(), kept);
    m_Manager->ReleaseLevelSounds(&level);
    idle(4);
    EXPECT_EQ(m_Manager->FirstCachedSound(), nullptr);
}

TEST_F(SoundCacheTest, AnExpiredHeadHandsItsGroupToItsFirstMember)
{
    CachedSound* head = m_Manager->AcquireSound("click.wav", false, false, 0.0f, 1.0f, false);
    // A locked record is not handed out, so the next request for the same file adds a member
    // instead of returning this idle one.
    head->m_bLocked = true;
    // The negative lifetime keeps this record and the next two through the update that frees the
    // head, whose lifetime is 0.
    CachedSound* first = m_Manager->AcquireSound("click.wav", false, false, -1.0f, 1.0f, false);
    first->m_bLocked = true;
    CachedSound* second = m_Manager->AcquireSound("click.wav", false, false, -1.0f, 1.0f, false);
    CachedSound* other = m_Manager->AcquireSound("other.wav", false, false, -1.0f, 1.0f, false);
    head->m_bLocked = false;
    first->m_bLocked = false;
    Advance(0.0f);  // lifetime 0: freed at once
    EXPECT_EQ(m_Manager->FirstCachedSound(), other);
    // The promoted member becomes a head of its own in the list and ends up behind the other
    // file's head.
    EXPECT_EQ(other->m_pNextHead, first);
    EXPECT_TRUE(first->m_bHead);
    EXPECT_EQ(first->m_pNextMember, second);
    EXPECT_EQ(second->m_pGroupLink, first);
    EXPECT_EQ(first->m_pGroupLink, second);  // a head points at its last member
    EXPECT_EQ(m_Manager->GetKeptCount(), 3);
}

TEST_F(SoundCacheTest, DumpListsSoundsAndEffects)
{
    ASSERT_TRUE(m_Manager->PlaySimpleSound("click.wav"));
    VaskTest::LogCapture log;
    m_Manager->DumpActiveSounds();
    // Two headings and one sound: a simple sound is no effect, so nothing follows the second
    // heading.
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_TRUE(log.Contains("DumpActiveSounds:"));
    EXPECT_TRUE(log.Contains("- Sound (click.wav) -> play(1),locked(0)"));
    EXPECT_TRUE(log.Contains("Active sound effects:"));
    m_Manager->StopAllSounds();
    // Stopping leaves the record in the cache, ready to be used again until it expires.
    EXPECT_FALSE(m_Manager->FirstCachedSound()->IsPlaying());
}

TEST_F(EffectTest, MasterVolumeMapsPercentAndReachesPlayingEffects)
{
    const SoundHandle h = PlayAt("near", Vec3{0.0f, 0.0f, 0.0f});
    CachedSound* sound = Effect(h)->sound;
    ASSERT_NE(sound, nullptr);
    m_Manager->SetMasterVolume(0.5f);
    // The setting is turned into loudness as 0.5 * log10(100 * x), so 0.5 gives 0.5 * log10(50) =
    // 0.849.
    EXPECT_NEAR(m_Manager->GetMasterVolume(), 0.849f, 0.001f);
    EXPECT_NEAR(sound->GetBaseVolume(), 0.849f, 0.001f);
    // A value no setting here produces: if it is still there afterwards, the manager did not touch
    // the sound.
    sound->SetBaseVolume(0.2f);
    m_Manager->SetMasterVolume(0.5f);  // the same setting again does nothing
    EXPECT_FLOAT_EQ(sound->GetBaseVolume(), 0.2f);
    m_Manager->SetAmbienceVolume(0.1f);
    EXPECT_FLOAT_EQ(m_Manager->GetAmbienceVolume(), 0.5f);
    EXPECT_FLOAT_EQ(sound->GetBaseVolume(), 0.2f);  // not an ambience effect
}

}  // namespace
