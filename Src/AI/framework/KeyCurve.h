#pragma once
// A function of time given by keys (time, value), read from a ".head" file:
// the bytes "HDAN", an int32 key count, then the keys as float pairs.
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

struct CurveKey {
    float time = 0.0f;
    float value = 0.0f;
};

constexpr uint32_t HEAD_CURVE_MAGIC = 0x4E414448;  // "HDAN"

class KeyCurve {
public:
    KeyCurve() = default;

    // Reads the file through the virtual file system; the name may start
    // with a folder alias. A missing file is logged; a foreign, short or
    // damaged one leaves the curve empty.
    static KeyCurve Load(const char* path);
    // The same from the file's bytes.
    bool Read(const uint8_t* data, uint32_t size);

    // The curve at x: the nearest key's value at either end, else the mean
    // of the nearest key's value and the parabola through it and its two
    // neighbours. 0 for an empty curve.
    float Evaluate(float x);

    void Clear();
    void Reserve(int32_t capacity) { m_aKeys.Reserve(capacity); }
    // Adds a key; the keys must be sorted again (Sort) before evaluating.
    void AddKey(float time, float value) { m_aKeys.Add(CurveKey{time, value}); }
    void Sort();

    int32_t GetKeyCount() const { return m_aKeys.Count(); }
    const CurveKey& GetKey(int32_t i) const { return m_aKeys[i]; }
    float GetKeySpacing() const { return m_fKeySpacing; }

private:
    int32_t m_iCachedIndex = 0;
    GrowArray<CurveKey> m_aKeys{32};
    float m_fKeySpacing = 1.0f / 0.0f;
};

}  // namespace Vask
