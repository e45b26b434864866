/*
 * Simulates rain as three linked particle sets: falling drops, rings on the ground, and splashes
 * on those rings. A step clamps the time, smooths the centre and picks one cancel box, then moves
 * the drops; rings and splashes follow only when there is a camera and the drop limit is above
 * zero. The splashes read the rings' live list, so the rings must step first. Script parameters
 * only change fields that later steps read, and one random table serves both drops and splashes.
 */
#include "EffectSystem/RainEffect.h"

#include "Core/Random.h"
#include "EffectSystem/ParticleRenderer.h"
#include "Script/ScriptApi.h"
#include "World/Camera.h"
#include "World/TerrainWorldServices.h"
#include "EffectSystem/WeatherParameters.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

void SetColour(Particle* p, uint8_t alpha)
{
    p->colour[0] = 225;
    p->colour[1] = 225;
    p->colour[2] = 255;
    p->colour[3] = alpha;
}

bool DrawBoxTouches(const Particle* p, const BoundingBox& box)
{
    return BoxesTouch(BoxAround(p->draw, p->size), box);
}

}  // namespace

void RainDrops::Init(const float* table, int32_t tableCount)
{
    SetCapacity(30000);
    m_pTable = table;
    m_nTable = tableCount;
    m_fRate = 6000.0f;
    m_fLifetime = 1.2f;
    SetSize(1.0f);
    m_byAlpha = 128;
    m_vVelocity = Vec3{1.0f, -150.0f, 1.0f};
    m_vDistortion = Vec3{0.0f, 20.0f, 0.0f};
    m_Material.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    m_Material.SetTextureName("textures:Effects\\rain2.dds");
    m_Material.LoadTexture();
}

void RainDrops::Step(float dt, TerrainWorldServices* world)
{
    if (m_pLiveHead) {
        // A new random start in the table each step keeps a drop from getting the same jitter
        // every time. The table count must not be zero here, as it is the divisor.
        WeatherTableCursor table(m_pTable, m_nTable, Random() % m_nTable);
        Age(dt, [&](Particle& p) {
            float t[3];
            table.Next(t);
            p.position.x += (m_vVelocity.x + m_vDistortion.x * t[0]) * dt;
            // Positions are relative to the centre. At the default speed of -150 and a table value
            // of 0.5, a drop falls at -150 + 20 * 0.5 = -140 units per second.
            p.position.y += (m_vVelocity.y + m_vDistortion.y * t[1]) * dt;
            p.position.z += (m_vVelocity.z + m_vDistortion.z * t[2]) * dt;
        });
    }
    // Births come after ageing, so new drops are not moved in the step that makes them. Place runs
    // last because it gives old and new drops alike their draw position.
    Births(dt, 225, 225, 255);
    Place(world, m_pCancel);
}

// ---------------------------------------------------------------------------

void RainRings::Init()
{
    SetCapacity(1000);
    m_iDropLimit = 0;
    m_fRate = 100.0f;
    m_fLifetime = 0.5f;
    m_fMaxSize = 0.8f;
    m_byAlphaMax = 160;
    m_fRadius = 100.0f;
    // Reaches past the radius by one full ring size, so the box tested in Step also holds a ring
    // lying on the outer edge.
    m_fExtent = m_fRadius + m_fMaxSize;
    m_Material.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    m_Material.SetTextureName("textures:Effects\\waterring.dds");
    m_Material.LoadTexture();
}

