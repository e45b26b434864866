// Animation tracks: evaluation and key search, spline tangents, the payload
// readers (with a hand-made byte fixture and damaged payloads), the payload
// writer, the standalone file and the text form.
#include "Animation/AnimationTrack.h"
#include "AnimationTestSupport.h"
#include "ByteFixture.h"
#include "Core/ChunkReader.h"
#include "Core/DataTestSupport.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/TextScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace Vask;
using VaskTest::Bytes;
using VaskTest::LogCapture;
using VaskTest::TrackPtr;

namespace {

// A track of FLOAT keys (time, value) with the given interpolation; its
// tangents are computed.
TrackPtr FloatTrack(int32_t interpolation, std::initializer_list<std::pair<float, float>> keys)
{
    TrackPtr track(new AnimationTrack());
    track->SetInterpolation(interpolation);
    for (const auto& [time, value] : keys)
        track->AddKey(time)->scalar = value;
    // Prepare has to follow the last AddKey, since adding a key marks the tangents stale again.
    track->Prepare();
    return track;
}

float Eval(const AnimationTrack& track, float time, int32_t hint = -1)
{
    // An evaluation that writes nothing leaves -999 behind, which no test expects, so it cannot
    // pass for a real value.
    float out = -999.0f;
    track.EvaluateFloat(time, out, hint);
    return out;
}

}  // namespace

// The hint is only a starting guess for the key search. Whatever it is, the returned segment and
// the value must match those of a search with -1.
TEST(AnimationTrackEvaluate, EveryHintGivesTheValueOfAFreshSearch)
{
    // Five keys, so that a search without a hint bisects.
    const TrackPtr track = FloatTrack(TrackInterpolation::LINEAR, {{0, 0}, {10, 10}, {20, 40}, {30, 40}, {40, 0}});
    struct Case {
        float time;
        float value;
    };
    // At 15 the segment from 10 to 20 is half done: 10 + 0.5 * 30 = 25. At 35 it is 40 - 0.5 * 40
    // = 20. Before the start the slope of the first segment, 1, carries on to -5, while past the
    // end the last value is held.
    const Case cases[] = {
        {0.0f, 0.0f},     // on the first key
        {10.0f, 10.0f},   // on an inner key
        {5.0f, 5.0f},     // between keys
        {15.0f, 25.0f},   //
        {35.0f, 20.0f},   // last segment
        {40.0f, 0.0f},    // on the last key
        {55.0f, 0.0f},    // past the last key
        {-5.0f, -5.0f},   // before the first key: the first segment extrapolated
    };
    // Five keys make segments 0 to 3. Hint 4 names the last key, which starts no segment, 5 is one
    // past the keys, and the rest lie far outside on both sides.
    const int32_t hints[] = {-1, 0, 1, 2, 3, 4, 5, 1000, -2, -1000};
    for (const Case& c : cases) {
        int32_t correct = -1;
        float value = 0.0f;
        correct = track->EvaluateFloat(c.time, value, -1);
        EXPECT_FLOAT_EQ(value, c.value) << "time " << c.time;
        for (int32_t hint : hints) {
            float hinted = -999.0f;
            EXPECT_EQ(track->EvaluateFloat(c.time, hinted, hint), correct) << "time " << c.time << " hint " << hint;
            EXPECT_FLOAT_EQ(hinted, c.value) << "time " << c.time << " hint " << hint;
        }
    }
    // The result is the segment (the hint for the next call); 0 past the end.
    float out;
    // 15 lies between keys 1 and 2, so the segment is 1. 41 is past the last key at 40, and the
    // result is 0 even though hint 3 names the last segment.
    EXPECT_EQ(track->EvaluateFloat(15.0f, out, -1), 1);
    EXPECT_EQ(track->EvaluateFloat(41.0f, out, 3), 0);
}

TEST(AnimationTrackEvaluate, EmptyAndOneKeyTracks)
{
    TrackPtr empty(new AnimationTrack());
    // With no keys the output must be left as the caller set it, so both outputs start with values
    // that an evaluation would hardly produce; the quaternion is not even of unit length.
    float out = 7.0f;
    EXPECT_EQ(empty->EvaluateFloat(3.0f, out, -1), 0);
    EXPECT_EQ(out, 7.0f);
    Quaternion q{1, 2, 3, 4};
    empty->EvaluateQuat(1.0f, q, -1);
    EXPECT_EQ(q.w, 4.0f);

    // A single key has no segment to interpolate in, so its value holds before, at and after its
    // time, also for a spline.
    const TrackPtr one = FloatTrack(TrackInterpolation::TCBSPLINE, {{5, 3}});
    for (float time : {-10.0f, 5.0f, 100.0f})
        EXPECT_EQ(Eval(*one, time), 3.0f);
}

