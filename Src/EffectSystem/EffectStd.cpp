/*
 * Reads a particle effect definition from a stream and runs the live instances made from it.
 * CreateInstance readies the textures, takes an instance from the shared pool and has Init copy
 * the settings and create the system instances. Update then advances the clock and step, Animate
 * passes these and the transform to the systems, and Render clamps particles to the clip boxes
 * before adding the systems to the renderer. Release lets go of the systems, reports to the
 * definition, which counts its instances, and returns the object to its pool block.
 */
#include "EffectSystem/EffectStd.h"

#include "Base/Log.h"
#include "Core/VScriptMemoryStream.h"
#include "EffectSystem/EffectFileRead.h"
#include "EffectSystem/ParticleRenderer.h"
#include "EffectSystem/ParticleSystem.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Vask {

namespace {

// The program's one pool of effect instances: blocks of 256 made as they are
// needed and kept until the program ends, with a current block.
class InstancePool {
public:
    // Searches the other blocks only when the current one is full, and makes a new one when none
    // has room. The serving block is handed back because Release must return the instance to it.
    EffectStdInstance* Take(ItemArray<EffectStdInstance>*& block)
    {
        if (m_Blocks.empty())
            m_Blocks.push_back(std::make_unique<ItemArray<EffectStdInstance>>());
        ItemArray<EffectStdInstance>* current = m_Blocks[m_iCurrent].get();
        if (current->Count() == 0)
            current->Init(EFFECT_POOL_BLOCK);
        if (current->FreeCount() == 0) {
            current = nullptr;
            for (size_t i = 0; i < m_Blocks.size(); ++i) {
                if (m_Blocks[i]->FreeCount() > 0) {
                    m_iCurrent = i;
                    current = m_Blocks[i].get();
                    break;
                }
            }
            if (!current) {
                m_Blocks.push_back(std::make_unique<ItemArray<EffectStdInstance>>());
                m_iCurrent = m_Blocks.size() - 1;
                current = m_Blocks.back().get();
                current->Init(EFFECT_POOL_BLOCK);
            }
        }
        block = current;
        return current->Take();
    }

