// Animation files ("FNAS"): a hand-made file, the writer's files read back,
// damaged files refused, and the cache that shares tracks between nodes.
#include "Animation/AnimationFile.h"
#include "Animation/AnimationTrack.h"
#include "AnimationFileWriter.h"
#include "ModelFixtures.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Vask;
using MeshTest::Bytes;
using MeshTest::PointTrack;
using MeshTest::QuatTrack;

namespace {

// Builds the smallest frame the loader takes: tag at byte 0, version at 4, the "ANIM" tag at 8,
// its size at 12, and the sub-chunks from byte 16. The damaged-file cases patch bytes by these
// offsets, so a change of layout here must be followed there.
Bytes FnasFile(const Bytes& subChunks, uint32_t version = 256)
{
    return Bytes().Tag("FNAS").U32(version).Append(Bytes::Chunk("ANIM", subChunks));
}

// The tracks an entry gives, taken by the caller.
struct Taken {
    // Copies only the pointers and adds no holder; the entry itself is not kept, as it goes with
    // its last track. A null entry gives three null tracks, so a failed load shows in the test's
    // own checks instead of being dereferenced.
    explicit Taken(AnimationFile* entry)
        : position(entry ? entry->m_pPosition : nullptr),
          rotation(entry ? entry->m_pRotation : nullptr),
          scale(entry ? entry->m_pScale : nullptr)
    {
    }
    // Must be called by hand, as there is no destructor to do it. Each pointer is cleared after
    // its release, so a second call does nothing.
    void Release()
    {
        for (AnimationTrack** track : {&position, &rotation, &scale}) {
            if (*track)
                (*track)->Release();
            *track = nullptr;
        }
    }
    AnimationTrack* position;
    AnimationTrack* rotation;
    AnimationTrack* scale;
};

class AnimationFileTest : public MeshTest::LoaderTest {
protected:
    // Runs after each test and so checks them all for leaks: a track still held keeps its entry in
    // the cache and the count above 0.
    void TearDown() override { EXPECT_EQ(AnimationFile::GetCacheCount(), 0); }
};

TEST_F(AnimationFileTest, HandMadeFileGivesLinearTracksSharedByCase)
{
    // A cubic rotation track, a position track, an unknown chunk, and a
    // second position track that replaces the first.
    const Bytes file = FnasFile(Bytes::Chunk("AROT", QuatTrack(3, {{0, 0, 0, 0, 1}, {10, 0, 1, 0, 0}}))
                                    .Append(Bytes::Chunk("APOS", PointTrack({{0, 9, 9, 9}})))
                                    .Append(Bytes::Chunk("XTRA", Bytes().U32(7)))
                                    .Append(Bytes::Chunk("APOS", PointTrack({{0, 1, 2, 3}, {5, 4, 5, 6}}))));
    const std::string path = Write("Door.fnas", file);
    VaskTest::LogCapture log;
    Taken first(AnimationFile::Get(path.c_str()));
    ASSERT_NE(first.rotation, nullptr);
    ASSERT_NE(first.position, nullptr);
    EXPECT_EQ(first.scale, nullptr);
    // The track was written as cubic (3), so the interpolation comes from the loader and not from
    // the file.
    EXPECT_EQ(first.rotation->GetInterpolation(), TrackInterpolation::LINEAR);
    // Two keys show that the later "APOS" won; the replaced track had one.
    EXPECT_EQ(first.position->GetKeyCount(), 2);
    Vec3 p{};
    // Frame 2.5 is halfway between the keys at 0 and 5, so x is 1 + 0.5 * (4 - 1) = 2.5. The
    // replaced track would give 9.
    first.position->EvaluatePoint3(2.5f, p, -1);
    EXPECT_FLOAT_EQ(p.x, 2.5f);
    // The number is "XTRA" read as a little-endian 32-bit value, and 4 is the size of its single
    // U32. The chunk is skipped with a warning and the "APOS" after it is still read.
    EXPECT_TRUE(log.Contains("WARNING: Unknown anim chunk 0x41525458 4, file <"));

    // The same file by an alias and in other letter case: the same tracks,
    // one more holder each.
    Taken second(AnimationFile::Get("DATA:door.FNAS"));
    EXPECT_EQ(second.rotation, first.rotation);
    // With two holders the count reads 1: it counts the holders beyond the first.
    EXPECT_EQ(first.rotation->m_iRefCount, 1);
    EXPECT_EQ(AnimationFile::GetCacheCount(), 1);
    first.Release();
    // The second holder still has both tracks, so the entry has to outlive the first release.
    EXPECT_EQ(AnimationFile::GetCacheCount(), 1);
    second.Release();
    EXPECT_EQ(AnimationFile::GetCacheCount(), 0);
}

TEST_F(AnimationFileTest, EntryGoesWithItsLastTrack)
{
    const std::string path = Write("turn.fnas", FnasFile(Bytes::Chunk("AROT", QuatTrack(1, {{0, 0, 0, 0, 1}}))));
    Taken taken(AnimationFile::Get(path.c_str()));
    ASSERT_NE(taken.rotation, nullptr);
    EXPECT_EQ(taken.position, nullptr);
    EXPECT_EQ(taken.scale, nullptr);
    EXPECT_EQ(AnimationFile::GetCacheCount(), 1);
    // The only track goes here; that the entry went with it is checked in TearDown.
    taken.Release();
}

TEST_F(AnimationFileTest, WriterFilesReadBack)
{
    // The demo door built from its track text.
    Taken door(AnimationFile::Get(VASK_TEST_BIN_DIR "/Animation/door_swing.fnas"));
    ASSERT_NE(door.rotation, nullptr);
    Quaternion q{};
    door.rotation->EvaluateQuat(25.0f, q, -1);
    // 0.7071068 is the sine of 45 degrees, the y part of a 90-degree turn about the y axis.
    EXPECT_NEAR(q.y, 0.7071068f, 1e-6f);

    // All three kinds written from tracks in memory.
    auto* rotation = new AnimationTrack();
    auto* position = new AnimationTrack();
    auto* scale = new AnimationTrack();
    // The rotation track gets a key type but no keys: an empty track is still written, and reads
    // back as a track and not as null.
    rotation->SetKeyType(TrackKeyType::QUAT);
    position->SetKeyType(TrackKeyType::POINT3);
    scale->SetKeyType(TrackKeyType::POINT3);
    TrackKey* key = position->AddKey(0.0f);
    key->vec3[0] = 1.0f;
    key->vec3[1] = 2.0f;
    key->vec3[2] = 3.0f;
    key = scale->AddKey(4.0f);
    key->vec3[0] = key->vec3[1] = key->vec3[2] = 2.0f;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WriteAnimationFile(position, rotation, scale, bytes, error)) << error;
    // The wrong key type is refused.
    EXPECT_FALSE(Tools::WriteAnimationFile(rotation, nullptr, nullptr, bytes, error));
    EXPECT_FALSE(Tools::WriteAnimationFile(nullptr, position, nullptr, bytes, error));
    // Written again because the refused calls were given the same buffer; the file below must not
    // depend on what they left in it.
    ASSERT_TRUE(Tools::WriteAnimationFile(position, rotation, scale, bytes, error)) << error;
    const std::string path = Write("three.fnas", bytes);
    Taken read(AnimationFile::Get(path.c_str()));
    ASSERT_NE(read.position, nullptr);
    ASSERT_NE(read.scale, nullptr);
    ASSERT_NE(read.rotation, nullptr);
    EXPECT_EQ(read.position->GetKey(0).vec3[2], 3.0f);
    EXPECT_EQ(read.scale->GetKey(0).time, 4.0f);
    // The writer leaves the source tracks with the caller, so the test gives back its own three
    // apart from those it read.
    for (AnimationTrack* track : {rotation, position, scale})
        track->Release();
    read.Release();
    door.Release();
}