void RainRings::Step(float dt, float lower, float upper, TerrainWorldServices* world)
{
    Age(dt, [&](Particle& p) {
        // The share of life left: at 0.25 s of 0.5 s it is 0.5, giving alpha 80 and size 0.4. A
        // ring thus widens while it fades, and a lifetime of zero avoids the division.
        const float f = m_fLifetime > 0.0f ? p.life / m_fLifetime : 0.0f;
        p.colour[3] = static_cast<uint8_t>(static_cast<float>(m_byAlphaMax) * f);
        p.size = m_fMaxSize * (1.0f - f);
    });

    const int32_t births = CountBirths(dt, static_cast<float>(m_iDropLimit));
    WorldQuery* query = births > 0 && world ? world->GetWorldQuery() : nullptr;
    const uint32_t options = query ? query->m_dwOptions : 0;
    // The option is cleared only for the rays below; the saved word is put back after the loop, so
    // other users of the shared query keep their setting.
    if (query)
        query->m_dwOptions &= ~QUERY_OPTION_HORIZONTAL_RANKING;
    for (int32_t i = 0; i < births; ++i) {
        Particle* ring = Birth();
        if (!ring)
            break;
        const float angle = lower + RandomUnit() * (upper - lower);
        // The cosine favours the far edge: a draw of 0.5 gives the full radius, and 0.25 still
        // gives about 71 of 100 units.
        const float c = std::cos((RandomUnit() - 0.5f) * MATH_PI);
        const Vec3 at{m_vCentre.x + m_fRadius * c * std::sin(angle), m_vCentre.y,
                      m_vCentre.z + m_fRadius * c * std::cos(angle)};
        const Vec3 origin{at.x, at.y + 20.0f, at.z};
        const Vec3 down{0.0f, -1.0f, 0.0f};
        // Starts at zero so that a hit which leaves the normal unwritten fails the slope test
        // below.
        Vec3 normal{0.0f, 0.0f, 0.0f};
        WorldRayHit hit;
        hit.normal = &normal;
        // For a normal of unit length, 0.4 admits ground sloping up to about 66 degrees; steeper
        // faces get no ring.
        if (query && query->RayTest(&origin, &down, 100.0f, QUERY_MASK_LEVEL, &hit) && normal.y > 0.4f) {
            ring->position = Vec3{hit.position.x, hit.position.y + 0.2f, hit.position.z};
            // For a ring, spawn holds the reversed ground normal, not a place.
            ring->spawn = Vec3{-normal.x, -normal.y, -normal.z};
        } else {
            // The particle is already in the live list, so a ring without ground is put far below
            // the world instead of being taken out.
            ring->position = Vec3{at.x, -1000000.0f, at.z};
            ring->spawn = Vec3{0.0f, 1.0f, 0.0f};
        }
        SetColour(ring, m_byAlphaMax);
        ring->size = 0.0f;
        ring->life = ring->lifetime = m_fLifetime;
        ring->frame = 0.0f;
        ring->frameIndex = 0;
    }
    if (query)
        query->m_dwOptions = options;

    for (Particle* p = m_pLiveHead; p; p = p->next)
        p->draw = p->position;
    const BoundingBox around = BoxAround(m_vCentre, m_fExtent);
    const bool covered = world && world->IsBoxCovered(&around);
    if (!covered && !m_pCancel)
        return;
    for (Particle* p = m_pLiveHead; p; p = p->next) {
        bool touched;
        // With a cancel box, only that box is tested. Without one, this loop is reached only when
        // the wide cover test succeeded, so world cannot be null in the other branch.
        if (m_pCancel) {
            touched = DrawBoxTouches(p, *m_pCancel);
        } else {
            const BoundingBox box = BoxAround(p->draw, p->size);
            touched = world->IsBoxCovered(&box);
        }
        if (touched) {
            p->life = 0.0f;
            p->colour[3] = 0;
        }
    }
}

// ---------------------------------------------------------------------------

void RainSplashes::Init(const RainRings* rings, const float* table, int32_t tableCount)
{
    SetCapacity(1000);
    m_pRings = rings;
    m_pTable = table;
    m_nTable = tableCount;
    m_fRate = 100.0f;
    m_fMaxSize = 0.5f;
    m_vSpread = Vec3{0.05f, 0.05f, 0.0f};
    m_Material.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
    m_Material.SetTextureName("textures:Effects\\waterdrop.dds");
    m_Material.LoadTexture();
}

