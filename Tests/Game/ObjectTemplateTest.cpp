// The template managers: files loaded into the family they name, lookups by
// family, name and class id, unloading by file key, and the value readers
// the families share.
#include "Core/VScript.h"
#include "Game/templates/ObjectTemplate.h"
#include "GameTestSupport.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace Vask;

// Runs two managers that keep the same record type under different family ids, and checks the
// list, file loader and class id lookup they share. Each test writes small value trees to a data
// folder, loads them under a key with LoadTemplateFile and reads the records back through the
// managers. The loader is handed no manager, so the fixture's two must stand in the shared list
// first; constructing them puts them there, and destroying them takes them off. The last test
// needs no manager: it calls the value readers on a tree directly.
constexpr int32_t FAMILY_WIDGET = 0x5744;  // 'WD'
constexpr int32_t FAMILY_GADGET = 0x4744;  // 'GD'
constexpr uint32_t KEY_A = 0x41414141;
constexpr uint32_t KEY_B = 0x42424242;

// A family record that keeps one value and counts its records alive.
class Widget : public ObjectTemplate {
public:
    // A copied record would skip this constructor but still count down in the destructor, so the
    // balance holds only while records are not copied.
    Widget() { ++s_iAlive; }
    ~Widget() override { --s_iAlive; }
    bool Load(const VScriptNode& node) override
    {
        // The result is dropped because a record without a value must still load, as the empty
        // Gadget "g" does further down.
        ReadTemplateInt(node, "value", &m_iValue);
        return false;  // the managers do not look at it
    }
    const char* GetFamilyName() const override { return "Widget"; }
    // Points into the record itself, so the pointer is good only while the record lives.
    const int32_t* GetClassId() const override { return &m_iClassId; }

    int32_t m_iValue = -1;
    int32_t m_iClassId = MakeClassId(FAMILY_WIDGET, 1);
    // One count for both managers: records held by gadgets are Widget objects too.
    static int32_t s_iAlive;
};
int32_t Widget::s_iAlive = 0;

class ObjectTemplateTest : public ::testing::Test {
protected:
    // Declared before gadgets and so constructed first, which fixes the list order "Widget Gadget"
    // that a later test expects.
    std::unique_ptr<ObjectTemplateManagerOf<Widget>> widgets =
        std::make_unique<ObjectTemplateManagerOf<Widget>>("Widget", FAMILY_WIDGET);
    std::unique_ptr<ObjectTemplateManagerOf<Widget>> gadgets =
        std::make_unique<ObjectTemplateManagerOf<Widget>>("Gadget", FAMILY_GADGET);
    GameTest::DataFolder data;

    void TearDown() override
    {
        // The managers are destroyed here by hand because members outlive TearDown, and the count
        // below would still see their records. Resetting one that a test has already reset does
        // nothing.
        widgets.reset();
        gadgets.reset();
        EXPECT_EQ(Widget::s_iAlive, 0);
    }

    int32_t ValueOf(const char* name) const
    {
        const Widget* w = widgets->Find(name);
        // -100 means no such record, distinct from the -1 of a record whose value was never set.
        return w ? w->m_iValue : -100;
    }
};

