#pragma once
// The standard particle effect (effect class 1): a definition of up to eight
// particle systems with a local box, a duration, a looping switch, a cull
// distance and a few flags. Its live instances come from one program-wide
// pool of blocks of 256; each holds one system instance per system of the
// definition, keeps its own clock, can follow a scene node, can fade out, and
// confines its particles to the level's particle clip boxes.
//
// Payload after the effect file header, little-endian: u32 store version
// (256), box minimum and maximum (6 f32), u32 duration in whole seconds, u32
// setting (kept, unused), u32 flags, f32 cull distance d (kept as (10 d)
// squared), u32 looping, "SYSP", u32 (ignored), u32 system count (at most 8
// are read), then per system: u32 class, "TDSP", u32 payload size, payload.
#include "Core/ItemArray.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "World/Node.h"

#include <cstdint>
#include <memory>

namespace Vask {

class EffectStdInstance;
class ParticleSystemDef;
class ParticleSystemInstance;

constexpr uint32_t EFFECT_STD_VERSION = 256;
constexpr uint32_t EFFECT_SYSTEMS_TAG = 0x50535953;  // bytes "SYSP"
constexpr uint32_t EFFECT_SYSTEM_TAG = 0x50534454;   // bytes "TDSP"
constexpr int32_t EFFECT_MAX_SYSTEMS = 8;
constexpr int32_t EFFECT_POOL_BLOCK = 256;

// Effect flags.
constexpr uint32_t EFFECT_BOUNDED = 0x1;
constexpr uint32_t EFFECT_DISTANCE_CULLED = 0x2;
constexpr uint32_t EFFECT_ALWAYS_UPDATE = 0x4;
constexpr uint32_t EFFECT_CLIP_AT_BOX_CENTRE = 0x8;
constexpr uint32_t EFFECT_CLIPS_APPLY = 0x10;

class EffectStd : public Effect {
public:
    EffectStd();
    ~EffectStd() override;

    SceneObject* CreateInstance(const Matrix* transform, Node* node) override;
    // Loads (gives back) the sprite textures of every system.
    void Prepare() override;
    void Unprepare() override;
    bool Load(IFileStream* file) override;

    BoundingBox m_LocalBox{};
    int32_t m_iDuration = 0;  // whole seconds
    uint32_t m_dwSetting2 = 1;
    bool m_bLooping = false;
    bool m_bPrepared = false;
    uint32_t m_dwFlags = EFFECT_BOUNDED | EFFECT_DISTANCE_CULLED | EFFECT_ALWAYS_UPDATE;
    float m_fCullDistanceSq = 160000.0f;
    std::unique_ptr<ParticleSystemDef> m_apSystems[EFFECT_MAX_SYSTEMS];
    int32_t m_nSystems = 0;
};

class EffectStdInstance : public SceneObject {
public:
    EffectStdInstance();
    ~EffectStdInstance() override = default;

    // time: the world's clock in seconds.
    void Update(float time) override;
    void Animate() override;
    void Restart() override;
    void FadeOut(float seconds) override;
    void AttachToNode(Node* node) override;
    void DetachFromNode() override;
    void Render(ParticleRenderer* renderer) override;
    void Release() override;
    void SetTransform(const Matrix* m) override;
    Effect* GetEffect() override { return m_pEffect; }

    // From the pool: takes the effect's settings and a system instance per
    // system of the definition.
    void Init(EffectStd* effect, const Matrix* transform, Node* node, ItemArray<EffectStdInstance>* pool);

    float GetClock() const { return m_fClock; }
    float GetStep() const { return m_fStep; }
    Node* GetNode() const { return m_pNode; }
    int32_t GetSystemCount() const { return m_nSystems; }
    ParticleSystemInstance* GetSystem(int32_t i) const { return m_apSystems[i]; }

private:
    class NodeFollower : public NodeListener {
    public:
        void OnNode(Node* node) override { static_cast<EffectStdInstance*>(m_pOwner)->OnNodeMoved(node); }
    };

    void OnNodeMoved(Node* node);
    void ComputeWorldBox();
    void ApplyClips();
    void ClampParticles(const BoundingBox& box, bool useMin[3], bool useMax[3]);

    ItemArray<EffectStdInstance>* m_pPool = nullptr;
    NodeFollower m_NodeListener;
    ParticleSystemInstance* m_apSystems[EFFECT_MAX_SYSTEMS] = {};
    int32_t m_nSystems = 0;
    float m_fClock = 0.0f;
    float m_fStep = 0.0f;
    float m_fFadeRemaining = 0.0f;
    float m_fFadeTotal = 0.0f;
    Node* m_pNode = nullptr;
    EffectStd* m_pEffect = nullptr;
};

// The number of pool blocks made so far and their free instances (tests).
int32_t GetEffectPoolBlockCount();
int32_t GetEffectPoolFreeCount();

}  // namespace Vask
