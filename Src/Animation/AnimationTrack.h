#pragma once
// Keyed curves over frame time.
//
// AnimationTrack: a scalar, 3-vector, 4-vector or rotation curve, linear,
// TCB spline or cubic, as model, animation and camera files store them (the
// "ATRK" payload). BoneKeyTrack: the smaller curve of a skeleton file's bone.
//
// Both kinds start their key search at a hint the caller keeps from the
// previous evaluation: a time that moved forward a little costs one
// comparison.
//
// The "ATRK" payload, little-endian and packed: u8 interpolation, u8 key
// type, u16 key count, then the keys in ascending time, each a f32 time and
// what its interpolation and type store after it (see the readers).
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IFileStream;
class MemoryChunk;
class StreamWriter;
class TextScript;
struct LineRange;

// Key types. FLOAT, POINT3 and QUAT tracks can be stored; POINT4 lives in
// memory only.
namespace TrackKeyType {
constexpr int32_t FLOAT = 1;
constexpr int32_t POINT3 = 2;
constexpr int32_t QUAT = 3;
constexpr int32_t POINT4 = 4;
}  // namespace TrackKeyType

// Interpolations (the payload's classID).
namespace TrackInterpolation {
constexpr int32_t LINEAR = 1;
constexpr int32_t TCBSPLINE = 2;
constexpr int32_t CUBIC = 3;
}  // namespace TrackInterpolation

// The tag of a standalone track file: the bytes "ATRK" as a little-endian word.
constexpr uint32_t TRACK_FILE_TAG = 0x4B525441;

// One key; every key has every field whatever its track's type.
struct TrackKey {
    float time;  // frames
    // Spline parameters of TCBSPLINE keys (0 otherwise).
    float tension;
    float bias;
    float continuity;
    float easeIn;
    float easeOut;
    // FLOAT: the value. QUAT: the angle (radians) of the rotation from the
    // previous key.
    float scalar;
    // POINT3: the value. QUAT: the axis of that relative rotation.
    float vec3[3];
    // POINT4: the value. QUAT: the key's absolute rotation x, y, z, w.
    float vec4[4];
    // Incoming tangents by size; for QUAT keys in4 is the first control
    // quaternion.
    float in1;
    float in3[3];
    float in4[4];
    // Outgoing tangents by size; for QUAT keys out4 is the second control
    // quaternion.
    float out1;
    float out3[3];
    float out4[4];
};
static_assert(sizeof(TrackKey) == 30 * sizeof(float));

class AnimationTrack {
public:
    using ReleaseHook = void (*)(AnimationTrack* track);

    AnimationTrack() = default;
    AnimationTrack(const AnimationTrack&) = delete;
    AnimationTrack& operator=(const AnimationTrack&) = delete;

    // Count above 0: lowered and returned. Otherwise the hook runs, the track
    // is destroyed (it must come from new) and -1 is returned.
    int32_t Release();
    // A copy of the curve; reference count 0 and no hook.
    AnimationTrack* Clone() const;

    // Key count 0, prepared cleared, last key time 0; a new array of n keys
    // (contents unset) when n differs from the capacity.
    void Reserve(int32_t n);
    // Key count 0, prepared cleared, last key time 0, no key array.
    void Clear();
    // The hook first, then Clear.
    void Reset();

    int32_t GetInterpolation() const { return m_iInterpolation; }
    int32_t GetKeyType() const { return m_iKeyType; }
    // Switching to a spline recomputes the tangents.
    void SetInterpolation(int32_t kind);
    void SetKeyType(int32_t type);

    // Evaluation at a time in frames. hint is -1 or what the previous call
    // on this track returned; the result is the hint for the next call. An
    // empty track leaves the output as it was.
    int32_t EvaluateFloat(float time, float& out, int32_t hint) const;
    int32_t EvaluatePoint3(float time, Vec3& out, int32_t hint) const;
    int32_t EvaluatePoint4(float time, float out[4], int32_t hint) const;
    int32_t EvaluateQuat(float time, Quaternion& out, int32_t hint) const;

    // Reads one payload at the chunk's cursor (bounded by the chunk's end)
    // and moves the cursor past it.
    bool ReadChunk(MemoryChunk& chunk);
    // Reads one payload of at most size bytes; the first byte past it, or
    // null on failure.
    const uint8_t* ReadMemory(const uint8_t* data, uint32_t size);
    // Reads one payload from the stream's position (bounded by its size).
    // CUBIC FLOAT keys carry two tangents in this layout.
    bool ReadStream(IFileStream* stream);

    // Computes the tangents of a spline track when they are stale.
    void Prepare();
    // A new key at time, other fields unset; after the keys of equal time.
    TrackKey* AddKey(float time);
    void RemoveKey(int32_t index);
    // Removes the key whose time equals time exactly, if any.
    void RemoveKeyAt(float time);
    // Capacity grows by the grow step.
    void Grow();
    void SetGrowStep(int32_t n) { m_iGrowStep = n != 0 ? n : 16; }

