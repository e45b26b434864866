/*
 * Wraps, compares and turns headings, and adds small helpers: a weighted choice, settings readers,
 * an error stack, text splitting and a search along a curved corner. An Angle keeps its heading
 * wrapped, and a change of it must also refresh the quadrant and drop the cached direction,
 * because GetTurnDirection and GetDirection rely on them. SplitAtChar's prefix and the error stack
 * live in static storage shared by all callers.
 */
#include "AI/framework/Angle.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "Core/VScript.h"
#include "Game/templates/CustomParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Vask {

namespace {

// 2 pi rounded to single precision, then widened; the double value would be 6.283185307179586.
constexpr double WRAP_MODULUS = 6.2831854820251465;

}  // namespace

// The remainder loses its sign and a negative input is mirrored back: -1 gives 1, then about
// 5.283. Without the early 0, -2 pi would come out as 2 pi, outside the range.
float WrapAngle(float x)
{
    float r = static_cast<float>(std::fabs(std::fmod(static_cast<double>(x), WRAP_MODULUS)));
    if (r < 1e-6f)
        return 0.0f;
    return x > 0.0f ? r : MATH_TWO_PI - r;
}

// Takes the short way round: 0.1 and 6.2 are 6.1 apart, which gives about 0.183.
float AngleDistance(float a, float b)
{
    float d = std::fabs(a - b);
    return d > MATH_PI ? MATH_TWO_PI - d : d;
}

float AngleDifference(float a, float b)
{
    return AngleDistance(WrapAngle(a), WrapAngle(b));
}

void Angle::Normalize()
{
    m_fAngle = WrapAngle(m_fAngle);
    m_bCacheValid = 0;
    UpdateQuadrant();
}

void Angle::UpdateQuadrant()
{
    int quadrant = static_cast<int>(m_fAngle / MATH_HALF_PI);
    // A heading just below 2 pi divides to 4.0 in single precision.
    m_uQuadrant = static_cast<uint8_t>(quadrant > 3 ? 3 : (quadrant < 0 ? 0 : quadrant));
}

const Vec3& Angle::GetDirection()
{
    if (!m_bCacheValid) {
        m_vDirection = DirectionOfHeading(m_fAngle);
        m_bCacheValid = 1;
    }
    return m_vDirection;
}

int Angle::GetTurnDirection(const Angle& other) const
{
    float diff = other.m_fAngle - m_fAngle;
    int q = std::abs(static_cast<int>(other.m_uQuadrant) - static_cast<int>(m_uQuadrant));
    if (q == 3)
        return diff > 0.0f ? 1 : 0;
    if (q == 2 && std::fabs(diff) >= MATH_PI)
        return diff > 0.0f ? 1 : 0;
    return diff > 0.0f ? 0 : 1;
}

float Angle::SignedDistance(const Angle& other) const
{
    float d = AngleDistance(m_fAngle, other.m_fAngle);
    return GetTurnDirection(other) == 1 ? d : -d;
}

// The sign is opposite to that of SignedDistance: positive when the angle grows.
float Angle::RotateTowards(const Angle& other, float step)
{
    float d = AngleDistance(m_fAngle, other.m_fAngle);
    int turn = GetTurnDirection(other);
    // Landing copies the target's heading and quadrant, so there is no overshoot or rounding.
    if (step >= d) {
        m_fAngle = other.m_fAngle;
        m_uQuadrant = other.m_uQuadrant;
        m_bCacheValid = 0;
        return turn == 0 ? d : -d;
    }
    m_fAngle += turn == 0 ? step : -step;
    Normalize();
    return turn == 0 ? step : -step;
}

bool Angle::IsWithinArc(float heading, float arc) const
{
    float d = AngleDifference(heading, m_fAngle);
    return d > -arc * 0.5f && d < arc * 0.5f;
}

int ChooseWeightedIndex(uint32_t mask, int count, const float* weights)
{
    if (count > 32) {
        LogWarning("ChooseWeightedIndex: %d entries, at most 32 are chosen from", count);
        return -1;
    }
    if (count <= 0 || !weights)
        return -1;
    float total = 0.0f;
    for (int i = 0; i < count; ++i)
        total += weights[i];
    if (total < 1e-6f)
        return -1;
    float divisor = total > 1.0f ? total : 1.0f;
    float target = total > 1.0f ? 1.0f : total;

    int index[32];
    float weight[32];
    int gathered = 0;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        if (!(mask & (1u << i)))
            continue;
        index[gathered] = i;
        weight[gathered] = weights[i] / divisor;
        sum += weight[gathered];
        ++gathered;
    }
    if (sum < 1e-6f)
        return -1;
    float scale = target / sum;
    float r = static_cast<float>(Random()) / 32767.0f * 0.9999f;
    float running = 0.0f;
    for (int i = 0; i < gathered; ++i) {
        running += weight[i] * scale;
        // Strictly greater, so an entry of weight 0 is never picked.
        if (running > r)
            return index[i];
    }
    return -1;
}

int32_t ReadCustomParamFlag(const CustomParams* params, uint32_t& flags, const char* key, uint32_t bit, bool byDefault)
{
    int32_t value = byDefault ? 1 : 0;
    const int32_t found = params ? params->GetInteger(key, &value) : -1;
    flags = value != 0 ? (flags | bit) : (flags & ~bit);
    return found;
}

namespace {

struct ErrorStackEntry {
    std::string text;
    int32_t number = 0;
};

std::vector<ErrorStackEntry>& ErrorStack()
{
    static std::vector<ErrorStackEntry> stack;
    return stack;
}

}  // namespace

void PushErrorStack(const char* text, int32_t number)
{
    ErrorStack().push_back(ErrorStackEntry{text ? text : "", number});
}