    int32_t BlockCount() const { return static_cast<int32_t>(m_Blocks.size()); }
    int32_t FreeCount() const
    {
        int32_t free = 0;
        for (const auto& block : m_Blocks)
            free += block->FreeCount();
        return free;
    }

private:
    std::vector<std::unique_ptr<ItemArray<EffectStdInstance>>> m_Blocks;
    size_t m_iCurrent = 0;
};

InstancePool& Pool()
{
    static InstancePool pool;
    return pool;
}

bool ReadBox(IFileStream* file, BoundingBox& box)
{
    float v[6];
    if (!file->Read(v, sizeof(v)))
        return false;
    box = BoundingBox{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
    return true;
}

}  // namespace

int32_t GetEffectPoolBlockCount()
{
    return Pool().BlockCount();
}

int32_t GetEffectPoolFreeCount()
{
    return Pool().FreeCount();
}

// ---------------------------------------------------------------------------

EffectStd::EffectStd()
{
    m_iClassId = EFFECT_CLASS_STD;
}

EffectStd::~EffectStd() = default;

// A bad header or chunk frame fails the whole load, while a system that cannot be created or
// loaded is logged and skipped. m_nSystems is not reset here, so call this once on a new object.
bool EffectStd::Load(IFileStream* file)
{
    uint32_t version = 0;
    if (!ReadValue(file, version))
        return false;
    if (version != EFFECT_STD_VERSION) {
        LogMessage("WARNING: Unsupported EffectStd version");
        return false;
    }
    uint32_t duration = 0, looping = 0, tag = 0, ignored = 0, count = 0;
    float cullDistance = 0.0f;
    if (!ReadBox(file, m_LocalBox) || !ReadValue(file, duration) || !ReadValue(file, m_dwSetting2) ||
        !ReadValue(file, m_dwFlags) || !ReadValue(file, cullDistance) || !ReadValue(file, looping) ||
        !ReadValue(file, tag))
        return false;
    m_iDuration = duration > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(duration);
    m_bLooping = looping != 0;
    m_fCullDistanceSq = (10.0f * cullDistance) * (10.0f * cullDistance);
    if (tag != EFFECT_SYSTEMS_TAG || !ReadValue(file, ignored) || !ReadValue(file, count))
        return false;
    // With a duration of 0, Update would set a looping clock back to 0 at each step.
    if (m_bLooping && m_iDuration == 0) {
        LogMessage("WARNING: Looping effect with a duration of 0; it loops every second");
        m_iDuration = 1;
    }
    // Surplus systems stay unread, which keeps m_nSystems within m_apSystems.
    if (count > static_cast<uint32_t>(EFFECT_MAX_SYSTEMS))
        count = EFFECT_MAX_SYSTEMS;

    std::vector<uint8_t> copy;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t classId = 0, chunkTag = 0, size = 0;
        if (!ReadValue(file, classId) || !ReadValue(file, chunkTag) || !ReadValue(file, size))
            return false;
        if (chunkTag != EFFECT_SYSTEM_TAG) {
            LogMessage("WARNING: Unknown particle system data chunk");
            return false;
        }
        const uint32_t start = file->Tell();
        // Checked before size is used, so a damaged size can neither cause a huge copy nor let the
        // chunk stream reach past the file.
        if (!StreamHolds(file, size, 1))
            return false;
        std::unique_ptr<ParticleSystemDef> system = ParticleSystemDef::Create(static_cast<int32_t>(classId));
        if (!system) {
            LogMessage("WARNING: Failed to create particle system, classID <%d>", static_cast<int32_t>(classId));
        } else {
            // The system reads its own chunk and nothing beyond it.
            const uint8_t* data = file->GetContent();
            // GetContent points at the start of the file, not at the read position, hence the
            // offset; when it gives null the chunk is read into copy.
            if (data) {
                data += start;
            } else {
                copy.resize(size);
                if (!file->Read(copy.data(), size))
                    return false;
                data = copy.data();
            }
            VScriptMemoryStream chunk(data, size);
            if (system->Load(&chunk)) {
                m_apSystems[m_nSystems++] = std::move(system);
            } else {
                LogMessage("WARNING: Failed to load particle system %u, classID <%d>", i + 1,
                           static_cast<int32_t>(classId));
            }
        }
        // Seeks from start because the read position depends on the path taken above. With start
        // 100 and size 40 the next header is read at 140, however much the system consumed.
        if (!file->Seek(static_cast<int64_t>(start) + size, 0))
            return false;
    }
    return true;
}

void EffectStd::Prepare()
{
    if (m_bPrepared)
        return;
    for (int32_t i = 0; i < m_nSystems; ++i)
        m_apSystems[i]->m_Material.LoadTexture();
    m_bPrepared = true;
}

void EffectStd::Unprepare()
{
    if (!m_bPrepared)
        return;
    for (int32_t i = 0; i < m_nSystems; ++i)
        m_apSystems[i]->m_Material.ReleaseTexture();
    m_bPrepared = false;
}

SceneObject* EffectStd::CreateInstance(const Matrix* transform, Node* node)
{
    Prepare();
    ItemArray<EffectStdInstance>* block = nullptr;
    EffectStdInstance* instance = Pool().Take(block);
    if (!instance)
        return nullptr;
    instance->Init(this, transform, node, block);
    // Paired with OnInstanceReleased in Release; Effect::Release puts off deleting the definition
    // until this count is back at 0.
    ++m_iInstanceCount;
    return instance;
}

// ---------------------------------------------------------------------------

EffectStdInstance::EffectStdInstance()
{
    m_NodeListener.m_pOwner = this;
}

