// An NPC's memory: storing and replacing by data and object, lookups,
// expiry, forgetting, the checksums, passing findings between two NPCs and
// its save section.
#include "AI/perception/AIMemory.h"
#include "AI/framework/AITimer.h"
#include "AITestSupport.h"
#include "ByteFixture.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "Game/entity/BaseEntity.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vask;

namespace {

// Each test starts at AI time 100 with the save ids and pointer registries emptied, so an id or
// address left by one test cannot resolve in the next.
class MemoryTest : public AITest::AIClockTest {
protected:
    // The base fixture runs first, so the clock value set at the end here is the one the test body
    // sees.
    void SetUp() override
    {
        AIClockTest::SetUp();
        ClearSaveIds();
        ClearPointerRegistries();
        g_fAITime = 100.0f;
    }
    // The registries can hold the addresses of x, y and z, which die with the fixture, so they are
    // emptied before the base class finishes.
    void TearDown() override
    {
        ClearPointerRegistries();
        ClearSaveIds();
        AIClockTest::TearDown();
    }
    // Sets type, object and data and leaves the rest as the constructor made it. The tests lean on
    // those starting values: a fresh record is new, not executed, and has a lifetime of -1.
    static AIMemoryRecord Record(int32_t type, BaseEntity* object = nullptr, int32_t data = 0)
    {
        AIMemoryRecord record(type);
        record.object = object;
        record.data = data;
        return record;
    }

    // These serve as identities: the tests compare their addresses and never look inside them.
    BaseEntity x, y, z;
};

TEST_F(MemoryTest, StoreReplaceAndStoreOrUpdateKeepTheListsAsTheirKeysSay)
{
    AIMemory memory;
    memory.Store(TYPE_INFO_CUSTOM_DATA, 7, Record(TYPE_INFO_CUSTOM_DATA, nullptr, 7));
    memory.Store(TYPE_INFO_CUSTOM_DATA, 8, Record(TYPE_INFO_CUSTOM_DATA, nullptr, 8));
    // Key 7 is stored already, so the older record makes way instead of standing beside this one.
    // After the 9 the list holds three records with the 9 at index 2, which is the one rewritten
    // below to share the data word 7.
    memory.Store(TYPE_INFO_CUSTOM_DATA, 7, Record(TYPE_INFO_CUSTOM_DATA, nullptr, 7));
    memory.Store(TYPE_INFO_CUSTOM_DATA, 9, Record(TYPE_INFO_CUSTOM_DATA, nullptr, 9));
    // Two records that share a data word both go before the new one.
    memory.At(TYPE_INFO_CUSTOM_DATA, 2).data = 7;
    memory.Store(TYPE_INFO_CUSTOM_DATA, 7, Record(TYPE_INFO_CUSTOM_DATA, nullptr, 7));
    // Three records, minus the two with data 7, plus the new one: only 8 and 7 are left.
    ASSERT_EQ(memory.Count(TYPE_INFO_CUSTOM_DATA), 2);
    EXPECT_EQ(memory.GetLast(TYPE_INFO_CUSTOM_DATA)->data, 7);
    EXPECT_EQ(memory.FindByData(TYPE_INFO_CUSTOM_DATA, 8)->data, 8);

    for (int i = 0; i < 3; ++i)
        memory.Store(TYPE_INFO_SMOKE, i, Record(TYPE_INFO_SMOKE, nullptr, i));
    // Replace ignores the data word: 0, 1 and 2 all go, though none of them equals 42.
    memory.Replace(TYPE_INFO_SMOKE, Record(TYPE_INFO_SMOKE, nullptr, 42));
    ASSERT_EQ(memory.Count(TYPE_INFO_SMOKE), 1);
    EXPECT_EQ(memory.GetLast(TYPE_INFO_SMOKE)->data, 42);

    // Bodies are kept one per object; alerts are not keyed by objects.
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &x, 1));
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &y, 2));
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &x, 3));
    ASSERT_EQ(memory.Count(TYPE_INFO_BODY), 2);
    // The second record for x was written over the first, in its place: index 0 now carries data 3
    // and did not move behind y.
    EXPECT_EQ(memory.At(TYPE_INFO_BODY, 0).data, 3);
    memory.StoreOrUpdate(Record(TYPE_ALERT));
    memory.StoreOrUpdate(Record(TYPE_ALERT));
    EXPECT_EQ(memory.Count(TYPE_ALERT), 2);

    memory.SetAlert(1);
    // SetAlert adds its bits to those already held, 1 | 4 = 5, and leaves one alert record where
    // two were stored above. A plain overwrite would give 4.
    memory.SetAlert(4);
    EXPECT_EQ(memory.Count(TYPE_ALERT), 1);
    EXPECT_EQ(memory.GetAlertFlags(), 5);
}

