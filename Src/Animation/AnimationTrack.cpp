/*
 * Stores keyframes, reads them from binary payloads and evaluates them at a given time.
 * ReadChunk(), ReadMemory() and ReadStream() wrap their input as a byte source for the shared
 * ReadPayload(), which fills the key array. An evaluation holds the last key past the end;
 * otherwise it finds the segment around the time, turns the time into a parameter t and blends the
 * two keys by the interpolation kind. BoneKeyTrack is a lighter variant without tangents or easing
 * that can also wrap its time. Both need keys in ascending time, since the last key's time marks
 * the end of the track.
 */
#include "Animation/AnimationTrack.h"

#include "Animation/TrackSearch.h"
#include "Core/ByteCursor.h"
#include "Core/ChunkReader.h"
#include "Base/Log.h"
#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "Platform/Vfs/Vfs.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace Vask {

namespace {

// Where a key of one size keeps its value and its two tangents.
struct Channel {
    int32_t count;
    size_t value;
    size_t in;
    size_t out;
};

// The offsets let EvaluateChannel() serve one, three and four components with the same code; each
// count must match the size of the fields it points to.
constexpr Channel FLOAT_CHANNEL{1, offsetof(TrackKey, scalar), offsetof(TrackKey, in1), offsetof(TrackKey, out1)};
constexpr Channel POINT3_CHANNEL{3, offsetof(TrackKey, vec3), offsetof(TrackKey, in3), offsetof(TrackKey, out3)};
constexpr Channel POINT4_CHANNEL{4, offsetof(TrackKey, vec4), offsetof(TrackKey, in4), offsetof(TrackKey, out4)};

inline const float* Field(const TrackKey& key, size_t offset)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(&key) + offset);
}

inline void Copy(float* out, const float* from, int32_t n)
{
    for (int32_t c = 0; c < n; ++c)
        out[c] = from[c];
}

// The eased parameter of a TCB segment: a is the first key's ease out, b
// the second key's ease in. A zero ease never divides: its branch is not
// taken (this matters before the first key, where t is negative).
float Ease(float t, float a, float b)
{
    // The curve speeds up over the first a of the segment, runs evenly, then slows down over the
    // last b. With a = b = 0.5, k is 1: t = 0.25 gives 2 * 0.0625 = 0.125 and t = 0.75 gives 1 -
    // 0.125 = 0.875.
    const float s = a + b;
    if (s == 0.0f)
        return t;
    // Eases that overlap are scaled to add up to 1, so 1 and 1 become 0.5 and 0.5. The two curved
    // parts then meet without crossing, and the divisor of k cannot fall below 1.
    if (s > 1.0f) {
        a /= s;
        b /= s;
    }
    const float k = 1.0f / (2.0f - a - b);
    if (t < a && a > 0.0f)
        return (k / a) * t * t;
    if (t >= 1.0f - b && b > 0.0f) {
        const float r = 1.0f - t;
        return 1.0f - (k / b) * r * r;
    }
    return k * (2.0f * t - a);
}

