#include "Game/templates/AnimationAttachments.h"

#include "Core/BlockPool.h"
#include "Core/FourCC.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/SceneObject.h"
#include "Game/templates/ObjectTemplate.h"
#include "MeshSystem/AnimationConfig.h"
#include "MeshSystem/Model.h"
#include "World/ModelNode.h"
#include "World/World.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Vask {

struct AttachmentProp {
    ModelNode node;
    AttachmentProp* next = nullptr;
};

namespace {

// Load flags of prop models.
constexpr uint32_t PROP_LOAD_FLAGS = 16;

// The sets loaded, by name. Never destroyed: the actor templates, which
// are static too, release their sets as the program ends (a fatal error's
// exit among them), whichever of the two the static destructors reach
// first.
std::vector<AnimationAttachmentSet*>& Cache()
{
    static auto* sets = new std::vector<AnimationAttachmentSet*>();
    return *sets;
}

BlockPool<AttachmentProp>& PropPool()
{
    static BlockPool<AttachmentProp> pool(ATTACHMENT_POOL_BLOCK);
    return pool;
}

BlockPool<AttachmentInstance>& InstancePool()
{
    static BlockPool<AttachmentInstance> pool(ATTACHMENT_POOL_BLOCK);
    return pool;
}

// Every free prop's node gets room for the shadow volumes of a model of
// that many nodes.
void MakeFreePropsRoom(int32_t nodes)
{
    BlockPool<AttachmentProp>& pool = PropPool();
    std::vector<AttachmentProp*> free(static_cast<size_t>(pool.FreeCount()));
    for (AttachmentProp*& prop : free) {
        prop = pool.Take();
        prop->node.ReserveShadowVolumes(nodes);
    }
    // Back in the order they were taken from.
    for (auto it = free.rbegin(); it != free.rend(); ++it)
        pool.Return(*it);
}

int32_t g_iNextInstanceTag = 1;

// The words of values first to first + n - 1 as floats; false when the
// attribute has fewer values.
bool ReadFloats(const VScriptAttribute& a, int32_t first, float* out, int32_t n)
{
    if (a.valueCount < first + n)
        return false;
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(&out[i], &a.values[first + i].word, sizeof(float));
    return true;
}

// Value 1 as a "follows the node" flag, when the attribute has it.
bool FollowsNode(const VScriptAttribute& a)
{
    const VScriptValue* value = a.GetValue(1);
    return value && value->word != 0;
}

// The node's world point at the offset along its own axes.
Vec3 PointAtOffset(const Node& node, const Vec3& offset)
{
    const Matrix& m = node.GetWorldMatrix();
    Vec3 p = node.GetWorldPosition();
    if (offset.x != 0.0f || offset.y != 0.0f || offset.z != 0.0f) {
        p.x += offset.x * m.m[0] + offset.y * m.m[4] + offset.z * m.m[8];
        p.y += offset.x * m.m[1] + offset.y * m.m[5] + offset.z * m.m[9];
        p.z += offset.x * m.m[2] + offset.y * m.m[6] + offset.z * m.m[10];
    }
    return p;
}

void ReadEntry(const VScriptNode& node, AttachmentEntry& entry)
{
    StrCopy(entry.animationName, node.value.c_str(), sizeof(entry.animationName));
    VScriptIterator it;
    for (const VScriptAttribute* a = node.FindFirstAttribute("model", it); a; a = node.FindNextAttribute(it)) {
        AttachmentModel model;
        if (const VScriptValue* name = a->GetValue(0))
            model.model = name->text.c_str();
        if (const VScriptValue* point = a->GetValue(1))
            model.attachPoint = point->text.c_str();
        entry.models.push_back(std::move(model));
    }
    if (const VScriptAttribute* a = node.GetAttribute("sound")) {
        if (const VScriptValue* name = a->GetValue(0))
            entry.sound = name->text.c_str();
        entry.soundFollowsNode = FollowsNode(*a);
        if (a->valueCount == 5 || a->valueCount == 6)
            ReadFloats(*a, 2, &entry.soundOffset.x, 3);
        if (a->valueCount == 6)
            entry.soundFlag = a->values[5].word != 0;
    }
    for (const VScriptAttribute* a = node.FindFirstAttribute("effect", it); a; a = node.FindNextAttribute(it)) {
        AttachmentEffect effect;
        if (const VScriptValue* name = a->GetValue(0))
            effect.name = name->text.c_str();
        effect.followsNode = FollowsNode(*a);
        if (a->valueCount == 5)
            ReadFloats(*a, 2, &effect.offset.x, 3);
        entry.effects.push_back(std::move(effect));
    }
}

// The effect found by its name or else loaded, once; one that is neither
// has its name emptied so that it is not tried again. Whether it is there.
bool LookUpEffect(AttachmentEffect& effect, EffectSystem* effects)
{
    if (!effect.cached && effects) {
        effect.cached = effects->FindEffectByPath(effect.name.c_str());
        if (!effect.cached)
            effect.cached = effects->LoadEffect(effect.name.c_str());
    }
    if (!effect.cached)
        effect.name.Clear();
    return effect.cached != nullptr;
}

}  // namespace