TEST_F(MemoryTest, LookupsOfBodiesDamageAndExecution)
{
    AIMemory memory;
    // An empty memory answers null, and the age pointer is optional.
    EXPECT_EQ(memory.GetUninvestigatedBody(nullptr), nullptr);
    AIMemoryRecord out;
    EXPECT_FALSE(memory.GetLastDamage(&out));

    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &x));
    g_fAITime += 3.0f;
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &y));
    // Investigating a body adds a record to a second list. The lookup below must weigh both lists
    // against each other.
    memory.StoreOrUpdate(Record(TYPE_INFO_INVESTIGATED_BODY, &y));
    float age = 0.0f;
    // y is the newer body, but its record in the investigated list makes the lookup pass over it
    // and answer x. The age is 3 because x was stored before the clock moved by 3.
    EXPECT_EQ(memory.GetUninvestigatedBody(&age), &x);
    EXPECT_FLOAT_EQ(age, 3.0f);
    EXPECT_EQ(memory.GetLastInvestigatedBody(&age), &y);

    memory.StoreOrUpdate(Record(TYPE_INFO_RECIEVE_DEMAGE));
    EXPECT_TRUE(memory.GetLastDamage(&out));
    EXPECT_TRUE(memory.HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE));
    // Execution hides a damage record from GetLastDamage as well as from HasUnexecuted, so the
    // same hit is not answered twice. The body list is not touched by it, as the last check shows.
    memory.MarkAllExecuted(TYPE_INFO_RECIEVE_DEMAGE);
    EXPECT_FALSE(memory.HasUnexecuted(TYPE_INFO_RECIEVE_DEMAGE));
    EXPECT_FALSE(memory.GetLastDamage(&out));
    EXPECT_TRUE(memory.Contains(TYPE_INFO_BODY, &x, true));
}

TEST_F(MemoryTest, ExpiryByLifetime)
{
    AIMemory memory;
    AIMemoryRecord five = Record(TYPE_INFO_SOUND, nullptr, 1);
    five.lifetime = 5.0f;
    memory.StoreOrUpdate(five);
    memory.StoreOrUpdate(Record(TYPE_INFO_GRENADE, &x));   // lifetime -1: gone at the first pass
    memory.StoreOrUpdate(Record(TYPE_INFO_CUSTOM_DATA));  // no lifetimes
    // No time has passed yet, and the age of 0 already exceeds a lifetime of -1, while it is well
    // under the 5 of the sound. The custom data record has the same -1 but stays, because its type
    // takes no part in expiry.
    memory.ExpireAll();
    EXPECT_EQ(memory.Count(TYPE_INFO_SOUND), 1);
    EXPECT_EQ(memory.Count(TYPE_INFO_GRENADE), 0);
    // The age now equals the lifetime, 5.0, and the record stays. A record goes only when it is
    // older than its lifetime, which the next 0.01 brings about.
    g_fAITime += 5.0f;
    memory.ExpireAll();
    EXPECT_EQ(memory.Count(TYPE_INFO_SOUND), 1);
    g_fAITime += 0.01f;
    memory.ExpireAll();
    EXPECT_EQ(memory.Count(TYPE_INFO_SOUND), 0);
    EXPECT_EQ(memory.Count(TYPE_INFO_CUSTOM_DATA), 1);
}

// An object that leaves is gone from the lists keyed by it, and no record
// of another list keeps pointing at it.
TEST_F(MemoryTest, AForgottenObjectLeavesNoPointerBehind)
{
    AIMemory memory;
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &x));
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &y));
    // This record and the next point at x without being keyed by it, so they must outlive x with
    // their pointer cleared.
    memory.StoreOrUpdate(Record(TYPE_INFO_SOUND, &x, 2));
    memory.StoreOrUpdate(Record(TYPE_INFO_CUSTOM_DATA, &x, 9));
    // No ExpireAll runs in this test, so every change in the counts below comes from this call
    // alone.
    memory.ForgetObject(&x);
    ASSERT_EQ(memory.Count(TYPE_INFO_BODY), 1);
    EXPECT_EQ(memory.At(TYPE_INFO_BODY, 0).object, &y);
    ASSERT_EQ(memory.Count(TYPE_INFO_SOUND), 1);
    EXPECT_EQ(memory.At(TYPE_INFO_SOUND, 0).object, nullptr);
    ASSERT_EQ(memory.Count(TYPE_INFO_CUSTOM_DATA), 1);
    EXPECT_EQ(memory.At(TYPE_INFO_CUSTOM_DATA, 0).object, nullptr);
    // Only the pointer is cleared; the rest of the record, here data 9, is still of use without
    // the object.
    EXPECT_EQ(memory.At(TYPE_INFO_CUSTOM_DATA, 0).data, 9);
}

