/*
 * Answers contact and touch queries for compound shapes by asking a child function about one
 * child, or one pair of children, at a time. Each child is placed by moving a working copy of the
 * compound's matrix by the rotated child offset, and the child's own matrix pointers are replaced
 * for the length of that call. The shape objects are therefore written to during a query, even
 * though they end as they began. The rest reads length-prefixed text records and resolves the
 * names in them.
 */
#include "Collision/Compound.h"

namespace Vask {

namespace {

// Contacts of different children closer than this (squared) are one.
constexpr float DUPLICATE_DISTANCE_SQ = 0.01f;

// Moves a placement by offset, its rotation kept.
void Shift(Matrix& m, const Vec3& offset)
{
    // Elements 12 to 14 hold the translation, so the rotation part stays untouched.
    m.m[12] += offset.x;
    m.m[13] += offset.y;
    m.m[14] += offset.z;
}

int32_t ChildCount(const CollisionCompound* compound)
{
    // The cap keeps the loops within the child arrays and the offset arrays of CollidePair.
    return compound->m_ChildCount > CollisionCompound::MAX_CHILDREN ? CollisionCompound::MAX_CHILDREN
                                                                       : compound->m_ChildCount;
}

// A child's placement pointers, saved while a query borrows them.
struct BorrowedPlacement {
    CollisionShape* child;
    const Matrix* world;
    const Matrix* inverse;