TEST_F(ObjectTemplateTest, FilesLoadIntoTheFamilyTheyNameOrAreRefused)
{
    struct Case {
        const char* name;
        const char* text;
        bool loaded;
    };
    // Order matters: the first case loads "a" and "b", and the refusals after it must leave both
    // in place for the lookups below the loop.
    const Case cases[] = {
        {"two widgets", "root { templateClass = \"widget\"; Widget \"a\" { value = 1; } Widget \"b\" { value = 2; } }",
         true},
        {"no family", "root { Widget \"c\" { value = 3; } }", false},
        {"family without a value", "root { templateClass = ; Widget \"c\" { value = 3; } }", false},
        {"unknown family", "root { templateClass = \"Sprocket\"; Widget \"c\" { value = 3; } }", false},
        {"no template of its family", "root { templateClass = \"Widget\"; Gadget \"c\" { value = 3; } }", false},
        {"not a value tree", nullptr, false},
        {"missing file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        // A null text selects the damaged file and an empty one the missing file. Null has to be
        // tested first, since the next branch reads the first character.
        if (!c.text)
            path = data.PutBytes("damaged.vaskvs", "VKVS but nothing of a value tree");
        else if (!*c.text)
            path = data.Path("nothing.vaskvs");
        else
            path = data.Put(std::string(c.name) + ".vaskvs", c.text);
        const int32_t files = widgets->GetFileCount();
        EXPECT_EQ(LoadTemplateFile(KEY_A, path.c_str()), c.loaded);
        if (!c.loaded) {
            EXPECT_EQ(widgets->GetFileCount(), files);
        }
    }
    EXPECT_EQ(ValueOf("a"), 1);
    EXPECT_EQ(ValueOf("B"), 2);
    // The refused trees all call their record "c", so this one lookup covers them.
    EXPECT_EQ(widgets->Find("c"), nullptr);
    EXPECT_EQ(gadgets->GetFileCount(), 0);
}

TEST_F(ObjectTemplateTest, LookupsGoByFamilyAndNameInLoadOrder)
{
    ASSERT_TRUE(LoadTemplateFile(KEY_A, data.Put("first.vaskvs", "root { templateClass = \"Widget\"; "
                                                                  "Widget \"Player\" { value = 1; } "
                                                                  "Widget \"player\" { value = 2; } }")
                                            .c_str()));
    ASSERT_TRUE(LoadTemplateFile(KEY_B, data.Put("second.vaskvs", "root { templateClass = \"Widget\"; "
                                                                   "Widget \"PLAYER\" { value = 3; } "
                                                                   "Widget \"Guard\" { value = 4; } }")
                                            .c_str()));
    // Names compare without case; the first record in load order wins.
    EXPECT_EQ(ValueOf("player"), 1);
    EXPECT_EQ(ValueOf("guard"), 4);
    // "Guard" exists, but a manager answers only for its own family id.
    EXPECT_EQ(widgets->FindTemplate(FAMILY_GADGET, "Guard"), nullptr);
    EXPECT_EQ(widgets->FindTemplate(FAMILY_WIDGET, nullptr), nullptr);
    // The name comes back as the file spells it, not as the caller asked for it.
    EXPECT_STREQ(widgets->FindTemplate(FAMILY_WIDGET, "GUARD")->GetName(), "Guard");

    // Starts at 0 so that the -1 below proves a failed lookup writes the family too.
    int32_t family = 0;
    EXPECT_EQ(ObjectTemplateManager::FindByFamilyName("gadget", &family), gadgets.get());
    EXPECT_EQ(family, FAMILY_GADGET);
    EXPECT_EQ(ObjectTemplateManager::FindByFamilyName("Sprocket", &family), nullptr);
    EXPECT_EQ(family, -1);
    EXPECT_EQ(ObjectTemplateManager::FindByName("WIDGET"), widgets.get());
    EXPECT_EQ(widgets->GetFamilyId("Gadget"), -1);

    // Unloading the first key leaves the second file's records.
    widgets->UnloadFile(KEY_A);
    // The 3 shows that both records of the first key, 1 and 2, are gone.
    EXPECT_EQ(ValueOf("player"), 3);
    // Unloading a key that is no longer loaded must be harmless.
    widgets->UnloadFile(KEY_A);
    ObjectTemplateManager::UnloadAllManagers();
    EXPECT_EQ(widgets->GetFileCount(), 0);
    EXPECT_EQ(Widget::s_iAlive, 0);
}

TEST_F(ObjectTemplateTest, FilesOfOneKeyShareAnEntryAndUnloadTogether)
{
    const std::string one = data.Put("one.vaskvs", "root { templateClass = \"Widget\"; Widget \"a\" { value = 1; } }");
    const std::string two = data.Put("two.vaskvs", "root { templateClass = \"Widget\"; Widget \"b\" { value = 2; } }");
    const std::string other = data.Put("other.vaskvs", "root { templateClass = \"Gadget\"; Gadget \"g\" { } }");
    ASSERT_TRUE(LoadTemplateFile(KEY_A, one.c_str()));
    ASSERT_TRUE(LoadTemplateFile(KEY_A, two.c_str()));
    ASSERT_TRUE(LoadTemplateFile(KEY_A, other.c_str()));
    ASSERT_TRUE(LoadTemplateFile(KEY_B, one.c_str()));
    // Three widget files make two entries: KEY_A holds one and two, KEY_B holds one again.
    EXPECT_EQ(widgets->GetFileCount(), 2);
    // "a", "b" and "g" under KEY_A plus the second "a" under KEY_B.
    EXPECT_EQ(Widget::s_iAlive, 4);

    ObjectTemplateManager::UnloadFileInAll(KEY_A);
    EXPECT_EQ(widgets->GetFileCount(), 1);
    EXPECT_EQ(gadgets->GetFileCount(), 0);
    EXPECT_EQ(widgets->Find("b"), nullptr);
    // This "a" is the copy loaded under KEY_B.
    EXPECT_EQ(ValueOf("a"), 1);
    EXPECT_EQ(Widget::s_iAlive, 1);
}

TEST_F(ObjectTemplateTest, ClassIdLookupIsCachedAndForgetsAManagerThatLeaves)
{
    // All 32 bits compare: a class id with a class number finds no family.
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(MakeClassId(FAMILY_WIDGET, 1)), nullptr);
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(FAMILY_WIDGET), widgets.get());
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(FAMILY_WIDGET), widgets.get());
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(FAMILY_GADGET), gadgets.get());

    // A manager that left the list is never answered from the cache.
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(FAMILY_WIDGET), widgets.get());
    // Widget was the last family asked for, so a remembered answer would now point to a destroyed
    // manager.
    widgets.reset();
    EXPECT_EQ(ObjectTemplateManager::FindByClassId(FAMILY_WIDGET), nullptr);
    EXPECT_EQ(ObjectTemplateManager::FindByName("Widget"), nullptr);
}

