#pragma once
// Key tracks: the animation curves of the particle systems. A track holds
// timed keys of a float, a colour or a point, evaluated by linear (for points
// optionally cosine-eased) interpolation clamped at both ends; the randomised
// forms add a per-particle spread drawn from the effect random table.
//
// Interpolation between key k and key k + 1 uses f = (x - t(k)) / (t(k+1) -
// t(k)). Colours interpolate in fixed point: g = int (f * 255), channel =
// c(k) + (((c(k+1) - c(k)) * g) >> 8) (arithmetic shift).
//
// Random spread: the lower key of a segment, or a key used alone, takes the
// particle's offset A; the upper key takes offset B. r is the particle's row
// of the random table and i the key's own index:
//   float, flag 0x1:  value + spread (offset + r[i])
//   colour, flag 0x1: channel j + int (spread(j) (offset + r[i + j])), wrapped to a byte
//   point, flag 0x1:  component j + spread(j) (offset + r[i + j])
//   point, flag 0x2, only between two keys, added after flag 0x1: see KeyTrack.cpp.
#include "Core/Math.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IFileStream;

// Track kinds.
constexpr int32_t TRACK_FLOAT = 0;
constexpr int32_t TRACK_COLOUR = 1;
constexpr int32_t TRACK_POINT = 2;

// Key flags.
constexpr uint32_t KEY_SPREAD = 0x1;
constexpr uint32_t KEY_SYMMETRIC_SPREAD = 0x2;

// The most keys a track may hold: with rows of 256 entries, a spread never
// reads beyond the row after its own, so never past the table's end.
constexpr uint32_t TRACK_MAX_KEYS = 256;

// The effect random table: 65,536 floats in [0, 0.5], read in rows of 256.
constexpr int32_t EFFECT_RANDOM_COUNT = 65536;
constexpr int32_t EFFECT_RANDOM_ROW_SIZE = 256;
constexpr int32_t EFFECT_RANDOM_ROWS = 254;  // rows 0 to 253 are handed out

// Row `row` (clamped to 0 .. 253) of the table; a row of zeros while no table
// exists (no effect system).
const float* GetEffectRandomRow(int32_t row);

// A key of an effect's track. Named apart from the animation tracks' key
// (Animation/AnimationTrack.h): two classes of one name in one program let
// the linker join their template code, with the other's size.
struct EffectTrackKey {
    float time;  // particle tracks: the age fraction 0 to 1 (or the system clock); system tracks: seconds
    uint32_t flags;
    union {
        float value[3];     // float (one), point (three)
        uint8_t colour[4];  // R, G, B, A
    };
    union {
        float spread[3];
        uint8_t colourSpread[4];
    };
};
static_assert(sizeof(EffectTrackKey) == 32);

class KeyTrack {
public:
    KeyTrack() = default;
    ~KeyTrack();
    KeyTrack(const KeyTrack&) = delete;
    KeyTrack& operator=(const KeyTrack&) = delete;

    // Reads a track of the kind from an effect file: u32 key count, u32
    // smooth, then per key f32 time, u32 flags, the value (4 bytes, or 12 for
    // a point) and the spread (as the value). False, with no keys kept, for a
    // damaged or truncated track or more than TRACK_MAX_KEYS keys.
    bool Load(IFileStream* stream, int32_t kind);

    // A different count frees the owned array; counts of 1 and 2 use the
    // inline room. Every key is zeroed.
    void SetKeyCount(uint32_t n);
    void SetKey(uint32_t i, const EffectTrackKey& key);
    void GetKey(uint32_t i, EffectTrackKey* out) const;
    uint32_t GetKeyCount() const { return m_nKeys; }
    void SetSmooth(bool smooth) { m_bSmooth = smooth; }
    bool IsSmooth() const { return m_bSmooth; }

    void AddRef() { ++m_iRefCount; }
    // Below one reference the track is deleted; otherwise one is dropped.
    void Release();

    float EvalFloat(float x) const;
    void EvalColor(float x, uint8_t out[4]) const;
    void EvalPoint(float x, Vec3& out) const;
    // With the particle's offsets A and B (each in [0, 0.5]) and its row of
    // the random table (0 to 253).
    float EvalFloatRandom(float x, float offsetA, float offsetB, int32_t row) const;
    void EvalColorRandom(float x, uint8_t out[4], float offsetA, float offsetB, int32_t row) const;
    void EvalPointRandom(float x, Vec3& out, float offsetA, float offsetB, int32_t row) const;

private:
    // True with the segment (k, f) between keys k and k + 1; false with the
    // key k to be used alone. n must be at least 1.
    bool FindSegment(float x, uint32_t& k, float& f) const;

    EffectTrackKey* m_pKeys = m_aInline;
    uint32_t m_nKeys = 0;
    bool m_bSmooth = false;
    int32_t m_iRefCount = 0;
    std::unique_ptr<EffectTrackKey[]> m_pHeapKeys;
    EffectTrackKey m_aInline[2] = {};
};

}  // namespace Vask