// The value of a scalar or vector track at time; out is untouched for an
// empty track.
int32_t EvaluateChannel(const TrackKey* keys, int32_t n, float lastKeyTime, int32_t interpolation,
                        const Channel& ch, float time, float* out, int32_t hint)
{
    if (n == 0)
        return 0;
    // A single key holds for any time, also before it. Past the end the result is 0 and not the
    // last segment's index.
    if (n == 1 || time >= lastKeyTime) {
        Copy(out, Field(keys[n == 1 ? 0 : n - 1], ch.value), ch.count);
        return 0;
    }
    const int32_t i = TrackSearch::FindSegment(keys, n, time, hint);
    const TrackKey& k0 = keys[i];
    const TrackKey& k1 = keys[i + 1];
    const float t = TrackSearch::SegmentParameter(time, k0.time, k1.time);
    const float* a = Field(k0, ch.value);
    const float* b = Field(k1, ch.value);
    // Both ends copy the key itself, so a time that falls on a key gives its exact value without
    // rounding from the blend.
    if (t == 0.0f) {
        Copy(out, a, ch.count);
    } else if (t == 1.0f) {
        Copy(out, b, ch.count);
    } else if (interpolation == TrackInterpolation::LINEAR) {
        for (int32_t c = 0; c < ch.count; ++c)
            out[c] = a[c] + (b[c] - a[c]) * t;
    } else {
        // Only the TCB kind reshapes the parameter; the other tangent kinds use t as it is.
        const float u = interpolation == TrackInterpolation::TCBSPLINE ? Ease(t, k0.easeOut, k1.easeIn) : t;
        const float u2 = u * u;
        const float u3 = u2 * u;
        // These are the Hermite weights: h1 and h2 for the two values, h3 and h4 for the tangents.
        // At u = 0.5 they are 0.5, 0.5, 0.125 and -0.125. The tangents are used unscaled, so they
        // must be given per segment and not per second.
        const float h1 = 2.0f * u3 - 3.0f * u2 + 1.0f;
        const float h2 = 3.0f * u2 - 2.0f * u3;
        const float h3 = u3 - 2.0f * u2 + u;
        const float h4 = u3 - u2;
        const float* outgoing = Field(k0, ch.out);
        const float* incoming = Field(k1, ch.in);
        for (int32_t c = 0; c < ch.count; ++c)
            out[c] = h1 * a[c] + h2 * b[c] + h3 * outgoing[c] + h4 * incoming[c];
    }
    return i;
}

inline Quaternion AsQuat(const float* v)
{
    return Quaternion{v[0], v[1], v[2], v[3]};
}

// --- Payload sources -------------------------------------------------------

// A file stream: a short read fails.
class StreamSource {
public:
    explicit StreamSource(IFileStream* stream) : m_stream(stream) {}
    // A null stream reads as a short one, so it ends in the normal failure path of ReadPayload().
    bool Read(void* out, uint32_t n) { return m_stream && m_stream->Read(out, n); }

private:
    IFileStream* m_stream;
};

template <class Source>
bool ReadFloats(Source& source, float* out, uint32_t n)
{
    return source.Read(out, n * sizeof(float));
}

// Reads one key's fields after its time.
template <class Source>
bool ReadKeyValues(Source& source, TrackKey& key, int32_t interpolation, int32_t type, bool streamLayout)
{
    if (interpolation == TrackInterpolation::TCBSPLINE) {
        // Bit n of the mask tells whether parameter n follows, in the order of params. A mask of
        // 0x12 sets bits 1 and 4, so only the ease out and the continuity are read, 8 bytes in
        // all; the others keep the zero from ReadPayload().
        uint8_t mask = 0;
        if (!source.Read(&mask, 1))
            return false;
        float* params[5] = {&key.easeIn, &key.easeOut, &key.tension, &key.bias, &key.continuity};
        for (int32_t bit = 0; bit < 5; ++bit)
            if ((mask & (1u << bit)) && !ReadFloats(source, params[bit], 1))
                return false;
    }
    switch (type) {
    case TrackKeyType::FLOAT:
        if (!ReadFloats(source, &key.scalar, 1))
            return false;
        if (interpolation == TrackInterpolation::CUBIC) {
            if (!ReadFloats(source, &key.in1, 1))
                return false;
            // Scalar cubic keys are the one case where the layouts differ. With its time, such a
            // key takes 16 bytes in a stream, which stores both tangents, and 12 elsewhere, where
            // one tangent serves both sides. A wrong flag would shift every key that follows.
            if (streamLayout)
                return ReadFloats(source, &key.out1, 1);
            key.out1 = key.in1;
            return true;
        }
        if (interpolation == TrackInterpolation::TCBSPLINE)
            return ReadFloats(source, &key.in1, 1) && ReadFloats(source, &key.out1, 1);
        return true;
    case TrackKeyType::POINT3:
        if (!ReadFloats(source, key.vec3, 3))
            return false;
        if (interpolation == TrackInterpolation::CUBIC) {
            if (!ReadFloats(source, key.in3, 3))
                return false;
            Copy(key.out3, key.in3, 3);
            return true;
        }
        if (interpolation == TrackInterpolation::TCBSPLINE)
            return ReadFloats(source, key.in3, 3) && ReadFloats(source, key.out3, 3);
        return true;
    default:  // QUAT
        // Eight floats precede any tangents: the scalar, the three of vec3 and the four of vec4.
        // EvaluateQuat() blends only vec4, but the first four must still be read to keep the
        // source in step.
        if (!ReadFloats(source, &key.scalar, 1) || !ReadFloats(source, key.vec3, 3) || !ReadFloats(source, key.vec4, 4))
            return false;
        if (interpolation == TrackInterpolation::CUBIC) {
            if (!ReadFloats(source, key.in4, 4))
                return false;
            Copy(key.out4, key.in4, 4);
            return true;
        }
        if (interpolation == TrackInterpolation::TCBSPLINE)
            return ReadFloats(source, key.in4, 4) && ReadFloats(source, key.out4, 4);
        return true;
    }
}

}  // namespace

