// Attribute sets and classes: binding, loading, saving, printing, the
// registries and the class files.
#include "Core/AttributeSet.h"
#include "VScriptTestSupport.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace Vask;
using namespace VScriptTest;

namespace {

// A set with one parameter of each basic kind, whose hooks can be steered and counted. The tests
// change its fields directly and watch what loading, saving and printing make of them.
class TestSet : public AttributeSet {
public:
    TestSet(const char* className, const char* setName) : AttributeSet(className, setName)
    {
        // The member initializers have run by now, so the defaults given here overwrite them:
        // speed goes from 0 to 2.5 and flag from true to false.
        AddFloat("Speed", speed, 2.5f);
        AddInt("Count", count, 3);
        AddBool("Flag", flag, false);
        AddString("Nested/Deep/Name", name, String("default"));
    }
    ~TestSet() override
    {
        // Reports the end of the set through a bool that must outlive it; null means nobody is
        // watching.
        if (destroyed)
            *destroyed = true;
    }
    // Counts the calls and returns a result the test chooses, so that it can be followed through
    // Load and Apply.
    bool OnLoaded() override
    {
        ++loadedCalls;
        return loadedResult;
    }
    // Changing speed here makes the saved value differ from the variable's value before the save,
    // which shows both that the hook runs first and that the variable is restored.
    bool OnBeforeSave() override
    {
        if (doubleBeforeSave)
            speed *= 2;
        return true;
    }

    // These starting values differ from the bound defaults, so a binding that failed to write its
    // default would be noticed.
    float speed = 0;
    int32_t count = 0;
    bool flag = true;
    String name;
    int loadedCalls = 0;
    bool loadedResult = true;
    bool doubleBeforeSave = false;
    bool* destroyed = nullptr;
};

std::string PrintToString(AttributeSet& set)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    set.Print(file);
    // Going from writing to reading on one stream needs a repositioning call in between; this also
    // returns to the start.
    std::rewind(file);
    std::string text;
    // An int, so that EOF stays distinct from every byte value.
    int c;
    while ((c = std::fgetc(file)) != EOF)
        text += char(c);
    std::fclose(file);
    return text;
}

TEST(AttributeSet, BindingAppliesDefaultsAndLoadKeepsMissingKeys)
{
    TestSet set("camouflage", "default");
    EXPECT_EQ(set.speed, 2.5f);
    EXPECT_EQ(set.count, 3);
    EXPECT_FALSE(set.flag);
    EXPECT_STREQ(set.name.c_str(), "default");

    VScriptBuilderNode block;
    block.AddAttribute("count")->AddInt(9);  // names ignore letter case
    VScript doc;
    Load(doc, block);
    // Load still stores the values when OnLoaded returns false; only the returned result changes,
    // as the count of 9 below shows.
    set.loadedResult = false;
    EXPECT_FALSE(set.Load(doc));  // the set's result is OnLoaded's
    EXPECT_EQ(set.loadedCalls, 1);
    EXPECT_EQ(set.count, 9);
    EXPECT_EQ(set.speed, 2.5f);
    EXPECT_STREQ(set.name.c_str(), "default");
    // Apply calls OnLoaded again but returns true even though loadedResult is still false.
    EXPECT_TRUE(set.Apply());
    EXPECT_EQ(set.loadedCalls, 2);
}

