/*
 * Checks what SharedRef does to an object's count when it is adopted, shared, copied, moved,
 * assigned and reset. Adopt takes over the reference the caller has and leaves the count alone,
 * while Share adds one. The tests then let the handles go and see whether the object was
 * destroyed.
 */
#include "Core/SharedRef.h"

#include <gtest/gtest.h>

#include <utility>

namespace Vask {
namespace {

// Counts as RefObject does: holders beyond the first; below 1 the object goes.
struct Counted {
    int32_t m_iRefCount = 0;
    int32_t* destroyed = nullptr;

    int32_t Release()
    {
        if (m_iRefCount < 1) {
            // The counter lives outside the object, so it can still be read after the delete.
            ++*destroyed;
            delete this;
            return -1;
        }
        return --m_iRefCount;
    }
};

TEST(SharedRef, AdoptedObjectGoesWithItsLastHolder)
{
    int32_t destroyed = 0;
    Counted* object = new Counted{0, &destroyed};
    {
        SharedRef<Counted> first = SharedRef<Counted>::Adopt(object);
        EXPECT_EQ(object->m_iRefCount, 0);
        SharedRef<Counted> copy = first;
        EXPECT_EQ(object->m_iRefCount, 1);
        SharedRef<Counted> moved = std::move(copy);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(object->m_iRefCount, 1);
        first.Reset();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(object->m_iRefCount, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedRef, SharedObjectKeepsTheOwnersReference)
{
    int32_t destroyed = 0;
    Counted* object = new Counted{0, &destroyed};
    {
        SharedRef<Counted> shared = SharedRef<Counted>::Share(object);
        EXPECT_EQ(object->m_iRefCount, 1);
        // Assigning another holder releases the one held.
        shared = SharedRef<Counted>::Share(object);
        // The new holder adds one and the old one gives one back, so the count stays at 1.
        EXPECT_EQ(object->m_iRefCount, 1);
        shared = nullptr;
        EXPECT_EQ(object->m_iRefCount, 0);
    }
    EXPECT_EQ(destroyed, 0);
    object->Release();
    EXPECT_EQ(destroyed, 1);

    // Null is held, shared and released without a count.
    SharedRef<Counted> none = SharedRef<Counted>::Share(nullptr);
    EXPECT_FALSE(none);
    none.Reset();
}

}  // namespace
}  // namespace Vask
