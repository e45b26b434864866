#pragma once
// Named typed values attached to a placed object: written by the level
// designer into the entity block of the level file, created and filled by
// level scripts, read by the AI, the actors and the items. Names compare
// without regard to case; the first record of a name wins.
//
// The block in the level file (little-endian): uint32 record count, then per
// record uint32 type, uint32 (not used), the name as a counted string (uint16
// length and the characters), and the payload of its type:
//   1            4 bytes (a float)
//   2, 3, 7, 8   uint32
//   5            12 bytes (three floats)
//   6            16 bytes (four floats)
//   11           a counted string, then uint32
//   12           nothing
//   4, 9, 10, 13, 14  a counted string
//   others       nothing
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class IFileStream;

enum CustomParamType : int32_t {
    CUSTOM_PARAM_FLOAT = 1,
    CUSTOM_PARAM_INT = 2,
    CUSTOM_PARAM_BOOL = 3,
    CUSTOM_PARAM_STRING = 4,
    CUSTOM_PARAM_VECTOR = 5,
    CUSTOM_PARAM_VECTOR4 = 6,
    CUSTOM_PARAM_INT7 = 7,
    CUSTOM_PARAM_INT8 = 8,
    CUSTOM_PARAM_TEXT9 = 9,
    CUSTOM_PARAM_TEXT10 = 10,
    CUSTOM_PARAM_TEXT_AND_INT = 11,
    CUSTOM_PARAM_NONE = 12,
    CUSTOM_PARAM_TEXT13 = 13,
    CUSTOM_PARAM_TEXT14 = 14,
};

// The longest text a counted string keeps; the rest is skipped.
constexpr uint32_t COUNTED_STRING_SIZE = 512;

// Reads a counted string (uint16 length and the characters) into buffer,
// keeping at most size - 1 characters and skipping the rest. False when the
// stream ends inside it (buffer then holds what was read).
bool ReadCountedString(IFileStream* stream, char* buffer, uint32_t size);

struct CustomParam {
    int32_t type = 0;
    String name;
    // int32, float, three or four floats, by type.
    union {
        int32_t i;
        float f;
        float v[4];
        uint8_t bytes[16];
    } value = {};
    String text;

    void Assign(const CustomParam& source);
};

class CustomParams {
public:
    explicit CustomParams(int32_t growthStep = 32) : m_iGrowthStep(growthStep > 0 ? growthStep : 1) {}
    CustomParams(const CustomParams&) = delete;
    CustomParams& operator=(const CustomParams&) = delete;

    const CustomParam* Find(const char* name) const;
    // The record's text (never null for a found record) and its index.
    const char* GetText(const char* name, int32_t* index = nullptr) const;
    // The value's first 32 bits, whatever the type; the index or -1 (out
    // untouched).
    int32_t GetInt(const char* name, int32_t* out) const;
    int32_t GetInteger(const char* name, int32_t* out) const { return GetInt(name, out); }
    int32_t GetFloat(const char* name, float* out) const;
    // out is emptied and receives the text.
    int32_t GetStringInto(const char* name, String* out) const;

    // Room for n records; the first count are copied over.
    void Reserve(int32_t n);
    // A new record at the end (the table grows by its step when full).
    CustomParam& Add();
    // Replaces the records by the block's, reusing the array (a long block
    // grows it by doubling). False, logged, when the block ends inside a
    // record: the records read whole stay.
    bool Load(IFileStream* stream);

    int32_t Count() const { return m_iCount; }
    int32_t Capacity() const { return m_iCapacity; }
    const CustomParam& At(int32_t i) const { return m_pParams[i]; }
    CustomParam& At(int32_t i) { return m_pParams[i]; }

private:
    int32_t IndexOf(const char* name) const;

    int32_t m_iGrowthStep;
    int32_t m_iCapacity = 0;
    int32_t m_iCount = 0;
    std::unique_ptr<CustomParam[]> m_pParams;
};

// A record of the type added at the end, as a level's entity record or a
// level script gives one.
inline void AddIntParam(CustomParams& params, const char* name, int32_t value)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_INT;
    p.name = name;
    p.value.i = value;
}

inline void AddFloatParam(CustomParams& params, const char* name, float value)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_FLOAT;
    p.name = name;
    p.value.f = value;
}

inline void AddTextParam(CustomParams& params, const char* name, const char* text)
{
    CustomParam& p = params.Add();
    p.type = CUSTOM_PARAM_STRING;
    p.name = name;
    p.text = text;
}

}  // namespace Vask
