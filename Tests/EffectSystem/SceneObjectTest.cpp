// The scene object base: transform revisions and callbacks, listeners and
// the script entries.
#include "EffectSystem/SceneObject.h"

#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vask::Matrix;
using Vask::SceneObject;

// The least a SceneObject needs to be instantiated. Release is empty because the tests keep the
// object on the stack.
class PlainObject : public SceneObject {
public:
    void Release() override {}
    Vask::Effect* GetEffect() override { return nullptr; }
};

// Global because the callbacks are plain function pointers that cannot capture a log. A test
// clears it before use.
std::vector<std::string> g_calls;

// Logs the revision as seen inside the call, which shows that it is raised before the callbacks
// run.
void First(SceneObject* object, void* user)
{
    g_calls.push_back("first " + std::to_string(object->m_dwRevision) + " " + static_cast<const char*>(user));
}

void Second(SceneObject*, void* user)
{
    g_calls.push_back(std::string("second ") + static_cast<const char*>(user));
}

TEST(SceneObjectTest, EverySetTransformRaisesTheRevisionAndRunsTheCallbacksInOrder)
{
    g_calls.clear();
    PlainObject object;
    char a[] = "a", b[] = "b";
    EXPECT_TRUE(object.AddTransformCallback(First, a));
    EXPECT_TRUE(object.AddTransformCallback(Second, b));
    // The same function with another user pointer is a separate record, so this one is accepted
    // and fills the third and last place.
    EXPECT_TRUE(object.AddTransformCallback(First, b));
    EXPECT_FALSE(object.AddTransformCallback(Second, a));  // a fourth is refused

    Matrix m;
    m.SetTranslationXYZ(1, 2, 3);
    object.SetTransform(&m);
    EXPECT_EQ(object.GetPosition().y, 2.0f);
    // The object's own transform still counts as a change.
    object.SetTransform(&object.m_Transform);
    EXPECT_EQ(object.m_dwRevision, 2u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 1 a", "second b", "first 1 b", "first 2 a", "second b",
                                                 "first 2 b"}));

    // Removing takes the first equal record; the later ones move down.
    g_calls.clear();
    object.RemoveTransformCallback(First, b);
    // Second is registered with b, not a; a record matches on both function and user pointer.
    object.RemoveTransformCallback(Second, a);  // not there: nothing
    object.SetTransform(&m);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first 3 a", "second b"}));
    // The removal freed a place, so a third callback fits again.
    EXPECT_TRUE(object.AddTransformCallback(First, b));
}

// Writes its name and the value it is told into a log shared by the listeners, so the order across
// them can be checked. With leaveFrom set it removes itself from inside its own call, which
// changes the list during the notification.
class Listener : public Vask::SceneObjectListener {
public:
    Listener(std::vector<std::string>& log, const char* name, SceneObject* leaveFrom = nullptr)
        : log(log), name(name), leaveFrom(leaveFrom)
    {
    }
    void OnSceneObject(SceneObject*, int32_t value) override
    {
        log.push_back(name + std::to_string(value));
        if (leaveFrom)
            leaveFrom->RemoveListener(0, this);
    }
    std::vector<std::string>& log;
    std::string name;
    SceneObject* leaveFrom;
};

TEST(SceneObjectTest, ListenersAreToldInOrderAndMayLeaveWhileCalled)
{
    PlainObject object;
    std::vector<std::string> log;
    Listener a(log, "a"), b(log, "b", &object), c(log, "c"), other(log, "x");
    object.AddListener(0, &a);
    object.AddListener(0, &b);
    object.AddListener(0, &c);
    object.AddListener(1, &other);  // only kind 0 has a list
    // It was not added to this list, so removing it must leave the others in place.
    object.RemoveListener(0, &other);
    object.NotifyListenersOfKind(1);
    object.NotifyListeners();
    object.NotifyListeners();
    // Kind 1 adds nothing. In the first pass b leaves during its call and c must still be reached;
    // the second pass finds a and c.
    EXPECT_EQ(log, (std::vector<std::string>{"a0", "b0", "c0", "a0", "c0"}));
}

TEST(SceneObjectTest, BaseScriptEntriesClearTheStack)
{
    Vask::ScriptHost host;
    lua_State* L = host.GetState();
    PlainObject object;
    // Round 0 goes through SetParameter and round 1 through ScriptEntry. Both have to return no
    // results and remove the two pushed values.
    for (int entry = 0; entry < 2; ++entry) {
        lua_pushnumber(L, 3);
        lua_pushstring(L, "Alpha");
        EXPECT_EQ(entry ? object.ScriptEntry("Alpha", L) : object.SetParameter("Alpha", L), 0);
        EXPECT_EQ(lua_gettop(L), 0);
    }
    object.Stop();
    object.Pause();
    // The two flags are independent: Stop sets one, Pause the other, and Resume clears just the
    // pause.
    EXPECT_EQ(object.m_dwFlags, Vask::SCENE_FINISHED | Vask::SCENE_PAUSED);
    object.Resume();
    EXPECT_EQ(object.m_dwFlags, Vask::SCENE_FINISHED);
}

}  // namespace
