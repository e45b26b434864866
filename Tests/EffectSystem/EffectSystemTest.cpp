// The effect system: effect files, the registry of effects by name and path,
// effect classes, particle clips and the random table.
#include "EffectTestSupport.h"

#include "Core/FourCC.h"
#include "EffectSystem/EffectStd.h"
#include "EffectSystem/KeyTrack.h"
#include "EffectSystem/ParticleSystem.h"
#include "Platform/Vfs/Vfs.h"
#include "EffectSystem/SceneObject.h"
#include "ZipWriter.h"

#include <string>

namespace {

using namespace EffectTest;
using Vask::Effect;
using Vask::MakeFourCC;

// Offsets in the file of SMOKE_TEXT.
constexpr size_t AT_MAGIC = 0, AT_VERSION = 4, AT_CLASS = 8, AT_STORE_VERSION = 16, AT_SYSTEMS_TAG = 64,
                 AT_SYSTEM_COUNT = 72, AT_SYSTEM_CLASS = 76, AT_SYSTEM_TAG = 80, AT_SYSTEM_PAYLOAD = 88;

// Checks loading, lookup, class registration, clips and the random table through the fixture's
// effect system. Most file tests compile a text, some overwrite one 32-bit word at a known offset
// to damage it, then write the bytes and load them. The outcome is read from the returned pointer,
// the registry and the warnings held in capture. Because a registered name blocks another load of
// the same name, tests that load repeatedly must remove the effect in between.
class EffectSystemTest : public EffectFilesTest {};

TEST_F(EffectSystemTest, LoadedEffectIsFoundByNameAndByPathInAnyCase)
{
    const std::string path = Write("Smoke.sef", Compile(SMOKE_TEXT));
    Effect* effect = effects->LoadEffect(path.c_str());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->m_iClassId, 1);
    EXPECT_EQ(effect->m_dwNameId, MakeFourCC("SMOK"));
    EXPECT_EQ(effects->FindEffect(MakeFourCC("SMOK")), effect);
    // The lookup ignores letter case but still needs the whole path to match, as the next check
    // shows.
    EXPECT_EQ(effects->FindEffectByPath("TEST:SMOKE.SEF"), effect);
    EXPECT_EQ(effects->FindEffectByPath("test:smoke2.sef"), nullptr);

    // The same path in other letter case spawns from the loaded effect; the
    // file is not read again (no duplicate-name warning).
    Vask::SceneObject* a = effects->SpawnEffectByPath("test:SMOKE.sef", nullptr, nullptr);
    Vask::SceneObject* b = effects->SpawnEffect(MakeFourCC("SMOK"), nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetEffect(), effect);
    EXPECT_EQ(effect->m_iInstanceCount, 2);
    EXPECT_EQ(effects->GetEffectCount(), 1);
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_EQ(effects->SpawnEffect(MakeFourCC("NONE"), nullptr, nullptr), nullptr);
    a->Release();
    b->Release();
    // Releasing the instances lowers the count but does not unload the effect, which stays in the
    // registry.
    EXPECT_EQ(effect->m_iInstanceCount, 0);
}

TEST_F(EffectSystemTest, SecondFileWithTheSameNameIsRefusedAndTheFirstStays)
{
    const std::string first = Write("a.sef", Compile(SMOKE_TEXT));
    const std::string second = Write("b.sef", Compile(SMOKE_TEXT));
    Effect* effect = effects->LoadEffect(first.c_str());
    ASSERT_NE(effect, nullptr);
    // The paths differ, so the refusal comes from the name stored inside the files.
    EXPECT_EQ(effects->LoadEffect(second.c_str()), nullptr);
    EXPECT_TRUE(capture.Contains("WARNING: Effect with such name (SMOK) already exist, test:b.sef"));
    EXPECT_EQ(effects->FindEffect(MakeFourCC("SMOK")), effect);
    EXPECT_EQ(effects->GetEffectCount(), 1);
}

