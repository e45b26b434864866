// The AI manager's noise, game events, alerts and helper lists, on brains
// that stand in for the NPCs' and actors without a level.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/AIShared.h"
#include "AITestSupport.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/HudLink.h"
#include "StubBrain.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Vask;

namespace {

using EventsLevel = AITest::RecordingLevel;

// A player the manager finds ready and enabled at whatever position the test sets. It keeps the
// actors it is told were hit and whether it was marked dead, so a test can see which events reach
// the player's model.
struct EventsPlayer : AIPlayerModel {
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    void OnHitActor(BaseEntity* struck) override { hits.push_back(struck); }
    void MarkDead() override { dead = true; }
    Vec3 position = {0.0f, 0.0f, 0.0f};
    std::vector<BaseEntity*> hits;
    bool dead = false;
};

// A brain that thinks for a bare actor and keeps what the manager tells it.
class EventsBrain : public AITest::StubBrain {
public:
    EventsBrain(std::string name, Vec3 position) : StubBrain(std::move(name), position)
    {
        // HandleEvent gets actors, not brains, so this link is how the manager finds the brain
        // behind an actor. An actor without it counts as one without a brain, as the meeting test
        // shows with the player's actor.
        actor.SetAIActor(this);
    }
    // The entity is a member of the brain, so its address holds only as long as the brain lives.
    // The cast is needed because a const method must hand out a mutable entity.
    BaseEntity* GetGameEntity() const override { return const_cast<BaseActor*>(&actor); }
    // Messages are kept in the order they arrive and are not acted on; the tests index them by the
    // order of the events they raised.
    void QueueAIMessage(int32_t type, const AIMessage& message) override { messages.push_back({type, message}); }
    void ForgetObject(void* object, uint32_t code) override { forgotten.push_back({object, code}); }
    // Agreeing to every request leaves it to the manager alone whether a meeting makes this brain
    // step aside.
    bool CanGoAside(AIActor*) const override { return true; }
    void RunGoAsideTask(AIActor* other) override { wentAsideFor = other; }
    // A null point withdraws the claim. The last point then stays in claim, so claimed has to be
    // read first.
    void SetClaim(const Vec3* point) override
    {
        claimed = point != nullptr;
        if (point)
            claim = *point;
    }

    BaseActor actor;
    std::vector<std::pair<int32_t, AIMessage>> messages;
    std::vector<std::pair<void*, uint32_t>> forgotten;
    AIActor* wentAsideFor = nullptr;
    bool claimed = false;
    Vec3 claim{0.0f, 0.0f, 0.0f};
};

// Gives each test a fresh manager on a recording level, with a ready player at the origin. Tests
// act through HandleEvent or the manager's methods, move time with Tick, and then read what the
// brains, the player and the level have recorded.
class AIManagerEvents : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        manager = std::make_unique<AIManager>(&level);
        manager->SetPlayerModel(&player);
    }
    void TearDown() override
    {
        // The manager goes first, the reverse of SetUp, so that it never outlives the state the
        // base fixture takes down, nor the level and player whose addresses it was given.
        manager.reset();
        AITest::AIClockTest::TearDown();
    }
    EventsBrain* AddBrain(const char* name, Vec3 position, int32_t group = 0)
    {
        // The name is stored as a std::string here, so a caller may pass the buffer of a
        // temporary, as the sleep test does for its 80 NPCs.
        auto* brain = new EventsBrain(name, position);
        // The group is set before the brain is registered, so the manager never sees it with
        // another one.
        brain->group = group;
        manager->AddBrain(brain);
        return brain;
    }
    // The level's clock moves before the update, so the manager sees a time and a step that agree.
    // Rules that compare times, such as the 3 s of a met pair, depend on both moving together.
    void Tick(float seconds)
    {
        level.time += seconds;
        manager->Update(seconds);
    }
    // Game events carry addresses as integers. This is the address of the brain's actor, not of
    // the brain; the alert events 101 and 102 take the AIActor's address instead.
    intptr_t Entity(EventsBrain* brain) { return reinterpret_cast<intptr_t>(&brain->actor); }

    EventsLevel level;
    EventsPlayer player;
    std::unique_ptr<AIManager> manager;
};

// ---------------------------------------------------------------------------
// Noise

