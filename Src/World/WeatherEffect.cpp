/*
 * Gives weather effects their shared parts: particle births and kills, and the point the weather
 * is centred on. Births are counted from a rate with a carried remainder and placed on a ring.
 * Particles under cover or inside a cancel box are ended in place, after a coarse box test around
 * the centre. The centre follows a given position, gliding over middling jumps.
 */
#include "World/WeatherEffect.h"

#include "Core/Random.h"
#include "World/TerrainWorldServices.h"

#include <cmath>

namespace Vask {

int32_t WeatherParticles::CountBirths(float dt, float limit)
{
    // The cap comes before the split, so births above it are lost: rate 50, dt 0.5 and carry 0.25
    // give 25.25, and a limit of 10 drops 15.25.
    const float x = m_fRate * dt + m_fCarry;
    return TakeWholeBirths(x > limit ? limit : x, m_fCarry);
}

Particle* WeatherParticles::BirthInRing(float innerRadius, float ringWidth)
{
    if (m_nLive >= m_nCapacity - 1)
        return nullptr;
    Particle* p = Spawn();
    if (!p)
        return nullptr;
    const float theta = 2.0f * MATH_PI * (static_cast<float>(Random()) / 32767.0f);
    // The cosine of an angle within a quarter turn either side of zero is 0 to 1 and crowds
    // towards 1, so births gather at the outer edge.
    const float c = std::cos((static_cast<float>(Random()) / 32767.0f - 0.5f) * MATH_PI);
    const float r = ringWidth * c + innerRadius;
    p->position = Vec3{r * std::sin(theta), 100.0f, r * std::cos(theta)};
    p->frame = 0.0f;
    p->frameIndex = 0;
    return p;
}

void WeatherParticles::KillCovered(TerrainWorldServices* world, const Vec3& centre, float reach,
                                   const BoundingBox* cancel)
{
    const BoundingBox around = BoxAround(centre, reach);
    const bool covered = world && world->IsBoxCovered(&around);
    // Cover takes precedence: the cancel box counts only when nothing near the centre is covered.
    if (!covered && !cancel)
        return;
    for (Particle* p = m_pLiveHead; p; p = p->next) {
        const BoundingBox box = BoxAround(p->draw, p->size);
        if (covered ? world->IsBoxCovered(&box) : BoxesOverlap(box, *cancel)) {
            p->life = 0.0f;
            p->colour[3] = 0;
        }
    }
}

// ---------------------------------------------------------------------------

void WeatherEffect::Release()
{
    // The effect is destroyed on either path, so the caller must not touch it afterwards.
    if (m_pWorld)
        m_pWorld->RemoveWeather(this);
    else
        delete this;
}

Vec3 WeatherEffect::FollowCentre(const Vec3& p, float dt)
{
    if (!m_bStarted) {
        m_bStarted = true;
        m_vCentre = p;
        return p;
    }
    if (!m_bBlending) {
        const Vec3 d{p.x - m_vCentre.x, p.y - m_vCentre.y, p.z - m_vCentre.z};
        const float e = d.LengthSquared();
        // Moves up to 3 units or beyond 50 snap; those between start a glide.
        if (e <= 9.0f || e > 2500.0f) {
            m_vCentre = p;
            return p;
        }
        m_bBlending = true;
        m_fBlend = dt;
    } else {
        // m_vCentre stays at the old place during the glide, which takes about half a second while
        // its target p keeps moving.
        m_fBlend += 2.0f * dt;
        if (m_fBlend > 1.0f) {
            m_bBlending = false;
            m_vCentre = p;
            return p;
        }
    }
    const float t = m_fBlend;
    return Vec3{m_vCentre.x + t * (p.x - m_vCentre.x), m_vCentre.y + t * (p.y - m_vCentre.y),
                m_vCentre.z + t * (p.z - m_vCentre.z)};
}

const BoundingBox* WeatherEffect::FindCancelBox(const Vec3& centre, float reach) const
{
    const BoundingBox around = BoxAround(centre, reach);
    const BoundingBox* best = nullptr;
    float bestDistance = 0.0f;
    for (const BoundingBox& box : m_CancelBoxes) {
        if (!BoxesOverlap(box, around))
            continue;
        const Vec3 mid{(box.min.x + box.max.x) * 0.5f - centre.x, (box.min.y + box.max.y) * 0.5f - centre.y,
                       (box.min.z + box.max.z) * 0.5f - centre.z};
        const float distance = mid.LengthSquared();
        // On equal distances the earlier box stays.
        if (!best || distance < bestDistance) {
            best = &box;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace Vask