TEST_F(EffectSystemTest, DamagedFilesAreRefusedWithTheirMessage)
{
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        const char* message;
    };
    // Each row replaces one word of an otherwise valid file. An unknown tag on a system chunk
    // fails the whole effect, unlike an unknown system class, which only costs that system.
    const Case cases[] = {
        {"magic", AT_MAGIC, 0x46464553u + 1, "WARNING: Unrecognized effect file <test:magic.sef>"},
        {"version", AT_VERSION, 0x32303056u, "WARNING: Unsupported effect file version <test:version.sef>"},
        {"class", AT_CLASS, 2, "WARNING: Failed to create effect, classID(2), file(test:class.sef)"},
        {"store", AT_STORE_VERSION, 255, "WARNING: Unsupported EffectStd version"},
        {"systems", AT_SYSTEMS_TAG, 0x12345678, "WARNING: Failed to load effect, file <test:systems.sef>"},
        {"chunk", AT_SYSTEM_TAG, 0x12345678, "WARNING: Unknown particle system data chunk"},
    };
    for (const Case& c : cases) {
        Bytes bytes = Compile(SMOKE_TEXT);
        Put32(bytes, c.at, c.value);
        // Without this, a warning left by an earlier row could satisfy the check.
        capture.lines.clear();
        // The row name becomes the file name, which is why the expected messages contain paths
        // such as test:magic.sef.
        EXPECT_EQ(effects->LoadEffect(Write(std::string(c.name) + ".sef", bytes).c_str()), nullptr) << c.name;
        EXPECT_TRUE(capture.Contains(c.message)) << c.name;
    }
    EXPECT_EQ(effects->GetEffectCount(), 0);

    capture.lines.clear();
    // A file that does not exist gives null without a warning, unlike a damaged one.
    EXPECT_EQ(effects->LoadEffect("test:missing.sef"), nullptr);
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(EffectSystemTest, EveryTruncationOfAFileIsRefused)
{
    const Bytes whole = Compile(SMOKE_TEXT);
    // Runs from the empty file up to one byte short of the whole.
    for (size_t length = 0; length < whole.size(); ++length) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_EQ(effects->LoadEffect(Write("part.sef", part).c_str()), nullptr) << length;
    }
    // The full file loads under the same path, so the refusals came from the cut alone. It also
    // shows that no failed attempt left the name registered, since that would make this a
    // duplicate.
    EXPECT_NE(effects->LoadEffect(Write("part.sef", whole).c_str()), nullptr);
}

TEST_F(EffectSystemTest, BrokenSystemIsSkippedAndTheOthersLoad)
{
    // The patched offsets hit the first system, and the appended one is left intact to show that
    // reading carries on after the failure.
    const std::string text = std::string(SMOKE_TEXT) + "system second\n capacity 8\n rate 1\n lifetime 10\nend\n";
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        const char* message;
    };
    const Case cases[] = {
        {"unknown class", AT_SYSTEM_CLASS, 7, "WARNING: Failed to create particle system, classID <7>"},
        {"no capacity", AT_SYSTEM_PAYLOAD, 0, "WARNING: Failed to load particle system 1, classID <1>"},
        {"huge capacity", AT_SYSTEM_PAYLOAD, 0x7FFFFFFF, "WARNING: Failed to load particle system 1, classID <1>"},
    };
    for (const Case& c : cases) {
        Bytes bytes = Compile(text);
        Put32(bytes, c.at, c.value);
        capture.lines.clear();
        auto* effect = static_cast<Vask::EffectStd*>(effects->LoadEffect(Write("broken.sef", bytes).c_str()));
        ASSERT_NE(effect, nullptr) << c.name;
        EXPECT_TRUE(capture.Contains(c.message)) << c.name;
        // The surviving system moves to index 0; a skipped one leaves no gap in the array. The
        // warnings count systems from 1, so the first in the file is system 1.
        ASSERT_EQ(effect->m_nSystems, 1) << c.name;
        EXPECT_STREQ(effect->m_apSystems[0]->m_szName, "second") << c.name;
        // Frees the name for the next row, which loads the same effect again.
        effects->RemoveEffect(effect->m_dwNameId);
    }
}

