// Tracks built or changed in memory: tangents, key editing, the payload
// writer, the standalone track file and the text form.
#include "Animation/AnimationTrack.h"

#include "Core/ChunkReader.h"
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Used by DumpText for QUAT angles; ParseText applies the inverse factor when it reads them back.
constexpr float RADIANS_TO_DEGREES = 57.295776f;
// The payload stores the key count as a u16, so 65535 is the largest count that fits.
constexpr int32_t MAX_STORED_KEYS = 0xFFFF;

// The value of a key and its tangents as n floats each, by key type.
struct KeyFields {
    // 0 for a type without plain per-component tangents (QUAT); the three pointers are then null
    // and must not be followed.
    int32_t count;
    float* value;
    float* in;
    float* out;
};

// The pointers lead into the key itself, so writing through in and out changes the track. They go
// stale once the key array is replaced, as Grow does.
KeyFields FieldsOf(TrackKey& key, int32_t type)
{
    switch (type) {
    case TrackKeyType::FLOAT:
        return {1, &key.scalar, &key.in1, &key.out1};
    case TrackKeyType::POINT3:
        return {3, key.vec3, key.in3, key.out3};
    case TrackKeyType::POINT4:
        return {4, key.vec4, key.in4, key.out4};
    default:
        return {0, nullptr, nullptr, nullptr};
    }
}

// The tangent adjustments of an interior key for uneven key spacing. Three
// keys of one time have no spacing to adjust for: both stay 1.
void SpacingAdjustments(const TrackKey* keys, int32_t i, float& inAdj, float& outAdj)
{
    // Reads both neighbours, so i must lie from 1 to the key count minus 2. Times 0, 10, 40 at i =
    // 1 give h = 20, inAdj = 0.5 and outAdj = 1.5: the shorter side gets the smaller tangent.
    inAdj = 1.0f;
    outAdj = 1.0f;
    const float h = (keys[i + 1].time - keys[i - 1].time) / 2.0f;
    if (h != 0.0f) {
        inAdj = (keys[i].time - keys[i - 1].time) / h;
        outAdj = (keys[i + 1].time - keys[i].time) / h;
    }
    // Continuity blends the adjustment back towards 1. With |continuity| = 0.5 the factors 0.5 and
    // 1.5 become 0.75 and 1.25; with 1 both become exactly 1, whatever the spacing.
    const float c = std::fabs(keys[i].continuity);
    inAdj = c + inAdj - c * inAdj;
    outAdj = c + outAdj - c * outAdj;
}

// exp of a pure quaternion (v, 0).
Quaternion Exp(const float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float s = std::sin(length);
    // A zero vector would make s / length 0 / 0. Scale 1 keeps the vector part at 0 and w becomes
    // cos(0) = 1, the identity.
    const float scale = std::fabs(s) < 0.00001f ? 1.0f : s / length;
    return Quaternion{v[0] * scale, v[1] * scale, v[2] * scale, std::cos(length)};
}

// The vector part of log(q).
void Log(const Quaternion& q, float out[3])
{
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if (length == 0.0f) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // The w = 0 case avoids a division by zero. A negative w gives a negative angle, so q and -q
    // have the same logarithm and the result is no longer than a quarter turn (pi / 2).
    const float angle = q.w == 0.0f ? MATH_PI / 2.0f : std::atan(length / q.w);
    out[0] = q.x / length * angle;
    out[1] = q.y / length * angle;
    out[2] = q.z / length * angle;
}

