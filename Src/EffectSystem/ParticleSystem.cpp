/*
 * Reads the definition of a particle emitter from a stream and runs its live instances. A
 * definition owns its tracks, its point list and a small cache of released instances;
 * CreateInstance takes one from that cache or makes one, and Init copies into it the settings that
 * tracks may change later. Update is the step: it follows the transform, evaluates the system's
 * tracks, ages and moves the live particles, emits new ones and last works out where they are
 * drawn. An instance points back into its definition for tracks, material and cache, so the
 * definition must outlive the instances in use.
 */
#include "EffectSystem/ParticleSystem.h"

#include "Base/Log.h"
#include "Core/Random.h"
#include "EffectSystem/EffectFileRead.h"
#include "EffectSystem/KeyTrack.h"

#include <cmath>
#include <cstring>

namespace Vask {


namespace {

// More particles than this in one system is a damaged file, not a design.
constexpr int32_t MAX_SYSTEM_CAPACITY = 65536;

// The integer part of alpha x scale, within a byte.
uint8_t ScaledAlpha(uint8_t alpha, float scale)
{
    // The bounds are tested before the cast because converting an out-of-range float is undefined:
    // 200 x 0.5 gives 100, 200 x 2 gives 255, and a negative product or a NaN fails both tests and
    // gives 0.
    const float a = static_cast<float>(alpha) * scale;
    return a >= 255.0f ? 255 : (a > 0.0f ? static_cast<uint8_t>(a) : 0);
}

// Reads an optional track: present when its bit is set.
bool ReadTrack(IFileStream* stream, bool present, int32_t kind, KeyTrack*& track)
{
    // An absent track takes no bytes from the stream and counts as success, so the callers can
    // chain their reads with && in file order.
    if (!present)
        return true;
    track = new KeyTrack();
    if (track->Load(stream, kind))
        return true;
    // The pointer goes back to null so that FreeTracks does not release the failed track a second
    // time.
    track->Release();
    track = nullptr;
    return false;
}

bool ReadVec3(IFileStream* stream, Vec3& v)
{
    return ReadValue(stream, v.x) && ReadValue(stream, v.y) && ReadValue(stream, v.z);
}

// The rotation of yaw about Y, pitch about X and roll about Z: roll first,
// then pitch, then yaw.
void SetYawPitchRoll(Matrix& m, float yaw, float pitch, float roll)
{
    Matrix x, y;
    m.SetRotationZ(roll);
    x.SetRotationX(pitch);
    y.SetRotationY(yaw);
    m.MultiplyBy(x);
    m.MultiplyBy(y);
}

}  // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<ParticleSystemDef> ParticleSystemDef::Create(int32_t classId)
{
    if (classId == PARTICLE_SYSTEM_STD)
        return std::make_unique<ParticleSystemStd>();
    return nullptr;
}

bool ParticleSystemDef::Load(IFileStream* stream)
{
    uint32_t capacity = 0;
    if (!ReadValue(stream, capacity) || !ReadValue(stream, m_dwFlags) ||
        !ReadShortText(stream, m_szName, sizeof(m_szName)) || !ReadValue(stream, m_fAlphaScale) ||
        !ReadValue(stream, m_fRate) || !ReadValue(stream, m_dwWord52) || !m_Material.Load(stream))
        return false;
    // Compared unsigned, so a huge value is refused instead of turning negative, and the cast
    // below cannot overflow. The check waits until the name has been read so that the warning can
    // show it.
    if (capacity < 1 || capacity > static_cast<uint32_t>(MAX_SYSTEM_CAPACITY)) {
        LogMessage("WARNING: Particle system <%s> asks for room for %u particles (1 to %d)", m_szName, capacity,
                   MAX_SYSTEM_CAPACITY);
        return false;
    }
    m_iDefaultCapacity = static_cast<int32_t>(capacity);
    return true;
}

// ---------------------------------------------------------------------------

ParticleSystemStd::ParticleSystemStd()
{
    m_iClassId = PARTICLE_SYSTEM_STD;
}

ParticleSystemStd::~ParticleSystemStd()
{
    // Destroys the cached instances directly rather than through Release, which would hand them
    // back to this same cache.
    for (std::unique_ptr<ParticleSystemStdInstance>& cached : m_apCache)
        cached.reset();
    FreeTracks();
}

void ParticleSystemStd::FreeTracks()
{
    // Holds the addresses of the members so that the loop can null them as well; that lets Load
    // and the destructor both call this. A new track member has to be added here or it leaks.
    KeyTrack** tracks[] = {&m_pEmitTrack,     &m_pLifetimeTrack,  &m_pAttractPointTrack, &m_pAttractStrengthTrack,
                           &m_pColourTrack,   &m_pSizeTrack,      &m_pVelocityTrack,     &m_pVelocity2Track,
                           &m_pRateTrack,     &m_pAlphaTrack,     &m_pRotationTrack,     &m_pScaleTrack,
                           &m_pOffsetTrack};
    for (KeyTrack** track : tracks) {
        if (*track)
            (*track)->Release();
        *track = nullptr;
    }
    m_pPoints.reset();
    m_nPoints = 0;
}

bool ParticleSystemStd::Load(IFileStream* stream)
{
    // Drops what an earlier Load left, so a definition can be loaded again. After a failed Load
    // the tracks read so far stay owned here until the next Load or the destructor.
    FreeTracks();
    if (!ParticleSystemDef::Load(stream))
        return false;
    uint8_t mask1 = 0;
    if (!ReadValue(stream, mask1) || !ReadTrack(stream, mask1 & TRACKS1_ROTATION, TRACK_POINT, m_pRotationTrack) ||
        !ReadTrack(stream, mask1 & TRACKS1_SCALE, TRACK_POINT, m_pScaleTrack) ||
        !ReadTrack(stream, mask1 & TRACKS1_OFFSET, TRACK_POINT, m_pOffsetTrack) ||
        !ReadTrack(stream, mask1 & TRACKS1_ALPHA, TRACK_FLOAT, m_pAlphaTrack) ||
        !ReadTrack(stream, mask1 & TRACKS1_RATE, TRACK_FLOAT, m_pRateTrack))
        return false;
    uint32_t shape = 0, seed = 0, seedStep = 0;
    if (!ReadValue(stream, m_fLifetime) || !ReadValue(stream, m_fLifetimeSpread) ||
        !ReadVec3(stream, m_vAttractPoint) || !ReadVec3(stream, m_vAttractStrength) || !ReadValue(stream, m_fSize) ||
        !ReadValue(stream, m_fSizeSpread) || !stream->Read(m_aColour, 4) || !ReadVec3(stream, m_vJitter) ||
        !ReadValue(stream, shape) || !ReadValue(stream, seed) || !ReadValue(stream, seedStep) ||
        !ReadVec3(stream, m_vShapeSize) || !ReadVec3(stream, m_vLine) || !ReadVec3(stream, m_vEmitOffset))
        return false;
    // Read unsigned and kept signed: a seed with its top bit set turns negative and counts as no
    // seed, since Emit and ShapePosition test for more than zero.
    m_iShape = static_cast<int32_t>(shape);
    m_iSeed = static_cast<int32_t>(seed);
    m_iSeedStep = static_cast<int32_t>(seedStep);
    uint32_t mask2 = 0;
    // The masked bits convert to bool as a whole, so 0x100 still counts as present; narrowing them
    // to a byte would lose it.
    if (!ReadValue(stream, mask2) ||
        !ReadTrack(stream, mask2 & TRACKS2_LIFETIME, TRACK_FLOAT, m_pLifetimeTrack) ||
        !ReadTrack(stream, mask2 & TRACKS2_ATTRACT_STRENGTH, TRACK_POINT, m_pAttractStrengthTrack) ||
        !ReadTrack(stream, mask2 & TRACKS2_ATTRACT_POINT, TRACK_POINT, m_pAttractPointTrack) ||
        !ReadTrack(stream, mask2 & TRACKS2_COLOUR, TRACK_COLOUR, m_pColourTrack) ||
        !ReadTrack(stream, mask2 & TRACKS2_SIZE, TRACK_FLOAT, m_pSizeTrack) ||
        !ReadTrack(stream, mask2 & TRACKS2_VELOCITY, TRACK_POINT, m_pVelocityTrack) ||
        !ReadTrack(stream, mask2 & TRACKS2_VELOCITY2, TRACK_POINT, m_pVelocity2Track) ||
        !ReadTrack(stream, mask2 & TRACKS2_EMIT, TRACK_POINT, m_pEmitTrack))
        return false;
    if (mask2 & TRACKS2_POINTS) {
        uint32_t count = 0;
        if (!ReadValue(stream, count) || !StreamHolds(stream, count, 12))
            return false;
        if (count > 0) {
            // Left uninitialised because the read below fills it. That read copies 12 bytes per
            // point straight into the array, so Vec3 has to stay three packed floats.
            m_pPoints = std::make_unique_for_overwrite<Vec3[]>(count);
            m_nPoints = static_cast<int32_t>(count);
            if (!stream->Read(m_pPoints.get(), count * 12u))
                return false;
        }
    }
    m_fLineLength = m_iShape == SHAPE_LINE ? m_vLine.Length() : 1.0f;

    // Settings that would divide by zero or read an empty list are clamped.
    if (m_iShape == SHAPE_POINTS && m_nPoints == 0) {
        LogMessage("WARNING: Particle system <%s> emits from points but has none; it emits at its centre",
                   m_szName);
        // Shape 0 matches no case in ShapePosition, which then returns the origin.
        m_iShape = 0;
    }
    // A lifetime of zero or less is accepted when a track supplies the real one or the spread adds
    // to it: 0 with a spread of 10 is left alone.
    if (!m_pLifetimeTrack && m_fLifetime <= 0.0f && m_fLifetimeSpread <= 0.0f) {
        LogMessage("WARNING: Particle system <%s> has a lifetime of %g; its particles live one step", m_szName,
                   static_cast<double>(m_fLifetime));
        m_fLifetime = 1.0f;
    }
    return true;
}

ParticleSystemInstance* ParticleSystemStd::CreateInstance(int32_t capacity)
{
    ParticleSystemStdInstance* instance;
    // Slots 0 to m_nCached - 1 are filled, and the last one is taken first: with three cached,
    // slot 2 is emptied and two remain. Init runs on new and reused instances alike, so nothing of
    // an earlier use carries over.
    if (m_nCached > 0) {
        // The caller holds the instance until it comes back to the cache or is released.
        instance = m_apCache[--m_nCached].release();
    } else {
        instance = new ParticleSystemStdInstance();
    }
    instance->Init(this, capacity < 1 ? m_iDefaultCapacity : capacity);
    return instance;
}

bool ParticleSystemStd::CacheInstance(ParticleSystemStdInstance* instance)
{
    // On true the cache owns the instance; on false the caller still does and has to delete it.
    // The slot at m_nCached is empty, so the reset below destroys nothing.
    if (m_nCached >= PARTICLE_INSTANCE_CACHE)
        return false;
    m_apCache[m_nCached++].reset(instance);
    return true;
}

// ---------------------------------------------------------------------------

void ParticleSystemStdInstance::Init(ParticleSystemStd* definition, int32_t capacity)
{
    if (capacity != m_nCapacity)
        SetCapacity(capacity);
    else
        KillAll();
    // These are copies because tracks and UpdateEmitter overwrite them for one instance, while the
    // definition is shared. The material is not copied but pointed to.
    m_pDef = definition;
    m_pMaterial = &definition->m_Material;
    m_fCarry = 0.0f;
    m_fLifetime = definition->m_fLifetime;
    m_dwFlags = definition->m_dwFlags;
    m_fRate = definition->m_fRate;
    m_fAlphaScale = definition->m_fAlphaScale;
    m_vShapeSize = definition->m_vShapeSize;
    m_vEmitOffset = definition->m_vEmitOffset;
    m_vAttractPoint = definition->m_vAttractPoint;
    m_vAttractStrength = definition->m_vAttractStrength;
    m_iSpawnCounter = 0;
    // Drawn once and passed to the system's random tracks at each step, so one instance keeps the
    // same picks throughout while another gets its own.
    m_iRandomRow = Random() % EFFECT_RANDOM_ROWS;
    m_fRandomA = RandomUnit() * 0.5f;
    m_fRandomB = RandomUnit() * 0.5f;
    m_bFirstUpdate = true;
    m_Local.SetIdentity();
}

void ParticleSystemStdInstance::Restart()
{
    // Unlike Init, this leaves the flags, rate, attract strength, local matrix and random picks as
    // they are, so a flag that UpdateEmitter has cleared stays cleared.
    const ParticleSystemStd& def = *m_pDef;
    m_fCarry = 0.0f;
    m_iSpawnCounter = 0;
    m_fLifetime = def.m_fLifetime;
    m_vShapeSize = def.m_vShapeSize;
    m_vEmitOffset = def.m_vEmitOffset;
    m_vAttractPoint = def.m_vAttractPoint;
    m_fAlphaScale = def.m_fAlphaScale;
    m_bFirstUpdate = true;
    KillAll();
}

void ParticleSystemStdInstance::Release()
{
    // The particles are freed first so that a cached instance holds none. The caller must not use
    // the pointer afterwards, as the instance now belongs to the cache or is gone.
    KillAll();
    if (!m_pDef || !m_pDef->CacheInstance(this))
        delete this;
}

void ParticleSystemStdInstance::Update(const Matrix* transform, float clock, float step)
{
    // Init must have run, since the definition and material pointers are used without a test.
    const ParticleSystemStd& def = *m_pDef;
    Matrix identity;
    if (!transform) {
        identity.SetIdentity();
        transform = &identity;
    }
    const Matrix& T = *transform;

    // While the alpha track gives zero or less the whole step is skipped: nothing ages, moves or
    // is born, and the emitter's position is not followed either. A constant alpha scale from the
    // definition does not stop the step.
    if (def.m_pAlphaTrack) {
        m_fAlphaScale = def.m_pAlphaTrack->EvalFloat(clock);
        if (m_fAlphaScale <= 0.0f)
            return;
    }
    const bool fade = m_fAlphaScale < 0.999f;

    // Runs before anything else that reads m_Local, the emitter position or the flags, because it
    // renews the first two and may clear bits of the third.
    UpdateEmitter(T, clock);

    const float A = m_fRandomA, B = m_fRandomB;
    if (def.m_pRateTrack)
        m_fRate = def.m_pRateTrack->EvalFloatRandom(clock, A, B, m_iRandomRow);
    if (def.m_pEmitTrack) {
        Vec3 emit;
        def.m_pEmitTrack->EvalPointRandom(clock, emit, A, B, m_iRandomRow);
        if (m_dwFlags & PS_EMIT_SETS_SHAPE)
            m_vShapeSize = emit;
        else
            m_vEmitOffset = emit;
    }
    // Only later births take this value; particles already alive keep the lifetime they were born
    // with.
    if (def.m_pLifetimeTrack)
        m_fLifetime = def.m_pLifetimeTrack->EvalFloatRandom(clock, A, B, m_iRandomRow);

    if (m_pLiveHead) {
        const bool attraction = (m_dwFlags & PS_ATTRACTION) != 0;
        Vec3 target{0.0f, 0.0f, 0.0f};
        if (attraction) {
            if (def.m_pAttractPointTrack)
                def.m_pAttractPointTrack->EvalPointRandom(clock, m_vAttractPoint, A, B, m_iRandomRow);
            target = m_vAttractPoint;
            if (m_dwFlags & PS_WORLD_SPACE)
                target = (m_dwFlags & PS_LOCAL_MATRIX) ? m_Local.TransformPoint(target) : (target + m_vEmitter);
        }
        const int32_t frames = m_pMaterial->GetFrameCount();
        Particle* p = m_pLiveHead;
        while (p) {
            // Fetched first because Kill takes the particle off the live list, after which its
            // link cannot be followed.
            Particle* next = p->next;
            if (!(m_dwFlags & PS_AGELESS)) {
                p->life -= step;
                // Exactly zero still lives: with lifetime 3 and step 1, life goes 2, 1, 0 and the
                // particle dies on the fourth step, so its tracks do reach t = 1.
                if (p->life < 0.0f) {
                    Kill(p);
                    p = next;
                    continue;
                }
            }
            // Without the clock flag, t is the part of the life already spent: 7 left of 10 gives
            // 0.3. An ageless particle with a positive lifetime stays at 0, and a lifetime of zero
            // or less gives 1 instead of dividing by it.
            const float t = (m_dwFlags & PS_TRACKS_ON_CLOCK) ? clock
                            : p->lifetime > 0.0f              ? 1.0f - p->life / p->lifetime
                                                              : 1.0f;
            const float pa = p->randomA, pb = p->randomB;
            const int32_t row = p->randomRow;
            if (def.m_pSizeTrack)
                p->size = def.m_pSizeTrack->EvalFloatRandom(t, pa, pb, row);
            if (def.m_pColourTrack) {
                def.m_pColourTrack->EvalColorRandom(t, p->colour, pa, pb, row);
                // Scaled only right after the track has rewritten the colour. Scaling a kept alpha
                // at every step would compound: at 0.5, 200 would go to 100, 50, 25.
                if (fade)
                    p->colour[3] = ScaledAlpha(p->colour[3], m_fAlphaScale);
            }
            // The velocity is built from zero at every step and not stored, so a particle without
            // tracks, attraction or jitter stays where it is.
            Vec3 v{0.0f, 0.0f, 0.0f};
            if (def.m_pVelocityTrack) {
                def.m_pVelocityTrack->EvalPointRandom(t, v, pa, pb, row);
                if (m_dwFlags & PS_TURN_VELOCITY)
                    v = T.TransformVector(v);
            }
            if (def.m_pVelocity2Track) {
                // The second velocity is added after the turn above, so it keeps its own axes even
                // with PS_TURN_VELOCITY.
                Vec3 v2;
                def.m_pVelocity2Track->EvalPointRandom(t, v2, pa, pb, row);
                v = v + v2;
            }
            if (attraction) {
                if (m_dwFlags & PS_ATTRACT_ALONG_LINE) {
                    // The pull is the whole gap to the line point for this t, so a step of 1
                    // closes it. On one axis, spawn 0, target 10 and t 0.3 give 3; a particle at 2
                    // is pulled by 1.
                    const Vec3 along = (p->spawn + (target - p->spawn) * t);
                    v = (v + (along - p->position));
                } else {
                    // The result goes into a member shared by all particles of the instance, so it
                    // has to be evaluated just before its use below.
                    if (def.m_pAttractStrengthTrack)
                        def.m_pAttractStrengthTrack->EvalPointRandom(t, m_vAttractStrength, pa, pb, row);
                    // The pull grows with distance, axis by axis: strength 0.1 at 10 units gives a
                    // speed of 1, at 5 units 0.5, so the particle slows as it comes near.
                    const Vec3 d = target - p->position;
                    v.x += m_vAttractStrength.x * d.x;
                    v.y += m_vAttractStrength.y * d.y;
                    v.z += m_vAttractStrength.z * d.z;
                }
            }
            // The difference of two draws falls equally often on either side of zero, so jitter
            // adds no drift on average.
            if (m_dwFlags & PS_JITTER) {
                v.x += (RandomUnit() - RandomUnit()) * def.m_vJitter.x;
                v.y += (RandomUnit() - RandomUnit()) * def.m_vJitter.y;
                v.z += (RandomUnit() - RandomUnit()) * def.m_vJitter.z;
            }
            p->position = p->position + v * step;
            if (frames >= 2)
                AdvanceFrame(*p, step);
            p = next;
        }
    }

    // Births come after the loop, so a new particle is not aged or moved in its first step, and
    // before the draw positions, so it gets one at once.
    Emit(T, step);
    UpdateDrawPositions(T);
}

void ParticleSystemStdInstance::AdvanceFrame(Particle& p, float step) const
{
    // The frame stays within the frames there are (wrapped with loop), so
    // its index is never out of range whatever the speed or the age.
    const float frames = static_cast<float>(m_pMaterial->GetFrameCount());
    float frame = p.frame + step * m_pMaterial->m_fAnimSpeed;
    if (m_pMaterial->m_bLoop) {
        // fmod keeps the sign of its first argument, so running backwards needs the correction
        // below: with 4 frames, -0.5 becomes 3.5, while 9.5 becomes 1.5.
        frame = std::fmod(frame, frames);
        if (frame < 0.0f)
            frame += frames;
    }
    // Written as a negated test so that a NaN also ends up at 0.
    if (!(frame >= 0.0f))
        frame = 0.0f;
    else if (frame > frames - 1.0f && !m_pMaterial->m_bLoop)
        frame = frames - 1.0f;
    p.frame = frame;
    const int32_t index = static_cast<int32_t>(frame);
    // Adding the frame count to a tiny negative value can round to the count itself, for example
    // 4.0 with 4 frames; index 4 then becomes 0.
    p.frameIndex = index < m_pMaterial->GetFrameCount() ? index : 0;
}

void ParticleSystemStdInstance::UpdateEmitter(const Matrix& T, float clock)
{
    const ParticleSystemStd& def = *m_pDef;
    // On the first update both positions are the same, so the movement is zero and births are not
    // spread from a stale position.
    m_vPrevEmitter = m_bFirstUpdate ? T.GetTranslation() : m_vEmitter;
    m_vEmitter = T.GetTranslation();
    m_bFirstUpdate = false;

    if (m_dwFlags & PS_LOCAL_MATRIX) {
        bool built = false;
        if ((m_dwFlags & PS_ROTATION_TRACK) && def.m_pRotationTrack) {
            Vec3 r;
            def.m_pRotationTrack->EvalPoint(clock, r);
            built = true;
            // The first matching flag wins. With none of them set, no rotation counts as built and
            // the scale below starts a fresh matrix.
            if (m_dwFlags & PS_ROTATE_YAW_PITCH_ROLL)
                SetYawPitchRoll(m_Local, r.y, r.x, r.z);
            else if (m_dwFlags & PS_ROTATE_X)
                m_Local.SetRotationX(r.x);
            else if (m_dwFlags & PS_ROTATE_Y)
                m_Local.SetRotationY(r.y);
            else if (m_dwFlags & PS_ROTATE_Z)
                m_Local.SetRotationZ(r.z);
            else
                built = false;
        }
        if ((m_dwFlags & PS_SCALE_TRACK) && def.m_pScaleTrack) {
            Vec3 s;
            def.m_pScaleTrack->EvalPoint(clock, s);
            // A rotation already in the matrix is scaled in place: a scale of (2, 1, 1) doubles
            // elements 0, 4 and 8. SetScale serves only when there is no rotation to keep.
            if (built) {
                for (int row = 0; row < 3; ++row) {
                    m_Local.m[4 * row] *= s.x;
                    m_Local.m[4 * row + 1] *= s.y;
                    m_Local.m[4 * row + 2] *= s.z;
                }
            } else {
                m_Local.SetScale(s.x, s.y, s.z);
                built = true;
            }
        }
        if (built) {
            Vec3 offset{0.0f, 0.0f, 0.0f};
            if ((m_dwFlags & PS_OFFSET_TRACK) && def.m_pOffsetTrack)
                def.m_pOffsetTrack->EvalPoint(clock, offset);
            // Set even when the offset is zero, so that no translation from an earlier step
            // remains.
            m_Local.SetTranslation(offset);
            return;
        }
        // Neither rotation nor scale was built, so the flag is dropped until the next Init. The
        // other methods take it to mean that m_Local is complete; without it they use at most its
        // translation, which is set below.
        m_dwFlags &= ~PS_LOCAL_MATRIX;
    }
    if (m_dwFlags & PS_OFFSET_TRACK) {
        if (def.m_pOffsetTrack) {
            Vec3 offset;
            def.m_pOffsetTrack->EvalPoint(clock, offset);
            m_Local.SetTranslation(offset);
        } else {
            m_dwFlags &= ~PS_OFFSET_TRACK;
        }
    }
}

Vec3 ParticleSystemStdInstance::ShapePosition(const ParticleSystemStd& def, int32_t counterBefore)
{
    // The three shape sizes change meaning with the shape. The number and order of the random
    // draws below matter too: altering them changes what a seeded shape looks like.
    const float r = m_vShapeSize.x, a = m_vShapeSize.y, b = m_vShapeSize.z;
    const bool seeded = def.m_iSeed > 0;
    auto disc = [&](float& theta) {
        theta = 2.0f * MATH_PI * RandomUnit();
        // The cosine of an angle within a quarter turn either way runs from 0 to 1, so points stay
        // within r and gather towards the rim. theta is handed back so the annulus can push along
        // the same direction.
        const float c = std::cos((RandomUnit() - 0.5f) * MATH_PI);
        return Vec3{r * c * std::sin(theta), 0.0f, r * c * std::cos(theta)};
    };
    float theta = 0.0f;
    switch (def.m_iShape) {
    case SHAPE_LINE: {
        // Unseeded births step along the line in order: with capacity 100, counter 25 lies a
        // quarter of the way.
        const float f = seeded ? RandomUnit()
                               : static_cast<float>(m_iSpawnCounter) / static_cast<float>(m_nCapacity);
        return def.m_vLine * f;
    }
    case SHAPE_DISC:
        return disc(theta);
    case SHAPE_SPHERE: {
        theta = 2.0f * MATH_PI * RandomUnit();
        const float phi = (RandomUnit() - 0.5f) * MATH_PI;
        // The point lies on the surface, at distance r from the centre, not inside the sphere.
        return Vec3{r * std::cos(theta) * std::cos(phi), r * std::sin(phi), r * std::sin(theta) * std::cos(phi)};
    }
    case SHAPE_BOX: {
        // Sizes are full extents, so x stays within half of a on either side. The height comes
        // from r, the slot other shapes use as radius.
        const float x = (RandomUnit() - RandomUnit()) * a * 0.5f;
        const float z = (RandomUnit() - RandomUnit()) * b * 0.5f;
        const float y = (RandomUnit() - RandomUnit()) * r * 0.5f;
        return Vec3{x, y, z};
    }
    case SHAPE_CYLINDER: {
        Vec3 p = disc(theta);
        p.y = (RandomUnit() - RandomUnit()) * b * 0.5f;
        return p;
    }
    case SHAPE_RING: {
        // Unseeded births are placed by the number of live particles: with capacity 8, a count of
        // 2 gives 90 degrees. The height below rises from 0 to b rather than being centred.
        const float angle = seeded ? 2.0f * MATH_PI * RandomUnit()
                                   : 2.0f * MATH_PI / static_cast<float>(m_nCapacity) * static_cast<float>(m_nLive);
        return Vec3{r * std::sin(angle), RandomUnit() * b, r * std::cos(angle)};
    }
    case SHAPE_ANNULUS: {
        Vec3 p = disc(theta);
        // Moves the disc point outwards along its own direction, so a is the inner radius and r
        // the width of the band: a 5 and r 2 give distances from 5 to 7.
        p.x += a * std::sin(theta);
        p.z += a * std::cos(theta);
        return p;
    }
    case SHAPE_POINTS:
        // Uses the counter from before its increment so that the first birth takes point 0; with
        // three points, counters 0 to 3 give points 0, 1, 2, 0.
        if (def.m_nPoints > 0)
            return def.m_pPoints[counterBefore % def.m_nPoints];
        break;
    default:
        break;
    }
    return Vec3{0.0f, 0.0f, 0.0f};
}

void ParticleSystemStdInstance::PlaceBirth(Vec3& p, const Matrix& T) const
{
    // Other systems keep positions relative to the emitter, and UpdateDrawPositions places them
    // anew at each step.
    if (!(m_dwFlags & PS_WORLD_SPACE))
        return;
    // The full transform already contains the emitter's position, so these branches do not add
    // m_vEmitter; those further down take only the position and ignore the transform's rotation
    // and scale.
    if (m_dwFlags & PS_BIRTH_TRANSFORMED) {
        if (m_dwFlags & PS_LOCAL_MATRIX)
            p = T.TransformPoint(m_Local.TransformPoint(p));
        else if (m_dwFlags & PS_OFFSET_TRACK)
            p = T.TransformPoint((p + m_Local.GetTranslation()));
        else
            p = T.TransformPoint(p);
    } else if (m_dwFlags & PS_LOCAL_MATRIX) {
        p = (m_Local.TransformPoint(p) + m_vEmitter);
    } else if (m_dwFlags & PS_OFFSET_TRACK) {
        p = ((p + m_Local.GetTranslation()) + m_vEmitter);
    } else {
        p = p + m_vEmitter;
    }
}

void ParticleSystemStdInstance::Emit(const Matrix& T, float step)
{
    const ParticleSystemStd& def = *m_pDef;
    // The fraction that makes no whole birth stays in m_fCarry, so a rate of 0.25 at step 1 gives
    // one particle every fourth step.
    const int32_t n = TakeWholeBirths(m_fRate * step + m_fCarry, m_fCarry);
    if (n <= 0)
        return;
    const Vec3 move = m_vEmitter - m_vPrevEmitter;
    float k = 0.0f;
    const int32_t frames = m_pMaterial->GetFrameCount();
    for (int32_t i = 0; i < n; ++i) {
        // At most capacity - 1 particles are live. Births that do not fit are dropped, not made up
        // for later.
        if (m_nLive >= m_nCapacity - 1)
            break;
        Particle* p = Spawn();
        if (!p)
            break;
        const int32_t counterBefore = m_iSpawnCounter;
        // Runs from 0 to the capacity inclusive, so the line shape's fraction reaches 1 before it
        // starts again.
        if (++m_iSpawnCounter > m_nCapacity)
            m_iSpawnCounter = 0;
        // Kept for the particle's life, so its random tracks get the same picks at each step.
        p->randomRow = Random() % EFFECT_RANDOM_ROWS;
        p->randomA = RandomUnit() * 0.5f;
        p->randomB = RandomUnit() * 0.5f;
        p->frameIndex = (m_dwFlags & PS_RANDOM_FRAME) ? Random() % frames : 0;
        p->frame = static_cast<float>(p->frameIndex);

        Vec3 position;
        if (def.m_iSeed > 0) {
            // A seeded shape repeats; the generator then goes on from a value
            // drawn before it.
            const uint32_t resume = static_cast<uint32_t>(Random()) << 15 | static_cast<uint32_t>(Random());
            // The live count varies the seed from one birth to the next: seed 10, seed step 3 and
            // 4 live give 22. Unsigned arithmetic lets large values wrap.
            SeedRandom(static_cast<uint32_t>(def.m_iSeed) +
                       static_cast<uint32_t>(def.m_iSeedStep) * static_cast<uint32_t>(m_nLive));
            position = ShapePosition(def, counterBefore);
            SeedRandom(resume);
        } else {
            position = ShapePosition(def, counterBefore);
        }
        // Added before placement, so the offset is in the emitter's own space and turns with the
        // matrices PlaceBirth applies.
        position = position + m_vEmitOffset;
        PlaceBirth(position, T);
        p->position = position;
        p->spawn = position;
        p->lifetime = def.m_pLifetimeTrack ? m_fLifetime : def.m_fLifetime + RandomUnit() * def.m_fLifetimeSpread;
        // Size and colour tracks are read at 0 here because the particle may be drawn before the
        // loop in Update first reaches it.
        p->size = def.m_pSizeTrack ? def.m_pSizeTrack->EvalFloatRandom(0.0f, p->randomA, p->randomB, p->randomRow)
                                   : def.m_fSize + RandomUnit() * def.m_fSizeSpread;
        if (def.m_pColourTrack)
            def.m_pColourTrack->EvalColorRandom(0.0f, p->colour, p->randomA, p->randomB, p->randomRow);
        else
            std::memcpy(p->colour, def.m_aColour, 4);
        p->life = p->lifetime;
        if (m_dwFlags & PS_SPREAD_BIRTHS) {
            // Steps back along the emitter's movement: for 4 births and a move of 8 units the
            // shifts are 0, 2, 4 and 6. The spawn position keeps its unshifted value.
            p->position = (p->position - (move * k));
            k += 1.0f / static_cast<float>(n);
        }
    }
}

void ParticleSystemStdInstance::UpdateDrawPositions(const Matrix& T)
{
    const uint32_t flags = m_dwFlags;
    if (flags & PS_WORLD_SPACE) {
        for (Particle* p = m_pLiveHead; p; p = p->next)
            p->draw = p->position;
        return;
    }
    // Outside world space this flag puts the whole transform on the particles at every step, so
    // they turn with the emitter as well as follow it.
    if (flags & PS_BIRTH_TRANSFORMED) {
        if (flags & PS_LOCAL_MATRIX) {
            Matrix m;
            // Combined once, local matrix first and transform second, instead of transforming each
            // particle twice.
            Matrix::MultiplyAffine(m, m_Local, T);
            for (Particle* p = m_pLiveHead; p; p = p->next)
                p->draw = m.TransformPoint(p->position);
        } else {
            const Vec3 offset = (flags & PS_OFFSET_TRACK) ? m_Local.GetTranslation() : Vec3{0.0f, 0.0f, 0.0f};
            for (Particle* p = m_pLiveHead; p; p = p->next)
                p->draw = T.TransformPoint((p->position + offset));
        }
        return;
    }
    if (flags & PS_LOCAL_MATRIX) {
        Matrix m = m_Local;
        // Changes a copy: adding the emitter to m_Local itself would leave it in the matrix that
        // the next step's attraction and births read.
        m.SetTranslation((m_Local.GetTranslation() + m_vEmitter));
        for (Particle* p = m_pLiveHead; p; p = p->next)
            p->draw = m.TransformPoint(p->position);
        return;
    }
    const Vec3 offset = (flags & PS_OFFSET_TRACK) ? (m_Local.GetTranslation() + m_vEmitter) : m_vEmitter;
    for (Particle* p = m_pLiveHead; p; p = p->next)
        p->draw = p->position + offset;
}

}  // namespace Vask
