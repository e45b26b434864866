/*
 * Holds a list of timed keys and works out a number, a colour or a point for any time between
 * them. Load or SetKeyCount with SetKey fills the list, whose times should ascend. Every
 * evaluation asks FindSegment for the two keys around the time and blends them, or takes a single
 * key outside the range; an empty track gives zero. The random forms first shift each key by its
 * spread, using entries of a shared random table instead of fresh draws, so the same offsets and
 * row give the same result while the table stays unchanged.
 */
#include "EffectSystem/KeyTrack.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Bytes of a value (and of a spread) in an effect file.
uint32_t StoredValueSize(int32_t kind)
{
    return kind == TRACK_POINT ? 12u : 4u;
}

float FloatValue(const EffectTrackKey& key, uint32_t index, float offset, const float* r)
{
    // For example a value of 2 with spread 0.5, offset 0 and a table entry of 0.4 gives 2.2. The
    // key's index picks the entry, so neighbouring keys vary independently.
    return (key.flags & KEY_SPREAD) ? key.value[0] + key.spread[0] * (offset + r[index]) : key.value[0];
}

void ColourValue(const EffectTrackKey& key, uint32_t index, float offset, const float* r, uint8_t out[4])
{
    for (int j = 0; j < 4; ++j) {
        int32_t c = key.colour[j];
        if (key.flags & KEY_SPREAD) {
            // The spread can only raise a channel. The limit of 1000 keeps the conversion to an
            // integer in range, and a negative or NaN spread adds nothing.
            const float spread = static_cast<float>(key.colourSpread[j]) * (offset + r[index + j]);
            c += spread > 0.0f ? static_cast<int32_t>(spread < 1000.0f ? spread : 1000.0f) : 0;
        }
        out[j] = static_cast<uint8_t>(c);
    }
}

void PointValue(const EffectTrackKey& key, uint32_t index, float offset, const float* r, float out[3])
{
    for (int j = 0; j < 3; ++j) {
        out[j] = key.value[j];
        if (key.flags & KEY_SPREAD)
            out[j] += key.spread[j] * (offset + r[index + j]);
    }
}

void Lerp3(const float a[3], const float b[3], float f, Vec3& out)
{
    out.x = a[0] + (b[0] - a[0]) * f;
    out.y = a[1] + (b[1] - a[1]) * f;
    out.z = a[2] + (b[2] - a[2]) * f;
}

void LerpColour(const uint8_t a[4], const uint8_t b[4], float f, uint8_t out[4])
{
    // Keys at infinite times give no fraction at all.
    const int32_t g = f > 0.0f ? static_cast<int32_t>((f < 1.0f ? f : 1.0f) * 255.0f) : 0;
    // Fixed-point blend with g from 0 to 255: from 0 to 200 at f = 0.5, g is 127 and the result is
    // 25400 >> 8 = 99.
    for (int j = 0; j < 4; ++j)
        out[j] = static_cast<uint8_t>(a[j] + (((b[j] - a[j]) * g) >> 8));
}

float Ease(float f)
{
    return (1.0f - std::cos(MATH_PI * f)) * 0.5f;
}

}  // namespace

KeyTrack::~KeyTrack() = default;

void KeyTrack::Release()
{
    // The count holds the references beyond the first: from 2, two releases bring it to 0 and the
    // third deletes the track.
    if (m_iRefCount < 1)
        delete this;
    else
        --m_iRefCount;
}

// Up to two keys live in the inline array, more on the heap, and m_pKeys points at whichever is in
// use. The keys are zeroed even when the count stays the same, so a call always discards the old
// ones.
void KeyTrack::SetKeyCount(uint32_t n)
{
    if (n != m_nKeys) {
        m_pHeapKeys.reset();
        if (n > 2)
            m_pHeapKeys = std::make_unique<EffectTrackKey[]>(n);
        m_pKeys = m_pHeapKeys ? m_pHeapKeys.get() : m_aInline;
        m_nKeys = n;
    }
    if (n > 0)
        std::memset(static_cast<void*>(m_pKeys), 0, sizeof(EffectTrackKey) * n);
}