// The conjugate over the squared length, so q need not be normalized. An all-zero quaternion gets
// the bare conjugate instead of a division by zero.
Quaternion Inverse(const Quaternion& q)
{
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (n == 0.0f)
        return Quaternion{-q.x, -q.y, -q.z, q.w};
    return Quaternion{-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

// The absolute rotation, which for QUAT keys lives in vec4; scalar and vec3 hold the rotation
// relative to the previous key.
inline Quaternion QuatOf(const TrackKey& key)
{
    return Quaternion{key.vec4[0], key.vec4[1], key.vec4[2], key.vec4[3]};
}

inline void StoreQuat(float out[4], const Quaternion& q)
{
    out[0] = q.x;
    out[1] = q.y;
    out[2] = q.z;
    out[3] = q.w;
}

// Half the angle of a key's relative rotation, kept within a quarter turn.
float HalfAngle(float angle)
{
    // A full turn or more, in either direction, counts as a positive half angle of 90 degrees.
    if (std::fabs(angle) >= 2.0f * MATH_PI)
        return MATH_PI / 2.0f;
    float half = angle / 2.0f;
    // Turns from 180 up to 360 degrees become the shorter turn the other way: 270 degrees halves
    // to 135, which becomes -45.
    if (half >= MATH_PI / 2.0f)
        half -= MATH_PI;
    return half;
}

// A single float is compared by value, so 0 and -0 match; longer values are compared bit by bit,
// where 0 and -0 differ.
bool ValuesEqual(const float* a, const float* b, int32_t n, int32_t type)
{
    if (type == TrackKeyType::FLOAT)
        return a[0] == b[0];
    return std::memcmp(a, b, sizeof(float) * static_cast<size_t>(n)) == 0;
}

// Indexed by the enumeration value minus 1, so the order of both name tables must follow
// TrackInterpolation and TrackKeyType. The parsers return index + 1 from the same tables.
const char* const INTERPOLATION_NAMES[] = {"LINEAR", "TCBSPLINE", "CUBIC"};
const char* const KEY_TYPE_NAMES[] = {"FLOAT", "POINT3", "QUAT", "POINT4"};

// Indexed by key type minus 1 and used as format strings: each must take exactly two strings, the
// file name and then the line text.
const char* const KEY_FORMAT_MESSAGES[] = {
    "Invalid key args, format (key <time>, <value> <easeIn,easeOut,tens,bias,cont>) file<%s>, line<%s>",
    "Invalid key args, format (key <time>, <x,y,z> <easeIn,easeOut,tens,bias,cont>) file<%s>, line<%s>",
    ("Invalid key args, format (key <time>, <ang,axisX,axisY,axisZ> <easeIn,easeOut,tens,bias,cont>) file<%s>, "
     "line<%s>"),
    "Invalid key args, format (key <time>, <x,y,z,w> <easeIn,easeOut,tens,bias,cont>) file<%s>, line<%s>",
};
// Numbers expected in the first bracket of a key line, by key type minus 1. A QUAT key has four:
// the angle and the three axis components.
constexpr int32_t KEY_VALUE_COUNTS[] = {1, 3, 4, 4};

// Text of the line being parsed, for error messages. A missing line becomes an empty string
// because the result is passed to %s.
const char* CurrentLine(const TextScript& script)
{
    const char* line = script.GetLine(static_cast<uint32_t>(script.GetTokenLine()));
    return line ? line : "";
}

bool WriteFloats(StreamWriter& out, const float* values, int32_t n)
{
    bool ok = true;
    // The write stands left of &&, so the remaining values are still attempted after a failure
    // while ok stays false. Write uses the same order throughout.
    for (int32_t i = 0; i < n; ++i)
        ok = out.WriteFloat(values[i]) && ok;
    return ok;
}

}  // namespace

// --- Names -------------------------------------------------------------------

const char* InterpolationName(int32_t kind)
{
    return kind >= 1 && kind <= 3 ? INTERPOLATION_NAMES[kind - 1] : "UNKNOWN";
}

int32_t ParseInterpolation(const char* name)
{
    // A null name skips the loop and falls through to the unknown result; ParseKeyType does the
    // same.
    for (int32_t i = 0; name && i < 3; ++i)
        if (strcasecmp(name, INTERPOLATION_NAMES[i]) == 0)
            return i + 1;
    return INT32_MAX;
}

const char* KeyTypeName(int32_t type)
{
    return type >= 1 && type <= 4 ? KEY_TYPE_NAMES[type - 1] : "UNKNOWN";
}

int32_t ParseKeyType(const char* name)
{
    for (int32_t i = 0; name && i < 4; ++i)
        if (strcasecmp(name, KEY_TYPE_NAMES[i]) == 0)
            return i + 1;
    return 0;
}

void StripSemicolon(char* text)
{
    if (!text)
        return;
    const size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == ';')
        text[n - 1] = 0;
}

// Pieces beyond max are still cut and counted, so the result can exceed the number of pointers
// stored. Empty pieces count too: "1,,2" gives 3 and an empty text gives 1. The parts point into
// text and live as long as it does.
int32_t SplitCommaList(char* text, char** parts, int32_t max)
{
    if (!text)
        return 0;
    int32_t count = 0;
    char* piece = text;
    for (;;) {
        if (count < max)
            parts[count] = piece;
        ++count;
        char* comma = std::strchr(piece, ',');
        if (!comma)
            break;
        *comma = 0;
        piece = comma + 1;
    }
    return count;
}

// --- Tangents ----------------------------------------------------------------

void AnimationTrack::Prepare()
{
    // Tangents need a neighbour. With fewer than two keys the flag stays as it is, so a track
    // marked stale is still computed by a later call once a second key exists.
    if (m_bPrepared || m_iKeyCount < 2)
        return;
    // LINEAR tracks have nothing to compute and just get the flag.
    m_bPrepared = true;
    if (m_iInterpolation == TrackInterpolation::TCBSPLINE) {
        if (m_iKeyType == TrackKeyType::QUAT)
            PrepareSplineQuat();
        else
            PrepareSpline();
    } else if (m_iInterpolation == TrackInterpolation::CUBIC) {
        if (m_iKeyType == TrackKeyType::QUAT)
            PrepareCubicQuat();
        else
            PrepareCubic();
    }
}

