#pragma once
// Periodic curves sampled once and looked up wrapped: the body's sway and
// the head's idle motion read them every frame.
#include <cstdint>

namespace Vask {

constexpr int32_t CURVE_SAMPLES = 1024;

// Brings x into [from, to] by whole periods; a period below 1e-6 gives from.
float WrapIntoRange(float x, float from, float to, float steps, float period);

// 0.4606398 sin x - 0.24585564 sin 3x + 0.094114624 sin 5x - 0.048805766 sin 7x.
float CurveBody(float x);
// 0.8 sin 1.2x.
float CurveHead(float x);

// A function sampled 1024 times over [from, to].
class CurveTable {
public:
    using Function = float (*)(float);

    void Build(Function function, float from, float to);
    // The interpolated sample at x wrapped into the range; a table over an
    // empty range answers its one value.
    float Lookup(float x) const;

    float GetFrom() const { return m_fFrom; }
    float GetTo() const { return m_fTo; }

private:
    float m_aSamples[CURVE_SAMPLES] = {};
    float m_fFrom = 0.0f;
    float m_fTo = 0.0f;
    float m_fWrapSteps = 1.0f;
    float m_fRange = 0.0f;
};

// The shared tables over [0, 2 pi], built on first use.
const CurveTable& GetBodyCurve();
const CurveTable& GetHeadCurve();

}  // namespace Vask
