#pragma once
// Compound shapes in the kernel's tables, and small utilities of the
// collision source.

#include "Collision/Collision.h"

#include <cstdint>

namespace Vask {

// CollisionCompound::Collide with Collision::Collide for the children.
int32_t CollideCompoundShape(CollisionShape* compound, CollisionShape* other, int32_t maxContacts,
                             CollisionContact* contacts);
// CollisionCompound::CollidePair with Collision::Collide for the children.
int32_t CollideCompoundCompound(CollisionShape* compoundA, CollisionShape* compoundB, int32_t maxContacts,
                                CollisionContact* contacts);
// Whether any child of one compound touches any child of the other (by the
// children's tests).
bool TestCompoundCompound(CollisionShape* compoundA, CollisionShape* compoundB);
// Always false: a compound never reports touching a shape of another class.
bool TestNever(CollisionShape* a, CollisionShape* b);
// maxContacts when Collision::Test (a, b) is true, else 0; writes nothing.
int32_t TestAsCollide(CollisionShape* a, CollisionShape* b, int32_t maxContacts, CollisionContact* contacts);

// Reads a counted record {uint16 length, text with its terminating zero} at
// *cursor into buffer. A length above capacity gives null and leaves the
// cursor; otherwise the text is copied, the cursor moves on by length + 2 and
// the buffer is returned. The buffer always holds a terminated text.
char* ReadCountedString(const uint8_t** cursor, char* buffer, uint32_t capacity);

// Turns a material name into a 32-bit value.
class MaterialNameResolver {
public:
    static constexpr uint32_t NAME_CAPACITY = 256;

    MaterialNameResolver() = default;
    virtual uint32_t Resolve(const char* name);
    virtual ~MaterialNameResolver() = default;

    // Reads a counted record of at most 256 bytes and resolves its text;
    // false (nothing changed) for a longer one.
    bool ReadRecord(const uint8_t* record);

    uint32_t GetResolved() const { return m_Resolved; }

private:
    uint32_t m_Resolved = 0;
};

}  // namespace Vask