TEST(AttributeSet, LoadReadsTheStoredWordsWithoutConversion)
{
    struct Case {
        const char* what;
        int32_t storedFlag;
        bool flag;
    } cases[] = {{"bool stored as the integer 7", 7, true}, {"bool stored as 0", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VScriptBuilderNode block;
        block.AddAttribute("Flag")->AddInt(c.storedFlag);
        // Read as a float, the word has exponent 128 - 127 = 1 and mantissa 1.5, which is 3.0. A
        // numeric conversion would give 1077936128 instead.
        block.AddAttribute("Speed")->AddInt(0x40400000);  // the bits of 3.0f
        std::string longText(40, 'L');
        block.CreateAttributeByPath("Nested/Deep/Name")->AddString(longText.c_str());
        VScript doc;
        Load(doc, block);
        TestSet set("c", "s");
        // Starts from the opposite value, so the check passes only if Load really writes the flag.
        set.flag = !c.flag;
        set.Load(doc);
        EXPECT_EQ(set.flag, c.flag);
        EXPECT_EQ(set.speed, 3.0f);
        EXPECT_EQ(std::string(set.name.c_str()), longText);
    }
}

TEST(AttributeSet, ParametersRunInByteOrderAndTheFirstBindingWins)
{
    AttributeSet set("eye", "default");
    float b = 0, ax = 0, lower = 0, again = 0;
    set.AddFloat("b", lower, 3.0f);
    // Added after "b" but printed before it: in byte order 'B' (0x42) precedes 'a' (0x61) and 'b'
    // (0x62).
    set.AddFloat("B", b, 1.0f);
    set.AddFloat("a/x", ax, 2.0f);
    set.AddFloat("B", again, 4.0f);  // already bound: this variable stays unbound
    // The refused binding has still written its default into the variable; after that, neither
    // printing nor loading reaches it.
    EXPECT_EQ(again, 4.0f);
    EXPECT_EQ(PrintToString(set), "eye B 1.000000 \neye a/x 2.000000 \neye b 3.000000 \n");

    VScriptBuilderNode block;
    block.AddAttribute("B")->AddFloat(8.0f);
    VScript doc;
    Load(doc, block);
    set.Load(doc);
    EXPECT_EQ(b, 8.0f);
    EXPECT_EQ(again, 4.0f);
}

TEST(AttributeSet, PrintFormatsEachKind)
{
    TestSet set("actor", "x");
    set.flag = true;
    set.name = "Name Text";
    // One line per parameter in key order, each with the class name, the key, the value and a
    // space before the newline. Booleans print as 0 or 1 and floats with six decimals.
    EXPECT_EQ(PrintToString(set),
              "actor Count 3 \nactor Flag 1 \nactor Nested/Deep/Name Name Text \nactor Speed 2.500000 \n");
}

TEST(AttributeSet, SaveWritesWhatOnBeforeSaveMadeAndRestoresTheVariables)
{
    TestSet set("tactical", "s");
    set.doubleBeforeSave = true;
    VScriptBuilderNode block;
    EXPECT_TRUE(set.Save(block));
    // The hook doubled 2.5 to 5.0 for the file, and the variable is back at 2.5 afterwards.
    EXPECT_EQ(set.speed, 2.5f);  // restored after the save

    VScript doc;
    Load(doc, block);
    float speed = 0;
    EXPECT_TRUE(doc.GetFloat("Speed", speed));
    EXPECT_EQ(speed, 5.0f);
    String name;
    // The last part of a path key names the attribute, and the parts before it name the nested
    // nodes.
    ASSERT_NE(doc.GetNode("Nested/Deep"), nullptr);
    EXPECT_TRUE(doc.GetNode("Nested/Deep")->GetString("Name", name));
    EXPECT_STREQ(name.c_str(), "default");
    // Starts as true so that the stored false has to be written over it.
    bool flag = true;
    EXPECT_TRUE(doc.GetBool("Flag", flag));
    EXPECT_FALSE(flag);
}

// A parameter of another kind whose Save fails.
class FailingParam : public AttributeParam {
public:
    FailingParam(const char* key, AttributeSet* owner, int* variable) : AttributeParam(key, owner, variable) {}
    // Kind 1 is what lets GetVariable return the bound variable for this parameter.
    int32_t GetKind() const override { return 1; }
    bool Load(const VScriptNode&) override { return false; }
    bool Save(VScriptBuilderNode&) override
    {
        ++saves;
        return false;
    }
    bool Print(FILE*) override { return true; }
    bool Backup() override { return true; }
    bool Restore() override { return true; }
    int saves = 0;
};

TEST(AttributeSet, FailingParameterStillLetsTheOthersSaveAndRestore)
{
    TestSet set("navigation", "s");
    set.doubleBeforeSave = true;
    int variable = 0;
    auto owned = std::make_unique<FailingParam>("Broken", &set, &variable);
    // The set takes ownership below, so this plain pointer is kept to read the call count; it
    // stays valid while the set holds the parameter.
    FailingParam* failing = owned.get();
    ASSERT_TRUE(set.AddParameter(std::move(owned)));
    // The key is already taken, so the second parameter is refused.
    EXPECT_FALSE(set.AddParameter(std::make_unique<FailingParam>("Broken", &set, &variable)));

    VScriptBuilderNode block;
    // "Broken" sorts before the other keys, so its failure comes first and the rest must still be
    // written. The overall result is false all the same.
    EXPECT_FALSE(set.Save(block));
    EXPECT_EQ(failing->saves, 1);
    EXPECT_EQ(set.speed, 2.5f);
    // The parameters after the failing one ("Count", "Flag", ...) were saved.
    EXPECT_NE(block.FindAttribute("Speed"), nullptr);
    EXPECT_NE(block.FindAttribute("Count"), nullptr);

    // Only a parameter of kind 1 hands out its variable.
    EXPECT_EQ(set.GetVariable("Broken"), &variable);
    // "Speed" exists but is of another kind, so the answer is null just as for a key that is not
    // there.
    EXPECT_EQ(set.GetVariable("Speed"), nullptr);
    EXPECT_EQ(set.GetVariable("Missing"), nullptr);
}

// ---------------------------------------------------------------------------
// Classes

class TestClass : public AttributeClass {
public:
    using AttributeClass::AttributeClass;
    std::unique_ptr<AttributeSet> CreateSet(const char* className, const char* setName) override
    {
        // Counts the sets made while loading, including any that the class then drops.
        ++created;
        return std::make_unique<TestSet>(className, setName);
    }
    int created = 0;
};

TEST(AttributeClass, RegistriesKeepTheFirstClassOfANameOrKey)
{
    EXPECT_EQ(FindAttributeClass("Alpha"), nullptr);
    EXPECT_EQ(FindAttributeClassByKey(5), nullptr);
    {
        // Constructing a class registers it under its name and key, and destroying it takes it out
        // again; the inner scopes make both visible.
        TestClass first("Alpha", 5);
        {
            TestClass second("Alpha", 5);
            TestClass other("Beta");
            EXPECT_EQ(FindAttributeClass("Alpha"), &first);
            EXPECT_EQ(FindAttributeClassByKey(5), &first);
            EXPECT_EQ(FindAttributeClass("Beta"), &other);
            // A class made without a key reports -1, yet looking up -1 finds nothing, so -1 stands
            // for no key.
            EXPECT_EQ(FindAttributeClassByKey(-1), nullptr);
            EXPECT_EQ(other.GetKey(), -1);
        }
        // The later class of the same name leaves the first registered.
        EXPECT_EQ(FindAttributeClass("Alpha"), &first);
        // Destroying the second class must not remove the entries of the first, although name and
        // key are equal.
        EXPECT_EQ(FindAttributeClassByKey(5), &first);
        EXPECT_EQ(FindAttributeClass("Beta"), nullptr);
        EXPECT_EQ(first.GetName(), "Alpha");
    }
    EXPECT_EQ(FindAttributeClass("Alpha"), nullptr);
    EXPECT_EQ(FindAttributeClassByKey(5), nullptr);
}

TEST(AttributeClass, AddRefusesATakenSetNameAndLeavesAddedSetsToTheirOwner)
{
    bool destroyed = false;
    TestSet outside("Camo", "default");
    outside.destroyed = &destroyed;
    {
        TestClass camo("Camo");
        // Add takes a plain pointer and leaves ownership with the caller: outside is a local
        // variable and must survive camo.
        EXPECT_TRUE(camo.Add(&outside));
        TestSet same("Camo", "default");
        EXPECT_FALSE(camo.Add(&same));
        EXPECT_EQ(camo.Find("default"), &outside);
        EXPECT_EQ(camo.Find("other"), nullptr);
    }
    EXPECT_FALSE(destroyed);
    // Stops outside from reporting its own end when the test returns.
    outside.destroyed = nullptr;
}

TEST(AttributeClass, SaveThenLoadFileRebuildsTheSets)
{
    VfsFolder folder;
    std::string path = folder.Path("camo.vaskvs");
    {
        TestClass camo("Camo", 7);
        TestSet hard("Camo", "hard"), easy("Camo", "easy");
        hard.speed = 9.0f;
        hard.name = "hard one";
        easy.count = 1;
        ASSERT_TRUE(camo.Add(&hard));
        ASSERT_TRUE(camo.Add(&easy));
        ASSERT_TRUE(camo.Save(path.c_str()));
        // Saving records which class belongs to the file, without any load.
        EXPECT_EQ(FindAttributeClassOfFile(path.c_str()), &camo);
    }
    // The file: "attributesClass" on the root, one child per set in set-name
    // order, named with the class name and holding the set name as its value.
    VScript doc;
    ASSERT_TRUE(ReadBytes(doc, ReadFileBytes(path)));
    EXPECT_STREQ(doc.GetText("attributesClass"), "Camo");
    ASSERT_EQ(doc.childCount, 2);
    EXPECT_STREQ(doc.children[0].name.c_str(), "Camo");
    EXPECT_STREQ(doc.children[0].value.c_str(), "easy");
    EXPECT_STREQ(doc.children[1].value.c_str(), "hard");

    TestClass loaded("Camo");
    // Creates one set per matching child through CreateSet. The new class has no key while the
    // saving one had 7, so loading does not depend on it.
    EXPECT_TRUE(loaded.LoadFile(path.c_str()));
    EXPECT_EQ(loaded.created, 2);
    // The cast holds because TestClass::CreateSet makes a TestSet for each child it is asked for.
    auto* hard = static_cast<TestSet*>(loaded.Find("hard"));
    ASSERT_NE(hard, nullptr);
    EXPECT_EQ(hard->speed, 9.0f);
    EXPECT_STREQ(hard->name.c_str(), "hard one");
    EXPECT_EQ(hard->loadedCalls, 1);
    EXPECT_EQ(static_cast<TestSet*>(loaded.Find("easy"))->count, 1);
    EXPECT_EQ(FindAttributeClassOfFile(path.c_str()), &loaded);

    // A file that cannot be read gives false and is not recorded as belonging to the class.
    EXPECT_FALSE(loaded.LoadFile(folder.Path("missing.vaskvs").c_str()));
    EXPECT_EQ(FindAttributeClassOfFile(folder.Path("missing.vaskvs").c_str()), nullptr);
}

TEST(AttributeClass, LoadFileKeepsTheFirstSetOfARepeatedName)
{
    VScriptBuilderNode root;
    root.AddAttribute("attributesClass")->AddString("Other");  // not compared with the class
    // This child and "CAMO" below match the class name "Camo" regardless of letter case, while
    // "Unrelated" is passed over. That makes two created sets, not three.
    root.AddChild("camo", "default")->AddAttribute("Count")->AddInt(1);
    root.AddChild("Unrelated", "default");
    root.AddChild("CAMO", "default")->AddAttribute("Count")->AddInt(2);
    VfsFolder folder;
    std::string path = folder.Path("repeated.vaskvs");
    ASSERT_TRUE(root.Save(path.c_str()));

    bool secondDestroyed = false;
    class Watching : public TestClass {
    public:
        using TestClass::TestClass;
        bool* watch = nullptr;
        std::unique_ptr<AttributeSet> CreateSet(const char* className, const char* setName) override
        {
            std::unique_ptr<AttributeSet> set = TestClass::CreateSet(className, setName);
            // The base call has already raised the counter, so 2 means the set made for the "CAMO"
            // child, whose name is a repeat.
            if (created == 2)
                static_cast<TestSet*>(set.get())->destroyed = watch;
            return set;
        }
    } camo("Camo");
    camo.watch = &secondDestroyed;
    EXPECT_TRUE(camo.LoadFile(path.c_str()));
    EXPECT_EQ(camo.created, 2);
    // Checked while camo is still alive, so the surplus set was destroyed during the load and not
    // by the class's destructor.
    EXPECT_TRUE(secondDestroyed);  // the set that was not kept is not leaked
    // The value 1 comes from the first child; the 2 of the repeated one went with the dropped set.
    EXPECT_EQ(static_cast<TestSet*>(camo.Find("default"))->count, 1);
}

TEST(AttributeClass, SaveAllWritesEveryClassUnderTemplateSave)
{
    std::string folder = TempPath("templates");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/Template Save").c_str(), 0755), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // SaveAllAttributeClasses takes no path and writes to "Template Save" below the working
    // directory, so the test moves into its own folder.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    {
        // The second class gets no sets and still has its file written, with only the class name
        // on the root.
        TestClass a("Anchors"), b("Basenpc");
        TestSet set("Anchors", "default");
        a.Add(&set);
        SaveAllAttributeClasses();
    }
    // The working directory belongs to the whole process and has to be restored for the tests that
    // follow.
    ASSERT_EQ(chdir(previous), 0);
    for (const char* name : {"Anchors", "Basenpc"}) {
        std::string path = folder + "/Template Save/" + name + ".vaskvs";
        VScript doc;
        EXPECT_TRUE(ReadBytes(doc, ReadFileBytes(path))) << path;
        EXPECT_STREQ(doc.GetText("attributesClass"), name);
        std::remove(path.c_str());
    }
    // rmdir removes only empty directories, so the files go first, then the inner folder, then the
    // outer one.
    rmdir((folder + "/Template Save").c_str());
    rmdir(folder.c_str());
}

}  // namespace