void KeyTrack::SetKey(uint32_t i, const EffectTrackKey& key)
{
    // An index past the end is ignored here; GetKey likewise leaves its output untouched.
    if (i < m_nKeys)
        m_pKeys[i] = key;
}

void KeyTrack::GetKey(uint32_t i, EffectTrackKey* out) const
{
    if (i < m_nKeys && out)
        *out = m_pKeys[i];
}

bool KeyTrack::Load(IFileStream* stream, int32_t kind)
{
    // The track is emptied first, so any failure below leaves it without keys rather than with old
    // or half-read ones.
    SetKeyCount(0);
    uint32_t count = 0, smooth = 0;
    if (!stream->Read(&count, 4) || !stream->Read(&smooth, 4))
        return false;
    if (count > TRACK_MAX_KEYS) {
        LogMessage("WARNING: Key track with %u keys, at most %u are allowed", count, TRACK_MAX_KEYS);
        return false;
    }
    const uint32_t valueSize = StoredValueSize(kind);
    const uint32_t keySize = 8 + 2 * valueSize;
    // Checks that the stream really holds the keys before allocating them; dividing avoids an
    // overflowing product. A point key takes 8 + 2 * 12 = 32 bytes, so 40 bytes left hold one key
    // and a count of 2 is refused.
    if (stream->Size() < stream->Tell() || (stream->Size() - stream->Tell()) / keySize < count)
        return false;
    SetKeyCount(count);
    m_bSmooth = smooth != 0;
    for (uint32_t i = 0; i < count; ++i) {
        EffectTrackKey& key = m_pKeys[i];
        if (!stream->Read(&key.time, 4) || !stream->Read(&key.flags, 4) || !stream->Read(key.value, valueSize) ||
            !stream->Read(key.spread, valueSize)) {
            SetKeyCount(0);
            return false;
        }
    }
    return true;
}

// True means that x lies between keys k and k + 1, at fraction f. False means that key k alone
// gives the value, and f is not set: the first key before the start, the last one from its time
// on. The track must not be empty.
bool KeyTrack::FindSegment(float x, uint32_t& k, float& f) const
{
    const uint32_t n = m_nKeys;
    VASK_DEBUG_ASSERT(n >= 1);
    if (n == 1 || x >= m_pKeys[n - 1].time) {
        k = n - 1;
        return false;
    }
    if (x < m_pKeys[0].time) {
        k = 0;
        return false;
    }
    // Searching from the end finds the last key at or before x, so the next key is later than x
    // and the divisor is not zero. With keys at 0, 0.5, 0.5 and 1, x = 0.5 picks the second of the
    // equal pair with f = 0.
    for (uint32_t i = n - 1; i-- > 0;) {
        if (m_pKeys[i].time <= x) {
            k = i;
            f = (x - m_pKeys[i].time) / (m_pKeys[i + 1].time - m_pKeys[i].time);
            return true;
        }
    }
    // Only a time that compares with nothing (NaN) gets here.
    k = 0;
    return false;
}

float KeyTrack::EvalFloat(float x) const
{
    if (m_nKeys == 0)
        return 0.0f;
    uint32_t k;
    float f;
    if (!FindSegment(x, k, f))
        return m_pKeys[k].value[0];
    const float a = m_pKeys[k].value[0];
    return a + (m_pKeys[k + 1].value[0] - a) * f;
}

void KeyTrack::EvalColor(float x, uint8_t out[4]) const
{
    if (m_nKeys == 0) {
        std::memset(out, 0, 4);
        return;
    }
    uint32_t k;
    float f;
    if (!FindSegment(x, k, f)) {
        std::memcpy(out, m_pKeys[k].colour, 4);
        return;
    }
    LerpColour(m_pKeys[k].colour, m_pKeys[k + 1].colour, f, out);
}

