#pragma once
// The effect system: the one manager of loaded effects. An effect is a
// reusable definition loaded once from an effect file (".sef") and kept under
// a 32-bit name identifier (a FourCC code); the game spawns any number of
// live instances of it, each a SceneObject placed by a transform or hung on
// a scene node. The manager also owns the level's particle clip boxes and the
// random table of the particle key tracks.
//
// Effect file: "SEFF", "V001", u32 class identifier (1: the standard particle
// effect), u32 name identifier (first character in the most significant
// byte, so its characters stand in reverse order), then the class payload.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>
#include <map>

namespace Vask {

class Effect;
class IFileStream;
class Node;
class SceneObject;
struct Matrix;

// Magics of the effect file, as stored (bytes "SEFF" and "V001").
constexpr uint32_t EFFECT_FILE_MAGIC = 0x46464553;
constexpr uint32_t EFFECT_FILE_VERSION = 0x31303056;

constexpr int32_t EFFECT_CLASS_STD = 1;

// A clip bound at or beyond this value is open.
constexpr float PARTICLE_CLIP_OPEN = 1000000.0f;

// A box that confines the particles of clip-enabled effects.
struct ParticleClip {
    uint32_t id;     // MakeFourCC of a text
    int32_t owner;   // the level that added it
    BoundingBox box;
    bool bounded;    // no bound is open
};

// The base of every effect definition.
class Effect {
public:
    Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // A new live instance, or null.
    virtual SceneObject* CreateInstance(const Matrix* transform, Node* node) = 0;
    // Destroys the effect; with live instances left the effect stays until
    // the last of them has gone.
    virtual void Release();
    // Acquires (gives back) what rendering needs.
    virtual void Prepare() {}
    virtual void Unprepare() {}
    virtual ~Effect() = default;
    // Reads the class payload that follows the file header.
    virtual bool Load(IFileStream* /*file*/) { return false; }

    // An instance of this effect was released.
    void OnInstanceReleased();

    int32_t m_iClassId = 0;
    uint32_t m_dwNameId = 0;
    String m_Path;
    int32_t m_iInstanceCount = 0;

private:
    bool m_bReleasePending = false;
};

// The definition that the world's built-in effects (broken glass) give as
// theirs so that the world accepts them: it makes no instances.
Effect* GetBuiltInEffectMarker();

using EffectCreateFunc = Effect* (*)(int32_t classId, void* user);

class EffectSystem {
public:
    // The random table is built from the generator seeded with the clock.
    EffectSystem();
    // The same with the generator seeded with a known value (tests).
    explicit EffectSystem(uint32_t randomSeed);
    ~EffectSystem();
    EffectSystem(const EffectSystem&) = delete;
    EffectSystem& operator=(const EffectSystem&) = delete;

    // Loads and registers the effect of a file; null (with a warning, none
    // for a missing file) when it cannot be loaded or its name identifier is
    // taken.
    Effect* LoadEffect(const char* path);
    // Loads every ".sef" file of a folder: the entries of the pack
    // "scripts.vfs" when it is loaded, else the loose files. Returns how many
    // loaded.
    int32_t LoadEffectFolder(const char* folder);
    Effect* FindEffect(uint32_t nameId) const;
    // The first effect, by ascending name identifier, whose path equals path
    // without regard to case.
    Effect* FindEffectByPath(const char* path) const;
    SceneObject* SpawnEffect(uint32_t nameId, const Matrix* transform, Node* node);
    // The effect found by its path, else loaded from it.
    SceneObject* SpawnEffectByPath(const char* path, const Matrix* transform, Node* node);
    // Takes the effect out of the manager and releases it (it is destroyed
    // once its last instance has gone).
    void RemoveEffect(uint32_t nameId);
    int32_t GetEffectCount() const { return static_cast<int32_t>(m_Effects.size()); }

    // A new, empty effect of the class: a registered class first, else the
    // built-in class 1; null for any other class.
    Effect* CreateEffectObject(int32_t classId);
    void RegisterEffectClass(int32_t classId, EffectCreateFunc create, void* user);
    void UnregisterEffectClass(int32_t classId, EffectCreateFunc create, void* user);

    void AddParticleClip(int32_t owner, uint32_t id, const BoundingBox* box);
    // The first clip of that owner and id; the last clip takes its place.
    void RemoveParticleClip(int32_t owner, uint32_t id);
    // Every clip of the owner (the others keep their order); -1 all.
    void RemoveParticleClips(int32_t owner);
    const GrowArray<ParticleClip>& GetParticleClips() const { return m_Clips; }

    // Clears the singleton, releases every effect, frees the random table,
    // the clips and the class list.
    void Shutdown();

private:
    struct EffectClass {
        int32_t classId;
        EffectCreateFunc create;
        void* user;
    };

    void Construct(uint32_t randomSeed);

    std::map<uint32_t, Effect*> m_Effects;
    GrowArray<EffectClass> m_Classes{4};
    GrowArray<ParticleClip> m_Clips{8};
    bool m_bShutDown = false;
};

extern EffectSystem* g_opEffectSystem;
inline EffectSystem* GetEffectSystem() { return g_opEffectSystem; }

}  // namespace Vask