void AnimationTrack::PrepareSpline()
{
    const int32_t n = m_iKeyCount;
    TrackKey* keys = m_pKeys.get();
    const int32_t count = FieldsOf(keys[0], m_iKeyType).count;
    if (count == 0)
        return;
    // Two keys have no interior key, and the end formulas below read tangents of one. Each end
    // facing the segment simply gets the difference scaled by 1 - tension; the outer tangents are
    // left as they were.
    if (n == 2) {
        KeyFields k0 = FieldsOf(keys[0], m_iKeyType);
        KeyFields k1 = FieldsOf(keys[1], m_iKeyType);
        for (int32_t c = 0; c < count; ++c) {
            const float d = k1.value[c] - k0.value[c];
            k0.out[c] = (1.0f - keys[0].tension) * d;
            k1.in[c] = (1.0f - keys[1].tension) * d;
        }
        return;
    }
    // Interior keys come first because the end tangents are derived from theirs. With all
    // parameters 0 and even spacing, values 0, 4, 10 give the middle key dP = 4, dN = 6 and both
    // tangents 5.
    for (int32_t i = 1; i < n - 1; ++i) {
        const TrackKey& key = keys[i];
        float inAdj;
        float outAdj;
        SpacingAdjustments(keys, i, inAdj, outAdj);
        const float T = key.tension;
        const float C = key.continuity;
        const float B = key.bias;
        // Weights of the differences to the previous (P) and next (N) key. Tension 1 makes all
        // four 0. Continuity acts in opposite ways on the two sides: with tension and bias 0,
        // continuity -1 makes in = dP and out = dN, a corner, while 0 weighs all by one half. Bias
        // 1 drops the next key, bias -1 the previous one.
        const float inP = (1.0f - T) * (1.0f - C) * (1.0f + B) / 2.0f;
        const float inN = (1.0f - T) * (1.0f + C) * (1.0f - B) / 2.0f;
        const float outP = (1.0f - T) * (1.0f + C) * (1.0f + B) / 2.0f;
        const float outN = (1.0f - T) * (1.0f - C) * (1.0f - B) / 2.0f;
        KeyFields prev = FieldsOf(keys[i - 1], m_iKeyType);
        KeyFields cur = FieldsOf(keys[i], m_iKeyType);
        KeyFields next = FieldsOf(keys[i + 1], m_iKeyType);
        for (int32_t c = 0; c < count; ++c) {
            const float dP = cur.value[c] - prev.value[c];
            const float dN = next.value[c] - cur.value[c];
            cur.in[c] = inAdj * (inP * dP + inN * dN);
            cur.out[c] = outAdj * (outP * dP + outN * dN);
        }
    }
    // With three keys, second and beforeLast are the same key, whose two tangents the loop has
    // already set.
    KeyFields first = FieldsOf(keys[0], m_iKeyType);
    KeyFields second = FieldsOf(keys[1], m_iKeyType);
    KeyFields last = FieldsOf(keys[n - 1], m_iKeyType);
    KeyFields beforeLast = FieldsOf(keys[n - 2], m_iKeyType);
    for (int32_t c = 0; c < count; ++c) {
        first.in[c] = 0.0f;
        // With tension 0 this is the tangent that gives a cubic Hermite segment no second
        // derivative at its outer end. For values 0, 4, 10 the middle tangents are 5, so first.out
        // = (3 * 4 - 5) / 2 = 3.5 and last.in = (3 * 6 - 5) / 2 = 6.5.
        first.out[c] = (1.0f - keys[0].tension) / 2.0f * (3.0f * (second.value[c] - first.value[c]) - second.in[c]);
    }
    for (int32_t c = 0; c < count; ++c) {
        last.out[c] = 0.0f;
        last.in[c] = (1.0f - keys[n - 1].tension) / 2.0f *
                     (3.0f * (last.value[c] - beforeLast.value[c]) - beforeLast.out[c]);
    }
}