void PopErrorStack()
{
    if (!ErrorStack().empty())
        ErrorStack().pop_back();
}

int32_t GetErrorStackCount()
{
    return static_cast<int32_t>(ErrorStack().size());
}

// The text pointer leads into the stack entry and is good only until the stack next changes.
bool GetErrorStackEntry(int32_t index, const char** text, int32_t* number)
{
    const bool inside = index >= 0 && index < GetErrorStackCount();
    if (text)
        *text = inside ? ErrorStack()[static_cast<size_t>(index)].text.c_str() : "";
    if (number)
        *number = inside ? ErrorStack()[static_cast<size_t>(index)].number : 0;
    return inside;
}

bool ReadConfigFlag(const VScriptNode* node, uint32_t& flags, const char* key, uint32_t bit, bool byDefault)
{
    // The default is applied first, so the bit is settled even when false is returned.
    if (byDefault)
        flags |= bit;
    else
        flags &= ~bit;
    bool value = false;
    if (!node || !node->GetBool(key, value))
        return false;
    if (value)
        flags |= bit;
    else
        flags &= ~bit;
    return true;
}

float ReadConfigFloat(const VScriptNode* node, const char* key, float byDefault)
{
    float value = byDefault;
    if (node && node->GetFloat(key, value))
        return value;
    return byDefault;
}

// Splitting "a:b" at ':' gives "a" and "b", but ":b" gives null and ":b" with the separator still
// in front. The rest points into the caller's text.
SplitText SplitAtChar(const char* text, char separator)
{
    static char s_szPrefix[80];
    if (!text)
        return {nullptr, nullptr};
    const char* at = std::strchr(text, separator);
    if (!at)
        return {text, nullptr};
    if (at == text)
        return {nullptr, text};
    size_t n = static_cast<size_t>(at - text);
    if (n > sizeof(s_szPrefix) - 1)
        n = sizeof(s_szPrefix) - 1;
    std::memcpy(s_szPrefix, text, n);
    s_szPrefix[n] = '\0';
    return {s_szPrefix, at + 1};
}

String FormatBitString(uint32_t mask)
{
    char digits[33];
    int n = 0;
    for (int bit = 31; bit >= 0; --bit) {
        // Skips leading zeros: 5 gives 101.
        if (n == 0 && !(mask & (1u << bit)))
            continue;
        digits[n++] = (mask & (1u << bit)) ? '1' : '0';
    }
    digits[n] = '\0';
    return String(digits);
}

// Both inner weights fold into one, 3tu. At t = 0 the result is -6 times the squared distance from
// P0 to P1, at t = 1 it is +6 times that from P2 to P1, so the sign changes in between when the
// points differ.
float CurveDistanceSlope(const Vec3& p0, const Vec3& p1, const Vec3& p2, float t)
{
    float u = 1.0f - t;
    float a = u * u * u;
    float b = 3.0f * t * u;
    float c = t * t * t;
    Vec3 point = {a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y, a * p0.z + b * p1.z + c * p2.z};
    float da = -3.0f * u * u;
    float db = 3.0f * (1.0f - 2.0f * t);
    float dc = 3.0f * t * t;
    Vec3 slope = {da * p0.x + db * p1.x + dc * p2.x, da * p0.y + db * p1.y + dc * p2.y,
                  da * p0.z + db * p1.z + dc * p2.z};
    return 2.0f * ((point.x - p1.x) * slope.x + (point.y - p1.y) * slope.y + (point.z - p1.z) * slope.z);
}

// Moves t against the slope by 0.0001 of it, so a slope of -600 raises t by 0.06, for at most 20
// steps. If they run out, the last t is returned.
float SolveCurveParameter(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    float f = CurveDistanceSlope(p0, p1, p2, 0.5f);
    if (std::fabs(f) <= 0.01f)
        return 0.5f;
    float t = 0.5f;
    for (int i = 0; i < 20; ++i) {
        t -= f * 0.0001f;
        if (t < 0.0f || t > 1.0f)
            return 0.5f;
        if (std::fabs(f) <= 0.01f)
            break;
        f = CurveDistanceSlope(p0, p1, p2, t);
    }
    return t;
}

// Picks the half where the slope changes sign, then replaces one end at a time by the zero of the
// straight line between the ends: slopes of -6 at 0 and 2 at 0.5 give 0.375. When no round comes
// close enough, the middle of the bracket is returned.
float SolveCurveParameterBracketed(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    float lo = 0.0f;
    float hi = 1.0f;
    float fLo = CurveDistanceSlope(p0, p1, p2, 0.0f);
    float fHi = CurveDistanceSlope(p0, p1, p2, 1.0f);
    float fMid = CurveDistanceSlope(p0, p1, p2, 0.5f);
    if ((fLo < 0.0f) != (fMid < 0.0f)) {
        hi = 0.5f;
        fHi = fMid;
    } else if ((fMid < 0.0f) != (fHi < 0.0f)) {
        lo = 0.5f;
        fLo = fMid;
    }
    if (std::fabs(fLo) < 0.05f)
        return lo;
    if (std::fabs(fHi) < 0.05f)
        return hi;
    for (int i = 0; i < 20; ++i) {
        if ((fLo < 0.0f) == (fHi < 0.0f) || fHi == fLo)
            break;
        float t = lo - fLo * (hi - lo) / (fHi - fLo);
        float f = CurveDistanceSlope(p0, p1, p2, t);
        if (std::fabs(f) < 0.1f)
            return t;
        if ((f < 0.0f) == (fLo < 0.0f)) {
            lo = t;
            fLo = f;
        } else {
            hi = t;
            fHi = f;
        }
    }
    return (lo + hi) * 0.5f;
}

}  // namespace Vask