TEST_F(EffectSystemTest, TrackWithTooManyKeysFailsItsSystem)
{
    // A key count beyond 256 would read past the random table's rows. The
    // alpha track comes first: after the base part of system "s" (46 bytes
    // without a texture) and the track mask.
    Bytes bytes = Compile("effect KEYS\nduration 1\nsystem s\n capacity 4\n lifetime 10\n"
                          " track alpha\n  0 1\n  1 0\n end\nend\n");
    const size_t at = AT_SYSTEM_PAYLOAD + 46;
    uint32_t count = 0;
    std::memcpy(&count, &bytes[at], 4);
    // Reading back the two keys written in the text proves that the offset, 88 + 46 = 134, really
    // hits the key count. If the layout changes, the test stops here instead of patching some
    // other field.
    ASSERT_EQ(count, 2u);
    // One more than the limit of 256.
    Put32(bytes, at, 257);
    auto* effect = static_cast<Vask::EffectStd*>(effects->LoadEffect(Write("keys.sef", bytes).c_str()));
    ASSERT_NE(effect, nullptr);
    // The effect itself still loads, only without the failed system.
    EXPECT_EQ(effect->m_nSystems, 0);
    EXPECT_TRUE(capture.Contains("WARNING: Key track with 257 keys"));
    EXPECT_TRUE(capture.Contains("WARNING: Failed to load particle system 1, classID <1>"));
}

TEST_F(EffectSystemTest, NinthSystemIsNotRead)
{
    std::string text = "effect MANY\nduration 1\n";
    for (int i = 0; i < 8; ++i)
        text += "system s" + std::to_string(i) + "\n capacity 4\n lifetime 10\nend\n";
    Bytes bytes = Compile(text);
    // The text has eight systems, so the count is raised by hand to claim a ninth.
    Put32(bytes, AT_SYSTEM_COUNT, 9);
    // A ninth chunk that would fail the effect if it were read.
    for (uint32_t word : {1u, 0x12345678u, 0u})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    // The appended chunk has a valid class but an unknown tag, which would refuse the whole
    // effect. A successful load therefore proves that reading stopped after eight.
    auto* effect = static_cast<Vask::EffectStd*>(effects->LoadEffect(Write("many.sef", bytes).c_str()));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->m_nSystems, 8);
}

TEST_F(EffectSystemTest, LoopingWithoutDurationIsClampedWithAWarning)
{
    Bytes bytes = Compile("effect LOOP\nduration 1\nlooping\n");
    // The text gives a valid duration of 1, and the zero is patched into the compiled bytes so
    // that the loader is what has to correct it to 1.
    Put32(bytes, 44, 0);
    auto* effect = static_cast<Vask::EffectStd*>(effects->LoadEffect(Write("loop.sef", bytes).c_str()));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->m_iDuration, 1);
    EXPECT_TRUE(capture.Contains("WARNING: Looping effect with a duration of 0"));
}

// A class of the test's own that counts its effects' destructions.
struct CountingEffect : Vask::EffectStd {
    explicit CountingEffect(int* deaths) : deaths(deaths) {}
    ~CountingEffect() override { ++*deaths; }
    int* deaths;
};

// The class id is ignored, so one function can serve both class 5 and class 1. The user pointer
// from the registration carries the counter.
Effect* MakeCounting(int32_t, void* user)
{
    return new CountingEffect(static_cast<int*>(user));
}

TEST_F(EffectSystemTest, RegisteredClassesComeBeforeTheBuiltInOne)
{
    int deaths = 0;
    // Class 5 has no built-in version, so nothing can be created before it is registered.
    EXPECT_EQ(effects->CreateEffectObject(5), nullptr);
    effects->RegisterEffectClass(5, MakeCounting, &deaths);
    // The standard effect also uses class 1, so this registration has to win over the built-in
    // one.
    effects->RegisterEffectClass(1, MakeCounting, &deaths);
    Effect* five = effects->CreateEffectObject(5);
    ASSERT_NE(five, nullptr);
    // A newly created effect holds a single reference that belongs to the caller, so one Release
    // destroys it.
    five->Release();
    EXPECT_EQ(deaths, 1);

    Effect* loaded = effects->LoadEffect(Write("c.sef", Compile(SMOKE_TEXT)).c_str());
    // LoadEffect takes the same route as CreateEffectObject, so a file of class 1 yields the
    // registered type too.
    ASSERT_NE(dynamic_cast<CountingEffect*>(loaded), nullptr);

    effects->UnregisterEffectClass(1, MakeCounting, nullptr);  // not equal in all three: stays
    Effect* still = effects->CreateEffectObject(1);
    EXPECT_NE(dynamic_cast<CountingEffect*>(still), nullptr);
    still->Release();
    effects->UnregisterEffectClass(1, MakeCounting, &deaths);
    // With the registration gone, the built-in class answers for id 1 again.
    Effect* plain = effects->CreateEffectObject(1);
    EXPECT_EQ(dynamic_cast<CountingEffect*>(plain), nullptr);
    plain->Release();
}