// Works on rotation vectors (half angle times axis) and turns them into two control quaternions
// per key. It reads the relative rotations in scalar and vec3 as well as the absolute one in vec4,
// so these must agree before the call. No key depends on another key's controls, so one pass is
// enough.
void AnimationTrack::PrepareSplineQuat()
{
    const int32_t n = m_iKeyCount;
    TrackKey* keys = m_pKeys.get();
    for (int32_t i = 0; i < n; ++i) {
        TrackKey& key = keys[i];
        float e[3] = {};
        float l[3] = {};
        // e is the step from the previous key, stored in this key.
        if (i > 0) {
            const float h = HalfAngle(key.scalar);
            for (int32_t c = 0; c < 3; ++c)
                e[c] = h * key.vec3[c];
        }
        // l is the step to the next key; it is stored in that next key, since a relative rotation
        // belongs to the key where it ends.
        if (i < n - 1) {
            const float h = HalfAngle(keys[i + 1].scalar);
            for (int32_t c = 0; c < 3; ++c)
                l[c] = h * keys[i + 1].vec3[c];
        }
        // An end key has one neighbour, so its known step stands in for the missing one. The first
        // key's own scalar and vec3 are therefore not used here.
        if (i == 0)
            std::memcpy(e, l, sizeof(e));
        if (i == n - 1)
            std::memcpy(l, e, sizeof(l));
        float inAdj = 1.0f;
        float outAdj = 1.0f;
        if (i > 0 && i < n - 1)
            SpacingAdjustments(keys, i, inAdj, outAdj);
        const float T = key.tension;
        const float C = key.continuity;
        const float B = key.bias;
        float a[3];
        float b[3];
        for (int32_t c = 0; c < 3; ++c) {
            // td uses the weights of the outgoing tangent and ts those of the incoming one, as in
            // PrepareSpline, with e and l in place of the value differences.
            const float td = outAdj * ((1.0f - T) * (1.0f + C) * (1.0f + B) / 2.0f * e[c] +
                                       (1.0f - T) * (1.0f - C) * (1.0f - B) / 2.0f * l[c]);
            const float ts = inAdj * ((1.0f - T) * (1.0f - C) * (1.0f + B) / 2.0f * e[c] +
                                      (1.0f - T) * (1.0f + C) * (1.0f - B) / 2.0f * l[c]);
            // Offsets of the controls from the key. A steady rotation with even spacing and zero
            // parameters has e = l = td = ts, so both offsets are 0 and both controls equal q.
            // With e = 0.1 and l = 0.3 on one axis, td = ts = 0.2 and both offsets are -0.05.
            a[c] = (td - l[c]) / 2.0f;
            b[c] = (e[c] - ts) / 2.0f;
        }
        const Quaternion q = QuatOf(key);
        Quaternion control;
        Quaternion::Multiply(control, q, Exp(a));
        // For rotations the in and out fields do not mean incoming and outgoing: in4 takes the
        // control built from td, out4 the one built from ts.
        StoreQuat(key.in4, control);
        Quaternion::Multiply(control, q, Exp(b));
        StoreQuat(key.out4, control);
    }
}

void AnimationTrack::PrepareCubic()
{
    const int32_t n = m_iKeyCount;
    TrackKey* keys = m_pKeys.get();
    const int32_t count = FieldsOf(keys[0], m_iKeyType).count;
    if (count == 0)
        return;
    // Half the difference between the two neighbours, without regard to key times. In and out are
    // equal, which is why Write can store a single tangent for CUBIC keys.
    for (int32_t i = 1; i < n - 1; ++i) {
        KeyFields prev = FieldsOf(keys[i - 1], m_iKeyType);
        KeyFields cur = FieldsOf(keys[i], m_iKeyType);
        KeyFields next = FieldsOf(keys[i + 1], m_iKeyType);
        for (int32_t c = 0; c < count; ++c)
            cur.in[c] = cur.out[c] = (next.value[c] - prev.value[c]) / 2.0f;
    }
    KeyFields first = FieldsOf(keys[0], m_iKeyType);
    KeyFields second = FieldsOf(keys[1], m_iKeyType);
    KeyFields last = FieldsOf(keys[n - 1], m_iKeyType);
    KeyFields beforeLast = FieldsOf(keys[n - 2], m_iKeyType);
    // A curve whose first and last values match is treated as a loop, and both ends share one
    // tangent so that the slope continues across the seam.
    const bool closed = ValuesEqual(first.value, last.value, count, m_iKeyType);
    for (int32_t c = 0; c < count; ++c) {
        if (closed) {
            // The last key repeats the first, so the neighbours across the seam are the second key
            // and the one before the last. Values 0, 4, 10, 0 give (4 - 10) / 2 = -3 at both ends.
            // Two equal keys give 0.
            const float t = (second.value[c] - beforeLast.value[c]) / 2.0f;
            first.in[c] = first.out[c] = t;
            last.in[c] = last.out[c] = t;
        } else {
            first.in[c] = first.out[c] = (second.value[c] - first.value[c]) / 2.0f;
            last.in[c] = last.out[c] = (last.value[c] - beforeLast.value[c]) / 2.0f;
        }
    }
}