// --- Lifetime --------------------------------------------------------------

int32_t AnimationTrack::Release()
{
    // A count of 0 means one holder is left, so that call frees the track and returns -1. With the
    // count at 1, the first call returns 0 and the second deletes.
    if (m_iRefCount > 0)
        return --m_iRefCount;
    // The hook runs while the object still exists, because it looks the track up by its address.
    if (m_pReleaseHook)
        m_pReleaseHook(this);
    delete this;
    return -1;
}

AnimationTrack* AnimationTrack::Clone() const
{
    auto* copy = new AnimationTrack();
    if (m_iCapacity > 0) {
        // The copy gets the full capacity, but only the keys in use are copied; the slots after
        // them stay uninitialised. The release hook and the reference count are not carried over.
        copy->m_pKeys = std::make_unique_for_overwrite<TrackKey[]>(m_iCapacity);
        std::memcpy(copy->m_pKeys.get(), m_pKeys.get(), sizeof(TrackKey) * static_cast<size_t>(m_iKeyCount));
    }
    copy->m_iKeyCount = m_iKeyCount;
    copy->m_iCapacity = m_iCapacity;
    copy->m_iGrowStep = m_iGrowStep;
    copy->m_iKeyType = m_iKeyType;
    copy->m_iInterpolation = m_iInterpolation;
    copy->m_bPrepared = m_bPrepared;
    copy->m_fLastKeyTime = m_fLastKeyTime;
    return copy;
}

void AnimationTrack::Reserve(int32_t n)
{
    // The existing keys are dropped even when the capacity stays the same and the buffer is
    // reused. New slots are uninitialised, so they must be written before the count covers them.
    m_iKeyCount = 0;
    m_bPrepared = false;
    m_fLastKeyTime = 0.0f;
    if (n < 0)
        n = 0;
    if (n != m_iCapacity) {
        m_pKeys = n > 0 ? std::make_unique_for_overwrite<TrackKey[]>(n) : nullptr;
        m_iCapacity = n;
    }
}

void AnimationTrack::Clear()
{
    m_iKeyCount = 0;
    m_bPrepared = false;
    m_fLastKeyTime = 0.0f;
    m_pKeys.reset();
    m_iCapacity = 0;
}

void AnimationTrack::Reset()
{
    // Emptying the track counts as a release for the hook's owner. For a track from an animation
    // file, this takes it out of the cache, so a later AnimationFile::Get() does not hand out the
    // emptied track.
    if (m_pReleaseHook)
        m_pReleaseHook(this);
    Clear();
}