TEST_F(AnimationFileTest, DamagedFilesAreRefusedAndNotRemembered)
{
    const Bytes rotation = Bytes::Chunk("AROT", QuatTrack(1, {{0, 0, 0, 0, 1}}));
    Bytes beyond = FnasFile(rotation);
    // Offset 12 is the low byte of the size, after two tags and the version.
    beyond.data[12] += 1;  // the "ANIM" size one past the file
    Bytes overrun = FnasFile(rotation);
    // Offset 20 is the low byte of the first sub-chunk's size: 16 bytes up to the sub-chunks, then
    // its 4-byte tag.
    overrun.data[20] += 1;  // the "AROT" size one past "ANIM"
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // Faults in the header or the outer chunk have a message of their own; damage inside the
    // sub-chunks gives only the general one. "kind" holds a well-formed point track under the
    // rotation tag.
    const Case cases[] = {
        {"magic", Bytes().Tag("SNAF").U32(256).Append(Bytes::Chunk("ANIM", rotation)),
         "WARNING: Invalid identifier for animation file <"},
        {"version", FnasFile(rotation, 255), "WARNING: Invalid store version for animation file <"},
        {"tag", Bytes().Tag("FNAS").U32(256).Append(Bytes::Chunk("ANIX", rotation)),
         "WARNING: Invalid data for animation file <"},
        {"size", beyond, "WARNING: Invalid data for animation file <"},
        {"short", Bytes().Tag("FNAS").U32(256), "WARNING: Invalid data for animation file <"},
        {"overrun", overrun, "WARNING: Failed to load animation file <"},
        // A damaged second track fails the file, not only the track.
        {"second", FnasFile(Bytes(rotation).Append(Bytes::Chunk("APOS", Bytes().U8(1).U8(2).U16(2).Floats({0, 1, 2})))),
         "WARNING: Failed to load animation file <"},
        {"kind", FnasFile(Bytes::Chunk("AROT", PointTrack({{0, 1, 2, 3}}))),
         "WARNING: Failed to load animation file <"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(std::string(c.name) + ".fnas", c.file);
        // A new capture for each case keeps an earlier case's message from satisfying a later
        // check.
        VaskTest::LogCapture log;
        EXPECT_EQ(AnimationFile::Get(path.c_str()), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        // The general message is expected in every case, after a specific one too.
        EXPECT_TRUE(log.Contains("WARNING: Failed to load animation file <")) << c.name;
    }
    EXPECT_EQ(AnimationFile::Get(folder.Path("missing.fnas").c_str()), nullptr);

    // Mended on disk, the same name reads now.
    const std::string path = Write("second.fnas", FnasFile(rotation));
    Taken taken(AnimationFile::Get(path.c_str()));
    EXPECT_NE(taken.rotation, nullptr);
    taken.Release();
}

}  // namespace