void RainSplashes::Step(float dt)
{
    // A splash keeps its own largest size in its frame field (it has one frame).
    Age(dt, [](Particle& p) { p.size = (p.lifetime > 0.0f ? 1.0f - p.life / p.lifetime : 1.0f) * p.frame; });
    const int32_t births = CountBirths(dt, static_cast<float>(m_pRings->m_iDropLimit));
    for (int32_t i = 0; i < births; ++i) {
        Particle* splash = Birth();
        if (!splash)
            break;
        SetColour(splash, m_pRings->m_byAlphaMax);
        splash->size = 0.0f;
        // Gives each splash a largest size between half and all of the maximum: 0.25 for a draw of
        // 0, 0.5 for a draw of 1.
        splash->frame = m_fMaxSize * (RandomUnit() + 1.0f) * 0.5f;
        splash->frameIndex = 0;
        splash->life = splash->lifetime = m_pRings->m_fLifetime;
    }
    if (!m_pLiveHead)
        return;
    // Each splash sits on the ring of its place in the list; splashes beyond
    // the rings there are have nothing to sit on and go.
    WeatherTableCursor table(m_pTable, m_nTable, Random() % m_nTable);
    const Particle* ring = m_pRings->GetLiveHead();
    Particle* p = m_pLiveHead;
    while (p) {
        // Read before Kill, which takes the particle out of the list being walked.
        Particle* next = p->next;
        if (!ring) {
            Kill(p);
        } else {
            float t[3];
            table.Next(t);
            p->draw = Vec3{ring->draw.x + m_vSpread.x * t[0], ring->draw.y + m_vSpread.y * t[1],
                           ring->draw.z + m_vSpread.z * t[2]};
            // Life and alpha are taken from the ring, so a ring cancelled in this step hides its
            // splash too; a ring at alpha 160 gives a splash at 80.
            p->life = ring->life;
            p->colour[3] = static_cast<uint8_t>(ring->colour[3] / 2);
            ring = ring->next;
        }
        p = next;
    }
}

// ---------------------------------------------------------------------------

bool RainEffect::Init()
{
    for (float& value : m_afTable)
        value = RandomUnit() - RandomUnit();
    m_Drops.Init(m_afTable, WEATHER_TABLE_SIZE);
    m_Rings.Init();
    // The particle sets keep pointers to the table and the rings, which are members of this
    // effect, so the effect must stay at one address.
    m_Splashes.Init(&m_Rings, m_afTable, WEATHER_TABLE_SIZE);
    return true;
}

void RainEffect::Step(const Vec3* centre, float dt, Camera* camera)
{
    if (dt > WEATHER_MAX_STEP)
        dt = WEATHER_MAX_STEP;
    const Vec3 c = FollowCentre(centre ? *centre : m_vCentre, dt);
    // Points into the effect's own box list, so it is looked up anew each step before the particle
    // sets use it.
    const BoundingBox* cancel = FindCancelBox(c, m_Drops.GetOuterRadius());
    m_Drops.m_vCentre = c;
    m_Drops.m_pCancel = cancel;
    m_Drops.Step(dt, m_pWorld);
    if (!camera)
        return;
    const Vec3& view = camera->m_vDirection;
    if (m_Rings.m_iDropLimit > 0) {
        const float a = std::atan2(view.x, -view.z);
        const float A = a <= 0.0f ? -a : 2.0f * MATH_PI - a;
        float h = MATH_PI - A;
        if (h > MATH_PI)
            h -= 2.0f * MATH_PI;
        else if (h < -MATH_PI)
            h += 2.0f * MATH_PI;
        m_Rings.m_vCentre = c;
        m_Rings.m_pCancel = cancel;
        // -h is the camera's heading in the rings' convention (x = sin, z = cos): a view along +x
        // gives a quarter turn. The range is one m_fFov to either side.
        m_Rings.Step(dt, -h - camera->m_fFov, -h + camera->m_fFov, m_pWorld);
        m_Splashes.Step(dt);
    }
    // Billboarding stops when the view is steep, at roughly 44 degrees down or 58 degrees up for a
    // direction of unit length.
    m_Drops.m_bBillboard = view.y >= -0.7f && view.y <= 0.85f;
}

void RainEffect::ApplyParameter(const char* name, WeatherParameters& values)
{
    if (m_Drops.SetParameter(name, values, m_Drops.m_vVelocity) || AddCancelArea(name, values))
        return;
    if (std::strcmp(name, "DropLimit") == 0)
        values.Integer(m_Rings.m_iDropLimit);
    else if (std::strcmp(name, "UseCamera") == 0)
        values.Boolean(m_bUseCamera);
}

void RainEffect::Render(ParticleRenderer* renderer)
{
    renderer->Add(&m_Drops);
    // The same condition as in Step: sets that are not being stepped are not drawn either.
    if (m_Rings.m_iDropLimit >= 1) {
        renderer->Add(&m_Rings);
        renderer->Add(&m_Splashes);
    }
}

}  // namespace Vask