void AnimationTrack::SetInterpolation(int32_t kind)
{
    if (kind == m_iInterpolation)
        return;
    m_iInterpolation = kind;
    // Linear evaluation reads only times and values, so a change to it needs no preparation and
    // leaves the flag alone.
    if (kind != TrackInterpolation::LINEAR) {
        m_bPrepared = false;
        Prepare();
    }
}

void AnimationTrack::SetKeyType(int32_t type)
{
    if (type == m_iKeyType)
        return;
    m_iKeyType = type;
    // The prepared state belongs to the old key type, so it is dropped and built again for the
    // kinds that use more than times and values.
    if (m_iInterpolation != TrackInterpolation::LINEAR) {
        m_bPrepared = false;
        Prepare();
    }
}

// --- Evaluation ------------------------------------------------------------

int32_t AnimationTrack::EvaluateFloat(float time, float& out, int32_t hint) const
{
    return EvaluateChannel(m_pKeys.get(), m_iKeyCount, m_fLastKeyTime, m_iInterpolation, FLOAT_CHANNEL, time, &out, hint);
}

int32_t AnimationTrack::EvaluatePoint3(float time, Vec3& out, int32_t hint) const
{
    // The array starts from the caller's value, so an empty track, which writes nothing, leaves
    // out unchanged.
    float v[3] = {out.x, out.y, out.z};
    const int32_t result =
        EvaluateChannel(m_pKeys.get(), m_iKeyCount, m_fLastKeyTime, m_iInterpolation, POINT3_CHANNEL, time, v, hint);
    out = Vec3{v[0], v[1], v[2]};
    return result;
}

int32_t AnimationTrack::EvaluatePoint4(float time, float out[4], int32_t hint) const
{
    return EvaluateChannel(m_pKeys.get(), m_iKeyCount, m_fLastKeyTime, m_iInterpolation, POINT4_CHANNEL, time, out, hint);
}

int32_t AnimationTrack::EvaluateQuat(float time, Quaternion& out, int32_t hint) const
{
    const int32_t n = m_iKeyCount;
    if (n == 0)
        return 0;
    if (n == 1 || time >= m_fLastKeyTime) {
        out = AsQuat(m_pKeys[n == 1 ? 0 : n - 1].vec4);
        return 0;
    }
    const int32_t i = TrackSearch::FindSegment(m_pKeys.get(), n, time, hint);
    const TrackKey& k0 = m_pKeys[i];
    const TrackKey& k1 = m_pKeys[i + 1];
    const float t = TrackSearch::SegmentParameter(time, k0.time, k1.time);
    if (t == 0.0f) {
        out = AsQuat(k0.vec4);
    } else if (t == 1.0f) {
        out = AsQuat(k1.vec4);
    } else if (m_iInterpolation == TrackInterpolation::LINEAR) {
        const D3DXQUATERNION a(k0.vec4[0], k0.vec4[1], k0.vec4[2], k0.vec4[3]);
        const D3DXQUATERNION b(k1.vec4[0], k1.vec4[1], k1.vec4[2], k1.vec4[3]);
        D3DXQUATERNION r;
        D3DXQuaternionSlerp(&r, &a, &b, t);
        out = Quaternion{r.x, r.y, r.z, r.w};
    } else {
        // This is a spherical quadrangle blend: one arc between the keys, one between their in4
        // quaternions, then a blend of the two results. The last weight is 0 at both ends and
        // peaks at 0.5 for u = 0.5, so the curve passes through the keys. The out4 values play no
        // part here.
        const float u = m_iInterpolation == TrackInterpolation::TCBSPLINE ? Ease(t, k0.easeOut, k1.easeIn) : t;
        Quaternion a;
        Quaternion b;
        Quaternion::SlerpArc(a, AsQuat(k0.vec4), AsQuat(k1.vec4), u);
        Quaternion::SlerpArc(b, AsQuat(k0.in4), AsQuat(k1.in4), u);
        Quaternion::SlerpArc(out, a, b, 2.0f * u * (1.0f - u));
    }
    return i;
}

