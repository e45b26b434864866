#pragma once
// Particle system definitions (the emitters of a standard particle effect)
// and their live instances, which spawn, age, move and kill particles on the
// processor and hand them to the batch renderer.
//
// Class 1, ParticleSystemStd, is the only class. Its payload in an effect
// file ("TDSP" chunk), little-endian, a string being a u8 length and that
// many bytes with the terminating zero:
//   u32 capacity, u32 flags, string name, f32 alpha scale, f32 rate, u32
//   (unused), the sprite material (SpriteMaterial::Load);
//   u8 track mask 1 and its tracks: 0x2 rotation, 0x4 scale, 0x8 offset
//   (points), 0x10 alpha, 0x20 rate (floats);
//   f32 lifetime, f32 lifetime spread, 3 f32 attract point, 3 f32 attract
//   strength, f32 size, f32 size spread, 4 bytes colour, 3 f32 jitter, u32
//   shape, u32 seed, u32 seed step, f32 radius, f32 extent x, f32 extent z,
//   3 f32 line vector, 3 f32 emit offset;
//   u32 track mask 2 and its tracks: 0x2 lifetime (float), 0x4 attract
//   strength, 0x8 attract point (points), 0x10 colour, 0x20 size (float),
//   0x40 velocity, 0x80 second velocity, 0x100 emit (points); with 0x200, u32
//   point count and the points (3 f32 each).
#include "EffectSystem/Particle.h"

#include <cstdint>
#include <memory>

namespace Vask {

class KeyTrack;
class ParticleSystemStd;

constexpr int32_t PARTICLE_SYSTEM_STD = 1;
constexpr int32_t PARTICLE_NAME_SIZE = 32;
constexpr int32_t PARTICLE_INSTANCE_CACHE = 5;

// System flags (definition, copied into the instance).
constexpr uint32_t PS_LOCAL_MATRIX = 0x2;       // the emitter has a local matrix of its own
constexpr uint32_t PS_SCALE_TRACK = 0x4;
constexpr uint32_t PS_ROTATION_TRACK = 0x8;
constexpr uint32_t PS_OFFSET_TRACK = 0x10;      // the local matrix's translation
constexpr uint32_t PS_ROTATE_X = 0x20;
constexpr uint32_t PS_ROTATE_Y = 0x40;
constexpr uint32_t PS_ROTATE_Z = 0x80;
constexpr uint32_t PS_ROTATE_YAW_PITCH_ROLL = 0x100;  // from the point's y, x, z
constexpr uint32_t PS_WORLD_SPACE = 0x200;      // born at the emitter in world space, drawn where they are
constexpr uint32_t PS_RANDOM_FRAME = 0x400;
constexpr uint32_t PS_BIRTH_TRANSFORMED = 0x800;  // with PS_WORLD_SPACE: births go through the transform
constexpr uint32_t PS_SPREAD_BIRTHS = 0x10000;    // along the emitter's movement during the step
constexpr uint32_t PS_EMIT_SETS_SHAPE = 0x20000;  // the emit track sets the shape size, not the offset
constexpr uint32_t PS_ATTRACTION = 0x40000;
constexpr uint32_t PS_JITTER = 0x80000;
constexpr uint32_t PS_ATTRACT_ALONG_LINE = 0x100000;  // from the spawn position to the attract point
constexpr uint32_t PS_AGELESS = 0x200000;
constexpr uint32_t PS_TRACKS_ON_CLOCK = 0x400000;  // particle tracks run on the system clock
constexpr uint32_t PS_TURN_VELOCITY = 0x800000;    // velocity track values are turned by the transform

// Emitter shapes.
constexpr int32_t SHAPE_LINE = 1;
constexpr int32_t SHAPE_DISC = 2;
constexpr int32_t SHAPE_SPHERE = 3;
constexpr int32_t SHAPE_BOX = 4;
constexpr int32_t SHAPE_CYLINDER = 5;
constexpr int32_t SHAPE_RING = 6;
constexpr int32_t SHAPE_ANNULUS = 7;
constexpr int32_t SHAPE_POINTS = 8;

// Track masks of the file.
constexpr uint8_t TRACKS1_ROTATION = 0x2;
constexpr uint8_t TRACKS1_SCALE = 0x4;
constexpr uint8_t TRACKS1_OFFSET = 0x8;
constexpr uint8_t TRACKS1_ALPHA = 0x10;
constexpr uint8_t TRACKS1_RATE = 0x20;
constexpr uint32_t TRACKS2_LIFETIME = 0x2;
constexpr uint32_t TRACKS2_ATTRACT_STRENGTH = 0x4;
constexpr uint32_t TRACKS2_ATTRACT_POINT = 0x8;
constexpr uint32_t TRACKS2_COLOUR = 0x10;
constexpr uint32_t TRACKS2_SIZE = 0x20;
constexpr uint32_t TRACKS2_VELOCITY = 0x40;
constexpr uint32_t TRACKS2_VELOCITY2 = 0x80;
constexpr uint32_t TRACKS2_EMIT = 0x100;
constexpr uint32_t TRACKS2_POINTS = 0x200;

// A definition: what the particles of one emitter look like and how they
// are born, live and move.
class ParticleSystemDef {
public:
    ParticleSystemDef() = default;
    ParticleSystemDef(const ParticleSystemDef&) = delete;
    ParticleSystemDef& operator=(const ParticleSystemDef&) = delete;

