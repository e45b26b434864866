/*
 * Checks that a compound collides as its offset children would, yet is reported as one shape, and
 * that length-prefixed names are read within bounds. The fixture's four spheres have matrices of
 * their own, far from the origin, so a contact near the origin means the compound lent the child a
 * placement; ExpectChildrenUntouched then shows that the child's own pointers were put back. Some
 * tests use the kernel's real pair functions, others pass in RecordingChild, which notes in the
 * global g_Seen what each child was given. The last tests feed byte records made by Record to the
 * string reader and the name resolvers.
 */
#include "Collision/Collision.h"
#include "Collision/Compound.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using namespace CollisionTest;

class CompoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Collision::Init();
        for (int i = 0; i < 4; ++i) {
            spheres[i] = CollisionSphere(1.0f);
            spheres[i].m_World = &ownWorld[i];
            spheres[i].m_InverseWorld = &ownInverse[i];
            // Sphere i stands at x = 100 + i, so with its own matrix it touches nothing placed
            // near the origin.
            ownWorld[i] = Translate(100 + i, 0, 0);
            ownInverse[i] = Translate(-100 - i, 0, 0);
        }
    }

    // A compound of n unit spheres at the given offsets, placed at m.
    void Build(CollisionCompound& compound, const Matrix& m, const std::vector<D3>& offsets, int first = 0)
    {
        // Only the address is stored, so m has to outlive every use of the compound.
        compound.m_World = &m;
        compound.m_ChildCount = static_cast<uint8_t>(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            // With first = 2 and two offsets the compound gets spheres 2 and 3; first plus the
            // number of offsets must not exceed 4.
            compound.m_Child[i] = &spheres[first + i];
            compound.m_ChildOffset[i] = ToF(offsets[i]);
        }
    }

    void ExpectChildrenUntouched()
    {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(spheres[i].m_World, &ownWorld[i]);
            EXPECT_EQ(spheres[i].m_InverseWorld, &ownInverse[i]);
        }
    }

    CollisionSphere spheres[4];
    Matrix ownWorld[4];
    Matrix ownInverse[4];
};

TEST_F(CompoundTest, TwoSpheresRestOnAPlane)
{
    // Unit spheres centred at z = 0.9 reach down to 0.9 - 1 = -0.1, which gives a depth of 0.1
    // against the plane z = 0 and contact points at z = -0.1.
    const Matrix at = Translate(0, 0, 0.9);
    CollisionCompound compound;
    Build(compound, at, {{-1, 0, 0}, {1, 0, 0}});
    CollisionPlane plane(Vec3{0, 0, 1}, 0.0f);

    CollisionContact contacts[4];
    ASSERT_EQ(Collision::Collide(&compound, &plane, 4, contacts), 2);
    ExpectNear3(contacts[0].position, -1, 0, -0.1, 1e-6);
    ExpectNear3(contacts[1].position, 1, 0, -0.1, 1e-6);
    for (int i = 0; i < 2; ++i) {
        ExpectNear3(contacts[i].normal, 0, 0, 1, 0);
        EXPECT_NEAR(contacts[i].depth, 0.1, 1e-6);
        // The contact names the compound, not the child sphere that made it.
        EXPECT_EQ(contacts[i].shapeA, &compound);
        EXPECT_EQ(contacts[i].shapeB, &plane);
    }

    // The plane first: the kernel turns the compound's contacts round.
    ASSERT_EQ(Collision::Collide(&plane, &compound, 4, contacts), 2);
    ExpectNear3(contacts[0].normal, 0, 0, -1, 0);
    EXPECT_EQ(contacts[0].shapeA, &plane);
    EXPECT_EQ(contacts[0].shapeB, &compound);

    // Room for one: the first child's.
    ASSERT_EQ(Collision::Collide(&compound, &plane, 1, contacts), 1);
    ExpectNear3(contacts[0].position, -1, 0, -0.1, 1e-6);
    ExpectChildrenUntouched();
}