TEST(AnimationTrackEvaluate, KeysOfOneTimeNeverDivideByZero)
{
    const TrackPtr track = FloatTrack(TrackInterpolation::LINEAR, {{10, 1}, {10, 2}, {20, 3}});
    // Before the first key the first segment has no length: its first value.
    EXPECT_EQ(Eval(*track, 5.0f), 1.0f);
    // The search has to settle on the second key at time 10, whose value is 2: halfway from there
    // to 3 at time 20 is 2.5. Starting from the first key at 10 would give 2.
    EXPECT_FLOAT_EQ(Eval(*track, 15.0f), 2.5f);
    // Three keys at one time: the spline tangents stay finite.
    const TrackPtr spline = FloatTrack(TrackInterpolation::TCBSPLINE, {{5, 1}, {5, 2}, {5, 3}, {9, 4}});
    // Key 1 has neighbours on both sides at its own time 5, so a tangent scaled by the time
    // between them would have a zero divisor.
    for (int32_t i = 0; i < spline->GetKeyCount(); ++i) {
        EXPECT_TRUE(std::isfinite(spline->GetKey(i).in1));
        EXPECT_TRUE(std::isfinite(spline->GetKey(i).out1));
    }
    EXPECT_TRUE(std::isfinite(Eval(*spline, 7.0f)));
}

TEST(AnimationTrackEvaluate, EaseReshapesTheSegmentParameter)
{
    // Two keys 0 and 1 with zero tangents: the value is h2(u) = 3u^2 - 2u^3
    // of the eased parameter u.
    struct Case {
        float easeOut;  // of the first key
        float easeIn;   // of the second key
        float t;
        float u;
    };
    // With a = easeOut and b = easeIn, k = 1 / (2 - a - b). For 0.2 and 0.3 the middle part k *
    // (2t - a) gives 0.8 / 1.5 = 0.5333 at t = 0.5. Below a the parameter is k / a * t^2, 0.0333
    // at t = 0.1; above 1 - b it is 1 - k / b * (1 - t)^2, 0.9778 at t = 0.9. A sum above 1 is
    // first scaled down to 1.
    const Case cases[] = {
        {0.0f, 0.0f, 0.3f, 0.3f},                                 // no ease: t unchanged
        {0.2f, 0.3f, 0.5f, (2.0f * 0.5f - 0.2f) / 1.5f},          // the linear middle, k = 1 / 1.5
        {0.2f, 0.3f, 0.1f, (1.0f / 1.5f / 0.2f) * 0.01f},         // ease-out part
        {0.2f, 0.3f, 0.9f, 1.0f - (1.0f / 1.5f / 0.3f) * 0.01f},  // ease-in part
        // 0.6 and 0.8 sum to 1.4: scaled to 0.428571 and 0.571429, k = 1.
        {0.6f, 0.8f, 0.2f, 0.04f / (0.6f / 1.4f)},
        {0.6f, 0.8f, 0.5f, 1.0f - 0.25f / (0.8f / 1.4f)},
    };
    for (const Case& c : cases) {
        // The track is read from bytes because stored tangents are used as they are. Keys added by
        // hand would get tangents of 1 from Prepare, and the curve would become a straight line.
        // Mask bit 0x02 announces the first key's ease out and 0x01 the second key's ease in, each
        // followed by value, in tangent and out tangent.
        const Bytes payload = Bytes()
                                  .U8(TrackInterpolation::TCBSPLINE)
                                  .U8(TrackKeyType::FLOAT)
                                  .U16(2)
                                  .F32(0.0f)
                                  .U8(0x02)
                                  .F32(c.easeOut)
                                  .Floats({0, 0, 0})
                                  .F32(1.0f)
                                  .U8(0x01)
                                  .F32(c.easeIn)
                                  .Floats({1, 0, 0});
        TrackPtr track(new AnimationTrack());
        ASSERT_TRUE(track->ReadMemory(payload.data.data(), payload.Size()));
        const float u = c.u;
        EXPECT_NEAR(Eval(*track, c.t), 3 * u * u - 2 * u * u * u, 1e-5f) << c.easeOut << " " << c.easeIn << " " << c.t;
    }
    // A zero ease out before the first key (t < 0) has no ease-out branch
    // to divide in.
    const Bytes payload = Bytes()
                              .U8(TrackInterpolation::TCBSPLINE)
                              .U8(TrackKeyType::FLOAT)
                              .U16(2)
                              .F32(10.0f)
                              .U8(0)
                              .Floats({0, 0, 0})
                              .F32(20.0f)
                              .U8(0x01)
                              .F32(0.5f)
                              .Floats({1, 0, 0});
    TrackPtr track(new AnimationTrack());
    ASSERT_TRUE(track->ReadMemory(payload.data.data(), payload.Size()));
    // Time 5 lies half a segment before the first key at 10, so t is -0.5, and the first key's
    // ease out is 0.
    EXPECT_TRUE(std::isfinite(Eval(*track, 5.0f)));
}

