// Value-tree lookups: case-insensitive paths, typed getters and their
// defaults, iterators, signatures and the value traits.
#include "Core/ValueTraits.h"
#include "VScriptTestSupport.h"

#include <cstring>

using namespace Vask;
using namespace VScriptTest;

namespace {

// root
//   Video                   ModeWidth = 1024 (int), Gamma = 1.5 (float)
//     Mode                  Bpp = 32
//   Node                    Size = 3 (int), Size = 2.5 (float), Size = 4, 5 (ints)
//     Item "1"  Other "2"  item "3"
//   ""                      (a child with an empty name under the root)
class VScriptAccess : public testing::Test {
protected:
    // Describes the tree with builder nodes and lets Load turn it into doc. The builder root is
    // local and gone when a test runs. The order of the children matters, because tests address
    // them by index: Video is 0, Node is 1 and the unnamed child is 2.
    void SetUp() override
    {
        VScriptBuilderNode root;
        VScriptBuilderNode* video = root.AddChild("Video");
        video->AddAttribute("ModeWidth")->AddInt(1024);
        video->AddAttribute("Gamma")->AddFloat(1.5f);
        video->AddChild("Mode")->AddAttribute("Bpp")->AddInt(32);
        VScriptBuilderNode* node = root.AddChild("Node");
        // Attributes with equal names are kept side by side, not merged. The three differ in type
        // or number of values, so a typed getter has to choose among them.
        node->AddAttribute("Size")->AddInt(3);
        node->AddAttribute("Size")->AddFloat(2.5f);
        VScriptBuilderAttribute* pair = node->AddAttribute("Size");
        pair->AddInt(4);
        pair->AddInt(5);
        // AddText and AddString store two different value types, and only the second can be read
        // by GetString and GetText.
        node->AddAttribute("Name")->AddText("text kind");
        node->AddAttribute("Label")->AddString("label");
        node->AddAttribute("On")->AddBool(true);
        // Stored as a 32-bit word with all bits set, which GetUInt later reads as 0xFFFFFFFF.
        node->AddAttribute("Mask")->AddInt(-1);
        node->AddChild("Item", "1");
        node->AddChild("Other", "2");
        node->AddChild("item", "3");
        root.AddChild("");
        Load(doc, root);
    }