// Places one control per key from the logarithms of the rotations to its two neighbours. It uses
// just the absolute rotations in vec4, unlike PrepareSplineQuat.
void AnimationTrack::PrepareCubicQuat()
{
    const int32_t n = m_iKeyCount;
    TrackKey* keys = m_pKeys.get();
    // Compared bit by bit, so a last key of -q, though the same rotation as q, leaves the curve
    // open.
    const bool closed = std::memcmp(keys[0].vec4, keys[n - 1].vec4, sizeof(keys[0].vec4)) == 0;
    for (int32_t i = 0; i < n; ++i) {
        const Quaternion q = QuatOf(keys[i]);
        Quaternion next;
        Quaternion prev;
        // On a closed curve the neighbour beyond an end skips the repeated key: key 1 after the
        // last, key n - 2 before the first. On an open one the key stands in for its missing
        // neighbour, which adds a zero logarithm.
        if (i == n - 1)
            next = closed ? QuatOf(keys[1]) : q;
        else
            next = QuatOf(keys[i + 1]);
        if (i == 0)
            prev = closed ? QuatOf(keys[n - 2]) : q;
        else
            prev = QuatOf(keys[i - 1]);
        const Quaternion inverse = Inverse(q);
        Quaternion toNext;
        Quaternion toPrev;
        Quaternion::Multiply(toNext, inverse, next);
        Quaternion::Multiply(toPrev, inverse, prev);
        float logNext[3];
        float logPrev[3];
        Log(toNext, logNext);
        Log(toPrev, logPrev);
        float v[3];
        // For equal steps about one axis the two logarithms cancel, v is 0 and the control is the
        // key's own rotation.
        for (int32_t c = 0; c < 3; ++c)
            v[c] = -(logNext[c] + logPrev[c]) / 4.0f;
        Quaternion control;
        Quaternion::Multiply(control, q, Exp(v));
        StoreQuat(keys[i].in4, control);
        StoreQuat(keys[i].out4, control);
    }
}

// --- Key editing -------------------------------------------------------------

void AnimationTrack::Grow()
{
    // SetGrowStep replaces 0 but stores negative values; those fall back to 16 here so that the
    // capacity really grows.
    const int32_t step = m_iGrowStep > 0 ? m_iGrowStep : 16;
    auto keys = std::make_unique_for_overwrite<TrackKey[]>(m_iCapacity + step);
    // The new array starts uninitialized and just the keys in use are copied; slots past the key
    // count hold no meaningful data.
    if (m_iKeyCount > 0)
        std::memcpy(keys.get(), m_pKeys.get(), sizeof(TrackKey) * static_cast<size_t>(m_iKeyCount));
    // The old array is freed here, so pointers and references to keys taken earlier become
    // invalid.
    m_pKeys = std::move(keys);
    m_iCapacity += step;
}

// The returned pointer holds until the next edit: a later insertion or removal can shift the keys,
// and growth replaces the array.
TrackKey* AnimationTrack::AddKey(float time)
{
    if (m_iKeyCount >= m_iCapacity)
        Grow();
    // New neighbours change the tangents, so they must be computed again by Prepare. LINEAR tracks
    // have none to go stale.
    if (m_iInterpolation != TrackInterpolation::LINEAR)
        m_bPrepared = false;
    int32_t at = m_iKeyCount;
    // A time at or after the last key is appended without a search. Otherwise the scan runs
    // backwards to the last key not later than time: adding 10 to 0, 10, 10, 20 gives index 3, and
    // a time before all keys leaves index 0. The last key time does not change on an insertion.
    if (m_iKeyCount > 0 && time < m_fLastKeyTime) {
        at = 0;
        for (int32_t i = m_iKeyCount - 1; i >= 0; --i) {
            if (m_pKeys[i].time <= time) {
                at = i + 1;
                break;
            }
        }
        std::memmove(m_pKeys.get() + at + 1, m_pKeys.get() + at, sizeof(TrackKey) * static_cast<size_t>(m_iKeyCount - at));
    } else {
        m_fLastKeyTime = time;
    }
    ++m_iKeyCount;
    TrackKey& key = m_pKeys[at];
    // Clears what the slot held before, which after an insertion is the old copy of the key just
    // moved up. Every field except time therefore starts at 0.
    std::memset(&key, 0, sizeof(key));
    key.time = time;
    return &key;
}

void AnimationTrack::RemoveKey(int32_t index)
{
    // An index outside the track is ignored. The capacity is kept on removal.
    if (index < 0 || index >= m_iKeyCount)
        return;
    if (m_iInterpolation != TrackInterpolation::LINEAR)
        m_bPrepared = false;
    --m_iKeyCount;
    // The count is already lowered, so equality means the last key was removed. The last key time
    // must follow, because AddKey uses it to decide between appending and inserting.
    if (index == m_iKeyCount) {
        m_fLastKeyTime = m_iKeyCount > 0 ? m_pKeys[m_iKeyCount - 1].time : 0.0f;
        return;
    }
    // The lowered count minus index is the number of keys behind the gap: removing index 1 of 5
    // moves 4 - 1 = 3 keys.
    std::memmove(m_pKeys.get() + index, m_pKeys.get() + index + 1, sizeof(TrackKey) * static_cast<size_t>(m_iKeyCount - index));
}