TEST(AnimationTrackTangents, TcbAndCubicRules)
{
    // Two keys 0 -> 10, tension 0.
    const TrackPtr two = FloatTrack(TrackInterpolation::TCBSPLINE, {{0, 0}, {10, 10}});
    // Tangents are measured per segment, not per unit of time: the full difference of 10 is
    // expected, where a slope over time would be 1.
    EXPECT_FLOAT_EQ(two->GetKey(0).out1, 10.0f);
    EXPECT_FLOAT_EQ(two->GetKey(1).in1, 10.0f);

    // Tension shortens them: 0.5 and 0.8 leave half and a fifth.
    TrackPtr tense(new AnimationTrack());
    tense->SetInterpolation(TrackInterpolation::TCBSPLINE);
    // The first key's value is not set, and the expected tangents rely on it being 0: (1 - 0.5) *
    // 10 = 5 here and (1 - 0.8) * 10 = 2 at the other end.
    tense->AddKey(0.0f)->tension = 0.5f;
    TrackKey* end = tense->AddKey(10.0f);
    end->scalar = 10.0f;
    end->tension = 0.8f;
    tense->Prepare();
    EXPECT_FLOAT_EQ(tense->GetKey(0).out1, 5.0f);
    EXPECT_FLOAT_EQ(tense->GetKey(1).in1, 2.0f);

    // Three keys 0, 10, 20 at times 0, 10, 20.
    const TrackPtr three = FloatTrack(TrackInterpolation::TCBSPLINE, {{0, 0}, {10, 10}, {20, 20}});
    // The inner key averages the differences on its two sides, (10 + 10) / 2 = 10. The sides that
    // face no segment, in of the first key and out of the last, stay 0.
    EXPECT_FLOAT_EQ(three->GetKey(1).in1, 10.0f);
    EXPECT_FLOAT_EQ(three->GetKey(1).out1, 10.0f);
    EXPECT_FLOAT_EQ(three->GetKey(0).in1, 0.0f);
    EXPECT_FLOAT_EQ(three->GetKey(0).out1, 10.0f);
    EXPECT_FLOAT_EQ(three->GetKey(2).in1, 10.0f);
    EXPECT_FLOAT_EQ(three->GetKey(2).out1, 0.0f);
    // A straight line stays one.
    EXPECT_NEAR(Eval(*three, 7.5f), 7.5f, 1e-4f);

    // A closed cubic POINT3 track: key 0's tangent comes from key n - 2.
    TrackPtr closed(new AnimationTrack());
    closed->SetKeyType(TrackKeyType::POINT3);
    closed->SetInterpolation(TrackInterpolation::CUBIC);
    const float values[4][3] = {{0, 0, 0}, {1, 2, 3}, {4, 4, 4}, {0, 0, 0}};
    for (int32_t i = 0; i < 4; ++i)
        std::copy(values[i], values[i] + 3, closed->AddKey(static_cast<float>(i))->vec3);
    closed->Prepare();
    // Each tangent is half the difference between the neighbours. Key 1: (4 - 0) / 2 = 2 for x.
    // The first and last values are equal, which makes the track closed, so key 0 lies between
    // keys 2 and 1: (1 - 4) / 2 = -1.5 for x. Key 3 is the same point and gets the same tangent.
    const float expected[4][3] = {{-1.5f, -1, -0.5f}, {2, 2, 2}, {-0.5f, -1, -1.5f}, {-1.5f, -1, -0.5f}};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(closed->GetKey(i).in3[c], expected[i][c]) << i << " " << c;
            EXPECT_FLOAT_EQ(closed->GetKey(i).out3[c], expected[i][c]) << i << " " << c;
        }
    // Opened by moving the last key: the end tangents come from the ends.
    closed->GetKey(3).vec3[0] = 8.0f;
    // The value was changed in place, so the flag is cleared by hand to make Prepare compute the
    // tangents again.
    closed->SetPrepared(false);
    closed->Prepare();
    // An open end takes half the difference to its one neighbour: (2 - 0) / 2 = 1 for y at the
    // start and (8 - 4) / 2 = 2 for x at the end.
    EXPECT_FLOAT_EQ(closed->GetKey(0).out3[1], 1.0f);
    EXPECT_FLOAT_EQ(closed->GetKey(3).in3[0], 2.0f);
}

TEST(AnimationTrackTangents, KeyEditsMarkTheTangentsStale)
{
    TrackPtr track = FloatTrack(TrackInterpolation::TCBSPLINE, {{0, 0}, {10, 10}});
    ASSERT_TRUE(track->IsPrepared());
    // A key at an existing time goes after it.
    track->AddKey(10.0f)->scalar = 30.0f;
    EXPECT_FALSE(track->IsPrepared());
    EXPECT_EQ(track->GetKey(2).scalar, 30.0f);
    // The new key is sorted in between 0 and 10 and becomes index 1; the last key time must not
    // follow the key added last.
    track->AddKey(5.0f)->scalar = 1.0f;
    EXPECT_EQ(track->GetKey(1).time, 5.0f);
    EXPECT_EQ(track->GetLastKeyTime(), 10.0f);
    // Writing recomputes the tangents.
    MemoryStreamWriter out;
    ASSERT_TRUE(track->Write(out));
    EXPECT_TRUE(track->IsPrepared());
    // Key 1 was added after the last Prepare, so a tangent here shows that Write computed it
    // before storing.
    EXPECT_NE(track->GetKey(1).out1, 0.0f);

    // The times are now 0, 5, 10, 10. Removing the key at 5 leaves three, and removing index 2
    // takes the second key at 10, so the last time is still 10. Index 7 is out of range and is
    // ignored.
    track->RemoveKeyAt(5.0f);
    EXPECT_EQ(track->GetKeyCount(), 3);
    track->RemoveKey(2);
    EXPECT_EQ(track->GetLastKeyTime(), 10.0f);
    track->RemoveKey(7);
    EXPECT_EQ(track->GetKeyCount(), 2);
}

