/*
 * Rates how exposed points and segments are to the player's view. A point becomes a sideways and a
 * forward distance in the player's frame, which a falloff formula turns into a danger; a segment
 * sums samples of that and adds a term for its ends. The view is read anew for each point, so no
 * result is kept.
 */
#include "AI/perception/PlayerSightField.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"

#include <cmath>
#include <cstdint>

namespace Vask {

namespace {

// e^x, held at 100000 above 13.5 so that the products below stay finite.
float SightFieldExp(float x)
{
    return x > 13.5f ? 100000.0f : std::exp(x);
}

constexpr float SEGMENT_SAMPLE_STEP = 10.0f;

}  // namespace

void PlayerSightField::GetView(Vec3* position, Vec3* look) const
{
    // Without a player model the view is from the origin along -z, so dangers are still computed.
    const AIPlayerModel* player = m_pManager ? m_pManager->GetPlayerModel() : nullptr;
    *position = player ? player->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
    *look = player ? player->GetLookDirection() : Vec3{0.0f, 0.0f, -1.0f};
}

void PlayerSightField::ToPlayerFrame(const Vec3& point, float* a, float* b) const
{
    Vec3 position, look;
    GetView(&position, &look);
    const float dx = point.x - position.x;
    const float dz = point.z - position.z;
    const float h2 = HorizontalDistanceSq(point, position);
    const float forward = look.x * dx + look.z * dz;
    // Needs a unit look; rounding can take this just below zero, hence the check before the root.
    // Left and right come out alike.
    const float side2 = h2 - forward * forward;
    const float side = side2 > 0.0f ? std::sqrt(side2) : 0.0f;
    *a = 0.5f * side;
    *b = -0.5f * forward;
}

float PlayerSightField::GetDangerAt(float a, float b) const
{
    const float u = m_fScale * a;
    const float v = m_fScale * b;
    // At the default scale the field ends 450 units ahead and 300 to the side.
    if (v > 0.0f || v < -1.5f || u > 1.0f || u < -1.5f)
        return 0.0f;
    const float e1 = SightFieldExp(5.0f * u * u);
    // Shrinks with distance, so the cone widens: at u = 0.2, c is about 0.0007 at v = 0 but 0.95
    // at v = -1.
    const float e2 = SightFieldExp(5.0f + 5.0f * v);
    const float c = e1 < 100.0f ? SightFieldExp(-u * u * e1 * e2) : 0.0f;
    const float g = SightFieldExp(-3.0f * v * v);
    return 0.99f * c * g;
}

float PlayerSightField::GetDanger(const Vec3& point) const
{
    float a = 0.0f, b = 0.0f;
    ToPlayerFrame(point, &a, &b);
    return GetDangerAt(a, b);
}

float PlayerSightField::GetSegmentDanger(const Vec3& from, const Vec3& to) const
{
    Vec3 direction = to - from;
    const float length = direction.Length();
    if (length > 0.000001f)
        direction = direction * (1.0f / length);
    float sum = 0.0f;
    // The samples are counted, not stepped by a float: a huge segment whose
    // length a step of 10 no longer changes still ends.
    if (length > 0.0f) {
        // A length of 25 gives 3 samples, at 0, 10 and 20; the far end is not sampled.
        const double samples = std::ceil(static_cast<double>(length) / SEGMENT_SAMPLE_STEP);
        const int64_t count = samples < 1.0 ? 1 : samples > 1.0e6 ? 1000000 : static_cast<int64_t>(samples);
        for (int64_t i = 0; i < count; ++i)
            sum += GetDanger(from + direction * (static_cast<float>(i) * SEGMENT_SAMPLE_STEP));
    }
    Vec3 position, look;
    GetView(&position, &look);
    for (const Vec3* end : {&from, &to}) {
        Vec3 w = *end - position;
        const float distance = w.Length();
        if (distance > 0.000001f)
            w = w * (1.0f / distance);
        const float k = 30.0f / (distance < 10.0f ? 30.0f : distance);
        // Positive where the segment leads away from the player; below -0.1 the end adds nothing.
        const float dot = w.Dot(direction);
        if (dot >= -0.1f)
            sum += k * std::fabs(dot) * length / 80.0f;
    }
    return sum;
}

}  // namespace Vask