AnimationAttachmentSet* AnimationAttachmentSet::FindOrLoad(const char* name)
{
    if (!name)
        return nullptr;
    String resolved;
    ResolvePathString(name, &resolved);
    for (AnimationAttachmentSet* set : Cache())
        if (set->m_sName.EqualsNoCase(resolved.c_str())) {
            ++set->m_iRefCount;
            return set;
        }
    auto* set = new AnimationAttachmentSet();
    if (!set->Load(resolved.c_str())) {
        set->Release();
        return nullptr;
    }
    Cache().push_back(set);
    return set;
}

int32_t AnimationAttachmentSet::GetCacheCount()
{
    return static_cast<int32_t>(Cache().size());
}

int32_t AnimationAttachmentSet::Release()
{
    if (m_iRefCount > 0)
        return --m_iRefCount;
    std::vector<AnimationAttachmentSet*>& cache = Cache();
    cache.erase(std::remove(cache.begin(), cache.end(), this), cache.end());
    // The cache and its users share the set by count: the last release frees it.
    delete this;
    return -1;
}

AnimationAttachmentSet::~AnimationAttachmentSet()
{
    ReleaseModels();
}

bool AnimationAttachmentSet::Load(const char* path)
{
    VScript script;
    if (!script.Load(path))
        return false;
    m_sName = path;
    const VScriptNode* root = script.GetNode();
    m_aEntries.clear();
    m_aEntries.resize(static_cast<size_t>(root->CountChildren("animation")));
    size_t k = 0;
    VScriptIterator it;
    for (const VScriptNode* node = root->FindFirstChild("animation", it); node && k < m_aEntries.size();
         node = root->FindNextChild(it))
        ReadEntry(*node, m_aEntries[k++]);
    return true;
}

void AnimationAttachmentSet::Bind(const AnimationConfig& config)
{
    if (m_bBound)
        return;
    for (AttachmentEntry& entry : m_aEntries)
        entry.animation = config.FindAnimation(entry.animationName);
    m_bBound = true;
}

void AnimationAttachmentSet::AddUser()
{
    if (m_iUsers++ > 0)
        return;
    // The first user comes with an actor made as its level loads: what the
    // set's animations attach is read now, so that an actor starting one in
    // play reads no model or effect file, and both pools have room.
    EffectSystem* effects = GetEffectSystem();
    for (AttachmentEntry& entry : m_aEntries) {
        for (AttachmentModel& model : entry.models)
            if (!model.cached && !model.model.IsEmpty())
                model.cached = Model::Load(model.model.c_str(), PROP_LOAD_FLAGS);
        for (AttachmentEffect& effect : entry.effects)
            if (effects && !effect.name.IsEmpty())
                LookUpEffect(effect, effects);
    }
    if (PropPool().FreeCount() == 0)
        PropPool().Grow();
    if (InstancePool().FreeCount() == 0)
        InstancePool().Grow();
    // A prop taken up by an actor who casts shadow volumes casts them too:
    // the free props have room for the instances of the set's largest model.
    int32_t nodes = 0;
    for (const AttachmentEntry& entry : m_aEntries)
        for (const AttachmentModel& model : entry.models)
            if (model.cached)
                nodes = std::max(nodes, model.cached->GetNodeCount());
    MakeFreePropsRoom(nodes);
}