TEST_F(ObjectTemplateTest, ManagersLeaveTheListFromAnyPlace)
{
    auto third = std::make_unique<ObjectTemplateManagerOf<Widget>>("Third", 0x5448);
    // Skips a manager named "Actor", so the expected text is the same whether or not one is
    // registered.
    auto names = [] {
        std::string all;
        for (ObjectTemplateManager* m = ObjectTemplateManager::GetFirst(); m; m = m->GetNext())
            if (std::strcmp(m->GetName(), "Actor") != 0)
                all += std::string(m->GetName()) + " ";
        return all;
    };
    EXPECT_EQ(names(), "Widget Gadget Third ");
    gadgets->Unregister();
    // A second call on a manager already off the list must change nothing.
    gadgets->Unregister();
    EXPECT_EQ(names(), "Widget Third ");
    third.reset();
    EXPECT_EQ(names(), "Widget ");
    // Registering again appends at the end, not at the old place.
    ObjectTemplateManager::Register(gadgets.get());
    EXPECT_EQ(names(), "Widget Gadget ");
}

TEST_F(ObjectTemplateTest, ValueReadersTakeTheWordsTheAttributeHas)
{
    const std::string path = data.Put("values.vaskvs",
                                      "root { three = 1.0, 2.0, 3.0; two = 4.0, 5.0; none = ; count = 7; "
                                      "flag = 2; off = 0; word = 1.5; text = \"abc\"; "
                                      "Inner { Deeper { value = 9; } } }");
    VScript tree;
    ASSERT_TRUE(tree.Load(path.c_str()));
    // Refers into the tree, which must outlive it.
    const VScriptNode& root = *tree.GetNode();

    Vec3 v{-1.0f, -1.0f, -1.0f};
    EXPECT_TRUE(ReadTemplateVec3(root, "three", &v));
    EXPECT_EQ(v.z, 3.0f);
    // A short list fills what it has and reports it, leaving the rest.
    v = Vec3{-1.0f, -1.0f, -1.0f};
    // False does not mean untouched: x and y are already overwritten here.
    EXPECT_FALSE(ReadTemplateVec3(root, "two", &v));
    EXPECT_EQ(v.x, 4.0f);
    EXPECT_EQ(v.y, 5.0f);
    EXPECT_EQ(v.z, -1.0f);
    EXPECT_FALSE(ReadTemplateVec3(root, "missing", &v));
    EXPECT_FALSE(ReadTemplateVec3(root, "none", &v));
    EXPECT_EQ(v.x, 4.0f);

    // The word is taken whatever its type.
    int32_t i = -1;
    // Slashes lead through child nodes; the last part names the attribute.
    EXPECT_TRUE(ReadTemplateInt(root, "Inner/Deeper/value", &i));
    EXPECT_EQ(i, 9);
    EXPECT_TRUE(ReadTemplateInt(root, "word", &i));
    // The bits of 1.5f: 0x3F800000 for 1.0 plus 0x00400000 for the half. A conversion would have
    // given 1.
    EXPECT_EQ(i, 0x3FC00000);
    float f = -1.0f;
    EXPECT_TRUE(ReadTemplateFloat(root, "count", &f));
    uint32_t bits;
    // The integer 7 read as a float is a tiny denormal, so the bits are compared instead of the
    // value.
    std::memcpy(&bits, &f, sizeof(bits));
    EXPECT_EQ(bits, 7u);
    EXPECT_FALSE(ReadTemplateFloat(root, "none", &f));
    bool b = false;
    EXPECT_TRUE(ReadTemplateBool(root, "flag", &b));
    // The word is 2, so the reader does not insist on 1 for true.
    EXPECT_TRUE(b);
    EXPECT_TRUE(ReadTemplateBool(root, "off", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(ReadTemplateBool(root, "missing", &b));

    String s = "kept";
    ReadTemplateString(root, "missing", &s);
    EXPECT_STREQ(s.c_str(), "kept");
    // An attribute without a value empties the string, while a missing one leaves it alone.
    ReadTemplateString(root, "none", &s);
    EXPECT_STREQ(s.c_str(), "");
    ReadTemplateString(root, "text", &s);
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_STREQ(GetTemplateText(root, "TEXT"), "abc");
    EXPECT_EQ(GetTemplateText(root, "missing"), nullptr);
}

}  // namespace