void KeyTrack::EvalPoint(float x, Vec3& out) const
{
    if (m_nKeys == 0) {
        out = Vec3{0.0f, 0.0f, 0.0f};
        return;
    }
    uint32_t k;
    float f;
    if (!FindSegment(x, k, f)) {
        out = Vec3{m_pKeys[k].value[0], m_pKeys[k].value[1], m_pKeys[k].value[2]};
        return;
    }
    Lerp3(m_pKeys[k].value, m_pKeys[k + 1].value, m_bSmooth ? Ease(f) : f, out);
}

float KeyTrack::EvalFloatRandom(float x, float offsetA, float offsetB, int32_t row) const
{
    if (m_nKeys == 0)
        return 0.0f;
    const float* r = GetEffectRandomRow(row);
    uint32_t k;
    float f;
    // A key standing alone takes offsetA, even the last one. In a segment the upper key takes
    // offsetB, and once x passes that key it becomes the lower one and takes offsetA, so equal
    // offsets keep the value continuous.
    if (!FindSegment(x, k, f))
        return FloatValue(m_pKeys[k], k, offsetA, r);
    const float a = FloatValue(m_pKeys[k], k, offsetA, r);
    const float b = FloatValue(m_pKeys[k + 1], k + 1, offsetB, r);
    return a + (b - a) * f;
}

void KeyTrack::EvalColorRandom(float x, uint8_t out[4], float offsetA, float offsetB, int32_t row) const
{
    if (m_nKeys == 0) {
        std::memset(out, 0, 4);
        return;
    }
    // Each channel j reads entry index + j, so the row must reach three entries past the last
    // key's index.
    const float* r = GetEffectRandomRow(row);
    uint32_t k;
    float f;
    if (!FindSegment(x, k, f)) {
        ColourValue(m_pKeys[k], k, offsetA, r, out);
        return;
    }
    uint8_t a[4], b[4];
    ColourValue(m_pKeys[k], k, offsetA, r, a);
    ColourValue(m_pKeys[k + 1], k + 1, offsetB, r, b);
    LerpColour(a, b, f, out);
}

void KeyTrack::EvalPointRandom(float x, Vec3& out, float offsetA, float offsetB, int32_t row) const
{
    if (m_nKeys == 0) {
        out = Vec3{0.0f, 0.0f, 0.0f};
        return;
    }
    const float* r = GetEffectRandomRow(row);
    uint32_t k;
    float f;
    float a[3];
    if (!FindSegment(x, k, f)) {
        // Alone, only the plain spread applies.
        PointValue(m_pKeys[k], k, offsetA, r, a);
        out = Vec3{a[0], a[1], a[2]};
        return;
    }
    const EffectTrackKey& lower = m_pKeys[k];
    const EffectTrackKey& upper = m_pKeys[k + 1];
    const float A = offsetA, B = offsetB;
    float b[3];
    PointValue(lower, k, A, r, a);
    PointValue(upper, k + 1, B, r, b);
    // The symmetric spread pairs differences of table entries across the
    // segment, so both keys move by amounts that tend to cancel out.
    if (lower.flags & KEY_SYMMETRIC_SPREAD) {
        // These terms come on top of any plain spread. With equal offsets only the table entries
        // count: spread 2, r[k] = 0.7 and r[k + 1] = 0.3 move x by 0.8.
        a[0] += lower.spread[0] * ((A + r[k]) - (B + r[k + 1]));
        a[1] += lower.spread[1] * ((A + r[k + 2]) - (B + r[k + 3]));
        a[2] += lower.spread[2] * ((A + r[k + 4]) - (B + r[k + 5]));
    }
    if (upper.flags & KEY_SYMMETRIC_SPREAD) {
        b[0] += upper.spread[0] * ((A + r[k + 5]) - (B + r[k + 2]));
        b[1] += upper.spread[1] * ((A + r[k + 3]) - (B + r[k + 1]));
        // This is the furthest read: k is at most m_nKeys - 2, so a row needs at least m_nKeys + 5
        // entries.
        b[2] += upper.spread[2] * ((A + r[k + 4]) - (B + r[k + 6]));
    }
    Lerp3(a, b, m_bSmooth ? Ease(f) : f, out);
}

}  // namespace Vask