    // Writes the payload (preparing the tangents first). False, with nothing
    // written, for what the readers refuse (a key type or interpolation
    // outside 1 to 3, more than 65535 keys), and when a write fails. With
    // streamLayout CUBIC FLOAT keys carry both tangents, as ReadStream reads
    // them (the payloads of camera files).
    bool Write(StreamWriter& out, bool streamLayout = false);
    // The standalone file: "ATRK", u32 payload size, payload. A file whose
    // write failed is deleted.
    bool SaveFile(const char* path);
    bool LoadFile(const char* path);

    // The text form (a text script; see ParseText).
    bool LoadTextFile(const char* path);
    // Reads "Interpolation = <name>;", "Type = <name>;" and one "key <time>
    // <values> [<easeIn,easeOut,tens,bias,cont>]" line per key within range
    // (null: the whole script). Malformed names and key lines end the
    // program.
    bool ParseText(TextScript& script, const LineRange* range);
    bool DumpText(const char* path) const;

    int32_t GetKeyCount() const { return m_iKeyCount; }
    int32_t GetCapacity() const { return m_iCapacity; }
    TrackKey* GetKeys() { return m_pKeys.get(); }
    const TrackKey* GetKeys() const { return m_pKeys.get(); }
    TrackKey& GetKey(int32_t i) { return m_pKeys[i]; }
    const TrackKey& GetKey(int32_t i) const { return m_pKeys[i]; }
    float GetLastKeyTime() const { return m_fLastKeyTime; }
    bool IsPrepared() const { return m_bPrepared; }
    void SetPrepared(bool prepared) { m_bPrepared = prepared; }
    int32_t GetGrowStep() const { return m_iGrowStep; }
    void SetReleaseHook(ReleaseHook hook) { m_pReleaseHook = hook; }

    // Holders beyond the first.
    int32_t m_iRefCount = 0;

private:
    ~AnimationTrack() = default;

    template <class Source>
    bool ReadPayload(Source& source, bool streamLayout);
    void PrepareSpline();
    void PrepareSplineQuat();
    void PrepareCubic();
    void PrepareCubicQuat();

    std::unique_ptr<TrackKey[]> m_pKeys;
    int32_t m_iKeyCount = 0;
    int32_t m_iCapacity = 0;
    int32_t m_iGrowStep = 16;
    int32_t m_iKeyType = TrackKeyType::FLOAT;
    int32_t m_iInterpolation = TrackInterpolation::LINEAR;
    bool m_bPrepared = true;
    float m_fLastKeyTime = 0.0f;
    ReleaseHook m_pReleaseHook = nullptr;
};

// Key of a skeleton file's bone track: a time and four values (x, y, z and a
// fourth: w for rotations, 1 for positions).
struct BoneKey {
    float time;
    float v[4];
};

class BoneKeyTrack {
public:
    static constexpr int32_t STEP = 0;
    static constexpr int32_t LINEAR = 1;
    static constexpr int32_t SPHERICAL = 2;

    BoneKeyTrack() = default;
    ~BoneKeyTrack() = default;
    BoneKeyTrack(const BoneKeyTrack&) = delete;
    BoneKeyTrack& operator=(const BoneKeyTrack&) = delete;

    // n keys, contents unset.
    void Resize(int32_t n);
    void SetKey(int32_t index, float time, float a, float b, float c, float d);
    void Clear();

    // Past the last key: with the clamp flag the last key holds (result
    // n - 2); without it the time wraps around the last key time.
    int32_t EvaluateQuat(float time, Quaternion& out, int32_t hint) const;
    int32_t EvaluatePoint3(float time, Vec3& out, int32_t hint) const;
    int32_t EvaluatePoint2(float time, float& a, float& b, int32_t hint) const;
    int32_t EvaluateFloat(float time, float& out, int32_t hint) const;

    int32_t GetKeyCount() const { return m_iKeyCount; }
    const BoneKey* GetKeys() const { return m_pKeys.get(); }

    std::unique_ptr<BoneKey[]> m_pKeys;
    int32_t m_iKeyCount = 0;
    // 0 step, 1 linear, other values spherical (rotations).
    int32_t m_iInterpolation = LINEAR;
    int32_t m_iClamp = 1;

private:
    // Finds the segment and the parameter for the values of n components;
    // writes the result into out and returns the hint.
    template <int N>
    int32_t Evaluate(float time, float* out, int32_t hint) const;
};

// Names of the enumerations as the text form writes them ("UNKNOWN" for
// other values), and their parsers (letter case ignored). An unknown or
// missing interpolation parses as INT32_MAX, an unknown key type as 0.
const char* InterpolationName(int32_t kind);
int32_t ParseInterpolation(const char* name);
const char* KeyTypeName(int32_t type);
int32_t ParseKeyType(const char* name);
// Drops one trailing ";".
void StripSemicolon(char* text);
// Splits text at commas in place; parts receive up to max pointers. Returns
// the number of pieces.
int32_t SplitCommaList(char* text, char** parts, int32_t max);

}  // namespace Vask