TEST_F(MemoryTest, EqualListsHaveEqualChecksumsInEveryMemory)
{
    AIMemory a, b;
    EXPECT_EQ(a.GetChecksum(TYPE_INFO_BODY), 0u);
    // Both memories get the same objects in the same order and at the same clock value. The test
    // therefore promises nothing about lists filled in a different order.
    for (AIMemory* memory : {&a, &b}) {
        memory->StoreOrUpdate(Record(TYPE_INFO_BODY, &x));
        memory->StoreOrUpdate(Record(TYPE_INFO_BODY, &y));
    }
    // Without this check the equality below would also hold if both sums had stayed 0, the value
    // of an empty list.
    EXPECT_NE(a.GetChecksum(TYPE_INFO_BODY), 0u);
    EXPECT_EQ(a.GetChecksum(TYPE_INFO_BODY), b.GetChecksum(TYPE_INFO_BODY));
    b.StoreOrUpdate(Record(TYPE_INFO_BODY, &z));
    EXPECT_NE(a.GetChecksum(TYPE_INFO_BODY), b.GetChecksum(TYPE_INFO_BODY));
    // Lists without checksums keep 0.
    a.StoreOrUpdate(Record(TYPE_INFO_GRENADE, &x));
    EXPECT_EQ(a.GetChecksum(TYPE_INFO_GRENADE), 0u);
}