void AnimationAttachmentSet::RemoveUser()
{
    if (m_iUsers > 0 && --m_iUsers == 0)
        ReleaseModels();
}

void AnimationAttachmentSet::ReleaseModels()
{
    for (AttachmentEntry& entry : m_aEntries)
        for (AttachmentModel& model : entry.models)
            if (model.cached) {
                model.cached->Release();
                model.cached = nullptr;
            }
}

AttachmentInstance* AnimationAttachmentSet::Play(int32_t animation, ModelNode* node, int32_t variant,
                                                 SoundPositionCallback position, uintptr_t argument)
{
    if (animation < 0 || !node)
        return nullptr;
    AttachmentEntry* entry = nullptr;
    for (AttachmentEntry& candidate : m_aEntries)
        if (candidate.animation == animation) {
            entry = &candidate;
            break;
        }
    if (!entry)
        return nullptr;

    AttachmentInstance* instance = InstancePool().Take();
    *instance = AttachmentInstance{};
    instance->owner = node;
    instance->entry = entry;
    instance->tag = g_iNextInstanceTag++;
    if (g_iNextInstanceTag <= 0)
        g_iNextInstanceTag = 1;

    for (AttachmentModel& model : entry->models) {
        const int32_t point = node->FindAttachPoint(model.attachPoint.c_str());
        if (point < 0)
            continue;
        AttachmentProp* prop = PropPool().Take();
        if (!prop->node.SetModel(model.model.c_str(), PROP_LOAD_FLAGS)) {
            prop->node.Reset();
            PropPool().Return(prop);
            continue;
        }
        if (!model.cached) {
            model.cached = prop->node.m_Model.GetLoadedModel();
            ++model.cached->m_iRefCount;
        }
        prop->node.m_Model.RefreshSkins();
        prop->node.m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
        node->Attach(point, &prop->node);
        prop->node.SetHidden(true);
        instance->propsHidden = true;
        prop->next = instance->props;
        instance->props = prop;
    }

    StartSound(*entry, node, instance, variant, position, argument);

    if (World* world = node->GetWorld()) {
        EffectSystem* effects = GetEffectSystem();
        for (AttachmentEffect& effect : entry->effects) {
            if (effect.name.IsEmpty() || instance->effectCount == ATTACHMENT_MAX_EFFECTS)
                continue;
            if (!LookUpEffect(effect, effects))
                continue;
            SceneObject* spawned = nullptr;
            if (effect.followsNode) {
                spawned = effect.cached->CreateInstance(nullptr, node);
            } else {
                Matrix placement = node->GetWorldMatrix();
                const Vec3 origin = PointAtOffset(*node, effect.offset);
                placement.m[12] = origin.x;
                placement.m[13] = origin.y;
                placement.m[14] = origin.z;
                spawned = effect.cached->CreateInstance(&placement, nullptr);
            }
            if (!spawned)
                continue;
            // Every instance goes to the world; the looping ones never end by
            // themselves, so the attachment keeps them to end them at Stop.
            world->RegisterEffect(spawned, EFFECT_MODE_ALWAYS);
            if (spawned->m_dwFlags & SCENE_LOOPING)
                instance->effects[instance->effectCount++] = spawned;
        }
    }
    return instance;
}