// A reused instance may hold values from its last use, so they are set anew. m_pNode is cleared
// before AttachToNode, which would otherwise detach from the old node. The world box comes last
// because it needs the transform.
void EffectStdInstance::Init(EffectStd* effect, const Matrix* transform, Node* node,
                             ItemArray<EffectStdInstance>* pool)
{
    ResetSceneState();
    m_pPool = pool;
    m_pEffect = effect;
    uint32_t flags = SCENE_RESTART_PENDING;
    if (effect->m_bLooping)
        flags |= SCENE_LOOPING;
    const uint32_t e = effect->m_dwFlags;
    if (e & EFFECT_BOUNDED)
        flags |= SCENE_BOUNDED;
    if (e & EFFECT_DISTANCE_CULLED)
        flags |= SCENE_DISTANCE_CULLED;
    if (e & EFFECT_ALWAYS_UPDATE)
        flags |= SCENE_ALWAYS_UPDATE;
    if (e & EFFECT_CLIP_AT_BOX_CENTRE)
        flags |= SCENE_CLIP_AT_BOX_CENTRE;
    if (e & EFFECT_CLIPS_APPLY)
        flags |= SCENE_CLIPS_APPLY;
    m_dwFlags = flags;
    m_fCullDistanceSq = effect->m_fCullDistanceSq;
    m_fClock = 0.0f;
    m_fStep = 0.0f;
    m_fFadeRemaining = m_fFadeTotal = 0.0f;
    m_nSystems = 0;
    for (int32_t i = 0; i < effect->m_nSystems; ++i)
        if (ParticleSystemInstance* system = effect->m_apSystems[i]->CreateInstance(0))
            m_apSystems[m_nSystems++] = system;
    m_pNode = nullptr;
    if (node)
        AttachToNode(node);
    else if (transform)
        m_Transform = *transform;
    if (m_dwFlags & SCENE_BOUNDED)
        ComputeWorldBox();
}

// Derives the clock in seconds and m_fStep in thirtieths of a second from the world's time: a dt
// of 0.1 gives a step of 3. An ended effect is only marked SCENE_FINISHED, not released.
void EffectStdInstance::Update(float time)
{
    if (m_dwFlags & SCENE_PAUSED)
        return;
    // A time that runs backwards is treated like a restart, so dt never becomes negative below.
    if ((m_dwFlags & SCENE_RESTART_PENDING) || time < m_fLastTime) {
        m_fLastTime = time;
        m_fStep = 1.0f;
        m_fClock = 0.0f;
        m_dwFlags &= ~SCENE_RESTART_PENDING;
    } else {
        const float dt = time - m_fLastTime;
        m_fLastTime = time;
        m_fStep = dt * 30.0f;
        if (m_dwFlags & SCENE_FADING) {
            m_fFadeRemaining -= dt;
            if (m_fFadeRemaining < 0.0f) {
                m_fFadeRemaining = 0.0f;
                m_dwFlags |= SCENE_FINISHED;
            }
        }
        m_fClock += dt;
        // Caps the step at 9, the value for 0.3 seconds, while clock and fade take the full dt:
        // after a gap of 1 second the step is 9, not 30.
        if (dt > 0.3f)
            m_fStep = 9.0f;
    }
    const float duration = static_cast<float>(m_pEffect->m_iDuration);
    if (m_fClock > duration) {
        if (m_dwFlags & SCENE_LOOPING) {
            // The overshoot carries into the next round: a clock of 2.25 with a duration of 2
            // becomes 0.25.
            m_fClock = duration > 0.0f ? std::fmod(m_fClock, duration) : 0.0f;
        } else {
            m_dwFlags |= SCENE_FINISHED;
            m_fClock = duration;
        }
    }
}