TEST_F(CompoundTest, ContactsOfDifferentChildrenCloserThanATenthAreOne)
{
    const Matrix at = Translate(0, 0, 0.9);
    CollisionCompound compound;
    CollisionPlane plane(Vec3{0, 0, 1}, 0.0f);
    CollisionContact contacts[4];
    Build(compound, at, {{0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(Collision::Collide(&compound, &plane, 4, contacts), 1);
    // The contact points lie as far apart as the offsets, so 0.09 and 0.11 fall on either side of
    // the merging distance of 0.1.
    Build(compound, at, {{0, 0, 0}, {0.09, 0, 0}});
    EXPECT_EQ(Collision::Collide(&compound, &plane, 4, contacts), 1);
    Build(compound, at, {{0, 0, 0}, {0.11, 0, 0}});
    EXPECT_EQ(Collision::Collide(&compound, &plane, 4, contacts), 2);
}

TEST_F(CompoundTest, OffsetsTurnWithTheCompound)
{
    // Rows: x goes to +y, y to -x.
    Matrix at = Translate(0, 0, 0.9);
    // Points are row vectors here, so the offset (1, 0, 0) becomes row 0, which is (0, 1, 0), and
    // the contact lies at y = 1. A transposed product would put it at y = -1.
    at.m[0] = 0;
    at.m[1] = 1;
    at.m[4] = -1;
    at.m[5] = 0;
    CollisionCompound compound;
    Build(compound, at, {{1, 0, 0}});
    CollisionPlane plane(Vec3{0, 0, 1}, 0.0f);
    CollisionContact contact;
    ASSERT_EQ(Collision::Collide(&compound, &plane, 1, &contact), 1);
    ExpectNear3(contact.position, 0, 1, -0.1, 1e-6);
}

// A child function that records the placement and request it got and writes
// as many contacts as it may, each at its own spot.
struct Seen {
    // Copies, not pointers: when a test looks, the child points at its own matrices again.
    Matrix world;
    Matrix inverse;
    int32_t request;
};
std::vector<Seen> g_Seen;
// The most RecordingChild writes per call; 1000 is above any request made here, so by default it
// fills its room.
int32_t g_WritePerChild = 1000;

int32_t RecordingChild(CollisionShape* child, CollisionShape*, int32_t maxContacts, CollisionContact* contacts)
{
    g_Seen.push_back(Seen{*child->m_World, *child->m_InverseWorld, maxContacts});
    const int32_t count = maxContacts < g_WritePerChild ? maxContacts : g_WritePerChild;
    for (int32_t i = 0; i < count; ++i) {
        // Ten times the child's number in x and the contact's index in y keep the points at least
        // 1 apart, so none merge. The first child's second contact lands at (10, 1, 0).
        contacts[i].position = Vec3{static_cast<float>(g_Seen.size()) * 10.0f, static_cast<float>(i), 0.0f};
        contacts[i].normal = Vec3{0, 0, 1};
        contacts[i].depth = 0.5f;
    }
    return count;
}

void ExpectInverse(const Matrix& m, const Matrix& inverse)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += m.m[4 * r + k] * inverse.m[4 * k + c];
            }
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5) << r << "," << c;
        }
    }
}

TEST_F(CompoundTest, ChildrenSeeThePlacementAndItsInverse)
{
    TestRandom rnd(3);
    const Matrix at = MakeMatrixRows(RandomAxes(rnd, 0), D3{1, 2, 3});
    Matrix inverse;
    at.GetInverseRigid(inverse);
    CollisionCompound compound;
    Build(compound, at, {{1, 0, 0}, {0, 2, 0}, {0, 0, -3}});
    CollisionSphere other(1.0f);
    // First without an inverse, then with the right one: a compound whose m_InverseWorld is null
    // must still give its children a matrix that undoes their placement.
    for (const Matrix* supplied : {static_cast<const Matrix*>(nullptr), static_cast<const Matrix*>(&inverse)}) {
        compound.m_InverseWorld = supplied;
        g_Seen.clear();
        g_WritePerChild = 2;
        CollisionContact contacts[8];
        // Each child writes 2 contacts, so the three give 6, and the room left falls from 8 to 6
        // to 4.
        ASSERT_EQ(CollisionCompound::Collide(&compound, &other, 8, contacts, RecordingChild), 6);
        // ChildRequestsStayWithinTheChildList counts on children that fill their whole request, so
        // the limit goes back up.
        g_WritePerChild = 1000;
        // Children in order, each asked for what room is left.
        ASSERT_EQ(g_Seen.size(), 3u);
        EXPECT_EQ(g_Seen[0].request, 8);
        EXPECT_EQ(g_Seen[1].request, 6);
        EXPECT_EQ(g_Seen[2].request, 4);
        for (size_t k = 0; k < g_Seen.size(); ++k) {
            // A child stands at the compound's position plus its offset taken along the compound's
            // row axes; for the third child that is the position minus three times row 2.
            const D3 expected = TranslationOf(at) + RowAxesOf(at).a[0] * ToD(compound.m_ChildOffset[k]).x +
                                RowAxesOf(at).a[1] * ToD(compound.m_ChildOffset[k]).y +
                                RowAxesOf(at).a[2] * ToD(compound.m_ChildOffset[k]).z;
            ExpectNear3(Vec3{g_Seen[k].world.m[12], g_Seen[k].world.m[13], g_Seen[k].world.m[14]}, expected.x,
                        expected.y, expected.z, 1e-5);
            ExpectInverse(g_Seen[k].world, g_Seen[k].inverse);
        }
        ExpectChildrenUntouched();
    }
}

