#pragma once
// Props, a sound and effects that go with some animations of an actor: a
// cigarette in the hand while an idle runs, a lighter's flame, a sound at the
// start. A set is a small value-tree file named by an actor template's
// "AnimationParams"; it lists per animation the prop models to hang on named
// points of the actor's model, one sound and some effects:
//
//   animation "Idle_Smoke" {
//       model = "Models\\Props\\Cigarette.smf", "r_hand";   model, attach point
//       sound = "lighter", 1, 0.0, 0.0, 0.0, 1;   name [, follows, x, y, z [, flag]]
//       effect = "SMOK", 0, 0.0, 16.0, 0.0;       name [, follows, x, y, z]
//   }
//
// Sets are shared between templates through a cache by resolved path and
// counted: the last Release deletes one. Playing an animation's entry makes an
// AttachmentInstance that owns what was attached, played and spawned until
// Stop; instances and props come from pools that grow by blocks of 64 and
// never shrink, so steady play allocates nothing.
#include "Core/Math.h"
#include "Core/String.h"
#include "RenderSystem/RefObject.h"
#include "Sound/SoundManager.h"

#include <cstdint>
#include <vector>

namespace Vask {

class AnimationConfig;
class Effect;
class Model;
class ModelNode;
class SceneObject;

constexpr int32_t ATTACHMENT_POOL_BLOCK = 64;
constexpr int32_t ATTACHMENT_MAX_SOUNDS = 2;
constexpr int32_t ATTACHMENT_MAX_EFFECTS = 4;
// The sound id of an entry not looked up yet.
constexpr int32_t ATTACHMENT_SOUND_UNKNOWN = -2;
// Sound channel of attachment sounds.
constexpr int32_t ATTACHMENT_SOUND_CHANNEL = 4;

struct AttachmentModel {
    String model;
    String attachPoint;
    Model* cached = nullptr;  // one reference while held
};

struct AttachmentEffect {
    String name;  // emptied once it can be neither found nor loaded
    bool followsNode = false;
    Vec3 offset{0.0f, 0.0f, 0.0f};
    Effect* cached = nullptr;
};

struct AttachmentEntry {
    char animationName[32] = {};
    int32_t animation = -1;
    std::vector<AttachmentModel> models;
    String sound;
    bool soundFollowsNode = false;
    bool soundFlag = false;
    Vec3 soundOffset{0.0f, 0.0f, 0.0f};
    int32_t soundId = ATTACHMENT_SOUND_UNKNOWN;
    std::vector<AttachmentEffect> effects;
};

// A prop hung on the actor's model.
struct AttachmentProp;

// What one played entry attached, played and spawned.
struct AttachmentInstance {
    ModelNode* owner = nullptr;
    AttachmentProp* props = nullptr;  // chain
    SoundHandle sounds[ATTACHMENT_MAX_SOUNDS] = {};
    uint16_t soundCount = 0;
    SceneObject* effects[ATTACHMENT_MAX_EFFECTS] = {};
    uint16_t effectCount = 0;
    AttachmentEntry* entry = nullptr;
    bool propsHidden = false;
    // Tags the instance's sounds.
    int32_t tag = 0;
};

class AnimationAttachmentSet : public RefObject {
public:
    // The cached set of the path (aliases resolved, case ignored) with one
    // more holder, else a newly loaded one; null when the file cannot be
    // loaded.
    static AnimationAttachmentSet* FindOrLoad(const char* name);
    // The sets cached now, in load order.
    static int32_t GetCacheCount();

    // Drops one holder; the last takes the set out of the cache and deletes
    // it (-1).
    int32_t Release() override;

    // Reads the entries; false only when the file cannot be loaded.
    bool Load(const char* path);
    // Once per set: each entry's animation index in the configuration.
    void Bind(const AnimationConfig& config);
    // The first user loads every entry's prop models and effects.
    void AddUser();
    // The last user lets go of the cached models.
    void RemoveUser();

    // Attaches the entry of the animation to the node, plays its sound
    // (unless variant is -1) and spawns its effects; null when no entry has
    // the animation. The props stay hidden until ShowProps. The position
    // callback (with the argument) tells the sound where in its length to
    // play, as the sound manager asks it (null: from its start).
    AttachmentInstance* Play(int32_t animation, ModelNode* node, int32_t variant, SoundPositionCallback position,
                             uintptr_t argument);
    // The entry's sound for an instance that has none playing (none yet,
    // or its last one over).
    bool PlaySound(ModelNode* node, AttachmentInstance* instance, int32_t variant, SoundPositionCallback position,
                   uintptr_t argument);
    // The entry has a sound name and the sound exists; its flag into out.
    bool HasSound(const AttachmentInstance* instance, bool* flag) const;
    bool HasHiddenProps(const AttachmentInstance* instance) const;
    void ShowProps(AttachmentInstance* instance);
    // Detaches the props, stops the sounds still playing and ends the
    // effects; the instance goes back to its pool.
    void Stop(AttachmentInstance* instance);

    const char* GetName() const { return m_sName.c_str(); }
    int32_t GetEntryCount() const { return static_cast<int32_t>(m_aEntries.size()); }
    const AttachmentEntry& GetEntry(int32_t i) const { return m_aEntries[static_cast<size_t>(i)]; }
    bool IsBound() const { return m_bBound; }
    int32_t GetUserCount() const { return m_iUsers; }

    // Pool statistics: items made so far and items free.
    static int32_t GetPropPoolCapacity();
    static int32_t GetInstancePoolCapacity();
    static int32_t GetFreeInstanceCount();

private:
    AnimationAttachmentSet() = default;
    ~AnimationAttachmentSet() override;

    void ReleaseModels();
    // Plays the entry's sound for the instance (variant -1: none).
    void StartSound(AttachmentEntry& entry, ModelNode* node, AttachmentInstance* instance, int32_t variant,
                    SoundPositionCallback position, uintptr_t argument);

    String m_sName;
    std::vector<AttachmentEntry> m_aEntries;
    bool m_bBound = false;
    int32_t m_iUsers = 0;
};

}  // namespace Vask