void AnimationTrack::RemoveKeyAt(float time)
{
    int32_t lo = 0;
    int32_t hi = m_iKeyCount;
    // Halves the range until at most three keys are left, then tests them in turn; keys must be in
    // ascending time. For times 0 to 7 and time 2 the range goes 0..8, 0..4, 2..4 and key 2
    // matches. An equal time moves lo up, so among many keys of one time the one removed need not
    // be the first.
    while (hi - lo > 3) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (time < m_pKeys[mid].time)
            hi = mid;
        else
            lo = mid;
    }
    for (int32_t i = lo; i < hi; ++i) {
        if (m_pKeys[i].time == time) {
            RemoveKey(i);
            return;
        }
    }
}

// --- Payload writer and the standalone file ------------------------------------

namespace {

// What the payload readers accept.
bool CheckWritable(int32_t interpolation, int32_t type, int32_t count)
{
    if (interpolation < TrackInterpolation::LINEAR || interpolation > TrackInterpolation::CUBIC ||
        type < TrackKeyType::FLOAT || type > TrackKeyType::QUAT) {
        LogMessage("WARNING: Animation track of interpolation %d and key type %d cannot be stored", interpolation,
                   type);
        return false;
    }
    if (count > MAX_STORED_KEYS) {
        LogMessage("WARNING: Animation track of %d keys cannot be stored (at most %d)", count, MAX_STORED_KEYS);
        return false;
    }
    return true;
}

}  // namespace

bool AnimationTrack::Write(StreamWriter& out, bool streamLayout)
{
    if (!CheckWritable(m_iInterpolation, m_iKeyType, m_iKeyCount))
        return false;
    bool ok = out.WriteInt8(static_cast<int8_t>(m_iInterpolation));
    ok = out.WriteInt8(static_cast<int8_t>(m_iKeyType)) && ok;
    // Going through uint16_t keeps the bit pattern of counts above 32767, which the readers take
    // as unsigned.
    ok = out.WriteInt16(static_cast<int16_t>(static_cast<uint16_t>(m_iKeyCount))) && ok;
    // Stale tangents would otherwise be stored below. This is why writing a track can change it.
    Prepare();
    for (int32_t i = 0; i < m_iKeyCount; ++i) {
        const TrackKey& key = m_pKeys[i];
        ok = out.WriteFloat(key.time) && ok;
        if (m_iInterpolation == TrackInterpolation::TCBSPLINE) {
            // The order here fixes both the mask bits and the order of the stored floats, so it
            // cannot change without changing the format. Zero parameters are left out: easeOut 0.5
            // and bias 1 give mask 2 + 8 = 10, followed by 0.5 and 1.
            const float params[5] = {key.easeIn, key.easeOut, key.tension, key.bias, key.continuity};
            uint8_t mask = 0;
            for (int32_t bit = 0; bit < 5; ++bit)
                if (params[bit] != 0.0f)
                    mask = static_cast<uint8_t>(mask | (1u << bit));
            ok = out.WriteInt8(static_cast<int8_t>(mask)) && ok;
            for (int32_t bit = 0; bit < 5; ++bit)
                if (mask & (1u << bit))
                    ok = out.WriteFloat(params[bit]) && ok;
        }
        const bool cubic = m_iInterpolation == TrackInterpolation::CUBIC;
        const bool spline = m_iInterpolation == TrackInterpolation::TCBSPLINE;
        switch (m_iKeyType) {
        case TrackKeyType::FLOAT:
            ok = out.WriteFloat(key.scalar) && ok;
            if (cubic || spline)
                ok = out.WriteFloat(key.in1) && ok;
            // A CUBIC key's second tangent depends on the layout, and nothing in the payload
            // records which one was used, so the reader must expect the same one.
            if (spline || (cubic && streamLayout))
                ok = out.WriteFloat(key.out1) && ok;
            break;
        case TrackKeyType::POINT3:
            ok = WriteFloats(out, key.vec3, 3) && ok;
            if (cubic || spline)
                ok = WriteFloats(out, key.in3, 3) && ok;
            if (spline)
                ok = WriteFloats(out, key.out3, 3) && ok;
            break;
        default:  // QUAT
            // Both forms of the rotation are stored, the relative angle and axis and then the
            // absolute quaternion, so even a LINEAR key takes eight floats after its time.
            ok = out.WriteFloat(key.scalar) && ok;
            ok = WriteFloats(out, key.vec3, 3) && ok;
            ok = WriteFloats(out, key.vec4, 4) && ok;
            if (cubic || spline)
                ok = WriteFloats(out, key.in4, 4) && ok;
            if (spline)
                ok = WriteFloats(out, key.out4, 4) && ok;
            break;
        }
    }
    return ok;
}