// A finding travels 20 units a second and only while it is younger than a
// minute; equal lists pass nothing.
TEST_F(MemoryTest, BodyFindingsPassBetweenNPCsAfterTheirTravelTime)
{
    MemoryExchangeSide near;  // the default masks let bodies pass both ways
    MemoryExchangeSide far;
    // 200 units at 20 units a second make a travel time of 10 seconds, which is where the cases
    // below change from refused to passed.
    far.position = Vec3{200.0f, 0.0f, 0.0f};
    struct Case {
        float age;
        bool passed;
    };
    // At exactly 10 seconds the finding has not arrived yet; at 10.5 it has. 59 is still inside
    // the minute and 60.5 is past it.
    const Case cases[] = {{5.0f, false}, {10.0f, false}, {10.5f, true}, {59.0f, true}, {60.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        AIMemory giver, receiver;
        const float start = g_fAITime;
        AIMemoryRecord body = Record(TYPE_INFO_BODY, &x);
        // The lifetime outlasts every case, so at 60.5 it is the one-minute limit that stops the
        // finding and not an expired record.
        body.lifetime = 100.0f;
        giver.StoreOrUpdate(body);
        g_fAITime = start + c.age;
        EXPECT_EQ(AIMemory::ExchangeInformation(receiver, giver, near, far, nullptr, nullptr, nullptr), c.passed);
        EXPECT_EQ(receiver.Contains(TYPE_INFO_BODY, &x, false), c.passed);
        if (c.passed) {
            const AIMemoryRecord& copy = receiver.At(TYPE_INFO_BODY, 0);
            // The copy is not news to the receiver, and it gets only the lifetime that is left:
            // 100 - 10.5 = 89.5 in the third case. It therefore runs out together with the giver's
            // record.
            EXPECT_FALSE(copy.IsNew());
            EXPECT_NEAR(copy.lifetime, 100.0f - c.age, 1e-3f);
            // Now the lists agree: nothing more passes.
            EXPECT_FALSE(AIMemory::ExchangeInformation(receiver, giver, near, far, nullptr, nullptr, nullptr));
        }
        // The clock goes back so that each case counts its age from the same start.
        g_fAITime = start;
    }
}

TEST_F(MemoryTest, SavedAndLoadedListsKeepOrderAgesAndStateBits)
{
    AIMemory memory;
    memory.StoreOrUpdate(Record(TYPE_INFO_BODY, &x));
    g_fAITime += 2.0f;
    AIMemoryRecord second = Record(TYPE_INFO_BODY, &y, 5);
    second.SetExecuted(true);
    // Clears the new bit alone, so the executed bit set just before survives and the two can be
    // told apart after loading.
    second.state &= ~MEMORY_NEW;
    second.position = Vec3{1.0f, 2.0f, 3.0f};
    memory.StoreOrUpdate(second);
    memory.SetAlert(3);
    MemoryStreamWriter first;
    ASSERT_TRUE(memory.Save(first, nullptr));
    // The section stores objects as ids. Load looks them up in the registry, so both must be
    // registered under the ids that Save wrote before it runs.
    RegisterPointerID(SaveIdOf(&x), &x);
    RegisterPointerID(SaveIdOf(&y), &y);

    AIMemory loaded;
    MemoryStreamReader reader(first.GetData());
    ASSERT_TRUE(loaded.Load(reader, nullptr));
    // Loaded timers have to be rebased to the current clock before any age is read. The 2 seconds
    // expected for x below depend on it.
    AITimer::RebaseLoadedTimers();
    ASSERT_EQ(loaded.Count(TYPE_INFO_BODY), 2);
    EXPECT_EQ(loaded.At(TYPE_INFO_BODY, 0).object, &x);
    EXPECT_EQ(loaded.At(TYPE_INFO_BODY, 1).object, &y);
    EXPECT_TRUE(loaded.At(TYPE_INFO_BODY, 0).IsNew());
    EXPECT_TRUE(loaded.At(TYPE_INFO_BODY, 1).IsExecuted());
    EXPECT_FALSE(loaded.At(TYPE_INFO_BODY, 1).IsNew());
    EXPECT_FLOAT_EQ(loaded.At(TYPE_INFO_BODY, 0).GetAge(), 2.0f);
    EXPECT_EQ(loaded.GetAlertFlags(), 3);
    EXPECT_EQ(loaded.GetChecksum(TYPE_INFO_BODY), memory.GetChecksum(TYPE_INFO_BODY));
    MemoryStreamWriter again;
    ASSERT_TRUE(loaded.Save(again, nullptr));
    // The clock has not moved between the two saves, so equal lists must give equal bytes, ages
    // included.
    EXPECT_EQ(again.GetData(), first.GetData());
}

// The list a record is read into decides its type; a damaged section ends
// the load with the lists read so far.
TEST_F(MemoryTest, LoadTakesTheTypeFromItsListAndStopsAtDamage)
{
    AIMemory memory;
    memory.StoreOrUpdate(Record(TYPE_INFO_GRENADE, &x));
    // The record now contradicts the list that holds it, and it is saved that way. Loading has to
    // put both fields right from the list.
    memory.At(TYPE_INFO_GRENADE, 0).type = 99;
    memory.At(TYPE_INFO_GRENADE, 0).typeFlags = 0;
    MemoryStreamWriter writer;
    ASSERT_TRUE(memory.Save(writer, nullptr));
    RegisterPointerID(SaveIdOf(&x), &x);
    AIMemory loaded;
    {
        MemoryStreamReader reader(writer.GetData());
        ASSERT_TRUE(loaded.Load(reader, nullptr));
    }
    ASSERT_EQ(loaded.Count(TYPE_INFO_GRENADE), 1);
    EXPECT_EQ(loaded.At(TYPE_INFO_GRENADE, 0).type, TYPE_INFO_GRENADE);
    EXPECT_EQ(loaded.At(TYPE_INFO_GRENADE, 0).typeFlags, 3u);
    // The restored record is keyed by its object again and goes with it. This also empties the
    // list, so the count of 1 further down can only come from the second load.
    loaded.ForgetObject(&x);
    EXPECT_EQ(loaded.Count(TYPE_INFO_GRENADE), 0);

    std::vector<uint8_t> cut = writer.GetData();
    // The cut falls behind the grenade list, so that list is read whole before Load meets the end
    // of the data and reports failure.
    cut.resize(cut.size() - 30);
    VaskTest::LogCapture log;
    MemoryStreamReader reader(cut);
    EXPECT_FALSE(loaded.Load(reader, nullptr));
    EXPECT_EQ(loaded.Count(TYPE_INFO_GRENADE), 1);
    EXPECT_EQ(loaded.Count(TYPE_INFO_CUSTOM_DATA), 0);
}

}  // namespace