TEST_F(CompoundTest, ChildRequestsStayWithinTheChildList)
{
    const Matrix at = Translate(0, 0, 0);
    CollisionCompound compound;
    Build(compound, at, {{0, 0, 0}, {5, 0, 0}});
    CollisionSphere other(1.0f);
    g_Seen.clear();
    std::vector<CollisionContact> contacts(100);
    // Both children fill their request, so 64 contacts in a room of 100 mean 32 each: the limit
    // per child holds even when more room is left.
    EXPECT_EQ(CollisionCompound::Collide(&compound, &other, 100, contacts.data(), RecordingChild), 64);
    ASSERT_EQ(g_Seen.size(), 2u);
    EXPECT_EQ(g_Seen[0].request, CollisionCompound::CHILD_CONTACTS);
    EXPECT_EQ(g_Seen[1].request, CollisionCompound::CHILD_CONTACTS);

    // A child count beyond the four children is read as four.
    Build(compound, at, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {15, 0, 0}});
    compound.m_ChildCount = 200;
    g_Seen.clear();
    // Three children give 32 each, 96 in all, and the fourth is left with room for 4.
    EXPECT_EQ(CollisionCompound::Collide(&compound, &other, 100, contacts.data(), RecordingChild), 100);
    EXPECT_EQ(g_Seen.size(), 4u);

    // No output array, or no room: nothing.
    EXPECT_EQ(CollisionCompound::Collide(&compound, &other, 4, nullptr, RecordingChild), 0);
    EXPECT_EQ(CollisionCompound::Collide(&compound, &other, 0, contacts.data(), RecordingChild), 0);
    EXPECT_EQ(CollisionCompound::CollidePair(&compound, &compound, 0, contacts.data(), RecordingChild), 0);
    ExpectChildrenUntouched();
}

TEST_F(CompoundTest, CompoundsAgainstCompounds)
{
    const Matrix atA = Translate(0, 0, 0);
    const Matrix atB = Translate(0, 0, 1.5);
    CollisionCompound a;
    CollisionCompound b;
    Build(a, atA, {{-1, 0, 0}, {1, 0, 0}}, 0);
    // Spheres 2 and 3, so that the two compounds have no child in common.
    Build(b, atB, {{-1, 0, 0}, {1, 0, 0}}, 2);

    CollisionContact contacts[8];
    // Each child of A touches the child of B above it.
    ASSERT_EQ(Collision::Collide(&a, &b, 8, contacts), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(contacts[i].shapeA, &a);
        EXPECT_EQ(contacts[i].shapeB, &b);
        ExpectNear3(contacts[i].normal, 0, 0, -1, 1e-6);
        EXPECT_NEAR(contacts[i].depth, 0.5, 1e-6);
    }
    ExpectNear3(contacts[0].position, -1, 0, 0.75, 1e-6);
    ExpectNear3(contacts[1].position, 1, 0, 0.75, 1e-6);
    EXPECT_TRUE(Collision::Test(&a, &b));
    ExpectChildrenUntouched();

    const Matrix far = Translate(0, 0, 2.5);
    b.m_World = &far;
    EXPECT_EQ(Collision::Collide(&a, &b, 8, contacts), 0);
    EXPECT_FALSE(Collision::Test(&a, &b));

    // No children: no contact, no touch.
    a.m_ChildCount = 0;
    // Back at the touching placement, so only the missing children explain the empty result.
    b.m_World = &atB;
    EXPECT_EQ(Collision::Collide(&a, &b, 8, contacts), 0);
    EXPECT_FALSE(Collision::Test(&a, &b));
}

TEST_F(CompoundTest, TestAgainstOtherClassesIsNever)
{
    const Matrix at = Translate(0, 0, 0);
    CollisionCompound compound;
    Build(compound, at, {{0, 0, 0}});
    // Centres 0.5 apart with radii of 1 overlap, so the false answers below come from the
    // TestNever cells and not from the placement.
    const Matrix sphereAt = Translate(0.5, 0, 0);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &sphereAt;
    EXPECT_FALSE(Collision::Test(&compound, &sphere));
    EXPECT_FALSE(Collision::Test(&sphere, &compound));
    CollisionContact contact;
    EXPECT_EQ(Collision::Collide(&sphere, &compound, 1, &contact), 1);
    EXPECT_EQ(contact.shapeA, &sphere);
    EXPECT_EQ(contact.shapeB, &compound);
    EXPECT_FALSE(TestNever(&sphere, &sphere));
    // Sphere 0 still stands at x = 100, out of reach. Moved to the origin it touches, and the
    // result is the 5 asked for although the array is null: this count does not mean written
    // contacts.
    EXPECT_EQ(TestAsCollide(&sphere, &spheres[0], 5, nullptr), 0);
    spheres[0].m_World = &at;
    EXPECT_EQ(TestAsCollide(&sphere, &spheres[0], 5, nullptr), 5);
    spheres[0].m_World = &ownWorld[0];
}