// --- Payload readers ---------------------------------------------------------

template <class Source>
bool AnimationTrack::ReadPayload(Source& source, bool streamLayout)
{
    // The payload opens with one byte for the interpolation and one for the key type, then a
    // 16-bit key count, so a track holds at most 65535 keys.
    uint8_t head[2];
    if (!source.Read(head, 2)) {
        LogMessage("WARNING: Animation track payload is cut short");
        return false;
    }
    const int32_t interpolation = head[0];
    const int32_t type = head[1];
    if (interpolation < TrackInterpolation::LINEAR || interpolation > TrackInterpolation::CUBIC) {
        LogMessage("Unknown animation track classID(%d)", interpolation);
        return false;
    }
    if (type < TrackKeyType::FLOAT || type > TrackKeyType::QUAT) {
        LogMessage("Unknown animation track type(%d)", type);
        return false;
    }
    uint16_t count = 0;
    if (!source.Read(&count, 2)) {
        LogMessage("WARNING: Animation track payload is cut short");
        return false;
    }
    // A payload without keys is valid and ends after its 4-byte head.
    if (count == 0) {
        m_iKeyType = type;
        m_iInterpolation = interpolation;
        return true;
    }
    // Keys are read into a new array, so a damaged payload leaves the track
    // as it was.
    auto keys = std::make_unique<TrackKey[]>(count);
    // Fields that the payload leaves out must be zero: an ease absent from the mask then makes
    // Ease() return t unchanged when both sides are 0.
    std::memset(keys.get(), 0, sizeof(TrackKey) * count);
    for (int32_t k = 0; k < count; ++k) {
        if (!ReadFloats(source, &keys[k].time, 1) ||
            !ReadKeyValues(source, keys[k], interpolation, type, streamLayout)) {
            LogMessage("WARNING: Animation track payload is cut short at key %d of %d", k, static_cast<int>(count));
            return false;
        }
    }
    // From here on nothing can fail, so the track changes only once all keys have been read.
    m_fLastKeyTime = keys[count - 1].time;
    m_pKeys = std::move(keys);
    m_iCapacity = count;
    m_iKeyCount = count;
    // The type and interpolation are set directly, because the setters would run Prepare() on keys
    // whose tangents came with the payload.
    m_iKeyType = type;
    m_iInterpolation = interpolation;
    m_bPrepared = true;
    return true;
}

bool AnimationTrack::ReadChunk(MemoryChunk& chunk)
{
    // The cursor works apart from the chunk's own, which moves on only after a full read; a failed
    // read leaves the chunk where it was.
    ByteCursor source = ByteCursor::AtCursor(chunk);
    if (!ReadPayload(source, false))
        return false;
    chunk.Skip(static_cast<int32_t>(source.Position() - chunk.GetCursor()));
    return true;
}

const uint8_t* AnimationTrack::ReadMemory(const uint8_t* data, uint32_t size)
{
    ByteCursor source(data, size);
    // The returned position is the first byte after the payload, so a caller can go on reading
    // from there.
    return ReadPayload(source, false) ? source.Position() : nullptr;
}

bool AnimationTrack::ReadStream(IFileStream* stream)
{
    StreamSource source(stream);
    return ReadPayload(source, true);
}

// --- BoneKeyTrack ------------------------------------------------------------

void BoneKeyTrack::Resize(int32_t n)
{
    // The old keys are lost, and the new ones are uninitialised until SetKey() has filled them. A
    // size of 0 or less leaves the track empty.
    Clear();
    if (n > 0) {
        m_pKeys = std::make_unique_for_overwrite<BoneKey[]>(n);
        m_iKeyCount = n;
    }
}

void BoneKeyTrack::SetKey(int32_t index, float time, float a, float b, float c, float d)
{
    // The index is not checked and must lie between 0 and the key count less 1. Keys must be set
    // in ascending time for the segment search.
    BoneKey& key = m_pKeys[index];
    key.time = time;
    key.v[0] = a;
    key.v[1] = b;
    key.v[2] = c;
    key.v[3] = d;
}