void EffectStdInstance::Animate()
{
    if ((m_dwFlags & SCENE_FADING) && m_fFadeTotal > 0.0f) {
        // Half a second left of a 2 second fade gives 0.25. At 0, Render and ClampParticles skip
        // the system.
        const float alpha = m_fFadeRemaining / m_fFadeTotal;
        for (int32_t i = 0; i < m_nSystems; ++i)
            m_apSystems[i]->m_fAlphaScale = alpha;
    }
    for (int32_t i = 0; i < m_nSystems; ++i)
        m_apSystems[i]->Update(&m_Transform, m_fClock, m_fStep);
}

void EffectStdInstance::Restart()
{
    if ((m_dwFlags & SCENE_FADING) || !(m_dwFlags & SCENE_RESTART_PENDING)) {
        m_dwFlags &= ~SCENE_FADING;
        for (int32_t i = 0; i < m_nSystems; ++i)
            m_apSystems[i]->Restart();
    }
    m_dwFlags &= ~SCENE_FINISHED;
    m_dwFlags |= SCENE_RESTART_PENDING;
}

void EffectStdInstance::FadeOut(float seconds)
{
    // Written this way it refuses NaN as well as 0 and negative lengths, so Animate divides by a
    // positive total. A call during a fade starts it over with the new length.
    if (!(seconds > 0.0f))
        return;
    m_dwFlags |= SCENE_FADING;
    m_fFadeRemaining = m_fFadeTotal = seconds;
}

void EffectStdInstance::AttachToNode(Node* node)
{
    // There is one listener per instance, so the former node must let go of it first. Passing null
    // just detaches.
    if (m_pNode)
        DetachFromNode();
    if (!node)
        return;
    m_Transform = node->GetWorldMatrix();
    m_pNode = node;
    node->AddListener(NODE_LISTENERS_MOVE, &m_NodeListener);
}

void EffectStdInstance::DetachFromNode()
{
    if (m_pNode)
        m_pNode->RemoveListener(NODE_LISTENERS_MOVE, &m_NodeListener);
    m_pNode = nullptr;
}

void EffectStdInstance::OnNodeMoved(Node* node)
{
    m_Transform = node->GetWorldMatrix();
    ++m_dwRevision;
    RunTransformCallbacks();
    if (m_dwFlags & SCENE_BOUNDED)
        ComputeWorldBox();
}

void EffectStdInstance::SetTransform(const Matrix* m)
{
    SceneObject::SetTransform(m);
    if (m_dwFlags & SCENE_BOUNDED)
        ComputeWorldBox();
}

// Transforms the minimum corner, then adds the three box edges; row j of the matrix holds the
// world direction of local axis j. Positive components widen the maximum and negative ones the
// minimum, which gives the enclosing box without transforming eight corners. An x edge of 2 turned
// towards world -x adds -2 to outMin[0].
void EffectStdInstance::ComputeWorldBox()
{
    const BoundingBox& local = m_pEffect->m_LocalBox;
    const float* M = m_Transform.m;
    const float lo[3] = {local.min.x, local.min.y, local.min.z};
    const float extent[3] = {local.max.x - local.min.x, local.max.y - local.min.y, local.max.z - local.min.z};
    float outMin[3], outMax[3];
    for (int i = 0; i < 3; ++i) {
        outMin[i] = lo[0] * M[i] + lo[1] * M[4 + i] + lo[2] * M[8 + i] + M[12 + i];
        outMax[i] = outMin[i];
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float d = extent[j] * M[4 * j + i];
            if (d >= 0.0f)
                outMax[i] += d;
            else
                outMin[i] += d;
        }
    }
    m_WorldBox = BoundingBox{{outMin[0], outMin[1], outMin[2]}, {outMax[0], outMax[1], outMax[2]}};
}

