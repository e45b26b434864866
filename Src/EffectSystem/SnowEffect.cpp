/*
 * Runs two falling particle systems, snow flakes and smoke puffs, that share one centre, one list
 * of cancel boxes and three lookup tables. Init fills the tables and gives both systems pointers
 * to them. Each step clamps the time, smooths the centre and advances the systems whose alpha is
 * not zero. The two differ in their defaults and in how they sway: flakes by table entry, puffs
 * all together.
 */
#include "EffectSystem/SnowEffect.h"

#include "Core/Random.h"
#include "EffectSystem/ParticleRenderer.h"
#include "Script/ScriptApi.h"
#include "EffectSystem/WeatherParameters.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

}  // namespace

void SnowParticles::Init(TerrainWorldServices* world, bool isSnow, const float* sines, const float* cosines,
                         const float* random, int32_t tableCount)
{
    SetCapacity(10000);
    m_pWorld = world;
    m_pSines = sines;
    m_pCosines = cosines;
    m_pRandom = random;
    m_nTable = tableCount;
    m_byAlpha = 64;
    m_vDistortion = Vec3{20.0f, 20.0f, 20.0f};
    if (isSnow) {
        m_fRate = 1000.0f;
        // Falling at 25 units per second for 5 s, a flake drops about 125 units, from 100 above
        // the centre to 25 below it.
        m_fLifetime = 5.0f;
        SetSize(0.2f);
        m_vSway = Vec3{10.0f, -25.0f, 10.0f};
        m_bSwayByTable = true;
        m_Material.m_iBlendMode = SPRITE_BLEND_ADDITIVE;
        m_Material.SetTextureName("textures:Effects\\snow.tga");
    } else {
        m_fRate = 350.0f;
        m_fLifetime = 3.0f;
        SetSize(8.5f);
        m_vSway = Vec3{20.0f, -35.0f, 20.0f};
        m_bSwayByTable = false;
        m_Material.m_iBlendMode = SPRITE_BLEND_ALPHA;
        m_Material.SetTextureName("textures:Effects\\smokes.dds");
        m_Material.SetFrameGrid(0.25f, 0.25f);
    }
    m_Material.LoadTexture();
}

void SnowParticles::Step(float dt)
{
    // A slow turn: at 0.05 radians per second a full sway cycle takes about 126 s.
    m_fSwayAngle += 0.05f * dt;
    const float cs = std::cos(m_fSwayAngle), sn = std::sin(m_fSwayAngle);
    if (m_pLiveHead) {
        WeatherTableCursor table(m_pRandom, m_nTable, Random() % m_nTable);
        int32_t k = 0;
        Age(dt, [&](Particle& p) {
            float x, z;
            if (m_bSwayByTable) {
                if (++k >= m_nTable)
                    k = 0;
                // The sum of two cosines lies between -2 and 2, so the sideways speed can reach
                // twice the sway value. Neighbours in the list use neighbouring entries, 0.01
                // radians apart, and so drift almost alike.
                x = (m_pCosines[k] + cs) * m_vSway.x;
                z = (m_pSines[k] + sn) * m_vSway.z;
            } else {
                // Without the table, the whole system shares one sway and only the distortion sets
                // particles apart.
                x = m_vSway.x * sn;
                z = m_vSway.z * cs;
            }
            float r[3];
            table.Next(r);
            p.position.x += (m_vDistortion.x * r[0] + x) * dt;
            p.position.y += (m_vDistortion.y * r[1] + m_vSway.y) * dt;
            p.position.z += (m_vDistortion.z * r[2] + z) * dt;
        });
    }
    Births(dt, 255, 255, 255);
    Place(m_pWorld, m_bHasCancel ? &m_Cancel : nullptr);
}

// ---------------------------------------------------------------------------

bool SnowEffect::Init()
{
    for (int32_t i = 0; i < WEATHER_TABLE_SIZE; ++i) {
        const float angle = 0.01f * static_cast<float>(i);
        m_afSines[i] = std::sin(angle);
        m_afCosines[i] = std::cos(angle);
        m_afRandom[i] = RandomUnit() - RandomUnit();
    }
    m_Smoke.Init(m_pWorld, false, m_afSines, m_afCosines, m_afRandom, WEATHER_TABLE_SIZE);
    m_Snow.Init(m_pWorld, true, m_afSines, m_afCosines, m_afRandom, WEATHER_TABLE_SIZE);
    return true;
}

void SnowEffect::Step(const Vec3* centre, float dt, Camera* /*camera*/)
{
    if (dt > WEATHER_MAX_STEP)
        dt = WEATHER_MAX_STEP;
    const Vec3 c = FollowCentre(centre ? *centre : m_vCentre, dt);
    const BoundingBox* cancel = FindCancelBox(c, m_Smoke.GetOuterRadius());
    for (SnowParticles* system : {&m_Smoke, &m_Snow}) {
        // Alpha 0 skips the system completely: its particles neither move nor age until the alpha
        // is raised again.
        if (system->m_byAlpha == 0)
            continue;
        system->m_vCentre = c;
        system->Step(dt);
        system->SetCancelBox(cancel);
    }
}

void SnowEffect::ApplyParameter(const char* name, WeatherParameters& values)
{
    const char* dot = std::strchr(name, '.');
    if (!dot)
        return;
    // "snow.Size" reaches the snow and "Haze.Alpha" the smoke. The length check keeps the
    // second-character test inside the part, so ".Size" goes to the smoke.
    const bool snow = name[0] == 's' || (dot - name > 1 && name[1] == 'S');
    SnowParticles& system = snow ? m_Snow : m_Smoke;
    // "Velocity" is stored in the sway vector. A cancel area belongs to the effect, so it acts on
    // both systems whichever part was named.
    if (!system.SetParameter(dot + 1, values, system.m_vSway))
        AddCancelArea(dot + 1, values);
}

void SnowEffect::Render(ParticleRenderer* renderer)
{
    if (m_Smoke.m_byAlpha != 0)
        renderer->Add(&m_Smoke);
    if (m_Snow.m_byAlpha != 0)
        renderer->Add(&m_Snow);
}

}  // namespace Vask
