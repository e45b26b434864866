// Matrix products and inverses, the per-node work of every transform update.
// The affine product (column 3 taken as 0, 0, 0, 1) must cost no more than
// the full one: the program prints their ratio.
#include "Core/Math.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

using Vask::Matrix;
using Vask::Quaternion;

namespace {

// Times the matrix products, the two inverses and a quaternion blend turned into a matrix.
// MakeTransform supplies the matrices: a rotation with the translation (x, -x, 2x) in elements 12
// to 14. The two product benchmarks use the same inputs, so their ratio reflects the routines
// alone.
Matrix MakeTransform(float angle, float x)
{
    Matrix m;
    m.SetRotationXYZ(angle, angle * 0.5f, -angle);
    m.m[12] = x;
    m.m[13] = -x;
    m.m[14] = 2 * x;
    return m;
}

void BM_MatrixMultiply(benchmark::State& state)
{
    Matrix a = MakeTransform(0.3f, 1.0f);
    const Matrix b = MakeTransform(-1.1f, 5.0f);
    Matrix out;
    for (auto _ : state) {
        // Makes the compiler assume the input may have changed, so it cannot compute the product
        // once and move it out of the loop.
        benchmark::DoNotOptimize(a);
        a.Multiply(out, b);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixMultiply);

void BM_MatrixMultiplyAffine(benchmark::State& state)
{
    Matrix a = MakeTransform(0.3f, 1.0f);
    const Matrix b = MakeTransform(-1.1f, 5.0f);
    Matrix out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        Matrix::MultiplyAffine(out, a, b);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixMultiplyAffine);

void BM_MatrixInverseAffine(benchmark::State& state)
{
    Matrix a = MakeTransform(0.7f, 3.0f);
    // Scaling one element means the upper part is no longer a pure rotation, so this input needs
    // the affine inverse and not the rigid one.
    a.m[0] *= 2.0f;
    Matrix out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(a.GetInverseAffine(out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixInverseAffine);

void BM_MatrixInverseRigid(benchmark::State& state)
{
    Matrix a = MakeTransform(0.7f, 3.0f);
    Matrix out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        a.GetInverseRigid(out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixInverseRigid);

void BM_QuaternionSlerpToMatrix(benchmark::State& state)
{
    Quaternion a, b, q;
    a.FromAxisAngle(0.4f, 0.0f, 1.0f, 0.0f);
    // The axis has unit length: 0.36 + 0.64 = 1.
    b.FromAxisAngle(1.9f, 0.6f, 0.0f, 0.8f);
    Matrix out;
    float t = 0.0f;
    for (auto _ : state) {
        // Sweeps the blend factor so that each iteration has new input. The last step before the
        // reset to 0 may end slightly above 1 through rounding.
        t = t < 1.0f ? t + 0.001f : 0.0f;
        Quaternion::Slerp(q, a, b, t);
        q.ToMatrixTransposed(out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_QuaternionSlerpToMatrix);

// The two names must match the registered benchmarks exactly, measured case first and baseline
// second.
const VaskBench::Comparison s_AffineProduct("Affine product against the full product", "BM_MatrixMultiplyAffine",
                                             "BM_MatrixMultiply");

}  // namespace