bool AnimationTrack::SaveFile(const char* path)
{
    // Checked before the file is opened, so a track that cannot be stored does not touch an
    // existing file at that path.
    if (!CheckWritable(m_iInterpolation, m_iKeyType, m_iKeyCount))
        return false;
    FileStreamWriter file;
    if (!path || !file.Open(path))
        return false;
    file.BeginChunk(TRACK_FILE_TAG);
    bool ok = Write(file);
    // EndChunk and Close run even after a failed write; the file must be closed before it is
    // removed.
    ok = file.EndChunk() && ok;
    ok = file.Close() && ok;
    if (!ok)
        std::remove(path);
    return ok;
}

bool AnimationTrack::LoadFile(const char* path)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    // Two words read as they lie in the file: the tag, then the payload size in bytes.
    uint32_t header[2] = {};
    bool ok = stream->Read(header, sizeof(header));
    if (ok && header[0] != TRACK_FILE_TAG) {
        LogMessage("Not animation track file %s", path);
        ok = false;
    } else if (ok && header[1] == 0) {
        Clear();
    } else if (ok) {
        const uint32_t left = stream->Size() - stream->Tell();
        MemoryChunk chunk;
        // The stated size is checked against the bytes that remain before memory is allocated for
        // it. The second limit is there because Create takes a signed size.
        if (header[1] > left || header[1] > static_cast<uint32_t>(INT32_MAX)) {
            LogMessage("WARNING: Animation track file <%s> is cut short: %u payload bytes, %u in the file", path,
                       header[1], left);
            ok = false;
        } else {
            ok = chunk.Create(TRACK_FILE_TAG, static_cast<int32_t>(header[1]), nullptr) &&
                 stream->Read(chunk.GetData(), header[1]) && ReadChunk(chunk);
        }
    }
    VFS_CloseFile(stream);
    return ok;
}

// --- Text form -----------------------------------------------------------------

bool AnimationTrack::LoadTextFile(const char* path)
{
    TextScript script;
    if (!script.Load(path)) {
        LogMessage("WARNING: Failed to parser file <%s>", path ? path : "");
        return false;
    }
    const bool ok = ParseText(script, nullptr);
    script.Free();
    return ok;
}

bool AnimationTrack::ParseText(TextScript& script, const LineRange* range)
{
    char word[TextScript::WORK_SIZE];
    // A missing interpolation means LINEAR, whereas a missing type makes the call fail. The track
    // is not changed until both have been read.
    int32_t interpolation = TrackInterpolation::LINEAR;
    if (script.FindKey("Interpolation", range) && script.GetWord(1, word, sizeof(word))) {
        StripSemicolon(word);
        interpolation = ParseInterpolation(word);
        if (interpolation == INT32_MAX)
            FatalError("Unknown interpolation mode <%s>, file<%s>, line<%s>", word, script.GetFileName(),
                       CurrentLine(script));
    }
    if (!script.FindKey("Type", range) || !script.GetWord(1, word, sizeof(word))) {
        LogMessage("WARNING: Track type not specified, file<%s>", script.GetFileName());
        return false;
    }
    StripSemicolon(word);
    const int32_t type = ParseKeyType(word);
    if (type == 0)
        FatalError("Unknown track type <%s>, file<%s>,line<%s>", word, script.GetFileName(), CurrentLine(script));
    m_iInterpolation = interpolation;
    m_iKeyType = type;

    const int32_t count = script.CountKeys("key", range);
    // Reserve can keep the existing array and does not clear it, so the keys are zeroed below.
    // With no key lines the result is an empty track and true.
    Reserve(count);
    if (count > 0) {
        m_iKeyCount = count;
        std::memset(m_pKeys.get(), 0, sizeof(TrackKey) * static_cast<size_t>(count));
        // The key search has its own range in the script. It is saved and put back so that a
        // caller in the middle of its own search can go on after this call.
        LineRange saved;
        script.GetKeyRange(saved);
        script.SetKeyRange(range);
        char* parts[8];
        // Keys are stored in the order of their lines and are not sorted, so the text must list
        // them in ascending time.
        for (int32_t j = 0; j < count && script.FindNextKey("key"); ++j) {
            TrackKey& key = m_pKeys[j];
            key.time = script.GetFloat(0);
            if (!script.GetBracketed(1, word, sizeof(word)))
                FatalError("Invalid key args, file<%s>, line<%s>", script.GetFileName(), CurrentLine(script));
            // The parts point into word, so the values must be converted before word is reused for
            // the spline parameters.
            const int32_t pieces = SplitCommaList(word, parts, 8);
            if (pieces < KEY_VALUE_COUNTS[type - 1])
                FatalError(KEY_FORMAT_MESSAGES[type - 1], script.GetFileName(), CurrentLine(script));
            float v[4] = {};
            for (int32_t c = 0; c < KEY_VALUE_COUNTS[type - 1]; ++c)
                v[c] = std::strtof(parts[c], nullptr);
            switch (type) {
            case TrackKeyType::FLOAT:
                key.scalar = v[0];
                break;
            case TrackKeyType::POINT3:
                std::memcpy(key.vec3, v, sizeof(key.vec3));
                break;
            case TrackKeyType::POINT4:
                std::memcpy(key.vec4, v, sizeof(key.vec4));
                break;
            default: {  // QUAT: angle in degrees, axis; relative to the previous key
                key.scalar = v[0] * MATH_DEGREES_TO_RADIANS;
                std::memcpy(key.vec3, v + 1, sizeof(key.vec3));
                // Angle and axis to quaternion; the axis is used as given, without normalizing. 90
                // degrees about z gives s = 0.7071 and q = (0, 0, 0.7071, 0.7071).
                const float s = std::sin(key.scalar / 2.0f);
                Quaternion q{key.vec3[0] * s, key.vec3[1] * s, key.vec3[2] * s, std::cos(key.scalar / 2.0f)};
                // Each step is combined with the absolute rotation of the key before, which is
                // already complete because keys are handled in order. The first key's step is its
                // absolute rotation.
                if (j > 0)
                    Quaternion::Multiply(q, q, QuatOf(m_pKeys[j - 1]));
                StoreQuat(key.vec4, q);
                break;
            }
            }
            // The second bracket is optional: without it the five parameters stay 0. Other
            // interpolations do not read it.
            if (interpolation == TrackInterpolation::TCBSPLINE && script.GetBracketed(2, word, sizeof(word))) {
                if (SplitCommaList(word, parts, 8) < 5)
                    FatalError("Invalid key args, format (key <time>, <key_type_values> "
                               "<easeIn,easeOut,tens,bias,cont>) file<%s>, line<%s>",
                               script.GetFileName(), CurrentLine(script));
                key.easeIn = std::strtof(parts[0], nullptr);
                key.easeOut = std::strtof(parts[1], nullptr);
                key.tension = std::strtof(parts[2], nullptr);
                key.bias = std::strtof(parts[3], nullptr);
                key.continuity = std::strtof(parts[4], nullptr);
            }
        }
        script.SetKeyRange(&saved);
        m_fLastKeyTime = m_pKeys[count - 1].time;
        // Forces the tangents to be computed from the new keys, since the text form holds none. A
        // single key stays unprepared.
        m_bPrepared = false;
        Prepare();
    }
    return true;
}