TEST_F(AIManagerEvents, TypedSoundsKeepTheirMinimumIntervalAndTheirLists)
{
    struct Step {
        float at;
        int32_t type;
        uint32_t flags;
        float interval;
        size_t listed;  // records of the type's list afterwards
    };
    // Type 5 with an interval of 2 s: the second within it is dropped, the
    // third after it is queued; flag 1 empties the list first. Types outside
    // 0 to 12 have no list and are ignored.
    const Step steps[] = {
        {1.0f, 5, 2, 2.0f, 1}, {2.0f, 5, 2, 2.0f, 1}, {3.5f, 5, 2, 2.0f, 2}, {3.6f, 5, 3, 0.0f, 1},
        {3.7f, 13, 0, 0.0f, 0}, {3.7f, -1, 0, 0.0f, 0}, {3.8f, 12, 0, 0.0f, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // The test sets the AI clock itself instead of ticking, because a tick would clear the
        // mask checked at the end. With the interval of 2 s, the sound at 2.0 comes 1 s after the
        // first and is dropped, while the one at 3.5 comes 2.5 s after it and is queued.
        g_fAITime = step.at;
        const TypedNoiseOptions options{step.flags, step.interval};
        manager->AddTypedSound({step.at, 0.0f, 0.0f}, 100.0f, step.type, &options);
        // GetTyped is asked only for types that have a list. That 13 and -1 were ignored shows in
        // the mask below, which has no bits but those of 5 and 12.
        if (step.type >= 0 && step.type < AI_NOISE_LISTS) {
            EXPECT_EQ(manager->Noise().GetTyped(step.type).size(), step.listed);
        }
    }
    EXPECT_EQ(manager->Noise().GetTypedMask(), (1u << 5) | (1u << 12));
    // Each sound's x is its time, so finding 3.6 at index 0 shows that the list was emptied before
    // the new record was added, not after.
    EXPECT_FLOAT_EQ(manager->Noise().GetTyped(5)[0].position.x, 3.6f);
}

TEST_F(AIManagerEvents, SuppressedCombatSoundsDropOnlyTheFlaggedTypes)
{
    AISettings settings;
    settings.UseDefaultsForMissing();
    // The table begins with type 1, so the record of type n is at index n - 1.
    settings.GetActor()->sounds[SOUND_TYPE_SHOOTING - 1].combat = true;
    // The global points to a local of this test, so it must be cleared again before the test
    // returns.
    g_opAISettings = &settings;
    manager->SuppressCombatSounds(true, nullptr);
    // Type 0 has no settings record (it reads none before the table), 13
    // none past it; the low half of the type names the record.
    for (int32_t type : {SOUND_TYPE_SHOOTING, 0, 6, 13, 0x10000 | SOUND_TYPE_SHOOTING})
        manager->AddSound({0.0f, 0.0f, 0.0f}, 10.0f, type);
    std::vector<int32_t> kept;
    for (const NoiseEvent& noise : manager->Noise().GetEvents())
        kept.push_back(noise.type);
    // Both shooting sounds are gone: 0x10000 | SOUND_TYPE_SHOOTING has the same low half and so
    // finds the same flagged record. Type 6 stays because its record is not flagged, 0 and 13
    // because they have none.
    EXPECT_EQ(kept, (std::vector<int32_t>{0, 6, 13}));
    manager->SuppressCombatSounds(false, nullptr);
    manager->AddSound({0.0f, 0.0f, 0.0f}, 10.0f, SOUND_TYPE_SHOOTING);
    EXPECT_EQ(manager->Noise().GetEvents().back().type, SOUND_TYPE_SHOOTING);
    // The settings end with this test; a later test that read the pointer would reach a dead
    // object.
    g_opAISettings = nullptr;
}

TEST_F(AIManagerEvents, NoiseLivesOneTickAndTypedListsUntilEmptied)
{
    manager->AddSound({0.0f, 0.0f, 0.0f}, 10.0f, 3);
    manager->AddTypedSound({0.0f, 0.0f, 0.0f}, 10.0f, 8, nullptr);
    Tick(0.1f);
    EXPECT_TRUE(manager->Noise().GetEvents().empty());
    // The tick clears the mask but leaves the list, so a typed list can hold records while its bit
    // is off. The mask tells of sounds since the last tick, not of what the lists hold.
    EXPECT_EQ(manager->Noise().GetTypedMask(), 0u);
    EXPECT_EQ(manager->Noise().GetTyped(8).size(), 1u);
}

// ---------------------------------------------------------------------------
// Game events

TEST_F(AIManagerEvents, AMeetingNeedsTwoBrainsAndHappensOncePerPair)
{
    EventsBrain* a = AddBrain("a", {0.0f, 0.0f, 0.0f});
    EventsBrain* b = AddBrain("b", {10.0f, 0.0f, 0.0f});
    // The player's actor has no brain: touching it starts no meeting.
    BaseActor playerActor;
    manager->HandleEvent(3, reinterpret_cast<intptr_t>(&playerActor), Entity(b));
    manager->HandleEvent(3, Entity(b), reinterpret_cast<intptr_t>(&playerActor));
    EXPECT_TRUE(manager->GetLevelInfo().metPairs.empty());
    manager->HandleEvent(3, Entity(a), Entity(b));
    ASSERT_EQ(manager->GetLevelInfo().metPairs.size(), 1u);
    // The second actor of the event steps aside for the first. The field is then reset so that
    // another request would show.
    EXPECT_EQ(b->wentAsideFor, a);
    b->wentAsideFor = nullptr;
    // The same two in the other order are the same pair: no second entry is made and nobody is
    // asked to step aside again.
    manager->HandleEvent(3, Entity(b), Entity(a));
    EXPECT_EQ(manager->GetLevelInfo().metPairs.size(), 1u);
    EXPECT_EQ(b->wentAsideFor, nullptr);
    // One pair older than 3 s parts per tick.
    Tick(3.5f);
    EXPECT_TRUE(manager->GetLevelInfo().metPairs.empty());
}

TEST_F(AIManagerEvents, ObjectsBecomeKnownAndLeaveFromEveryList)
{
    EventsBrain* a = AddBrain("a", {0.0f, 0.0f, 0.0f});
    EventsBrain* b = AddBrain("b", {10.0f, 0.0f, 0.0f});
    b->disabled = true;
    BaseActor body;
    BaseActor grenade;
    const intptr_t bodyId = reinterpret_cast<intptr_t>(&body);
    const intptr_t grenadeId = reinterpret_cast<intptr_t>(&grenade);
    // The kind picks the list: 0x30002 puts the object among the bodies, 0x50000 among the items.
    // Naming the same body twice keeps one entry, as the sizes below show.
    manager->HandleEvent(5, bodyId, 0x30002);
    manager->HandleEvent(5, bodyId, 0x30002);
    manager->HandleEvent(5, grenadeId, 0x50000);
    manager->AddVisitedBody(&body, false);
    manager->QueueFire(&body);
    EXPECT_EQ(manager->GetLevelInfo().bodies.size(), 1u);
    EXPECT_EQ(manager->GetLevelInfo().items.size(), 1u);
    EXPECT_EQ(manager->GetLevelInfo().statistics[AI_STAT_INVESTIGATED_BODIES], 1);

    // The grenade leaves before the body, and each brain's forgotten list is checked in that
    // order. The kind given with the event is passed on to ForgetObject as its code.
    manager->HandleEvent(6, grenadeId, 0x50000);
    manager->HandleEvent(6, bodyId, 0x30002);
    const AILevelInfo& info = manager->GetLevelInfo();
    EXPECT_TRUE(info.items.empty());
    EXPECT_TRUE(info.bodies.empty());
    EXPECT_FALSE(manager->IsBodyVisited(&body));
    EXPECT_TRUE(info.fireQueue.empty());
    // Every brain forgets what leaves, a disabled one too: it would keep
    // the address of what is gone.
    for (EventsBrain* brain : {a, b}) {
        ASSERT_EQ(brain->forgotten.size(), 2u) << brain->GetName();
        EXPECT_EQ(brain->forgotten[0].first, &grenade);
        EXPECT_EQ(brain->forgotten[1].second, 0x30002u);
    }
}

TEST_F(AIManagerEvents, ARemovedBrainLeavesNoTraceInTheManager)
{
    EventsBrain* a = AddBrain("a", {0.0f, 0.0f, 0.0f});
    EventsBrain* b = AddBrain("b", {10.0f, 0.0f, 0.0f});
    manager->HandleEvent(3, Entity(a), Entity(b));
    // The brain is put into the met pairs, the claims and the kill queue, so that its removal has
    // something to clear in each of them.
    manager->ClaimDestination(a, {50.0f, 0.0f, 0.0f});
    manager->ScheduleKill(a, 100.0f, nullptr, nullptr, 5.0f, 0);
    ASSERT_EQ(manager->GetClaimCount(), 1);
    manager->RemoveBrain(a, &a->actor);
    EXPECT_TRUE(manager->GetLevelInfo().metPairs.empty());
    EXPECT_TRUE(manager->GetLevelInfo().killQueue.empty());
    EXPECT_EQ(manager->GetClaimCount(), 0);
    // RemoveBrain takes the brain and its actor, and the remaining brain gets two notices, the
    // second with the brain's own address. From here on a is only compared as an address, never
    // read through.
    ASSERT_EQ(b->forgotten.size(), 2u);
    EXPECT_EQ(b->forgotten[1].first, a);
    // One more update runs without the removed brain, so a list that still held it would be walked
    // here.
    Tick(0.1f);
}

TEST_F(AIManagerEvents, MessagesOfTheEventsReachTheirBrain)
{
    EventsBrain* npc = AddBrain("npc", {0.0f, 0.0f, 0.0f});
    Tick(0.1f);  // awake
    int weapon = 0;
    int item = 0;
    int anchor = 0;
    // Event 4 has no entity in its first argument: it is the flag for a blow that landed, and the
    // actor struck comes second. Events 22, 23 and 16 name the actor first and the thing involved
    // second.
    manager->HandleEvent(4, 1, Entity(npc));
    manager->HandleEvent(22, Entity(npc), reinterpret_cast<intptr_t>(&item));
    manager->HandleEvent(23, Entity(npc), reinterpret_cast<intptr_t>(&weapon));
    manager->HandleEvent(16, Entity(npc), reinterpret_cast<intptr_t>(&anchor));
    ASSERT_EQ(npc->messages.size(), 4u);
    EXPECT_EQ(npc->messages[0].first, AI_MESSAGE_BLOW);
    EXPECT_EQ(npc->messages[0].second.value, 1);
    EXPECT_EQ(npc->messages[1].first, AI_MESSAGE_STRUCK_BY_ITEM);
    EXPECT_EQ(npc->messages[1].second.value, 10);
    EXPECT_EQ(npc->messages[1].second.word2, &item);
    EXPECT_EQ(npc->messages[2].first, AI_MESSAGE_STRUCK_BY_WEAPON);
    EXPECT_EQ(npc->messages[2].second.value, 0x50000);
    EXPECT_EQ(npc->messages[3].first, AI_MESSAGE_ANCHOR_NEAR);
    // Of the four events only one is passed on to the player's model as a hit.
    ASSERT_EQ(player.hits.size(), 1u);
    EXPECT_EQ(player.hits[0], &npc->actor);
    manager->HandleEvent(13, 0, 0);
    EXPECT_TRUE(player.dead);
}

TEST_F(AIManagerEvents, ABulletNearTheHeadIsNoticed)
{
    EventsBrain* near = AddBrain("near", {0.0f, 0.0f, 0.0f});
    EventsBrain* far = AddBrain("far", {200.0f, 0.0f, 0.0f});
    player.position = {-500.0f, 0.0f, 0.0f};
    Tick(0.1f);
    // The point is 2 units beside and 18 above the near brain's position, and 198 to the side of
    // the far one's. The event carries only its address, so the vector has to live until
    // HandleEvent returns; the message keeps the position itself.
    const Vec3 bullet{2.0f, 18.0f, 0.0f};
    manager->HandleEvent(15, 0, reinterpret_cast<intptr_t>(&bullet));
    ASSERT_EQ(near->messages.size(), 1u);
    EXPECT_EQ(near->messages[0].first, AI_MESSAGE_BULLET);
    EXPECT_FLOAT_EQ(near->messages[0].second.position.x, 2.0f);
    EXPECT_TRUE(far->messages.empty());
}

// A manager that writes down the typed calls its numbered entry makes.
class DecodingManager : public AIManager {
public:
    using AIManager::AIManager;
    void OnClothesChangeBegin() override { Note("clothes begin"); }
    void OnClothesChangeEnd() override { Note("clothes end"); }
    void OnActorsTouched(BaseEntity* first, BaseEntity* other) override
    {
        Note("touched " + Name(first) + " " + Name(other));
    }
    void OnCloseCombatBlow(BaseEntity* striker, bool landed, BaseEntity* struck) override
    {
        // The flag is written as 0 or 1, since std::to_string takes a bool as an int.
        Note("blow " + Name(striker) + " " + std::to_string(landed) + " " + Name(struck));
    }
    void OnObjectKnown(BaseEntity* object, int32_t kind) override
    {
        // Kinds are written in decimal, so 0x30002 appears as 196610 (3 * 65536 + 2) and 0x50000
        // as 327680.
        Note("known " + Name(object) + " " + std::to_string(kind));
    }
    void OnObjectGone(BaseEntity* object, int32_t kind) override
    {
        Note("gone " + Name(object) + " " + std::to_string(kind));
    }
    void OnActorHit(BaseEntity* actor, const Vec3& direction, uint32_t bodyPart) override
    {
        Note("hit " + Name(actor) + " " + Point(direction) + " " + std::to_string(bodyPart));
    }
    void OnActorDown(BaseEntity* actor, int32_t kind) override
    {
        Note("down " + Name(actor) + " " + std::to_string(kind));
    }
    void BeginStimulus(const AISoundEvent& stimulus) override
    {
        Note("begin " + std::to_string(stimulus.kind) + " " + std::to_string(stimulus.flags));
    }
    void EndStimulus(int32_t kind) override { Note("end " + std::to_string(kind)); }
    void OnPlayerDown() override { Note("player down"); }
    void OnBulletImpact(const Vec3& point) override { Note("bullet " + Point(point)); }
    void OnObjectMoved(BaseEntity* object) override { Note("moved " + Name(object)); }
    void OnVehicleEntered(BaseEntity* vehicle) override { Note("entered " + Name(vehicle)); }
    void OnVehicleLeft(BaseEntity* vehicle) override { Note("left " + Name(vehicle)); }
    void OnVehicleHitActor(BaseEntity* vehicle, BaseEntity* actor) override
    {
        Note("struck " + Name(vehicle) + " " + Name(actor));
    }
    void RegisterWearForm(const char* formName, int32_t formId) override
    {
        Note(std::string("wear form ") + formName + " " + std::to_string(formId));
    }
    void OnDoorMoved(BaseEntity* door) override { Note("door " + Name(door)); }
    void OnStruckByItem(BaseEntity* actor, BaseEntity* item) override
    {
        Note("struck by item " + Name(actor) + " " + Name(item));
    }
    void OnStruckByWeapon(BaseEntity* actor, BaseEntity* weapon) override
    {
        Note("struck by weapon " + Name(actor) + " " + Name(weapon));
    }

    std::vector<std::string> calls;

private:
    // The overrides do nothing but note the call and do not run the base's version, so the table
    // can pass bare actors and plain addresses without any effect on the level.
    void Note(std::string call) { calls.push_back(std::move(call)); }
    // A null entity becomes "-". That is how a blow, whose event names no striker, shows up in the
    // expected text.
    static std::string Name(const BaseEntity* entity) { return entity ? entity->GetName() : "-"; }
    static std::string Point(const Vec3& p)
    {
        // The casts cut off the fraction, which keeps the six decimals of std::to_string out of
        // the expected strings. Points used here should therefore have whole coordinates.
        return std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)) + "," +
               std::to_string(static_cast<int>(p.z));
    }
};