void AnimationAttachmentSet::StartSound(AttachmentEntry& entry, ModelNode* node, AttachmentInstance* instance,
                                        int32_t variant, SoundPositionCallback position, uintptr_t argument)
{
    if (variant == -1 || entry.sound.IsEmpty() || instance->soundCount == ATTACHMENT_MAX_SOUNDS)
        return;
    SoundManager* sound = SoundManager::Get();
    if (entry.soundId == ATTACHMENT_SOUND_UNKNOWN) {
        entry.soundId = sound ? sound->FindSound(entry.sound.c_str(), ATTACHMENT_SOUND_CHANNEL, -1) : SOUND_NO_ID;
        if (sound && entry.soundId == SOUND_NO_ID)
            entry.soundId = sound->FindSound(entry.sound.c_str(), SOUND_CHANNEL_ANY, -1);
    }
    if (!sound || entry.soundId == SOUND_NO_ID)
        return;
    sound->SetNextVariant(variant);
    // The callback places the sound in its length when it starts (and
    // whenever it starts again), so that it keeps in step with its
    // animation.
    const SoundPositionSource source{position, argument};
    SoundHandle handle = SOUND_NO_EFFECT;
    if (entry.soundFollowsNode) {
        handle = sound->PlaySoundAtNode(entry.soundId, node, nullptr, source);
    } else {
        const Vec3 at = PointAtOffset(*node, entry.soundOffset);
        handle = sound->PlaySound(entry.soundId, &at, source);
    }
    if (handle == SOUND_NO_EFFECT)
        return;
    sound->SetEffectTag(handle, instance->tag);
    instance->sounds[instance->soundCount++] = handle;
}

bool AnimationAttachmentSet::PlaySound(ModelNode* node, AttachmentInstance* instance, int32_t variant,
                                       SoundPositionCallback position, uintptr_t argument)
{
    if (!node || !instance || !instance->entry)
        return false;
    // Sounds that are over (or that a load took away) make room.
    SoundManager* sound = SoundManager::Get();
    uint16_t kept = 0;
    for (uint16_t i = 0; i < instance->soundCount; ++i)
        if (sound && sound->IsEffectPlaying(instance->sounds[i], instance->tag))
            instance->sounds[kept++] = instance->sounds[i];
    instance->soundCount = kept;
    if (instance->soundCount > 0)
        return false;
    StartSound(*instance->entry, node, instance, variant, position, argument);
    return instance->soundCount > 0;
}

bool AnimationAttachmentSet::HasSound(const AttachmentInstance* instance, bool* flag) const
{
    if (!instance || !instance->entry || instance->entry->sound.IsEmpty() || instance->entry->soundId == SOUND_NO_ID)
        return false;
    if (flag)
        *flag = instance->entry->soundFlag;
    return true;
}

bool AnimationAttachmentSet::HasHiddenProps(const AttachmentInstance* instance) const
{
    return instance && instance->props && instance->propsHidden;
}

void AnimationAttachmentSet::ShowProps(AttachmentInstance* instance)
{
    if (!instance)
        return;
    for (AttachmentProp* prop = instance->props; prop; prop = prop->next)
        prop->node.SetHidden(false);
    instance->propsHidden = false;
}

void AnimationAttachmentSet::Stop(AttachmentInstance* instance)
{
    if (!instance)
        return;
    while (AttachmentProp* prop = instance->props) {
        instance->props = prop->next;
        prop->node.Detach();
        prop->node.Reset();
        prop->next = nullptr;
        PropPool().Return(prop);
    }
    if (SoundManager* sound = SoundManager::Get())
        for (int32_t i = 0; i < instance->soundCount; ++i)
            if (sound->IsEffectPlaying(instance->sounds[i], instance->tag))
                sound->StopSound(instance->sounds[i]);
    for (int32_t i = 0; i < instance->effectCount; ++i) {
        SceneObject* effect = instance->effects[i];
        // The world ends what it holds; an effect no world took is ours.
        if (effect->m_pWorldEntry)
            effect->Stop();
        else
            effect->Release();
    }
    *instance = AttachmentInstance{};
    InstancePool().Return(instance);
}

int32_t AnimationAttachmentSet::GetPropPoolCapacity()
{
    return PropPool().Capacity();
}

int32_t AnimationAttachmentSet::GetInstancePoolCapacity()
{
    return InstancePool().Capacity();
}

int32_t AnimationAttachmentSet::GetFreeInstanceCount()
{
    return InstancePool().FreeCount();
}

}  // namespace Vask