void BoneKeyTrack::Clear()
{
    m_pKeys.reset();
    m_iKeyCount = 0;
}

template <int N>
int32_t BoneKeyTrack::Evaluate(float time, float* out, int32_t hint) const
{
    const int32_t n = m_iKeyCount;
    if (n == 0)
        return 0;
    if (n == 1) {
        Copy(out, m_pKeys[0].v, N);
        return 0;
    }
    const float last = m_pKeys[n - 1].time;
    if (time >= last) {
        // Wrapping needs a positive period; a last key at 0 holds instead.
        if (m_iClamp || !(last > 0.0f)) {
            Copy(out, m_pKeys[n - 1].v, N);
            // The held end reports the last segment, which runs from key n - 2 to key n - 1, in
            // the same numbering as the index returned below.
            return n - 2;
        }
        // With the last key at 2.0, a time of 5.0 becomes 1.0, and exactly 2.0 becomes 0, so a
        // looping track shows its start there and not its last key.
        time = std::fmod(time, last);
    }
    const int32_t i = TrackSearch::FindSegment(m_pKeys.get(), n, time, hint);
    const BoneKey& k0 = m_pKeys[i];
    const BoneKey& k1 = m_pKeys[i + 1];
    const float t = TrackSearch::SegmentParameter(time, k0.time, k1.time);
    // A step track keeps the earlier key until the next one is reached.
    if (m_iInterpolation == STEP || t == 0.0f) {
        Copy(out, k0.v, N);
    } else if (t == 1.0f) {
        Copy(out, k1.v, N);
    } else if (N == 4 && m_iInterpolation != LINEAR) {
        // Only four-component tracks that are neither stepped nor linear turn along the arc.
        // Linear ones take the branch below, which does not renormalise: halfway from (0, 0, 0, 1)
        // to (1, 0, 0, 0) it gives (0.5, 0, 0, 0.5), of length about 0.71.
        const D3DXQUATERNION a(k0.v[0], k0.v[1], k0.v[2], k0.v[3]);
        const D3DXQUATERNION b(k1.v[0], k1.v[1], k1.v[2], k1.v[3]);
        D3DXQUATERNION r;
        D3DXQuaternionSlerp(&r, &a, &b, t);
        out[0] = r.x;
        out[1] = r.y;
        out[2] = r.z;
        out[3] = r.w;
    } else {
        for (int32_t c = 0; c < N; ++c)
            out[c] = k0.v[c] + (k1.v[c] - k0.v[c]) * t;
    }
    return i;
}

int32_t BoneKeyTrack::EvaluateQuat(float time, Quaternion& out, int32_t hint) const
{
    // The caller's value is loaded first because Evaluate() leaves its output alone for a track
    // without keys; the same holds for the point versions below.
    float v[4] = {out.x, out.y, out.z, out.w};
    const int32_t result = Evaluate<4>(time, v, hint);
    out = Quaternion{v[0], v[1], v[2], v[3]};
    return result;
}

int32_t BoneKeyTrack::EvaluatePoint3(float time, Vec3& out, int32_t hint) const
{
    float v[3] = {out.x, out.y, out.z};
    const int32_t result = Evaluate<3>(time, v, hint);
    out = Vec3{v[0], v[1], v[2]};
    return result;
}

int32_t BoneKeyTrack::EvaluatePoint2(float time, float& a, float& b, int32_t hint) const
{
    float v[2] = {a, b};
    const int32_t result = Evaluate<2>(time, v, hint);
    a = v[0];
    b = v[1];
    return result;
}

int32_t BoneKeyTrack::EvaluateFloat(float time, float& out, int32_t hint) const
{
    return Evaluate<1>(time, &out, hint);
}

}  // namespace Vask