TEST(AnimationTrackQuat, TextKeysAreRelativeRotations)
{
    TrackPtr track(new AnimationTrack());
    VaskTest::ScriptLines script({"Type = QUAT;", "key 0 <90,0,0,1>", "key 10 <90,0,0,1>"});
    ASSERT_TRUE(track->ParseText(script.script, nullptr));
    const TrackKey& k0 = track->GetKey(0);
    // A text key gives an angle in degrees and an axis. The angle is kept in radians in scalar,
    // and vec4 holds the rotation as x, y, z, w with the half angle: sin 45 and cos 45 are both
    // 0.7071.
    EXPECT_NEAR(k0.scalar, 1.5707963f, 1e-6f);
    EXPECT_NEAR(k0.vec4[2], 0.7071068f, 1e-6f);
    EXPECT_NEAR(k0.vec4[3], 0.7071068f, 1e-6f);
    // The second key turns a further 90 degrees: 180 about z.
    EXPECT_NEAR(track->GetKey(1).vec4[2], 1.0f, 1e-6f);
    EXPECT_NEAR(track->GetKey(1).vec4[3], 0.0f, 1e-6f);
    Quaternion q{};
    track->EvaluateQuat(5.0f, q, -1);
    // Halfway between 90 and 180 degrees is 135, whose half angle is 67.5.
    EXPECT_NEAR(q.z, std::sin(67.5f * MATH_PI / 180.0f), 1e-5f);
    EXPECT_NEAR(q.w, std::cos(67.5f * MATH_PI / 180.0f), 1e-5f);

    // As a TCB spline the curve still passes its keys and stays a rotation.
    track->SetInterpolation(TrackInterpolation::TCBSPLINE);
    track->EvaluateQuat(10.0f, q, -1);
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
    track->EvaluateQuat(5.0f, q, -1);
    // The length is checked instead of a certain angle, because a spline between the keys need not
    // pass through 135 degrees.
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
    track->SetInterpolation(TrackInterpolation::CUBIC);
    track->EvaluateQuat(2.5f, q, -1);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
}