    // The base part: capacity, flags, name, alpha scale, rate, the unused
    // word and the material.
    virtual bool Load(IFileStream* stream);
    // A live instance with room for capacity particles (below 1: the
    // definition's own capacity); null in the base.
    virtual ParticleSystemInstance* CreateInstance(int32_t /*capacity*/) { return nullptr; }
    virtual ~ParticleSystemDef() = default;

    // Class 1 gives a ParticleSystemStd; any other class null.
    static std::unique_ptr<ParticleSystemDef> Create(int32_t classId);

    int32_t m_iClassId = 0;
    char m_szName[PARTICLE_NAME_SIZE] = {};
    int32_t m_iDefaultCapacity = 0;
    uint32_t m_dwFlags = 0;
    float m_fRate = 0.0f;  // particles per step
    uint32_t m_dwWord52 = 0;
    float m_fAlphaScale = 1.0f;
    SpriteMaterial m_Material;
};

class ParticleSystemStdInstance : public PooledParticleSystem {
public:
    void Update(const Matrix* transform, float clock, float step) override;
    void Restart() override;
    // Back into the definition's cache (at most five), else destroyed.
    void Release() override;

    // Takes the definition's settings; a different capacity makes a new
    // particle array, an equal one frees every particle.
    void Init(ParticleSystemStd* definition, int32_t capacity);

    uint32_t GetFlags() const { return m_dwFlags; }
    const Matrix& GetLocalMatrix() const { return m_Local; }
    const Vec3& GetEmitterPosition() const { return m_vEmitter; }
    float GetRate() const { return m_fRate; }

private:
    void UpdateEmitter(const Matrix& transform, float clock);
    void AdvanceFrame(Particle& p, float step) const;
    void Emit(const Matrix& transform, float step);
    Vec3 ShapePosition(const ParticleSystemStd& def, int32_t counterBefore);
    void PlaceBirth(Vec3& p, const Matrix& transform) const;
    void UpdateDrawPositions(const Matrix& transform);

    ParticleSystemStd* m_pDef = nullptr;
    bool m_bFirstUpdate = true;
    float m_fCarry = 0.0f;
    uint32_t m_dwFlags = 0;
    float m_fRate = 0.0f;
    Vec3 m_vEmitter{0.0f, 0.0f, 0.0f};
    Vec3 m_vPrevEmitter{0.0f, 0.0f, 0.0f};
    float m_fLifetime = 0.0f;
    float m_fRandomA = 0.0f;
    float m_fRandomB = 0.0f;
    int32_t m_iRandomRow = 0;
    int32_t m_iSpawnCounter = 0;
    Vec3 m_vShapeSize{0.0f, 0.0f, 0.0f};  // radius, extent x, extent z
    Vec3 m_vEmitOffset{0.0f, 0.0f, 0.0f};
    Vec3 m_vAttractPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vAttractStrength{0.0f, 0.0f, 0.0f};
    Matrix m_Local{};
};

class ParticleSystemStd : public ParticleSystemDef {
public:
    ParticleSystemStd();
    ~ParticleSystemStd() override;

    bool Load(IFileStream* stream) override;
    ParticleSystemInstance* CreateInstance(int32_t capacity) override;

    // Keeps a released instance for reuse; false when the cache is full.
    bool CacheInstance(ParticleSystemStdInstance* instance);
    int32_t GetCachedCount() const { return m_nCached; }

    uint8_t m_aColour[4] = {255, 255, 255, 255};
    int32_t m_iShape = SHAPE_DISC;
    int32_t m_iSeed = 0;
    int32_t m_iSeedStep = 0;
    Vec3 m_vLine{0.0f, 0.0f, 0.0f};
    float m_fLineLength = 1.0f;
    Vec3 m_vShapeSize{0.0f, 0.0f, 0.0f};  // radius, extent x, extent z
    Vec3 m_vEmitOffset{0.0f, 0.0f, 0.0f};
    Vec3 m_vJitter{0.0f, 0.0f, 0.0f};
    float m_fLifetime = 0.0f;
    float m_fLifetimeSpread = 0.0f;
    float m_fSize = 0.0f;
    float m_fSizeSpread = 0.0f;
    Vec3 m_vAttractPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vAttractStrength{0.0f, 0.0f, 0.0f};

    KeyTrack* m_pEmitTrack = nullptr;
    KeyTrack* m_pLifetimeTrack = nullptr;
    KeyTrack* m_pAttractPointTrack = nullptr;
    KeyTrack* m_pAttractStrengthTrack = nullptr;
    KeyTrack* m_pColourTrack = nullptr;
    KeyTrack* m_pSizeTrack = nullptr;
    KeyTrack* m_pVelocityTrack = nullptr;
    KeyTrack* m_pVelocity2Track = nullptr;
    KeyTrack* m_pRateTrack = nullptr;
    KeyTrack* m_pAlphaTrack = nullptr;
    KeyTrack* m_pRotationTrack = nullptr;
    KeyTrack* m_pScaleTrack = nullptr;
    KeyTrack* m_pOffsetTrack = nullptr;

    std::unique_ptr<Vec3[]> m_pPoints;
    int32_t m_nPoints = 0;

private:
    void FreeTracks();

    std::unique_ptr<ParticleSystemStdInstance> m_apCache[PARTICLE_INSTANCE_CACHE];
    int32_t m_nCached = 0;
};

}  // namespace Vask