// Scripts and the AI's own parts raise the game's events by number: each
// number runs the typed call of its event with its arguments; numbers
// without an event, and events without their record or point, run none.
TEST_F(AIManagerEvents, EachNumberedGameEventRunsItsTypedCall)
{
    DecodingManager decoder(&level);
    BaseActor first;
    BaseActor second;
    first.SetName("first");
    second.SetName("second");
    // The cast to BaseEntity comes before the one to an integer, so the number is the address of
    // the base that the typed calls take.
    const intptr_t a = reinterpret_cast<intptr_t>(static_cast<BaseEntity*>(&first));
    const intptr_t b = reinterpret_cast<intptr_t>(static_cast<BaseEntity*>(&second));
    const Vec3 point{1.0f, 2.0f, -3.0f};
    const intptr_t at = reinterpret_cast<intptr_t>(&point);
    const AIHitRecord thigh{point, static_cast<int32_t>(TAG_LEFT_THIGH)};
    const intptr_t hit = reinterpret_cast<intptr_t>(&thigh);
    AISoundEvent stimulus;
    stimulus.kind = AI_STIMULUS_LOOK;
    stimulus.flags = 1;
    const char* form = "Guard";
    // What the two arguments mean depends on the type: 3 takes two entities, 4 a flag and an
    // entity, 9 an entity and the address of a hit record, 11 the address of a stimulus, 12 a
    // plain kind, and 24 a string and a number. Some events ignore an argument, as 13 does with
    // its actor and 25 with its 1.
    struct Case {
        int32_t type;
        intptr_t actor;
        intptr_t param;
        const char* call;  // null: none
    } cases[] = {
        {1, a, 0, "clothes begin"},
        {2, a, 0, "clothes end"},
        {3, a, b, "touched first second"},
        {4, 1, b, "blow - 1 second"},
        {4, 0, b, "blow - 0 second"},
        {5, a, 0x30002, "known first 196610"},
        {6, b, 0x50000, "gone second 327680"},
        {9, a, hit, "hit first 1,2,-3 1279805776"},
        {9, a, 0, nullptr},
        {10, b, 1, "down second 1"},
        {11, reinterpret_cast<intptr_t>(&stimulus), 0, "begin 4 1"},
        {11, 0, 0, nullptr},
        {12, 4, 0, "end 4"},
        {13, a, 0, "player down"},
        {15, a, at, "bullet 1,2,-3"},
        {15, a, 0, nullptr},
        {17, a, 0, "moved first"},
        {18, a, 0, "entered first"},
        {19, a, 0, "left first"},
        {20, a, b, "struck first second"},
        {22, a, b, "struck by item first second"},
        {23, a, b, "struck by weapon first second"},
        {24, reinterpret_cast<intptr_t>(form), 7, "wear form Guard 7"},
        {25, b, 1, "door second"},
        {7, a, b, nullptr},
        {8, a, b, nullptr},
        {26, a, b, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        decoder.calls.clear();
        // The result is 0 for every row, also for numbers without an event, so a caller can't tell
        // from it whether anything ran.
        EXPECT_EQ(decoder.HandleEvent(c.type, c.actor, c.param), 0);
        // The whole list is compared, so a second call made by the same event fails the row just
        // as a wrong or absent one does.
        EXPECT_EQ(decoder.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Alerts

TEST_F(AIManagerEvents, TheLastOfAnAlertGroupEndsItsAlertAtTheNextCheck)
{
    EventsBrain* first = AddBrain("first", {0.0f, 0.0f, 0.0f}, 4);
    EventsBrain* second = AddBrain("second", {5.0f, 0.0f, 0.0f}, 4);
    manager->SetLocalAlert(4, true, 60.0f);
    Tick(0.1f);
    // A member dies while another lives: the alert runs on.
    first->disabled = true;
    // The brain is disabled before the event is raised, so that it no longer counts when the
    // manager looks for living members of group 4.
    manager->HandleEvent(10, Entity(first), 0);
    EXPECT_FLOAT_EQ(manager->GetDangerBodyCoefficient(), 1.0f);
    Tick(1.0f);
    EXPECT_TRUE(level.handlers.empty());
    // The last one dies: the alert expires at the next check.
    second->disabled = true;
    manager->HandleEvent(10, Entity(second), 0);
    // The coefficient was still 1 after the first death and is 1 + 1 - 0.5 = 1.5 after the last.
    EXPECT_FLOAT_EQ(manager->GetDangerBodyCoefficient(), 1.0f + 1.0f - 0.5f * 1.0f);
    Tick(1.0f);
    // Only 2.1 s of the 60 s have passed, so the action can't come from the alert running out by
    // itself; the last death brought its end forward.
    ASSERT_EQ(level.handlers.size(), 1u);
    EXPECT_EQ(level.handlers[0], std::make_pair(AI_ACTION_FINISH_ALERT, 4));
}

TEST_F(AIManagerEvents, AlertReportsAreGatedFor20Seconds)
{
    EventsBrain* caller = AddBrain("caller", {0.0f, 0.0f, 0.0f}, 7);
    // Events 101 and 102 take the brain itself, so the address must be that of its AIActor base
    // and not that of its game entity.
    const intptr_t brain = reinterpret_cast<intptr_t>(static_cast<AIActor*>(caller));
    manager->HandleEvent(101, brain, 15);
    Tick(5.0f);
    manager->HandleEvent(101, brain, 15);
    manager->HandleEvent(102, brain, 0);
    // At 5 s neither the repeated report nor event 102 adds a note. After another 16 s the first
    // report is 21 s old, past the 20 s, and the next one goes through.
    ASSERT_EQ(level.notes.size(), 1u);
    EXPECT_EQ(level.notes[0].key, AI_NOTIFY_ALERT_CALL);
    EXPECT_EQ(level.notes[0].a, 7);
    Tick(16.0f);
    manager->HandleEvent(101, brain, 15);
    EXPECT_EQ(level.notes.size(), 2u);
    // An investigation is reported only by an alarmed brain.
    manager->HandleEvent(101, brain, 9);
    EXPECT_EQ(level.notes.size(), 2u);
    caller->SetBrainFlags(caller->GetBrainFlags() | BRAIN_ALARMED);
    // No time has passed since the last alert call was noted, yet this is reported, so the gate of
    // the alert call does not hold back an investigation. The refused attempt just before did not
    // close a gate either.
    manager->HandleEvent(101, brain, 9);
    ASSERT_EQ(level.notes.size(), 3u);
    EXPECT_EQ(level.notes[2].key, AI_NOTIFY_INVESTIGATE_BODY);
}

TEST_F(AIManagerEvents, DisablingAlertsEndsEveryAlertAndKeepsNewOnesOff)
{
    manager->SetLocalAlert(3, true, 10.0f);
    manager->HandleEvent(AI_EVENT_GLOBAL_ALERT, 1, 0);
    EXPECT_TRUE(manager->IsGlobalAlert());
    manager->DisableAlert(true);
    EXPECT_FALSE(manager->IsLocalAlert(3));
    EXPECT_FALSE(manager->IsGlobalAlert());
    // While alerts are disabled a call is dropped, not kept for later: after they are enabled
    // again, only the new call for group 3 reaches the level.
    manager->CallAlert(3, 1);
    EXPECT_TRUE(level.handlers.empty());
    manager->DisableAlert(false);
    manager->CallAlert(3, 1);
    manager->CallAlert(255, 1);
    manager->CallAlert(-1, 1);
    // Of the three calls only the one for group 3 gets through; 255 and -1 are not groups that can
    // be alerted.
    ASSERT_EQ(level.handlers.size(), 1u);
    EXPECT_EQ(level.handlers[0], std::make_pair(AI_ACTION_RAISE_ALERT, 3));
    // CallAlert hands the level an action and starts no timer of its own here, so group 3 still
    // counts as expired. A number beyond the groups, such as 300, counts as expired too.
    EXPECT_TRUE(manager->IsLocalAlertExpired(3));
    EXPECT_TRUE(manager->IsLocalAlertExpired(300));
}

// ---------------------------------------------------------------------------
// Helper lists and searches

TEST_F(AIManagerEvents, ClaimsCollectionsDoorsAndTheMinefield)
{
    EventsBrain* a = AddBrain("a", {0.0f, 0.0f, 0.0f}, 1);
    EventsBrain* b = AddBrain("b", {0.0f, 0.0f, 0.0f}, 2);
    // The team is set after the brain was added and the search below still finds it, so teams are
    // read when searching and not when adding.
    a->team = 5;
    // A claim 0.04 away is none; one 10 away replaces the older one.
    manager->ClaimDestination(a, {0.04f, 0.0f, 0.0f});
    EXPECT_EQ(manager->GetClaimCount(), 0);
    EXPECT_FALSE(a->claimed);
    manager->ClaimDestination(a, {20.0f, 0.0f, 0.0f});
    manager->ClaimDestination(a, {10.0f, 0.0f, 0.0f});
    // A brain holds one claim at a time: the point at 20 gives way to the one at 10, and the count
    // stays 1.
    EXPECT_EQ(manager->GetClaimCount(), 1);
    EXPECT_FLOAT_EQ(a->claim.x, 10.0f);

    AIActor* out[4] = {};
    // The second argument is the room in the array and caps the result: with 1 only one of the two
    // brains is returned, with 0 none. The fourth selects by team and the fifth by group, where -1
    // accepts any.
    EXPECT_EQ(manager->CollectBrains(out, 4, 0, -1, -1, 0xFFFFFFFFu, 0, -1), 2);
    EXPECT_EQ(manager->CollectBrains(out, 1, 0, -1, -1, 0xFFFFFFFFu, 0, -1), 1);
    ASSERT_EQ(manager->CollectBrains(out, 4, 0, 5, -1, 0xFFFFFFFFu, 0, -1), 1);
    EXPECT_EQ(out[0], a);
    ASSERT_EQ(manager->CollectBrains(out, 4, 0, -1, 2, 0xFFFFFFFFu, 0, -1), 1);
    EXPECT_EQ(out[0], b);
    EXPECT_EQ(manager->CollectBrains(out, 0, 0, -1, -1, 0xFFFFFFFFu, 0, -1), 0);

    // A door is known by its address alone, so the address of an int will do. Registering it twice
    // keeps one entry, and one call with false is enough to remove it.
    int door = 0;
    manager->RegisterClosedDoor(&door, true);
    manager->RegisterClosedDoor(&door, true);
    EXPECT_EQ(manager->GetLevelInfo().closedDoors.size(), 1u);
    EXPECT_TRUE(manager->IsDoorClosed(&door));
    manager->RegisterClosedDoor(&door, false);
    EXPECT_FALSE(manager->IsDoorClosed(&door));

    // The minefield repeats every 20 pi s (25.13 units at s 0.4) in x and z.
    const float period = 20.0f * 3.14159265f * 0.4f;
    int mines = 0;
    // The samples run from 0.5 to 24.5 on both axes, 25 * 25 = 625 points, which is nearly one
    // whole period each way.
    for (float x = 0.5f; x < 25.0f; x += 1.0f) {
        for (float z = 0.5f; z < 25.0f; z += 1.0f) {
            const float here = manager->CalculateFunction("minefield", {x, 0.0f, z});
            // The shift is one period in x and two in z, so the repeat is checked on both axes.
            // The values are compared exactly, without a tolerance.
            EXPECT_EQ(here, manager->CalculateFunction("minefield", {x + period, 0.0f, z + 2.0f * period}));
            mines += here > 0.0f;
        }
    }
    // Together the two bounds show that the field has both mined and free spots; a function with
    // the same answer everywhere would pass the repeat check alone.
    EXPECT_GT(mines, 0);
    EXPECT_LT(mines, 625);
    // The name has to match as a whole: one extra letter makes it unknown, and an unknown function
    // gives 0.
    EXPECT_EQ(manager->CalculateFunction("minefields", {0.0f, 0.0f, 0.0f}), 0.0f);
}

// ---------------------------------------------------------------------------
// The detection meter

// A risk analyzer whose levels the test sets.
struct SetRisk : AIRiskSource {
    int32_t GetSize() const override { return 0; }
    float GetRiskLevel() const override { return risk; }
    float GetVisibilityLevel() const override { return visibility; }
    int32_t GetRiskIcon() const override { return 2; }
    uint32_t GetRiskExtra() const override { return 0xFF00FF00u; }
    float GetRiskValue() const override { return value; }
    float risk = 0.0f;
    float visibility = 0.0f;
    float value = 0.0f;
};

struct RiskFactory : AIComponentFactory {
    RiskFactory() : AIComponentFactory(nullptr) {}
    // The factory keeps the pointer it hands out, so the test can go on changing the levels after
    // the manager has taken the analyzer.
    AIComponent* CreateRiskLevelAnalyzer() override { return source = new SetRisk; }
    SetRisk* source = nullptr;
};

struct MeterHud : HudLink {
    void SetEyeIndicator(bool, float visibility) override { eye = visibility; }
    void SetAlertIcon(int32_t kind, float level) override
    {
        icon = kind;
        risk = level;
    }
    // The starting values are ones no update here is expected to send, so a call that never came
    // can't pass for a right one.
    float eye = -1.0f;
    float risk = -1.0f;
    int32_t icon = -5;
};

TEST_F(AIManagerEvents, TheDetectionMeterFollowsTheRiskLevel)
{
    auto* factory = new RiskFactory;
    AIManager withRisk(&level, factory);
    withRisk.SetPlayerModel(&player);
    MeterHud hud;
    // The link is global and the HUD a local, so it has to be taken out again at the end of the
    // test.
    g_HudLink.Install(&hud);
    // This relies on the manager creating its analyzer while it is constructed; source is null
    // until then.
    factory->source->risk = 1.0f;
    factory->source->visibility = 1.0f;
    factory->source->value = 0.75f;
    // The risk rises 1 a second, the eye 2 a second, toward the analyzer's.
    struct Step {
        float dt;
        float risk;
        float eye;
    };
    // The eye goes 0, 0.5, then 0.5 + 2 * 0.5 = 1.5, held at the analyzer's 1. The risk goes 0.25,
    // 0.75, then 1.25, held at 1 as well. The icon and g_fRiskValue are not eased and have the
    // analyzer's values from the first update.
    for (const Step& step : {Step{0.25f, 0.25f, 0.5f}, Step{0.5f, 0.75f, 1.0f}, Step{0.5f, 1.0f, 1.0f}}) {
        level.time += step.dt;
        withRisk.Update(step.dt);
        EXPECT_FLOAT_EQ(hud.risk, step.risk);
        EXPECT_FLOAT_EQ(hud.eye, step.eye);
        EXPECT_EQ(hud.icon, 2);
        EXPECT_FLOAT_EQ(g_fRiskValue, 0.75f);
    }
    // Without a player the meter is full.
    struct NoPlayer : EventsPlayer {
        bool IsReady() const override { return false; }
    } gone;
    withRisk.SetPlayerModel(&gone);
    level.time += 0.1f;
    withRisk.Update(0.1f);
    EXPECT_FLOAT_EQ(hud.risk, 1.0f);
    EXPECT_EQ(hud.icon, 0);
    // The analyzer still says 0.75 and icon 2, so the 1 and the icon 0 come from the player not
    // being ready.
    EXPECT_FLOAT_EQ(g_fRiskValue, 1.0f);
    g_HudLink.Install(nullptr);
    g_fRiskValue = 0.0f;
}

// ---------------------------------------------------------------------------
// Sleep and wake by distance

TEST_F(AIManagerEvents, NPCsSleepAndWakeByTheirDistanceToThePlayer)
{
    // 80 NPCs along x, 10 apart: the 55 nearest the player think (those
    // within 150 always), the others sleep, as the player walks.
    std::vector<EventsBrain*> row;
    for (int i = 0; i < 80; ++i)
        row.push_back(AddBrain(("npc" + std::to_string(i)).c_str(), {10.0f * static_cast<float>(i), 0.0f, 0.0f}));
    struct Case {
        float playerX;
        int firstAwake;
        int lastAwake;
    };
    // NPC i stands at 10 * i. From 50 the 55 nearest are 0 to 54, the last of them 440 away...
    // from 745 they are 25 to 79. At 1500 even the nearest is 710 away, so the count alone keeps
    // 55 awake. Going back to 50 makes the low end wake again after having slept.
    const Case cases[] = {{50.0f, 0, 54}, {745.0f, 25, 79}, {50.0f, 0, 54}, {1500.0f, 25, 79}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playerX);
        player.position = {c.playerX, 0.0f, 0.0f};
        // Those sent to sleep think until their Disable task has run.
        for (int tick = 0; tick < 3; ++tick)
            Tick(0.1f);
        for (int i = 0; i < 80; ++i) {
            const bool awake = i >= c.firstAwake && i <= c.lastAwake;
            // The manager's view and the brain's own state are checked separately, since each
            // could change without the other.
            EXPECT_EQ(manager->IsActive(row[static_cast<size_t>(i)]), awake) << i;
            EXPECT_EQ(row[static_cast<size_t>(i)]->IsAsleep(), !awake) << i;
        }
    }
    // The first wakes of those that slept count as wakes.
    EXPECT_GT(row[0]->wakes, 0);
}

}  // namespace