bool AnimationTrack::DumpText(const char* path) const
{
    // Binary mode keeps the C library from translating the line ends written below.
    FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file)
        return false;
    // The text form is read back by the text-script tokenizer, whose lines
    // end with CR LF on every platform.
    bool ok = std::fprintf(file, "\r\n Interpolation = %s;\r\n", InterpolationName(m_iInterpolation)) > 0;
    ok = std::fprintf(file, " Type          = %s;\r\n\r\n", KeyTypeName(m_iKeyType)) > 0 && ok;
    const bool params = m_iInterpolation != TrackInterpolation::LINEAR && m_iInterpolation != TrackInterpolation::CUBIC;
    for (int32_t i = 0; i < m_iKeyCount; ++i) {
        const TrackKey& k = m_pKeys[i];
        int written = 0;
        switch (m_iKeyType) {
        case TrackKeyType::FLOAT:
            // Times are rounded to three decimals and values to six, so a dump read back is close
            // to the track but not exact; keys less than 0.001 frames apart can end up with the
            // same time.
            written = std::fprintf(file, " key %10.3f <%f>", k.time, k.scalar);
            break;
        case TrackKeyType::POINT3:
            written = std::fprintf(file, " key %10.3f <%f,%f,%f>", k.time, k.vec3[0], k.vec3[1], k.vec3[2]);
            break;
        case TrackKeyType::QUAT:
            // Just the relative rotation is written; ParseText rebuilds the absolute one by
            // chaining the keys from the first.
            written = std::fprintf(file, " key %10.3f <%f,%f,%f,%f>", k.time, k.scalar * RADIANS_TO_DEGREES,
                                   k.vec3[0], k.vec3[1], k.vec3[2]);
            break;
        default:
            written = std::fprintf(file, " key %10.3f <%f,%f,%f,%f>", k.time, k.vec4[0], k.vec4[1], k.vec4[2],
                                   k.vec4[3]);
            break;
        }
        ok = written > 0 && ok;
        if (params)
            ok = std::fprintf(file, " <%f,%f,%f,%f,%f>", k.easeIn, k.easeOut, k.tension, k.bias, k.continuity) > 0 &&
                 ok;
        ok = std::fputs("\r\n", file) >= 0 && ok;
    }
    // Closing flushes buffered output, so a full disk may show up only here. A file whose write
    // failed is left in place.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace Vask