TEST(AnimationTrackPayload, HandMadeBytesReadFieldByField)
{
    // A TCB FLOAT key with mask 0x05 (ease in, tension), then one with no
    // parameters; a CUBIC POINT3 key's one tangent goes to both sides.
    const Bytes tcb = Bytes()
                          .U8(2)
                          .U8(1)
                          .U16(2)
                          .F32(0.0f)
                          .U8(0x05)
                          .Floats({0.5f, 0.25f, 1.0f, 2.0f, 3.0f})
                          .F32(10.0f)
                          .U8(0x00)
                          .Floats({4.0f, 5.0f, 6.0f});
    // Key 0's five floats are the two flagged parameters in bit order, ease in 0.5 and tension
    // 0.25, then the value 1 and the tangents 2 and 3. Parameters without a bit take no bytes and
    // read as 0. Chunk puts the tag and the size in front.
    const Bytes file = Bytes::Chunk("ATRK", tcb);
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    VaskTest::WriteBytes(folder.Path("tcb.atrk"), file.Str());
    TrackPtr track(new AnimationTrack());
    ASSERT_TRUE(track->LoadFile(folder.Path("tcb.atrk").c_str()));
    ASSERT_EQ(track->GetKeyCount(), 2);
    EXPECT_EQ(track->GetInterpolation(), TrackInterpolation::TCBSPLINE);
    const TrackKey& k0 = track->GetKey(0);
    EXPECT_EQ(k0.easeIn, 0.5f);
    EXPECT_EQ(k0.tension, 0.25f);
    EXPECT_EQ(k0.easeOut, 0.0f);
    EXPECT_EQ(k0.bias, 0.0f);
    EXPECT_EQ(k0.continuity, 0.0f);
    EXPECT_EQ(k0.scalar, 1.0f);
    EXPECT_EQ(k0.in1, 2.0f);
    EXPECT_EQ(k0.out1, 3.0f);
    EXPECT_EQ(track->GetKey(1).out1, 6.0f);
    EXPECT_EQ(track->GetLastKeyTime(), 10.0f);
    // A loaded TCB track counts as prepared, so the tangents from the file are not computed anew.
    EXPECT_TRUE(track->IsPrepared());

    // Two payloads back to back in memory: the reader returns the second's start.
    const Bytes cubic = Bytes().U8(3).U8(2).U16(1).F32(2.0f).Floats({1, 2, 3, 7, 8, 9});
    Bytes both = cubic;
    both.Append(tcb);
    // The reader gets the size of both payloads and must stop by itself after the first: 4 header
    // bytes, 4 for the time and 24 for value and tangent, 32 in all. The bytes that follow are no
    // error, and the two keys read earlier are replaced.
    const uint8_t* next = track->ReadMemory(both.data.data(), both.Size());
    ASSERT_EQ(next, both.data.data() + cubic.Size());
    EXPECT_EQ(track->GetKey(0).in3[1], 8.0f);
    EXPECT_EQ(track->GetKey(0).out3[1], 8.0f);

    // The stream layout gives a CUBIC FLOAT key two tangents.
    const Bytes streamed = Bytes::Chunk("ATRK", Bytes().U8(3).U8(1).U16(1).Floats({0, 1, 2, 3}));
    VaskTest::WriteBytes(folder.Path("streamed.bin"), streamed.Str());
    IFileStream* stream = VFS_OpenFile(folder.Path("streamed.bin").c_str(), VFS_MODE_READ);
    ASSERT_TRUE(stream);
    // ReadStream begins at the payload, so the 8 bytes of tag and size are skipped first. The
    // caller opened the stream and closes it again.
    stream->Seek(8, 0);
    EXPECT_TRUE(track->ReadStream(stream));
    VFS_CloseFile(stream);
    EXPECT_EQ(track->GetKey(0).in1, 2.0f);
    EXPECT_EQ(track->GetKey(0).out1, 3.0f);

    // An empty standalone file is an empty track.
    VaskTest::WriteBytes(folder.Path("empty.atrk"), Bytes::Chunk("ATRK", Bytes()).Str());
    // This drops the key read before, unlike a payload whose header gives a count of 0, which
    // leaves the keys alone.
    EXPECT_TRUE(track->LoadFile(folder.Path("empty.atrk").c_str()));
    EXPECT_EQ(track->GetKeyCount(), 0);
    EXPECT_EQ(track->GetCapacity(), 0);
}