    // The old pointers are saved in the initialisers, before the body overwrites them. Only
    // pointers are stored, so both matrices must outlive this object.
    BorrowedPlacement(CollisionShape* shape, const Matrix* newWorld, const Matrix* newInverse)
        : child(shape), world(shape->m_World), inverse(shape->m_InverseWorld)
    {
        child->m_World = newWorld;
        child->m_InverseWorld = newInverse;
    }
    // Runs at the end of the scope, so the child never keeps a pointer to a matrix local to the
    // query.
    ~BorrowedPlacement()
    {
        child->m_World = world;
        child->m_InverseWorld = inverse;
    }
    BorrowedPlacement(const BorrowedPlacement&) = delete;
    BorrowedPlacement& operator=(const BorrowedPlacement&) = delete;
};

// Low byte first: the bytes 44 and 1 give 44 + 256 = 300.
uint16_t ReadLength(const uint8_t* record) { return static_cast<uint16_t>(record[0] | (record[1] << 8)); }

// Copies the text of a counted record of the given length (the zero
// included) into a buffer of at least that many bytes, stopping at the zero;
// a text without one is cut at the end of the buffer.
void CopyRecordText(const uint8_t* text, uint32_t length, char* buffer, uint32_t capacity)
{
    // Up to length bytes are written, so the caller must have checked length against capacity.
    for (uint32_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<char>(text[i]);
        if (text[i] == 0) {
            return;
        }
    }
    // Reached only when no zero was met. Length 5 in a buffer of 256 puts the zero at index 5;
    // length 256 puts it at 255, over the last character.
    buffer[length < capacity ? length : capacity - 1] = 0;
}

}  // namespace

int32_t CollisionCompound::Collide(CollisionCompound* compound, CollisionShape* other, int32_t maxContacts,
                                   CollisionContact* contacts, CollideFunction childFunction)
{
    // Contacts are required here, as later children are compared with those already written;
    // CollidePair accepts null.
    if (!contacts || maxContacts <= 0) {
        return 0;
    }
    Matrix world = *compound->m_World;
    Matrix inverse;
    if (compound->m_InverseWorld) {
        inverse = *compound->m_InverseWorld;
    } else {
        world.GetInverseRigid(inverse);
    }

    CollisionContact found[CHILD_CONTACTS];
    int32_t result = 0;
    const int32_t children = ChildCount(compound);
    for (int32_t k = 0; k < children; ++k) {
        // Move both matrices to the child's offset; the inverse stays the
        // inverse of the moved placement.
        const Vec3 w = world.TransformVector(compound->m_ChildOffset[k]);
        // Moving the placement by w turns x - t into x - t - w before the inverse rotation, so the
        // inverse's translation changes by -w rotated by the inverse.
        const Vec3 wInverse = inverse.TransformVector(-w);
        Shift(world, w);
        Shift(inverse, wInverse);

        int32_t appended = 0;
        {
            BorrowedPlacement borrow(compound->m_Child[k], &world, &inverse);
            // The child's list has room for CHILD_CONTACTS.
            int32_t request = maxContacts - result;
            if (request > CHILD_CONTACTS) {
                request = CHILD_CONTACTS;
            }
            const int32_t m = childFunction(compound->m_Child[k], other, request, found);
            for (int32_t j = 0; j < m; ++j) {
                bool duplicate = false;
                // Only contacts of earlier children are compared, because result grows after the
                // whole child is done; close contacts of the same child all stay. The squared
                // limit of 0.01 is a distance of 0.1.
                for (int32_t i = 0; i < result && !duplicate; ++i) {
                    duplicate = (found[j].position - contacts[i].position).LengthSquared() < DUPLICATE_DISTANCE_SQ;
                }
                if (duplicate) {
                    continue;
                }
                // Stays within the caller's array as long as childFunction returns no more than
                // request.
                CollisionContact& out = contacts[result + appended];
                out = found[j];
                // The child function saw the child; the caller is to see the compound it belongs
                // to.
                out.shapeA = compound;
                out.shapeB = other;
                ++appended;
            }
        }

        // Takes the move back, so that the next offset is applied to the compound's own placement.
        Shift(world, -w);
        Shift(inverse, -wInverse);
        result += appended;
        if (result >= maxContacts) {
            break;
        }
    }
    return result;
}

int32_t CollisionCompound::CollidePair(CollisionCompound* a, CollisionCompound* b, int32_t maxContacts,
                                       CollisionContact* contacts, CollideFunction childFunction)
{
    // Null contacts are allowed here: the pairs are then only counted, which the touch test uses.
    if (maxContacts <= 0) {
        return 0;
    }
    Matrix worldA = *a->m_World;
    Matrix worldB = *b->m_World;
    const int32_t childrenA = ChildCount(a);
    const int32_t childrenB = ChildCount(b);
    // The rotated offsets are worked out once, as shifting changes no rotation; otherwise those of
    // b would be recomputed for each child of a.
    Vec3 offsetA[MAX_CHILDREN];
    Vec3 offsetB[MAX_CHILDREN];
    for (int32_t i = 0; i < childrenA; ++i) {
        offsetA[i] = worldA.TransformVector(a->m_ChildOffset[i]);
    }
    for (int32_t j = 0; j < childrenB; ++j) {
        offsetB[j] = worldB.TransformVector(b->m_ChildOffset[j]);
    }

    int32_t result = 0;
    for (int32_t i = 0; i < childrenA; ++i) {
        for (int32_t j = 0; j < childrenB; ++j) {
            Shift(worldA, offsetA[i]);
            Shift(worldB, offsetB[j]);
            Matrix inverseA;
            Matrix inverseB;
            // Each pair takes its inverses afresh from the shifted matrices.
            worldA.GetInverseRigid(inverseA);
            worldB.GetInverseRigid(inverseB);
            int32_t m;
            {
                BorrowedPlacement borrowA(a->m_Child[i], &worldA, &inverseA);
                BorrowedPlacement borrowB(b->m_Child[j], &worldB, &inverseB);
                // The child function writes straight behind the contacts found so far and is told
                // only the room left. Unlike Collide, near-equal contacts of different pairs are
                // all kept.
                m = childFunction(a->m_Child[i], b->m_Child[j], maxContacts - result,
                                  contacts ? contacts + result : nullptr);
                if (contacts) {
                    for (int32_t k = 0; k < m; ++k) {
                        contacts[result + k].shapeA = a;
                        contacts[result + k].shapeB = b;
                    }
                }
            }
            Shift(worldA, -offsetA[i]);
            Shift(worldB, -offsetB[j]);
            result += m;
            // Both shapes have their own pointers back by now, so leaving from inside the loops is
            // fine.
            if (result >= maxContacts) {
                return result;
            }
        }
    }
    return result;
}

int32_t CollideCompoundShape(CollisionShape* compound, CollisionShape* other, int32_t maxContacts,
                             CollisionContact* contacts)
{
    // The cast is unchecked: the first shape must be a compound.
    return CollisionCompound::Collide(static_cast<CollisionCompound*>(compound), other, maxContacts, contacts,
                                      Collision::Collide);
}

int32_t CollideCompoundCompound(CollisionShape* compoundA, CollisionShape* compoundB, int32_t maxContacts,
                                CollisionContact* contacts)
{
    return CollisionCompound::CollidePair(static_cast<CollisionCompound*>(compoundA),
                                          static_cast<CollisionCompound*>(compoundB), maxContacts, contacts,
                                          Collision::Collide);
}

bool TestCompoundCompound(CollisionShape* compoundA, CollisionShape* compoundB)
{
    // With a limit of 1, the first touching pair fills the quota and ends both loops.
    return CollisionCompound::CollidePair(static_cast<CollisionCompound*>(compoundA),
                                          static_cast<CollisionCompound*>(compoundB), 1, nullptr,
                                          TestAsCollide) > 0;
}

bool TestNever(CollisionShape*, CollisionShape*) { return false; }

int32_t TestAsCollide(CollisionShape* a, CollisionShape* b, int32_t maxContacts, CollisionContact*)
{
    // Returning the whole limit makes the calling loop stop at once: with 5 places left it gets 5
    // and is full.
    return Collision::Test(a, b) ? maxContacts : 0;
}

char* ReadCountedString(const uint8_t** cursor, char* buffer, uint32_t capacity)
{
    if (capacity == 0) {
        return nullptr;
    }
    // Set before the length check, so a refused record still leaves an empty text.
    buffer[0] = 0;
    const uint8_t* record = *cursor;
    const uint32_t length = ReadLength(record);
    if (length > capacity) {
        return nullptr;
    }
    // The cursor moves by the stored length, not by the text found: length 10 holding "abc" and a
    // zero still advances 12 bytes.
    CopyRecordText(record + 2, length, buffer, capacity);
    *cursor = record + length + 2;
    return buffer;
}

// The default gives 0 for every name; derived classes override it.
uint32_t MaterialNameResolver::Resolve(const char*) { return 0; }

bool MaterialNameResolver::ReadRecord(const uint8_t* record)
{
    const uint32_t length = ReadLength(record);
    // A length of exactly 256 is accepted, and a text without a zero then loses its last
    // character.
    if (length > NAME_CAPACITY) {
        return false;
    }
    char name[NAME_CAPACITY];
    name[0] = 0;
    CopyRecordText(record + 2, length, name, NAME_CAPACITY);
    // The name lives on this stack frame, so an override must not keep the pointer.
    m_Resolved = Resolve(name);
    return true;
}

}  // namespace Vask
