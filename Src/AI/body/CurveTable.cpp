/*
 * Samples two sums of sines into tables over one turn and answers lookups by wrapping the argument
 * and blending neighbouring samples. Build fixes the range that Lookup later wraps into, so it has
 * to run first; the two shared tables do this in their initialisers and are handed out as const.
 */
#include "AI/body/CurveTable.h"

#include "AI/framework/Angle.h"

#include <cmath>

namespace Vask {

float WrapIntoRange(float x, float from, float to, float steps, float period)
{
    // A period this small would make the divisions below blow up, so the start of the range stands
    // in for all input.
    if (period < 1e-6f)
        return from;
    if (x < from)
        return x + period * std::ceil((from - x) / period);
    // With steps 1 over [0, 6.283], 7 has floor 0 and goes back one period to 0.717.
    if (x > to)
        return x - period * (std::floor((x - to) / period) + steps);
    return x;
}

float CurveBody(float x)
{
    return 0.4606398f * std::sin(x) - 0.24585564f * std::sin(3.0f * x) + 0.094114624f * std::sin(5.0f * x) -
           0.048805766f * std::sin(7.0f * x);
}

float CurveHead(float x) { return 0.8f * std::sin(1.2f * x); }

void CurveTable::Build(Function function, float from, float to)
{
    m_fFrom = from;
    m_fTo = to;
    m_fRange = to - from;
    // range / range, which an empty range would make NaN: one step still.
    m_fWrapSteps = 1.0f;
    for (int32_t i = 0; i < CURVE_SAMPLES; ++i)
        m_aSamples[i] = function(from + static_cast<float>(i) * m_fRange / static_cast<float>(CURVE_SAMPLES - 1));
}

float CurveTable::Lookup(float x) const
{
    // A one-point range has one value; dividing by it would index with NaN.
    if (!(std::fabs(m_fRange) >= 1e-6f))
        return m_aSamples[0];
    x = WrapIntoRange(x, m_fFrom, m_fTo, m_fWrapSteps, m_fRange);
    const float e = (x - m_fFrom) / m_fRange * static_cast<float>(CURVE_SAMPLES);
    const float i = std::floor(e);
    const float j = std::ceil(e);
    // Past index 1023 there is no right-hand neighbour to blend with, so the last sample answers.
    // The negated comparisons also catch a NaN.
    if (!(i < static_cast<float>(CURVE_SAMPLES)) || !(j < static_cast<float>(CURVE_SAMPLES)) || i < 0.0f)
        return m_aSamples[CURVE_SAMPLES - 1];
    const int32_t a = static_cast<int32_t>(i);
    const int32_t b = static_cast<int32_t>(j);
    if (a == b)
        return m_aSamples[a];
    return m_aSamples[a] + (m_aSamples[b] - m_aSamples[a]) * (e - i);
}

const CurveTable& GetBodyCurve()
{
    static const CurveTable table = [] {
        CurveTable t;
        t.Build(CurveBody, 0.0f, MATH_TWO_PI);
        return t;
    }();
    return table;
}

const CurveTable& GetHeadCurve()
{
    static const CurveTable table = [] {
        CurveTable t;
        t.Build(CurveHead, 0.0f, MATH_TWO_PI);
        return t;
    }();
    return table;
}

}  // namespace Vask