    VScript doc;
};

TEST_F(VScriptAccess, PathsIgnoreLetterCase)
{
    const VScriptNode* video = doc.GetNode("Video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(doc.GetNode("video"), video);
    // Comparing addresses shows that a lookup returns the node in the tree, not a copy.
    EXPECT_EQ(doc.GetNode("VIDEO/mode"), &video->children[0]);
    // Without an argument the node returns itself, unlike an empty path, which looks for a child
    // with an empty name.
    EXPECT_EQ(doc.GetNode(), &doc);
    EXPECT_EQ(doc.FindChild("vIdEo"), video);
    // "Video/" names a child with an empty name under Video: there is none.
    EXPECT_EQ(doc.GetNode("Video/"), nullptr);
    // An empty path is one empty part: the root's child with the empty name.
    EXPECT_EQ(doc.GetNode(""), &doc.children[2]);
    // The leading slash makes an empty first part. That part matches the unnamed child, which has
    // no child Video, so the result is null and not the Video under the root.
    EXPECT_EQ(doc.GetNode("/Video"), nullptr);
    // A part that is missing in the middle ends the whole lookup with null.
    EXPECT_EQ(doc.GetNode("Video/Missing/Mode"), nullptr);

    // For attributes the last part of the path is the attribute name and the parts before it lead
    // to its node.
    const VScriptAttribute* bpp = doc.FindAttribute("video/MODE/bpp");
    ASSERT_NE(bpp, nullptr);
    EXPECT_EQ(bpp->values[0].GetInt(), 32);
    EXPECT_EQ(doc.GetAttributeByPath("Video/Mode/Bpp"), bpp);
    EXPECT_EQ(video->FindAttribute("modewidth"), &video->attributes[0]);
    EXPECT_EQ(doc.FindAttribute("Audio/Bpp"), nullptr);

    // A path far longer than any fixed buffer is looked up like any other.
    std::string longPath;
    for (int i = 0; i < 200; ++i)
        longPath += "Video/";
    // The path is 200 * 6 + 4 = 1204 characters long. It fails at its second part, since Video has
    // no child named Video.
    EXPECT_EQ(doc.FindNodeByPath((longPath + "Mode").c_str()), nullptr);
    EXPECT_EQ(doc.GetAttributeByPath((std::string(600, 'x')).c_str()), nullptr);
}

TEST_F(VScriptAccess, TypedGettersCheckTypeAndCountAndKeepTheDefault)
{
    const VScriptNode* node = doc.GetNode("node");
    ASSERT_NE(node, nullptr);
    // Three attributes named Size: int, float, two ints.
    int32_t i = -99;
    float f = -99.0f;
    EXPECT_TRUE(node->GetInt("size", i));
    EXPECT_EQ(i, 3);
    // The first Size holds an int. The getter neither converts it nor gives up there, but goes on
    // to the next attribute of that name and finds 2.5.
    EXPECT_TRUE(node->GetFloat("SIZE", f));
    EXPECT_EQ(f, 2.5f);
    uint32_t u = 0;
    EXPECT_TRUE(node->GetUInt("Mask", u));
    EXPECT_EQ(u, 0xFFFFFFFFu);

    // Absent, or present only with another type or count: false, output unchanged.
    String s = "default";
    bool b = false;
    i = 77;
    // The attribute exists, but its type does not fit, and that counts the same as a missing one.
    EXPECT_FALSE(node->GetString("Name", s));  // type 2 is not a string to the getters
    EXPECT_STREQ(s.c_str(), "default");
    // Despite its name, GetText also reads the string type alone; for other types it returns null.
    EXPECT_EQ(node->GetText("Name"), nullptr);
    // None of the three Size attributes holds a bool, and numbers are not converted to one.
    EXPECT_FALSE(node->GetBool("Size", b));
    EXPECT_FALSE(node->GetInt("Missing", i));
    EXPECT_EQ(i, 77);

    EXPECT_TRUE(node->GetString("label", s));
    EXPECT_STREQ(s.c_str(), "label");
    EXPECT_STREQ(node->GetText("LABEL"), "label");
    EXPECT_TRUE(node->GetBool("on", b));
    EXPECT_TRUE(b);

    // An attribute holding two integers is found by name but not by GetInt.
    VScriptBuilderNode only;
    // In the fixture tree GetInt is satisfied by the first Size before it could reach the pair.
    // Here the pair is the only candidate, so the check on the number of values decides.
    VScriptBuilderAttribute* pair = only.AddAttribute("Pair");
    pair->AddInt(1);
    pair->AddInt(2);
    VScript two;
    Load(two, only);
    i = 5;
    EXPECT_FALSE(two.GetInt("Pair", i));
    EXPECT_EQ(i, 5);
}

TEST_F(VScriptAccess, FloatArrayCopiesWordsAndNeverReadsPastTheValues)
{
    VScriptBuilderNode root;
    VScriptBuilderAttribute* a = root.AddAttribute("Values");
    a->AddFloat(1.25f);
    a->AddInt(0x40000000);  // copied bit for bit: 2.0f
    VScript tree;
    Load(tree, root);
    float out[3] = {9, 9, 9};
    // Asking for two values writes two and leaves the third slot at 9.
    EXPECT_TRUE(tree.GetFloatArray("values", out, 2));
    EXPECT_EQ(out[0], 1.25f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 9.0f);
    out[0] = 9;
    // Three are asked for but two exist. The call fails before it writes anything, which is why
    // out[0] was set back to 9 first.
    EXPECT_FALSE(tree.GetFloatArray("Values", out, 3));
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_FALSE(tree.GetFloatArray("Other", out, 1));
}

TEST_F(VScriptAccess, CountsAndIterators)
{
    // The last part is the name to count and the parts before it lead to the parent. "Item" and
    // "item" both count; "Other" does not.
    EXPECT_EQ(doc.CountChildren("Node/Item"), 2);
    EXPECT_EQ(doc.CountChildren("Missing/Item"), 0);
    EXPECT_EQ(doc.CountAttributes("Node/size"), 3);

    VScriptIterator it;
    // The path is given only here. The iterator carries the search on to FindNextChild, so it has
    // to be set by a FindFirst call beforehand.
    const VScriptNode* first = doc.FindFirstChild("Node/Item", it);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->value.c_str(), "1");
    const VScriptNode* second = doc.FindNextChild(it);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->value.c_str(), "3");
    EXPECT_EQ(doc.FindNextChild(it), nullptr);
    EXPECT_EQ(doc.FindNextChild(it), nullptr);
    // The last match is child 2 of Node. Calls after the end return null and leave the index there
    // instead of moving it further or starting again.
    EXPECT_EQ(it.index, 2);