TEST(AnimationTrackPayload, DamagedPayloadsAreRefusedAndChangeNothing)
{
    // A linear key has neither mask nor tangents: time and three values, 16 bytes. The two keys
    // and the header make 36 bytes.
    const Bytes good = Bytes().U8(1).U8(2).U16(2).Floats({0, 1, 2, 3, 10, 4, 5, 6});
    struct Case {
        const char* name;
        Bytes payload;
        const char* message;
    };
    // The cut cases name the key at which the bytes run out. A count of 60000 over one whole key
    // fails at key 1, and mask 0x1F announces five parameters where two follow. A classID or type
    // outside the known range is refused even with a count of 0.
    const Case cases[] = {
        {"classID 0", Bytes().U8(0).U8(1).U16(0), "Unknown animation track classID(0)"},
        {"classID 4", Bytes().U8(4).U8(1).U16(0), "Unknown animation track classID(4)"},
        {"key type 4", Bytes().U8(1).U8(4).U16(1).Floats({0, 1, 2, 3, 4}), "Unknown animation track type(4)"},
        {"key type 0", Bytes().U8(2).U8(0).U16(0), "Unknown animation track type(0)"},
        {"no count", Bytes().U8(1).U8(1).U8(1), "cut short"},
        {"count beyond the bytes", Bytes().U8(1).U8(2).U16(60000).Floats({0, 1, 2, 3}), "cut short at key 1"},
        {"last key cut", good.Cut(good.Size() - 1), "cut short at key 1"},
        {"parameter cut", Bytes().U8(2).U8(1).U16(1).F32(0).U8(0x1F).Floats({1, 2}), "cut short at key 0"},
        {"empty", Bytes(), "cut short"},
    };
    TrackPtr track(new AnimationTrack());
    // A good track is loaded first, so that a reader which stores the type or some keys before it
    // finds the damage would show in the checks below.
    ASSERT_TRUE(track->ReadMemory(good.data.data(), good.Size()));
    for (const Case& c : cases) {
        // A new capture for each case keeps the message of an earlier case from satisfying this
        // one.
        LogCapture log;
        EXPECT_EQ(track->ReadMemory(c.payload.data.data(), c.payload.Size()), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        MemoryChunk chunk;
        // The same bytes also go through the chunk reader, which must refuse them just as
        // ReadMemory does.
        ASSERT_TRUE(chunk.Create(TRACK_FILE_TAG, static_cast<int32_t>(c.payload.Size()), c.payload.data.data()));
        EXPECT_FALSE(track->ReadChunk(chunk)) << c.name;
        EXPECT_EQ(track->GetKeyCount(), 2) << c.name;
        EXPECT_EQ(track->GetKeyType(), TrackKeyType::POINT3) << c.name;
        EXPECT_EQ(track->GetKey(1).vec3[2], 6.0f) << c.name;
    }
    // A count of 0 changes only the type and the interpolation.
    const Bytes none = Bytes().U8(3).U8(1).U16(0);
    ASSERT_TRUE(track->ReadMemory(none.data.data(), none.Size()));
    EXPECT_EQ(track->GetKeyCount(), 2);
    EXPECT_EQ(track->GetInterpolation(), TrackInterpolation::CUBIC);

    // Standalone files: a wrong magic, and a size beyond the file.
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    VaskTest::WriteBytes(folder.Path("wrong.atrk"), Bytes::Chunk("SKEL", good).Str());
    Bytes longer = Bytes::Chunk("ATRK", good);
    // The header still states the full payload size while the last 4 bytes are gone, so the size
    // has to be checked against the file.
    VaskTest::WriteBytes(folder.Path("short.atrk"), longer.Cut(longer.Size() - 4).Str());
    LogCapture log;
    EXPECT_FALSE(track->LoadFile(folder.Path("wrong.atrk").c_str()));
    EXPECT_TRUE(log.Contains("Not animation track file"));
    EXPECT_FALSE(track->LoadFile(folder.Path("short.atrk").c_str()));
    EXPECT_FALSE(track->LoadFile(folder.Path("missing.atrk").c_str()));
}

TEST(AnimationTrackFiles, WriterReaderAndTextRoundTrips)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    struct Case {
        const char* name;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"tcb point3", {"Interpolation = TCBSPLINE;", "Type = POINT3;", "key 0 <0,0,0> <0.5,0,0.25,0,0>",
                        "key 10 <1,2,3>", "key 25 <4,0,-1> <0,0.5,0,0.5,-0.5>"}},
        {"linear quat", {"Type = QUAT;", "key 0 <0,0,1,0>", "key 5 <45,0,1,0>", "key 9 <30,1,0,0>"}},
        {"cubic float", {"Interpolation = cubic;", "Type = float;", "key 0 <1>", "key 4 <3>", "key 8 <1>"}},
        {"tcb quat", {"Interpolation = TCBSPLINE;", "Type = QUAT;", "key 0 <10,0,0,1>", "key 10 <80,0,1,0> <0,0,0.5,0,0>",
                      "key 20 <-20,1,0,0>"}},
    };
    for (const Case& c : cases) {
        VaskTest::ScriptLines text(c.lines);
        TrackPtr source(new AnimationTrack());
        ASSERT_TRUE(source->ParseText(text.script, nullptr)) << c.name;
        const std::string path = folder.Path(std::string(c.name) + ".atrk");
        ASSERT_TRUE(source->SaveFile(path.c_str())) << c.name;
        TrackPtr loaded(new AnimationTrack());
        ASSERT_TRUE(loaded->LoadFile(path.c_str())) << c.name;
        // The binary form stores the floats unchanged, so no tolerance is allowed, not even for
        // the tangents.
        VaskTest::ExpectSameKeys(*source, *loaded, 0.0f, c.name);

        // Text out and back: tangents are computed again from the values.
        const std::string textPath = folder.Path(std::string(c.name) + ".trk");
        ASSERT_TRUE(source->DumpText(textPath.c_str())) << c.name;
        EXPECT_NE(VaskTest::ReadBytes(textPath).find(" Type          = "), std::string::npos);
        TrackPtr reread(new AnimationTrack());
        ASSERT_TRUE(reread->LoadTextFile(textPath.c_str())) << c.name;
        // Decimal text and newly computed tangents cost some precision, hence the tolerance. For
        // QUAT tracks the match also needs each rotation written relative to the one before,
        // because ParseText adds them up.
        VaskTest::ExpectSameKeys(*source, *reread, 2e-5f, c.name);
    }
}

