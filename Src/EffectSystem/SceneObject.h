#pragma once
// The base of everything the world plays as an effect: the live instances of
// loaded effects and the world's own broken glass, rain and snow. A scene
// object carries state flags, a world transform with a revision counter and
// up to three change callbacks, an optional world box, a cull distance and
// the listeners told when it ends.
//
// The world drives it every frame: Update (time), then Animate and Render
// while it is visible; when SCENE_FINISHED is set the world unregisters it,
// calls NotifyListeners and then Release.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

struct lua_State;

namespace Vask {

class Effect;
class Node;
class ParticleRenderer;
class SceneObject;
class WeatherParameters;

constexpr uint32_t SCENE_OBJECT_CLASS_ID = 0xFA7B810C;

// Flag bits of SceneObject::m_dwFlags.
constexpr uint32_t SCENE_ALWAYS_UPDATE = 0x1;         // updated every frame even when not visible
constexpr uint32_t SCENE_FINISHED = 0x2;              // the world removes, notifies and releases it
constexpr uint32_t SCENE_RESTART_PENDING = 0x4;       // the next Update restarts the clock
constexpr uint32_t SCENE_LOOPING = 0x8;               // never finishes by itself
constexpr uint32_t SCENE_BOUNDED = 0x10;              // the world box is valid (frustum culled, in the spatial tree)
constexpr uint32_t SCENE_DISTANCE_CULLED = 0x20;      // not drawn beyond the cull distance
constexpr uint32_t SCENE_PAUSED = 0x40;
constexpr uint32_t SCENE_KEPT = 0x80;                 // Release does nothing; the owner releases it later
constexpr uint32_t SCENE_CLIP_AT_BOX_CENTRE = 0x100;  // particle clips test the box centre, not the position
constexpr uint32_t SCENE_CLIPS_APPLY = 0x200;         // the level's particle clips confine its particles
constexpr uint32_t SCENE_FADING = 0x1000000;

constexpr int32_t SCENE_MAX_TRANSFORM_CALLBACKS = 3;

// Sets (on) or clears the mask bits of a flags word.
inline void SetFlagBits(uint32_t& flags, uint32_t mask, bool on)
{
    if (on)
        flags |= mask;
    else
        flags &= ~mask;
}

// Told when a scene object ends (the world calls NotifyListeners before the
// object's Release), with the object and a value of 0.
class SceneObjectListener {
public:
    virtual ~SceneObjectListener() = default;
    virtual void OnSceneObject(SceneObject* object, int32_t value) = 0;

    SceneObjectListener* m_pNext = nullptr;
    SceneObjectListener* m_pPrev = nullptr;
    void* m_pOwner = nullptr;  // the listener's owner, for its own use
};

using SceneTransformCallback = void (*)(SceneObject* object, void* user);

class SceneObject {
public:
    SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    virtual uint32_t GetClassId() const { return SCENE_OBJECT_CLASS_ID; }
    // time: the world's clock in seconds.
    virtual void Update(float /*time*/) {}
    virtual void Animate() {}
    virtual void Restart() {}
    virtual void Stop() { m_dwFlags |= SCENE_FINISHED; }
    virtual void FadeOut(float /*seconds*/) {}
    virtual void Pause() { m_dwFlags |= SCENE_PAUSED; }
    virtual void Resume() { m_dwFlags &= ~SCENE_PAUSED; }
    virtual void AttachToNode(Node* /*node*/) {}
    virtual void DetachFromNode() {}
    // A level script's parameter: the values are the call's last arguments,
    // read by the object's ApplyParameter. The script stack is cleared;
    // returns the number of results (none).
    int SetParameter(const char* name, lua_State* L);
    virtual int ScriptEntry(const char* text, lua_State* L);
    virtual void Render(ParticleRenderer* /*renderer*/) {}
    virtual void Release() = 0;
    // Copies m (unless it is the object's own transform), raises the revision
    // and runs the transform callbacks in order.
    virtual void SetTransform(const Matrix* m);
    // The definition the object plays; null for none.
    virtual Effect* GetEffect() = 0;
    virtual ~SceneObject() = default;

    // False when three callbacks are installed already.
    bool AddTransformCallback(SceneTransformCallback function, void* user);
    // Removes the first callback equal in function and user value.
    void RemoveTransformCallback(SceneTransformCallback function, void* user);
    int32_t GetTransformCallbackCount() const { return m_nCallbacks; }

    // Only kind 0 has a list; other kinds do nothing.
    void AddListener(int32_t kind, SceneObjectListener* listener);
    void RemoveListener(int32_t kind, SceneObjectListener* listener);
    // Calls every listener in list order with (this, 0).
    void NotifyListeners();
    void NotifyListenersOfKind(int32_t kind);

    void SetKept(bool kept) { SetFlagBits(m_dwFlags, SCENE_KEPT, kept); }
    void SetClipAtBoxCentre(bool on) { SetFlagBits(m_dwFlags, SCENE_CLIP_AT_BOX_CENTRE, on); }

    Vec3 GetPosition() const { return Vec3{m_Transform.m[12], m_Transform.m[13], m_Transform.m[14]}; }

    uint32_t m_dwFlags = 0;
    BoundingBox m_WorldBox{};
    float m_fCullDistanceSq = 0.0f;
    Matrix m_Transform;
    uint32_t m_dwRevision = 0;
    void* m_pWorldEntry = nullptr;  // the world's registration record; owned and set by the world
    float m_fLastTime = 0.0f;

protected:
    // The parameter's values, taken as the object knows the name; an
    // object without parameters takes none.
    virtual void ApplyParameter(const char* /*name*/, WeatherParameters& /*values*/) {}
    void RunTransformCallbacks();
    // Back to the state of a new object (pooled objects being reused).
    void ResetSceneState();

private:
    struct TransformCallback {
        SceneTransformCallback function;
        void* user;
    };
    TransformCallback m_aCallbacks[SCENE_MAX_TRANSFORM_CALLBACKS] = {};
    int32_t m_nCallbacks = 0;
    IntrusiveList<SceneObjectListener> m_Listeners;
};

}  // namespace Vask
