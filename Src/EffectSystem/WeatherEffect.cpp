/*
 * Holds what rain and snow have in common. Particles are counted by rate and born in a ring above
 * the centre, in coordinates relative to it; Place then turns these into draw positions and blanks
 * particles under cover or in a cancel box. The effect itself supplies the smoothed centre and
 * chooses the cancel box for each step.
 */
#include "EffectSystem/WeatherEffect.h"

#include "Core/Random.h"
#include "World/TerrainWorldServices.h"
#include "EffectSystem/WeatherParameters.h"

#include <cmath>
#include <cstring>

namespace Vask {

int32_t WeatherParticles::CountBirths(float dt, float limit)
{
    // The carry adds what the last call left over: 350 per second for 0.01 s with 0.5 carried
    // makes 4. The limit cuts the sum, so births above it are dropped, not saved for later.
    const float x = m_fRate * dt + m_fCarry;
    return TakeWholeBirths(x > limit ? limit : x, m_fCarry);
}

// Returns true for a known key even if its value could not be read, so callers stop looking. The
// velocity is passed in because each system keeps its own vector for it.
bool FallingParticles::SetParameter(const char* key, WeatherParameters& args, Vec3& velocity)
{
    if (std::strcmp(key, "Alpha") == 0) {
        args.Byte(m_byAlpha);
    } else if (std::strcmp(key, "Lifetime") == 0) {
        args.Number(m_fLifetime);
    } else if (std::strcmp(key, "Size") == 0) {
        float size = 0.0f;
        if (args.Number(size))
            SetSize(size);
    } else if (std::strcmp(key, "Velocity") == 0) {
        args.Vector(velocity);
    } else if (std::strcmp(key, "Distortion") == 0) {
        args.Vector(m_vDistortion);
    } else if (std::strcmp(key, "EmitNumber") == 0) {
        args.Number(m_fRate);
    } else {
        return false;
    }
    return true;
}

void FallingParticles::Births(float dt, uint8_t red, uint8_t green, uint8_t blue)
{
    // The limit is close to the largest float, so in practice only a failed Birth cuts the count
    // short.
    const int32_t births = CountBirths(dt, 3.4e38f);
    for (int32_t i = 0; i < births; ++i) {
        Particle* p = Birth();
        if (!p)
            break;
        const float theta = 2.0f * MATH_PI * (static_cast<float>(Random()) / 32767.0f);
        const float c = std::cos((static_cast<float>(Random()) / 32767.0f - 0.5f) * MATH_PI);
        // The cosine crowds births towards the outer edge of the ring, and none fall inside the
        // inner radius.
        const float r = m_fRingWidth * c + m_fInnerRadius;
        p->position = Vec3{r * std::sin(theta), 100.0f, r * std::cos(theta)};
        p->frame = 0.0f;
        p->frameIndex = 0;
        p->colour[0] = red;
        p->colour[1] = green;
        p->colour[2] = blue;
        p->colour[3] = m_byAlpha;
        p->size = m_fSize;
        p->life = p->lifetime = m_fLifetime;
    }
}

void FallingParticles::Place(TerrainWorldServices* world, const BoundingBox* cancel)
{
    if (!m_pLiveHead)
        return;
    for (Particle* p = m_pLiveHead; p; p = p->next)
        p->draw = Vec3{p->position.x + m_vCentre.x, p->position.y + m_vCentre.y, p->position.z + m_vCentre.z};
    const BoundingBox around = BoxAround(m_vCentre, m_fOuterRadius);
    // One test of the whole area spares a world query for each particle when there is no cover
    // nearby.
    const bool covered = world && world->IsBoxCovered(&around);
    if (!covered && !cancel)
        return;
    for (Particle* p = m_pLiveHead; p; p = p->next) {
        const BoundingBox box = BoxAround(p->draw, p->size);
        // Cover takes precedence over the cancel box. The second branch can use cancel freely,
        // since the return above rules out having neither.
        if (covered ? world->IsBoxCovered(&box) : BoxesTouch(box, *cancel)) {
            p->life = 0.0f;
            p->colour[3] = 0;
        }
    }
}

// ---------------------------------------------------------------------------

void WeatherEffect::Release()
{
    // Without a world the object deletes itself, so it must have been created with new; callers
    // must not touch it afterwards.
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
        // Moves of up to 3 units or beyond 50 are taken at once; those between are blended.
        if (e <= 9.0f || e > 2500.0f) {
            m_vCentre = p;
            return p;
        }
        m_bBlending = true;
        m_fBlend = dt;
    } else {
        // The blend takes about half a second: with steps of 0.05 s it starts at 0.05, grows by
        // 0.1 and passes 1 ten calls later. Until then m_vCentre stays at the starting point, so
        // callers must use the returned value.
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

bool WeatherEffect::AddCancelArea(const char* key, WeatherParameters& args)
{
    if (std::strcmp(key, "CancelArea") != 0)
        return false;
    BoundingBox box;
    if (args.Box(box))
        m_CancelBoxes.Add(box);
    return true;
}

// Picks the touching box whose midpoint is nearest, the earlier one on a tie, or null for none.
// The pointer leads into the list and may not outlast the next added box.
const BoundingBox* WeatherEffect::FindCancelBox(const Vec3& centre, float reach) const
{
    const BoundingBox around = BoxAround(centre, reach);
    const BoundingBox* best = nullptr;
    float bestDistance = 0.0f;
    for (const BoundingBox& box : m_CancelBoxes) {
        if (!BoxesTouch(box, around))
            continue;
        const Vec3 mid{(box.min.x + box.max.x) * 0.5f - centre.x, (box.min.y + box.max.y) * 0.5f - centre.y,
                       (box.min.z + box.max.z) * 0.5f - centre.z};
        const float distance = mid.LengthSquared();
        if (!best || distance < bestDistance) {
            best = &box;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace Vask