TEST_F(EffectSystemTest, RemovedEffectLastsUntilItsLastInstanceIsReleased)
{
    int deaths = 0;
    effects->RegisterEffectClass(1, MakeCounting, &deaths);
    Effect* effect = effects->LoadEffect(Write("s.sef", Compile(SMOKE_TEXT)).c_str());
    ASSERT_NE(effect, nullptr);
    Vask::SceneObject* a = effect->CreateInstance(nullptr, nullptr);
    Vask::SceneObject* b = effect->CreateInstance(nullptr, nullptr);

    // Removal takes the effect out of the registry at once, but each instance still holds on to
    // it. The definition dies with the second Release below, not the first.
    effects->RemoveEffect(MakeFourCC("SMOK"));
    EXPECT_EQ(effects->FindEffect(MakeFourCC("SMOK")), nullptr);
    EXPECT_EQ(deaths, 0);
    // The instances still play their definition.
    a->Update(0.0f);
    a->Update(0.5f);
    a->Animate();
    a->Release();
    EXPECT_EQ(deaths, 0);
    b->Release();
    EXPECT_EQ(deaths, 1);

    // Next time it is asked for by path it is loaded again.
    Vask::SceneObject* c = effects->SpawnEffectByPath("test:s.sef", nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    c->Release();
}

TEST_F(EffectSystemTest, FolderScanLoadsEveryEffectFileOfLooseFilesAndOfThePack)
{
    Write("Scripts/Effects/smoke.sef", Compile(SMOKE_TEXT));
    Write("Scripts/Effects/Spark.SEF", Compile("effect SPRK\nduration 1\n"));
    // Holds a valid effect, so only its extension keeps it out of the scan. Spark.SEF shows that
    // the extension may be in any letter case.
    Write("Scripts/Effects/notes.txt", Compile("effect NOTE\nduration 1\n"));
    Write("Scripts/Effects/broken.sef", Bytes{'S', 'E', 'F'});
    // Files in subfolders are not visited.
    Write("Scripts/Effects/Sub/deep.sef", Compile("effect DEEP\nduration 1\n"));
    // The result counts the effects loaded, SMOK and SPRK; the broken file only adds a warning.
    EXPECT_EQ(effects->LoadEffectFolder("Scripts\\Effects"), 2);
    EXPECT_NE(effects->FindEffect(MakeFourCC("SMOK")), nullptr);
    EXPECT_NE(effects->FindEffect(MakeFourCC("SPRK")), nullptr);
    EXPECT_EQ(effects->FindEffect(MakeFourCC("NOTE")), nullptr);
    EXPECT_EQ(effects->FindEffect(MakeFourCC("DEEP")), nullptr);
    EXPECT_TRUE(capture.Contains("WARNING: Failed to load effect <Scripts\\Effects\\broken.sef>"));
    EXPECT_NE(effects->FindEffectByPath("scripts\\effects\\smoke.sef"), nullptr);

    // With the scripts pack loaded only its entries are scanned.
    const Bytes packed = Compile("effect PACK\nduration 1\n");
    Vask::ZipWriter zip;
    ASSERT_TRUE(zip.Open((folder + "/scripts.vfs").c_str()));
    ASSERT_TRUE(zip.AddFile("Scripts/Effects/packed.sef", packed.data(), packed.size()));
    ASSERT_TRUE(zip.Close());
    ASSERT_EQ(Vask::VFS_AddResourceFile("scripts.vfs", 1, 0), 1);
    // A new system starts with an empty registry. The loose files are still in the folder, so a
    // result of 1 shows that they are passed over once the pack is loaded.
    delete effects;
    effects = new Vask::EffectSystem(1u);
    EXPECT_EQ(effects->LoadEffectFolder("Scripts\\Effects"), 1);
    EXPECT_NE(effects->FindEffect(MakeFourCC("PACK")), nullptr);
}

TEST_F(EffectSystemTest, ClipsAreBoundedUnlessABoundIsOpen)
{
    struct Case {
        Vask::BoundingBox box;
        bool bounded;
    };
    // A minimum is open at 1,000,000 or above and a maximum at -1,000,000 or below, and one open
    // bound on any axis makes the clip unbounded. Large values of the other sign are ordinary
    // bounds, so a minimum of -2,000,000 stays bounded.
    const Case cases[] = {
        {{{-1, -1, -1}, {1, 1, 1}}, true},
        {{{-1, -1000000, -1}, {1, 1, 1}}, true},  // an open minimum is one at or above 1,000,000
        {{{-1, -2000000, -1}, {1, 1, 1}}, true},
        {{{-1, 1000000, -1}, {1, 2000000, 1}}, false},
        {{{-1, -5, -1}, {1, -1000000, 1}}, false},
        {{{-1, -1, 1000000}, {1, 1, 2000000}}, false},
    };
    // Clips are appended in the order they are added, so clip i can be compared with row i.
    for (const Case& c : cases)
        effects->AddParticleClip(1, 0, &c.box);
    const auto& clips = effects->GetParticleClips();
    ASSERT_EQ(clips.Count(), 6);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(clips[i].bounded, cases[i].bounded) << i;
}

TEST_F(EffectSystemTest, RemovingClipsByOwnerAndById)
{
    const Vask::BoundingBox box{{0, 0, 0}, {1, 1, 1}};
    // Writes the list in storage order as owner:id pairs, so that one string comparison covers
    // both content and order.
    auto ids = [&] {
        std::string out;
        for (const Vask::ParticleClip& clip : effects->GetParticleClips())
            out += std::to_string(clip.owner) + ":" + std::to_string(clip.id) + " ";
        return out;
    };
    // The pair 1:10 is added twice on purpose, to show that removal by id takes one clip at a
    // time. The start is 1:10 2:20 1:11 2:21 1:10 3:30.
    for (auto [owner, id] : {std::pair{1, 10u}, {2, 20u}, {1, 11u}, {2, 21u}, {1, 10u}, {3, 30u}})
        effects->AddParticleClip(owner, id, &box);
    // Only the first match goes; the last clip takes its place.
    effects->RemoveParticleClip(1, 10);
    EXPECT_EQ(ids(), "3:30 2:20 1:11 2:21 1:10 ");
    // Id 10 exists but not for owner 9; both must match, so nothing is removed.
    effects->RemoveParticleClip(9, 10);
    EXPECT_EQ(ids(), "3:30 2:20 1:11 2:21 1:10 ");
    // The other owners keep their order.
    effects->RemoveParticleClips(1);
    EXPECT_EQ(ids(), "3:30 2:20 2:21 ");
    // -1 stands for all owners.
    effects->RemoveParticleClips(-1);
    EXPECT_EQ(ids(), "");
}

TEST_F(EffectSystemTest, RandomTableDependsOnlyOnTheSeedAndStaysInItsRange)
{
    // The values are copied, so they can still be compared after the system and its table are
    // gone. Reading 300 floats from row 0 relies on the rows lying in one continuous table.
    std::vector<float> first(Vask::GetEffectRandomRow(0), Vask::GetEffectRandomRow(0) + 300);
    for (float v : first) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 0.5f);
    }
    delete effects;
    // Without an effect system the table is gone: spreads read zeros.
    EXPECT_EQ(Vask::GetEffectRandomRow(5)[0], 0.0f);
    // The values can only match if this seed equals the one the fixture used for its own system.
    effects = new Vask::EffectSystem(1234u);
    EXPECT_EQ(std::vector<float>(Vask::GetEffectRandomRow(0), Vask::GetEffectRandomRow(0) + 300), first);
    // Rows out of range are clamped to the ones handed out.
    EXPECT_EQ(Vask::GetEffectRandomRow(-3), Vask::GetEffectRandomRow(0));
    // Row 253 is the last one handed out, so 400 gives the same pointer.
    EXPECT_EQ(Vask::GetEffectRandomRow(400), Vask::GetEffectRandomRow(253));
    EXPECT_EQ(Vask::GetEffectSystem(), effects);
    // Shutdown withdraws the global pointer while the object itself still exists.
    effects->Shutdown();
    EXPECT_EQ(Vask::GetEffectSystem(), nullptr);
}

}  // namespace