    EXPECT_EQ(doc.FindFirstChild("Node/Nothing", it), nullptr);
    // The parent was found but holds no match: the index is -1 and a following FindNextChild finds
    // nothing either. If the parent itself is missing, the node in the iterator is null, as
    // checked below.
    EXPECT_EQ(it.index, -1);
    EXPECT_EQ(doc.FindNextChild(it), nullptr);
    EXPECT_EQ(doc.FindFirstChild("Missing/Item", it), nullptr);
    EXPECT_EQ(it.node, nullptr);

    int sizes = 0;
    // The iterator used for children is taken over for attributes, because FindFirstAttribute sets
    // it up afresh.
    for (const VScriptAttribute* a = doc.FindFirstAttribute("node/SIZE", it); a; a = doc.FindNextAttribute(it))
        ++sizes;
    EXPECT_EQ(sizes, 3);
}

// A signature has one lower-case letter per value, in order: s for string, f for float, t for
// text, i for int and b for bool. It must match in full, so "ff" and "ffff" both fail against
// three floats.
TEST(VScriptSignature, LettersFollowTheValueTypes)
{
    VScriptBuilderNode root;
    VScriptBuilderAttribute* three = root.AddAttribute("three");
    for (int i = 0; i < 3; ++i)
        three->AddFloat(float(i));
    VScriptBuilderAttribute* gap = root.AddAttribute("gap");
    gap->AddFloat(1);
    VScriptValue odd;
    // A type without a letter is left out of the signature. The attribute holds float, unknown and
    // float, yet matches "ff", so the length of a signature can be smaller than the number of
    // values.
    odd.type = 9;
    gap->AddValue(odd);
    gap->AddFloat(2);
    VScriptBuilderAttribute* all = root.AddAttribute("all");
    all->AddString("s");
    all->AddFloat(0);
    all->AddText("t");
    all->AddInt(0);
    all->AddBool(false);
    // An attribute without values has an empty signature, which matches only the empty text.
    root.AddAttribute("none");
    VScript doc;
    Load(doc, root);

    struct Case {
        const char* attribute;
        const char* signature;
        bool matches;
    } cases[] = {
        {"three", "fff", true}, {"three", "ff", false}, {"three", "ffff", false}, {"three", "FFF", false},
        {"gap", "ff", true},    {"all", "sftib", true}, {"all", "sfsib", false},  {"none", "", true},
        {"none", "s", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.GetAttribute(c.attribute)->MatchesSignature(c.signature), c.matches)
            << c.attribute << " against " << c.signature;
}

// Put appends a value to a builder attribute, Load builds the tree from it, and Get reads the
// value back from the loaded attribute.
TEST(VScriptValueTraits, PutThenGetRoundTrips)
{
    VScriptBuilderNode root;
    ValueTraits<float>::Put(*root.AddAttribute("f"), -3.5f);
    ValueTraits<int32_t>::Put(*root.AddAttribute("i"), -12);
    ValueTraits<String>::Put(*root.AddAttribute("s"), String("name"));
    ValueTraits<bool>::Put(*root.AddAttribute("b"), true);
    ValueTraits<uint8_t>::Put(*root.AddAttribute("y"), uint8_t(200));
    StringArray list;
    list.Add("one");
    list.Add("two");
    ValueTraits<StringArray>::Put(*root.AddAttribute("list"), list);
    root.AddAttribute("empty");
    VScript doc;
    Load(doc, root);

    float f = 0;
    int32_t i = 0;
    String s;
    bool b = false;
    uint8_t y = 0;
    StringArray back;
    // Get must replace the contents of the list. If it appended, the count below would be 3 and
    // not 2.
    back.Add("stale");
    EXPECT_TRUE(ValueTraits<float>::Get(*doc.GetAttribute("f"), f) && f == -3.5f);
    EXPECT_TRUE(ValueTraits<int32_t>::Get(*doc.GetAttribute("i"), i) && i == -12);
    EXPECT_TRUE(ValueTraits<String>::Get(*doc.GetAttribute("s"), s) && s == "name");
    EXPECT_TRUE(ValueTraits<bool>::Get(*doc.GetAttribute("b"), b) && b);
    EXPECT_TRUE(ValueTraits<uint8_t>::Get(*doc.GetAttribute("y"), y));
    EXPECT_EQ(y, 1);  // a byte reads back as 1 for any non-zero word
    EXPECT_TRUE(ValueTraits<StringArray>::Get(*doc.GetAttribute("list"), back));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_STREQ(back[1].c_str(), "two");

    // Signature tests whether the stored types fit the trait without reading a value, so a caller
    // can ask it before Get.
    EXPECT_TRUE(ValueTraits<float>::Signature(*doc.GetAttribute("f")));
    EXPECT_FALSE(ValueTraits<int32_t>::Signature(*doc.GetAttribute("f")));
    EXPECT_TRUE(ValueTraits<StringArray>::Signature(*doc.GetAttribute("list")));
    // A list of strings does not accept an attribute that holds an int.
    EXPECT_FALSE(ValueTraits<StringArray>::Signature(*doc.GetAttribute("i")));

    // An attribute without values gives nothing and leaves the output alone.
    f = 7;
    EXPECT_FALSE(ValueTraits<float>::Get(*doc.GetAttribute("empty"), f));
    EXPECT_EQ(f, 7.0f);
}

TEST(VScriptValueTraits, VectorsAndBoxes)
{
    VScriptBuilderNode root;
    ValueTraits<Vec3>::Put(*root.AddAttribute("v"), Vec3{1.0f, -2.0f, 3.5f});
    VScriptBuilderAttribute* corners = root.AddAttribute("box");
    // A box is stored as six floats, x, y and z of two points. Neither point is smaller on all
    // axes here: the first has the larger x and z, the second the larger y. Get therefore has to
    // choose minimum and maximum for each axis on its own.
    for (float x : {5.0f, -1.0f, 2.0f, 1.0f, 3.0f, 0.0f})
        corners->AddFloat(x);
    BoundingBox saved;
    // These corners are already in order, so the box must come back unchanged after Put and Get.
    saved.min = Vec3{-1, -2, -3};
    saved.max = Vec3{4, 5, 6};
    ValueTraits<BoundingBox>::Put(*root.AddAttribute("saved"), saved);
    VScript doc;
    Load(doc, root);

    Vec3 v{0, 0, 0};
    ASSERT_TRUE(ValueTraits<Vec3>::Signature(*doc.GetAttribute("v")));
    ASSERT_TRUE(ValueTraits<Vec3>::Get(*doc.GetAttribute("v"), v));
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 3.5f);

    // The points (5, -1, 2) and (1, 3, 0) span the box (1, -1, 0) to (5, 3, 2).
    BoundingBox box;
    ASSERT_TRUE(ValueTraits<BoundingBox>::Signature(*doc.GetAttribute("box")));
    ASSERT_TRUE(ValueTraits<BoundingBox>::Get(*doc.GetAttribute("box"), box));
    EXPECT_EQ(box.min.x, 1.0f);
    EXPECT_EQ(box.min.y, -1.0f);
    EXPECT_EQ(box.min.z, 0.0f);
    EXPECT_EQ(box.max.x, 5.0f);
    EXPECT_EQ(box.max.y, 3.0f);
    EXPECT_EQ(box.max.z, 2.0f);
    // Reads into the box that still holds the previous result, so both corners must be
    // overwritten.
    ASSERT_TRUE(ValueTraits<BoundingBox>::Get(*doc.GetAttribute("saved"), box));
    EXPECT_EQ(box.min.z, -3.0f);
    EXPECT_EQ(box.max.z, 6.0f);

    // Too few values: nothing is read.
    EXPECT_FALSE(ValueTraits<BoundingBox>::Signature(*doc.GetAttribute("v")));
    EXPECT_FALSE(ValueTraits<BoundingBox>::Get(*doc.GetAttribute("v"), box));
    EXPECT_EQ(box.max.z, 6.0f);
}

}  // namespace
