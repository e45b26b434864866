#pragma once
// Headings of the AI and small shared helpers: the Angle record, the free
// angle functions, the weighted random choice, flag and number readers of
// settings nodes and of an actor's custom parameters, text helpers, the
// solver of curved corners and the error stack of the crash report.
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class CustomParams;
struct VScriptNode;

// Into [0, 2 pi); remainders below 1e-6 give 0.
float WrapAngle(float x);
// Distance in [0, pi] of two headings in [0, 2 pi).
float AngleDistance(float a, float b);
// The same after wrapping both.
float AngleDifference(float a, float b);
// The heading of a direction (HeadingOfDirection) wrapped as an Angle wraps
// it. A zero direction gives pi.
inline float YawOfDirection(const Vec3& direction) { return WrapAngle(HeadingOfDirection(direction)); }

// A heading on the ground plane: 0 looks along -z. The direction is a cache
// of (-sin, 0, -cos) valid while m_bCacheValid is 1. Saved whole, 24 bytes.
struct Angle {
    float m_fAngle = 0.0f;
    uint8_t m_uQuadrant = 0;
    Vec3 m_vDirection = {0.0f, 0.0f, -1.0f};
    uint8_t m_bCacheValid = 0;

    Angle() = default;
    explicit Angle(float angle) : m_fAngle(angle) { Normalize(); }

    void Set(float angle)
    {
        m_fAngle = angle;
        Normalize();
    }
    void Normalize();
    void UpdateQuadrant();
    // The unit direction, computed into the cache when it is stale.
    const Vec3& GetDirection();
    // 0 when the shorter turn to the other heading increases the angle, 1
    // when it decreases it.
    int GetTurnDirection(const Angle& other) const;
    // AngleDistance to the other: positive for a decreasing turn.
    float SignedDistance(const Angle& other) const;
    // Turns by at most step towards the other; the signed step taken.
    float RotateTowards(const Angle& other, float step);
    // The heading lies strictly within arc / 2 of this one.
    bool IsWithinArc(float heading, float arc) const;
};

// A random index among the entries whose bit is set in mask, by weight;
// -1 for none (see the weights' rule in the source). At most 32 entries.
int ChooseWeightedIndex(uint32_t mask, int count, const float* weights);

// Flag and number readers of a settings node.
bool ReadConfigFlag(const VScriptNode* node, uint32_t& flags, const char* key, uint32_t bit, bool byDefault);
float ReadConfigFloat(const VScriptNode* node, const char* key, float byDefault);
// The bit of the flags word from the actor's int custom parameter of that
// name (set when it is not 0), else by the default; the parameter's place in
// the list, -1 when the actor has none of that name (or no list).
int32_t ReadCustomParamFlag(const CustomParams* params, uint32_t& flags, const char* key, uint32_t bit, bool byDefault);

// The error stack that the crash report prints ("Error stack info: %s :
// %d" per entry, oldest first): code that may fail deep down pushes a text
// and a number on its way in and pops them on its way out.
void PushErrorStack(const char* text, int32_t number);
// Nothing on an empty stack.
void PopErrorStack();
int32_t GetErrorStackCount();
// False, with an empty text and 0, outside the stack.
bool GetErrorStackEntry(int32_t index, const char** text, int32_t* number);

// Splits at the first separator. The prefix lives in one static buffer of 80
// characters until the next call (a longer one is cut to 79) and is null
// when the text starts with the separator; the rest is null without one.
struct SplitText {
    const char* m_szPrefix;
    const char* m_szRest;
};
SplitText SplitAtChar(const char* text, char separator);

// The binary digits of the mask from its highest set bit; empty for 0.
String FormatBitString(uint32_t mask);

// The slope of the squared distance from P1 to the curve point at t, on the
// cubic curve with both inner control points at P1.
float CurveDistanceSlope(const Vec3& p0, const Vec3& p1, const Vec3& p2, float t);
// The parameter of the curve point nearest P1, in [0, 1] (0.5 when the
// search leaves the range).
float SolveCurveParameter(const Vec3& p0, const Vec3& p1, const Vec3& p2);
float SolveCurveParameterBracketed(const Vec3& p0, const Vec3& p1, const Vec3& p2);

}  // namespace Vask
