/*
 * Keeps the state shared by scene objects and passes on their changes. A transform change raises
 * the revision and runs a small fixed array of callbacks, while ending is reported through a
 * linked list of listeners. Script calls are wrapped as parameter values and handed to the derived
 * class.
 */
#include "EffectSystem/SceneObject.h"

#include "EffectSystem/WeatherParameters.h"
#include "Script/ScriptApi.h"

namespace Vask {

SceneObject::SceneObject()
{
    m_Transform.SetIdentity();
}

// Listeners and callbacks are dropped without being called, so any notice of the end must be sent
// before this.
void SceneObject::ResetSceneState()
{
    m_dwFlags = 0;
    m_WorldBox = BoundingBox{};
    m_fCullDistanceSq = 0.0f;
    m_Transform.SetIdentity();
    m_dwRevision = 0;
    m_pWorldEntry = nullptr;
    m_fLastTime = 0.0f;
    for (TransformCallback& callback : m_aCallbacks)
        callback = TransformCallback{};
    m_nCallbacks = 0;
    m_Listeners.Clear();
}

int SceneObject::SetParameter(const char* name, lua_State* L)
{
    WeatherParameters values(L, "Level.SetEffectParameter");
    // Without a name nothing is applied, but the script stack is still cleared.
    if (name)
        ApplyParameter(name, values);
    lua_settop(L, 0);
    return 0;
}

int SceneObject::ScriptEntry(const char* text, lua_State* L)
{
    return SetParameter(text, L);
}

void SceneObject::SetTransform(const Matrix* m)
{
    // Null or the object's own matrix skips the copy only. A caller may therefore edit m_Transform
    // in place and pass it here to announce the change.
    if (m && m != &m_Transform)
        m_Transform = *m;
    // Raised before the callbacks, so they already see the new revision.
    ++m_dwRevision;
    RunTransformCallbacks();
}

void SceneObject::RunTransformCallbacks()
{
    for (int32_t i = 0; i < m_nCallbacks; ++i)
        m_aCallbacks[i].function(this, m_aCallbacks[i].user);
}

bool SceneObject::AddTransformCallback(SceneTransformCallback function, void* user)
{
    if (m_nCallbacks >= SCENE_MAX_TRANSFORM_CALLBACKS)
        return false;
    m_aCallbacks[m_nCallbacks++] = TransformCallback{function, user};
    return true;
}

void SceneObject::RemoveTransformCallback(SceneTransformCallback function, void* user)
{
    for (int32_t i = 0; i < m_nCallbacks; ++i) {
        if (m_aCallbacks[i].function == function && m_aCallbacks[i].user == user) {
            // Closes the gap so the rest keep their order: removing slot 0 of 3 moves 1 to 0 and 2
            // to 1, then clears slot 2.
            for (int32_t j = i; j + 1 < m_nCallbacks; ++j)
                m_aCallbacks[j] = m_aCallbacks[j + 1];
            m_aCallbacks[--m_nCallbacks] = TransformCallback{};
            return;
        }
    }
}

void SceneObject::AddListener(int32_t kind, SceneObjectListener* listener)
{
    if (kind == 0 && listener)
        m_Listeners.PushBack(listener);
}

void SceneObject::RemoveListener(int32_t kind, SceneObjectListener* listener)
{
    if (kind != 0 || !listener)
        return;
    // Walks the list first, so a listener that was not added here never reaches Remove.
    for (SceneObjectListener* l = m_Listeners.Head(); l; l = l->m_pNext) {
        if (l == listener) {
            m_Listeners.Remove(listener);
            return;
        }
    }
}

void SceneObject::NotifyListeners()
{
    // A listener may take itself out while it is called.
    SceneObjectListener* listener = m_Listeners.Head();
    while (listener) {
        SceneObjectListener* next = listener->m_pNext;
        listener->OnSceneObject(this, 0);
        listener = next;
    }
}

void SceneObject::NotifyListenersOfKind(int32_t kind)
{
    if (kind == 0)
        NotifyListeners();
}

}  // namespace Vask