// Keeps particles half their size away from the chosen sides. position gets the same shift as
// draw, so an offset between them survives: with a lower side of 0, size 2 and draw 0.25, draw
// becomes 1 and position moves by 0.75. In a box narrower than the particle the upper side wins,
// being tested last.
void EffectStdInstance::ClampParticles(const BoundingBox& box, bool useMin[3], bool useMax[3])
{
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    for (int32_t s = 0; s < m_nSystems; ++s) {
        ParticleSystemInstance* system = m_apSystems[s];
        if (system->m_fAlphaScale == 0.0f)
            continue;
        for (Particle* p = system->GetLiveHead(); p; p = p->next) {
            const float h = p->size * 0.5f;
            for (int axis = 0; axis < 3; ++axis) {
                const float before = p->draw[axis];
                float d = before;
                if (useMin[axis] && d < lo[axis] + h)
                    d = lo[axis] + h;
                if (useMax[axis] && d > hi[axis] - h)
                    d = hi[axis] - h;
                p->draw[axis] = d;
                p->position[axis] += d - before;
            }
        }
    }
}

void EffectStdInstance::ApplyClips()
{
    const EffectSystem* effects = GetEffectSystem();
    if (!effects)
        return;
    const GrowArray<ParticleClip>& clips = effects->GetParticleClips();
    for (const ParticleClip& clip : clips) {
        const BoundingBox& box = clip.box;
        // A bounded clip acts only on effects whose reference point lies in it, edges included;
        // where the particles are does not matter.
        if (clip.bounded) {
            Vec3 point = GetPosition();
            if (m_dwFlags & SCENE_CLIP_AT_BOX_CENTRE)
                point = Vec3{(m_WorldBox.min.x + m_WorldBox.max.x) * 0.5f, (m_WorldBox.min.y + m_WorldBox.max.y) * 0.5f,
                             (m_WorldBox.min.z + m_WorldBox.max.z) * 0.5f};
            if (point.x < box.min.x || point.y < box.min.y || point.z < box.min.z || point.x > box.max.x ||
                point.y > box.max.y || point.z > box.max.z)
                continue;
            bool all[3] = {true, true, true};
            ClampParticles(box, all, all);
        } else {
            // An open clip applies wherever the effect stands. A minimum at or above
            // PARTICLE_CLIP_OPEN, or a maximum at or below its negative, means that side sets no
            // limit.
            bool useMin[3] = {box.min.x < PARTICLE_CLIP_OPEN, box.min.y < PARTICLE_CLIP_OPEN,
                              box.min.z < PARTICLE_CLIP_OPEN};
            bool useMax[3] = {box.max.x > -PARTICLE_CLIP_OPEN, box.max.y > -PARTICLE_CLIP_OPEN,
                              box.max.z > -PARTICLE_CLIP_OPEN};
            ClampParticles(box, useMin, useMax);
        }
    }
}

void EffectStdInstance::Render(ParticleRenderer* renderer)
{
    if (m_dwFlags & SCENE_CLIPS_APPLY)
        ApplyClips();
    for (int32_t i = 0; i < m_nSystems; ++i)
        if (m_apSystems[i]->m_fAlphaScale != 0.0f)
            renderer->Add(m_apSystems[i]);
}

void EffectStdInstance::Release()
{
    if (m_pNode)
        DetachFromNode();
    // A kept instance only loses its node; systems, definition and pool slot stay until a Release
    // without the flag.
    if (m_dwFlags & SCENE_KEPT)
        return;
    for (int32_t i = 0; i < m_nSystems; ++i) {
        m_apSystems[i]->Release();
        m_apSystems[i] = nullptr;
    }
    m_nSystems = 0;
    EffectStd* effect = m_pEffect;
    // OnInstanceReleased may delete the definition along with its system definitions, so the
    // system instances go first and the pointer is cleared before the call.
    m_pEffect = nullptr;
    if (effect)
        effect->OnInstanceReleased();
    // An instance without a pool must come from new. Either branch ends the object's use, so no
    // member may be touched afterwards.
    if (m_pPool)
        m_pPool->Release(this);
    else
        delete this;
}

}  // namespace Vask
