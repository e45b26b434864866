#pragma once
// Value traits: the engine's own types as attribute values and back.
//
// Get copies a T out of a loaded attribute. It does not check the value
// types (callers test the Signature first or trust the file), but it never
// reads beyond the attribute's values: with too few values it returns false
// and leaves the output as it was. Put appends a T to a builder attribute.
// The scalar types also carry the line format with which a parameter of that
// type prints itself (class name, parameter name, value).
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"

#include <cstdint>

namespace Vask {

template <typename T>
struct ValueTraits;

template <>
struct ValueTraits<float> {
    static constexpr const char* PRINT_FORMAT = "%s %s %f \n";
    static bool Get(const VScriptAttribute& a, float& out)
    {
        if (a.valueCount < 1)
            return false;
        out = a.values[0].GetFloat();
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const float& x)
    {
        a.AddFloat(x);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("f"); }
};

template <>
struct ValueTraits<int32_t> {
    static constexpr const char* PRINT_FORMAT = "%s %s %d \n";
    static bool Get(const VScriptAttribute& a, int32_t& out)
    {
        if (a.valueCount < 1)
            return false;
        out = a.values[0].GetInt();
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const int32_t& n)
    {
        a.AddInt(n);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("i"); }
};

template <>
struct ValueTraits<String> {
    static constexpr const char* PRINT_FORMAT = "%s %s %s \n";
    static bool Get(const VScriptAttribute& a, String& out)
    {
        if (a.valueCount < 1)
            return false;
        out = a.values[0].text;  // empty for a value without text
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const String& text)
    {
        a.AddString(text);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("s"); }
};

template <>
struct ValueTraits<bool> {
    static constexpr const char* PRINT_FORMAT = "%s %s %d \n";
    static bool Get(const VScriptAttribute& a, bool& out)
    {
        if (a.valueCount < 1)
            return false;
        out = a.values[0].word != 0;
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const bool& b)
    {
        a.AddBool(b);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("b"); }
};

// An unsigned byte is stored as an integer; reading gives 1 for any non-zero
// word. No value type has the letter "y", so its signature test never passes.
template <>
struct ValueTraits<uint8_t> {
    static bool Get(const VScriptAttribute& a, uint8_t& out)
    {
        if (a.valueCount < 1)
            return false;
        out = a.values[0].word != 0 ? 1 : 0;
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const uint8_t& n)
    {
        a.AddInt(n);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("y"); }
};

template <>
struct ValueTraits<StringArray> {
    // Empties the array, then appends the text of every value in order.
    static bool Get(const VScriptAttribute& a, StringArray& out)
    {
        out.Clear();
        for (int i = 0; i < a.valueCount; ++i)
            out.Add(a.values[i].text);
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const StringArray& list)
    {
        for (const String& text : list)
            a.AddString(text);
        return true;
    }
    // Every value a string.
    static bool Signature(const VScriptAttribute& a)
    {
        for (int i = 0; i < a.valueCount; ++i)
            if (a.values[i].type != VSCRIPT_STRING)
                return false;
        return true;
    }
};

template <>
struct ValueTraits<Vec3> {
    static bool Get(const VScriptAttribute& a, Vec3& out)
    {
        if (a.valueCount < 3)
            return false;
        out.x = a.values[0].GetFloat();
        out.y = a.values[1].GetFloat();
        out.z = a.values[2].GetFloat();
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const Vec3& v)
    {
        a.AddFloat(v.x);
        a.AddFloat(v.y);
        a.AddFloat(v.z);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("fff"); }
};

// Two corner points, in any order: the box is the smallest one holding both.
template <>
struct ValueTraits<BoundingBox> {
    static bool Get(const VScriptAttribute& a, BoundingBox& out)
    {
        if (a.valueCount < 6)
            return false;
        BoundingBox box;
        box.min = Vec3{10000000.0f, 10000000.0f, 10000000.0f};
        box.max = Vec3{-10000000.0f, -10000000.0f, -10000000.0f};
        for (int point = 0; point < 2; ++point) {
            float p[3];
            for (int axis = 0; axis < 3; ++axis)
                p[axis] = a.values[point * 3 + axis].GetFloat();
            box.min.x = p[0] < box.min.x ? p[0] : box.min.x;
            box.min.y = p[1] < box.min.y ? p[1] : box.min.y;
            box.min.z = p[2] < box.min.z ? p[2] : box.min.z;
            box.max.x = p[0] > box.max.x ? p[0] : box.max.x;
            box.max.y = p[1] > box.max.y ? p[1] : box.max.y;
            box.max.z = p[2] > box.max.z ? p[2] : box.max.z;
        }
        out = box;
        return true;
    }
    static bool Put(VScriptBuilderAttribute& a, const BoundingBox& box)
    {
        a.AddFloat(box.min.x);
        a.AddFloat(box.min.y);
        a.AddFloat(box.min.z);
        a.AddFloat(box.max.x);
        a.AddFloat(box.max.y);
        a.AddFloat(box.max.z);
        return true;
    }
    static bool Signature(const VScriptAttribute& a) { return a.MatchesSignature("ffffff"); }
};

}  // namespace Vask