TEST(AnimationTrackFiles, WriterRefusesWhatTheReaderCannotRead)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    LogCapture log;
    TrackPtr point4(new AnimationTrack());
    // POINT4 exists in the text form, but the payload readers refuse key type 4, so the writer
    // must refuse it as well, leaving neither a file nor a single byte in the stream.
    point4->SetKeyType(TrackKeyType::POINT4);
    point4->AddKey(0.0f);
    const std::string path = folder.Path("point4.atrk");
    EXPECT_FALSE(point4->SaveFile(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
    MemoryStreamWriter memory;
    EXPECT_FALSE(point4->Write(memory));
    EXPECT_TRUE(memory.GetData().empty());

    TrackPtr many(new AnimationTrack());
    many->Reserve(70000);
    // The payload holds the key count in 16 bits, at most 65535. 65536 keys are one too many, and
    // removing one makes the same track storable.
    for (int32_t i = 0; i < 65536; ++i)
        many->AddKey(static_cast<float>(i));
    EXPECT_FALSE(many->SaveFile(folder.Path("many.atrk").c_str()));
    EXPECT_TRUE(log.Contains("65536 keys cannot be stored"));
    many->RemoveKey(0);
    EXPECT_TRUE(many->SaveFile(folder.Path("many.atrk").c_str()));

    // A file that cannot be created, and a write that fails on the way.
    EXPECT_FALSE(many->SaveFile(folder.Path("no/such/folder/x.atrk").c_str()));
    struct FullDisk final : StreamWriter {
        void BeginChunk(uint32_t) override {}
        bool EndChunk() override { return false; }
        // Succeeds until the total reaches 100 bytes. The times of 65535 keys alone need far more,
        // so the failure comes among the keys and Write has to pass it on.
        bool Write(const void*, int32_t n) override { return (written += n) < 100; }
        bool WriteString(const char*) override { return false; }
        bool WriteInt32(int32_t) override { return Write(nullptr, 4); }
        bool WriteUInt32(uint32_t) override { return Write(nullptr, 4); }
        bool WriteInt16(int16_t) override { return Write(nullptr, 2); }
        bool WriteFloat(float) override { return Write(nullptr, 4); }
        bool WriteInt8(int8_t) override { return Write(nullptr, 1); }
        bool WriteBool(bool) override { return Write(nullptr, 1); }
        int32_t written = 0;
    } full;
    EXPECT_FALSE(many->Write(full));
}

TEST(AnimationTrackText, MissingTypeAndBadFiles)
{
    LogCapture log;
    TrackPtr track(new AnimationTrack());
    VaskTest::ScriptLines untyped({"Interpolation = LINEAR;", "key 0 <1>"});
    // A missing type is an ordinary failure with a warning that the caller can handle, while an
    // unknown type name ends the program, as the death test below shows.
    EXPECT_FALSE(track->ParseText(untyped.script, nullptr));
    EXPECT_TRUE(log.Contains("WARNING: Track type not specified"));
    EXPECT_FALSE(track->LoadTextFile("/no/such/track.trk"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to parser file </no/such/track.trk>"));
    // Without an interpolation line the track is linear; a TCB key's
    // missing parameter list means all five are 0.
    VaskTest::ScriptLines plain({"Type = POINT4;", "key 2 <1,2,3,4>"});
    ASSERT_TRUE(track->ParseText(plain.script, nullptr));
    EXPECT_EQ(track->GetInterpolation(), TrackInterpolation::LINEAR);
    EXPECT_EQ(track->GetKey(0).vec4[3], 4.0f);
}

TEST(AnimationTrackTextDeathTest, MalformedLinesEndTheProgram)
{
    struct Case {
        std::vector<const char*> lines;
        const char* message;
    };
    // The messages are matched as regular expressions, which is why the parenthesis is escaped.
    const Case cases[] = {
        {{"Interpolation = BEZIER;", "Type = FLOAT;"}, "Unknown interpolation mode <BEZIER>"},
        {{"Type = VECTOR;"}, "Unknown track type <VECTOR>"},
        {{"Type = FLOAT;", "key 0 1"}, "Invalid key args, file<"},
        {{"Type = POINT3;", "key 0 <1,2>"}, "format \\(key <time>, <x,y,z>"},
        {{"Interpolation = TCBSPLINE;", "Type = FLOAT;", "key 0 <1> <1,2>"}, "<key_type_values>"},
    };
    for (const Case& c : cases) {
        // ParseText exits with status 255 on these lines, so each case runs in a child process.
        // Script and track are made inside the statement and belong to that child.
        EXPECT_EXIT(
            {
                VaskTest::ScriptLines text(c.lines);
                TrackPtr track(new AnimationTrack());
                track->ParseText(text.script, nullptr);
            },
            ::testing::ExitedWithCode(255), c.message);
    }
}

TEST(AnimationTrackNames, ParseAndPrint)
{
    EXPECT_STREQ(InterpolationName(2), "TCBSPLINE");
    EXPECT_STREQ(InterpolationName(0), "UNKNOWN");
    EXPECT_STREQ(KeyTypeName(4), "POINT4");
    EXPECT_STREQ(KeyTypeName(5), "UNKNOWN");
    // Names are matched without regard to case. The two parsers report failure differently:
    // INT32_MAX for a null interpolation name, and 0, which is no valid key type, for an unknown
    // type name.
    EXPECT_EQ(ParseInterpolation("Cubic"), 3);
    EXPECT_EQ(ParseInterpolation(nullptr), INT32_MAX);
    EXPECT_EQ(ParseKeyType("point3"), 2);
    EXPECT_EQ(ParseKeyType("x"), 0);
    char list[] = "1,2,,3";
    char* parts[8];
    // The empty piece between the two commas counts, so later values keep their position in the
    // list.
    EXPECT_EQ(SplitCommaList(list, parts, 8), 4);
    EXPECT_STREQ(parts[2], "");
    EXPECT_STREQ(parts[3], "3");
}

TEST(BoneKeyTrack, ClampWrapAndInterpolationKinds)
{
    BoneKeyTrack track;
    track.Resize(3);
    // The arguments are index, time and four values. The checks up to the next setting rely on a
    // new track clamping, and those before STEP on it interpolating linearly.
    track.SetKey(0, 0.0f, 0, 0, 0, 1);
    track.SetKey(1, 20.0f, 2, 4, 6, 1);
    track.SetKey(2, 40.0f, 4, 8, 12, 1);
    Vec3 p{};
    // Past the end with the clamp flag: the last key, result n - 2.
    EXPECT_EQ(track.EvaluatePoint3(100.0f, p, -1), 1);
    EXPECT_EQ(p.x, 4.0f);
    // Without it the time wraps: 100 evaluates at 20.
    track.m_iClamp = 0;
    track.EvaluatePoint3(100.0f, p, -1);
    EXPECT_EQ(p.y, 4.0f);
    // 90 wraps over the length of 40 to 10, halfway from 0 to 6 in z. The hint of 5 further down
    // is beyond the last key and must do no harm.
    track.EvaluatePoint3(90.0f, p, 0);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    float a = 0.0f, b = 0.0f;
    track.EvaluatePoint2(10.0f, a, b, 5);
    EXPECT_FLOAT_EQ(b, 2.0f);
    // Step interpolation holds the segment's first key.
    track.m_iInterpolation = BoneKeyTrack::STEP;
    // 30 lies between key 1 with x = 2 and key 2 with x = 4; linear interpolation would give 3.
    track.EvaluateFloat(30.0f, a, -1);
    EXPECT_EQ(a, 2.0f);

    // Every key at time 0 with wrapping: the last key holds, no NaN.
    BoneKeyTrack still;
    still.Resize(2);
    still.SetKey(0, 0.0f, 1, 0, 0, 0);
    still.SetKey(1, 0.0f, 0, 1, 0, 0);
    still.m_iClamp = 0;
    still.m_iInterpolation = BoneKeyTrack::SPHERICAL;
    Quaternion q{};
    // The track has length 0, so wrapping the time by it would yield NaN; key 1, with y = 1, is
    // expected.
    still.EvaluateQuat(5.0f, q, -1);
    EXPECT_EQ(q.y, 1.0f);

    // Rotations: linear per component (not normalised) or spherical.
    BoneKeyTrack turn;
    turn.Resize(2);
    turn.SetKey(0, 0.0f, 0, 0, 0, 1);
    turn.SetKey(1, 10.0f, 0, 0, 1, 0);
    turn.EvaluateQuat(5.0f, q, -1);
    // The keys are 0 and 180 degrees about z. Halfway, the linear result is z = w = 0.5 with a
    // length of 0.7071, while the spherical one is a unit rotation with z = sin 45.
    EXPECT_FLOAT_EQ(q.z, 0.5f);
    turn.m_iInterpolation = BoneKeyTrack::SPHERICAL;
    turn.EvaluateQuat(5.0f, q, -1);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
    // One key: its values whatever the time.
    BoneKeyTrack one;
    one.Resize(1);
    one.SetKey(0, 3.0f, 7, 8, 9, 1);
    EXPECT_EQ(one.EvaluatePoint3(-4.0f, p, -1), 0);
    EXPECT_EQ(p.z, 9.0f);
}

TEST(AnimationTrackFiles, DemoTracksLoad)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    // The demo tracks are built data outside the test's own folder, so their root is added for
    // LoadFile to reach them.
    VFS_AddUserFolder(VASK_TEST_BIN_DIR);
    struct Case {
        const char* file;
        int32_t interpolation;
        int32_t type;
        int32_t keys;
    };
    const Case cases[] = {
        {"walk_pelvis", TrackInterpolation::TCBSPLINE, TrackKeyType::POINT3, 5},
        {"walk_thigh", TrackInterpolation::TCBSPLINE, TrackKeyType::QUAT, 3},
        {"idle_breath", TrackInterpolation::CUBIC, TrackKeyType::FLOAT, 4},
        {"door_swing", TrackInterpolation::LINEAR, TrackKeyType::QUAT, 2},
    };
    for (const Case& c : cases) {
        TrackPtr track(new AnimationTrack());
        const std::string path = std::string(VASK_TEST_BIN_DIR "/Animation/Tracks/") + c.file + ".atrk";
        ASSERT_TRUE(track->LoadFile(path.c_str())) << c.file;
        EXPECT_EQ(track->GetInterpolation(), c.interpolation) << c.file;
        EXPECT_EQ(track->GetKeyType(), c.type) << c.file;
        EXPECT_EQ(track->GetKeyCount(), c.keys) << c.file;
    }
    // The door ends a quarter turn about y.
    TrackPtr door(new AnimationTrack());
    ASSERT_TRUE(door->LoadFile(VASK_TEST_BIN_DIR "/Animation/Tracks/door_swing.atrk"));
    Quaternion q{};
    door->EvaluateQuat(30.0f, q, -1);
    // A quarter turn has a half angle of 45 degrees, and its sine is 0.7071.
    EXPECT_NEAR(q.y, 0.7071068f, 1e-6f);
}
