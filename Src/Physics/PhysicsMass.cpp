/*
 * Fills, changes and checks single-precision mass records, leaving the shape, scaling and moving
 * formulas to ODE. An operation that needs the library goes through ThroughLibrary, which widens
 * the record to a dMass, runs one library call on it and narrows the result back into the same
 * record. The shape setters zero the record before they test their arguments, so a refused
 * argument leaves a zero mass and not the previous one. IsMassUsable does its own arithmetic in
 * double precision and makes no ODE call.
 */
#include "Physics/PhysicsMass.h"

#include "Physics/PhysicsLibrary.h"

#include <cmath>
#include <ode/ode.h>

namespace Vask {

void ToLibraryMass(const PhysicsMass& in, dMass& out)
{
    out.mass = in.mass;
    for (int i = 0; i < 4; ++i)
        out.c[i] = in.c[i];
    for (int i = 0; i < 12; ++i)
        out.I[i] = in.I[i];
}

void FromLibraryMass(const dMass& in, PhysicsMass& out)
{
    out.mass = static_cast<float>(in.mass);
    for (int i = 0; i < 4; ++i)
        out.c[i] = static_cast<float>(in.c[i]);
    for (int i = 0; i < 12; ++i)
        out.I[i] = static_cast<float>(in.I[i]);
}

namespace {

// Whether every value is a finite number above 0.
bool AllPositive(float a, float b = 1.0f, float c = 1.0f, float d = 1.0f)
{
    // A NaN fails the comparison with 0, but infinity passes it, so isfinite is tested as well.
    // Parameters the caller leaves out are 1 and pass.
    return a > 0.0f && b > 0.0f && c > 0.0f && d > 0.0f && std::isfinite(a) && std::isfinite(b) &&
           std::isfinite(c) && std::isfinite(d);
}

// The library's mass operations on a record; op receives the double form.
template <typename Op>
void ThroughLibrary(PhysicsMass& m, Op op)
{
    InitPhysicsLibrary();
    dMass lib;
    // The record goes in before op runs because adjusting, translating and rotating start from its
    // present values.
    ToLibraryMass(m, lib);
    op(lib);
    FromLibraryMass(lib, m);
}

}  // namespace

void MassSetZero(PhysicsMass& m)
{
    m.mass = 0.0f;
    for (float& v : m.c)
        v = 0.0f;
    for (float& v : m.I)
        v = 0.0f;
}

void MassSetUnit(PhysicsMass& m)
{
    MassSetZero(m);
    m.mass = 1.0f;
    // Rows are four wide, so the diagonal lies at 0, 5 and 10.
    m.I[0] = 1.0f;
    m.I[5] = 1.0f;
    m.I[10] = 1.0f;
}

void MassSetBox(PhysicsMass& m, float density, float lx, float ly, float lz)
{
    MassSetZero(m);
    if (AllPositive(density, lx, ly, lz))
        ThroughLibrary(m, [&](dMass& lib) { dMassSetBox(&lib, density, lx, ly, lz); });
}

void MassSetSphere(PhysicsMass& m, float density, float radius)
{
    MassSetZero(m);
    if (AllPositive(density, radius))
        ThroughLibrary(m, [&](dMass& lib) { dMassSetSphere(&lib, density, radius); });
}

// Length is tested apart from density and radius because AllPositive would refuse a length of 0.
void MassSetCappedCylinder(PhysicsMass& m, float density, int32_t direction, float radius, float length)
{
    MassSetZero(m);
    // A capsule of length 0 is a sphere; the library takes it.
    if (direction >= 1 && direction <= 3 && AllPositive(density, radius) && length >= 0.0f &&
        std::isfinite(length))
        ThroughLibrary(m, [&](dMass& lib) { dMassSetCapsule(&lib, density, direction, radius, length); });
}

void MassSetCylinder(PhysicsMass& m, float density, int32_t direction, float radius, float length)
{
    MassSetZero(m);
    if (direction >= 1 && direction <= 3 && AllPositive(density, radius, length))
        ThroughLibrary(m, [&](dMass& lib) { dMassSetCylinder(&lib, density, direction, radius, length); });
}

void MassAdjust(PhysicsMass& m, float total)
{
    // The inertia scales by total / mass, so taking a mass of 2 to 6 triples it. The present mass
    // is tested too because it is the divisor.
    if (AllPositive(m.mass, total))
        ThroughLibrary(m, [&](dMass& lib) { dMassAdjust(&lib, total); });
}

void MassTranslate(PhysicsMass& m, float x, float y, float z)
{
    ThroughLibrary(m, [&](dMass& lib) { dMassTranslate(&lib, x, y, z); });
}

void MassRotate(PhysicsMass& m, const float R[12])
{
    dMatrix3 rotation;
    for (int i = 0; i < 12; ++i)
        rotation[i] = R[i];
    ThroughLibrary(m, [&](dMass& lib) { dMassRotate(&lib, rotation); });
}

bool IsMassUsable(const PhysicsMass& m)
{
    // The negated comparison also refuses a NaN mass.
    if (!(m.mass > 0.0f) || !std::isfinite(m.mass))
        return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(m.c[i]))
            return false;
    // The inertia about the centre: I + mass * cross(c) * cross(c), as the
    // library checks it.
    const double c[3] = {m.c[0], m.c[1], m.c[2]};
    // The square of this matrix has no positive diagonal entry, so adding mass times the square
    // takes off what the offset contributed. With mass 2 and c = (1, 0, 0), the Y and Z diagonal
    // entries each drop by 2 and the X entry stays.
    const double cross[3][3] = {{0.0, -c[2], c[1]}, {c[2], 0.0, -c[0]}, {-c[1], c[0], 0.0}};
    double I[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            const double v = m.I[r * 4 + k];
            if (!std::isfinite(v))
                return false;
            double square = 0.0;
            for (int j = 0; j < 3; ++j)
                square += cross[r][j] * cross[j][k];
            I[r][k] = v + m.mass * square;
        }
    }
    // Symmetric within rounding, then Sylvester's test on the leading minors.
    for (int r = 0; r < 3; ++r)
        for (int k = r + 1; k < 3; ++k)
            if (std::fabs(I[r][k] - I[k][r]) > 1e-4 * (std::fabs(I[r][k]) + std::fabs(I[k][r]) + 1e-12))
                return false;
    // The minors must be strictly above 0: a diagonal of 1, 1, 0 gives m3 = 0 and is refused.
    const double m1 = I[0][0];
    const double m2 = I[0][0] * I[1][1] - I[0][1] * I[1][0];
    const double m3 = I[0][0] * (I[1][1] * I[2][2] - I[1][2] * I[2][1]) -
                      I[0][1] * (I[1][0] * I[2][2] - I[1][2] * I[2][0]) +
                      I[0][2] * (I[1][0] * I[2][1] - I[1][1] * I[2][0]);
    return m1 > 0.0 && m2 > 0.0 && m3 > 0.0;
}

}  // namespace Vask