// Builds a record: a 16-bit length, low byte first, then the text. A length of 300 becomes 0x2C,
// 0x01. Bytes the text does not cover, among them four after the record, stay 0xEE, so reading too
// far shows up as stray characters.
std::vector<uint8_t> Record(uint16_t length, const std::string& text)
{
    std::vector<uint8_t> bytes(2 + length + 4, 0xEE);
    bytes[0] = static_cast<uint8_t>(length & 0xFF);
    bytes[1] = static_cast<uint8_t>(length >> 8);
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 + i] = static_cast<uint8_t>(text[i]);
    }
    return bytes;
}

TEST(CountedString, ReadsOrRefuses)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t capacity;
        bool read;
        std::string text;
    };
    // The length, zero included, must fit the capacity: 6 bytes fit in 6 but not in 5. Four bytes
    // without a zero leave room for three characters and the added zero at capacity 4, and for all
    // four at capacity 8.
    const Case cases[] = {
        {Record(6, std::string("hello\0", 6)), 256, true, "hello"},
        {Record(0, ""), 16, true, ""},
        {Record(300, std::string(299, 'x') + '\0'), 256, false, ""},
        {Record(6, std::string("hello\0", 6)), 6, true, "hello"},
        {Record(6, std::string("hello\0", 6)), 5, false, ""},
        // Without its zero the text is cut, never read past its record.
        {Record(4, "abcd"), 4, true, "abc"},
        {Record(4, "abcd"), 8, true, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const uint8_t* cursor = c.bytes.data();
        // One byte more than the capacity passed on, so a write past the end would change the last
        // 'Z'.
        std::vector<char> buffer(c.capacity + 1, 'Z');
        char* result = ReadCountedString(&cursor, buffer.data(), c.capacity);
        if (!c.read) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(cursor, c.bytes.data());
            EXPECT_EQ(buffer[0], 0);
            continue;
        }
        ASSERT_EQ(result, buffer.data());
        EXPECT_EQ(std::string(result), c.text);
        // The cursor passes the whole record even when the text was cut: "abcd" at capacity 4
        // still advances it by 2 + 4 = 6.
        EXPECT_EQ(cursor, c.bytes.data() + 2 + (c.bytes[0] | (c.bytes[1] << 8)));
        EXPECT_EQ(buffer[c.capacity], 'Z');
    }
    const uint8_t* cursor = nullptr;
    EXPECT_EQ(ReadCountedString(&cursor, nullptr, 0), nullptr);
}

// Answers with the name's length plus 1000, so the number alone shows how much of a name arrived.
class LengthResolver : public MaterialNameResolver {
public:
    uint32_t Resolve(const char* name) override
    {
        last = name;
        return static_cast<uint32_t>(std::strlen(name)) + 1000;
    }
    std::string last;
};

TEST(MaterialNameResolver, ResolvesRecordsUpTo256Bytes)
{
    LengthResolver resolver;
    EXPECT_EQ(resolver.GetResolved(), 0u);
    const std::vector<uint8_t> metal = Record(6, std::string("metal\0", 6));
    EXPECT_TRUE(resolver.ReadRecord(metal.data()));
    EXPECT_EQ(resolver.last, "metal");
    EXPECT_EQ(resolver.GetResolved(), 1005u);

    const std::vector<uint8_t> longest = Record(256, std::string(255, 'a') + '\0');
    EXPECT_TRUE(resolver.ReadRecord(longest.data()));
    EXPECT_EQ(resolver.GetResolved(), 1255u);

    // One byte over the limit. Had Resolve run on this name, the number would be 1256 and not the
    // earlier 1255.
    const std::vector<uint8_t> tooLong = Record(257, std::string(256, 'a') + '\0');
    EXPECT_FALSE(resolver.ReadRecord(tooLong.data()));
    EXPECT_EQ(resolver.GetResolved(), 1255u);

    MaterialNameResolver base;
    EXPECT_TRUE(base.ReadRecord(metal.data()));
    EXPECT_EQ(base.GetResolved(), 0u);
}

}  // namespace
