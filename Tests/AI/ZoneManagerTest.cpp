#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"
#include "AITestSupport.h"
#include "StubBrain.h"
#include "Core/DataTestSupport.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vask;

namespace {

struct ZoneLevel : AILevelHost {
    float GetGameTime() const override { return 0.0f; }
    void NotifyAI(uint32_t, intptr_t, intptr_t) override {}
    void FireActionHandlers(int32_t, int32_t) override {}
    bool HasVisArea(int32_t id) const override { return id >= 100 && id < 110; }
};

// The AI manager of a level with the demo level's zones loaded, as the level
// loads them, from the built data.
class ZoneTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        ASSERT_TRUE(VaskTest::StartBinVfs());
        m_pManager = std::make_unique<AIManager>(&m_Level);
        ASSERT_TRUE(m_pManager->LoadZones("Levels\\Demo\\zones.vaskvs"));
        m_pZones = m_pManager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
        m_Visitor.SetZoneManager(m_pZones);
    }
    void TearDown() override
    {
        m_pManager.reset();
        VFS_Shutdown();
        AITest::AIClockTest::TearDown();
    }

    int32_t Form(const char* name) const { return m_pZones->FindForm(name); }
    void Enter(const char* zone, int32_t id, int32_t kind = ZONE_VISIT_VIS_AREA)
    {
        m_Visitor.Enter(zone, ZoneVisit{id, kind}, m_pZones);
    }
    void Leave(const char* zone, int32_t id, int32_t kind = ZONE_VISIT_VIS_AREA)
    {
        m_Visitor.Leave(zone, ZoneVisit{id, kind}, m_pZones);
    }

    ZoneLevel m_Level;
    std::unique_ptr<AIManager> m_pManager;
    ZoneManager* m_pZones = nullptr;
    ZoneVisitor m_Visitor;
};

TEST_F(ZoneTest, DemoConfigurationIsRead)
{
    EXPECT_EQ(m_pZones->GetZoneCount(), 3);
    EXPECT_EQ(m_pZones->GetFormCount(), 4);
    EXPECT_EQ(m_pZones->GetReactionTypeCount(), 4);
    const ZoneInfo* gate = m_pZones->GetZone(m_pZones->FindZone("Gate"));
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->priority, 1);
    EXPECT_EQ(gate->stopMoveLimit, 3);
    EXPECT_EQ(gate->flags, ZONE_OLD_STOP_MOVE);
    EXPECT_EQ(gate->decamouflageTimeCoeff, 2.0f);
    const FormInfo* civil = m_pZones->GetForm(Form("Civil"));
    EXPECT_EQ(civil->flags, FORM_DECAMOUFLAGE_AS_CIVILIAN | FORM_SCORE_CIVILIAN);
    EXPECT_EQ(civil->toolTipId, static_cast<int32_t>(MakeFourCC("FCIV")));
    EXPECT_EQ(civil->visionGrassFactor, 0.3f);
    EXPECT_EQ(m_pZones->GetForm(Form("Guard"))->flags, FORM_NOT_FOR_PLAYER);
    EXPECT_EQ(m_pZones->GetForm(Form("Guard"))->toolTipId, -1);
    EXPECT_EQ(m_pZones->FindZone("yard"), -1);  // names are matched with their case
    EXPECT_STREQ(ZoneManager::GetReactionName(REACTION_STOPMOVE_DYNAMIC).c_str(), "REACTION_STOPMOVEDYNAMIC");
}

// The reaction of a guard in one form to the player in another, by the
// zone the player stands in.
TEST_F(ZoneTest, ReactionsByFormAndZone)
{
    struct Case {
        const char* zone;  // null: in no zone
        bool indoor;
        const char* actorForm;
        const char* playerForm;
        int32_t reaction;
    };
    const Case cases[] = {
        {"Yard", false, "Soldier", "Soldier", REACTION_DECAMOUFLAGE},
        {"Gate", false, "Soldier", "Soldier", REACTION_STOPMOVE},
        {"Yard", false, "Soldier", "Civil", REACTION_STOPMOVE},
        {"Yard", false, "Soldier", "Officer", REACTION_IGNORE},
        {"House", true, "Soldier", "Civil", REACTION_ALERT},
        {"House", false, "Soldier", "Civil", REACTION_DEFAULT},  // indoor-only, not counted outdoors
        {"House", true, "Guard", "Officer", REACTION_STOPMOVE},
        {"Yard", false, "Guard", "Civil", REACTION_DEFAULT},     // no entry: the default
        {"Yard", false, "Officer", "Civil", REACTION_DEFAULT},
        {nullptr, false, "Soldier", "Civil", REACTION_DEFAULT},
    };
    for (const Case& c : cases) {
        ZoneVisitor visitor;
        visitor.SetZoneManager(m_pZones);
        if (c.zone)
            visitor.Enter(c.zone, ZoneVisit{100, ZONE_VISIT_VIS_AREA}, m_pZones);
        if (c.indoor)
            visitor.SetIndoor();
        EXPECT_EQ(m_pZones->GetReaction(visitor, Form(c.actorForm), Form(c.playerForm)), c.reaction)
            << (c.zone ? c.zone : "none") << " " << c.actorForm << " / " << c.playerForm;
    }
    EXPECT_EQ(m_pZones->GetReaction(m_Visitor, -1, Form("Civil")), REACTION_DEFAULT);
}

TEST_F(ZoneTest, PrimaryZoneOfSeveralByPriorityThenReactionThenCoefficient)
{
    const int32_t soldier = Form("Soldier");
    const int32_t civil = Form("Civil");
    const int32_t officer = Form("Officer");
    Enter("Yard", 100);
    Enter("Gate", 101, ZONE_VISIT_SCRIPT);
    // The gate's priority is higher.
    EXPECT_EQ(m_pZones->GetPrimaryZone(m_Visitor, soldier, soldier), m_pZones->FindZone("Gate"));
    EXPECT_EQ(m_pZones->GetDecamouflageTimeCoeff(m_Visitor, soldier, soldier), 2.0f);
    // Against an officer neither cell is active: the coefficient stays 1.
    EXPECT_EQ(m_pZones->GetDecamouflageTimeCoeff(m_Visitor, soldier, officer), 1.0f);

    // Indoors the house (priority 0) reacts with an alert to a civilian:
    // a later zone of lower priority and greater reaction wins.
    Enter("House", 102);
    m_Visitor.SetIndoor();
    EXPECT_EQ(m_pZones->GetPrimaryZone(m_Visitor, soldier, civil), m_pZones->FindZone("House"));
    // Without forms, the first current zone.
    EXPECT_EQ(m_pZones->GetPrimaryZone(m_Visitor, -1, civil), m_pZones->FindZone("Yard"));
    // The gate disabled: yard and house, equal priority; the house's alert
    // beats the yard's stop.
    m_pZones->EnableZone("Gate", false);
    EXPECT_FALSE(m_pZones->IsZoneEnabled("Gate"));
    EXPECT_EQ(m_pZones->GetPrimaryZone(m_Visitor, soldier, soldier), m_pZones->FindZone("House"));
    // Soldier against soldier: both suspect, the house's coefficient is the
    // greater; but the disabled gate's priority still sets the bar for the
    // coefficient, and no enabled zone reaches it.
    EXPECT_EQ(m_pZones->GetDecamouflageTimeCoeff(m_Visitor, soldier, soldier), 1.0f);
    Leave("Gate", 101, ZONE_VISIT_SCRIPT);
    EXPECT_EQ(m_pZones->GetDecamouflageTimeCoeff(m_Visitor, soldier, soldier), 1.5f);
    m_pZones->EnableZone("Gate", true);
    EXPECT_TRUE(m_pZones->IsZoneEnabled("Gate"));
    EXPECT_FALSE(m_pZones->IsZoneEnabled("Nowhere"));
}

TEST_F(ZoneTest, VisitorEntersAndLeavesByVisit)
{
    g_fAITime = 3.0f;
    Enter("Gate", 100);
    const int32_t gate = m_pZones->FindZone("Gate");
    EXPECT_EQ(m_Visitor.GetFlags(), VISITOR_SINGLE_ZONE);
    EXPECT_EQ(m_Visitor.GetPrimaryZone(), gate);
    g_fAITime = 5.0f;
    Enter("Gate", 100);  // the same visit again changes nothing
    Enter("Gate", 7, ZONE_VISIT_SCRIPT);
    EXPECT_EQ(m_Visitor.GetVisitCount(gate), 2);
    EXPECT_FLOAT_EQ(m_Visitor.GetSlotTimer(gate)->Elapsed(), 2.0f);
    EXPECT_EQ(m_Visitor.Enter("Moat", ZoneVisit{1, 0}, m_pZones), -1);

    // The only zone disabled: no primary zone, no reaction.
    m_pZones->EnableZone(gate, false);
    EXPECT_EQ(m_pZones->GetPrimaryZone(m_Visitor, Form("Soldier"), Form("Soldier")), -1);
    EXPECT_EQ(m_pZones->GetReaction(m_Visitor, Form("Soldier"), Form("Soldier")), REACTION_DEFAULT);
    m_pZones->EnableZone(gate, true);

    Leave("Gate", 100);
    Leave("Gate", 100);  // not there any more
    EXPECT_EQ(m_Visitor.GetVisitCount(gate), 1);
    Leave("Gate", 7, ZONE_VISIT_SCRIPT);
    EXPECT_EQ(m_Visitor.GetFlags(), VISITOR_NO_ZONE);
    EXPECT_FALSE(m_Visitor.GetSlotTimer(gate)->IsRunning());
    EXPECT_EQ(m_Visitor.GetPrimaryZone(), gate);  // kept, but no longer meaningful

    // An indoor-only zone counts only while the player is indoors.
    Enter("House", 102);
    EXPECT_EQ(m_Visitor.GetFlags(), VISITOR_NO_ZONE);
    m_Visitor.SetIndoor();
    EXPECT_EQ(m_Visitor.GetCurrentZones().Count(), 1);
    m_Visitor.ClearIndoor();
    EXPECT_EQ(m_Visitor.GetCurrentZones().Count(), 0);
}

TEST_F(ZoneTest, ZoneStateAndVisitorSurviveASave)
{
    g_fAITime = 10.0f;
    Enter("Yard", 100);
    Enter("Gate", 42, ZONE_VISIT_SCRIPT);
    m_pZones->EnableZone("Gate", false);
    g_fAITime = 12.0f;
    MemoryStreamWriter zoneBytes;
    MemoryStreamWriter visitorBytes;
    ASSERT_TRUE(m_pZones->Save(zoneBytes));
    ASSERT_TRUE(m_Visitor.Save(visitorBytes, m_pManager.get()));

    AIManager loaded(&m_Level);
    ASSERT_TRUE(loaded.LoadZones("Levels\\Demo\\zones.vaskvs"));
    auto* zones = loaded.GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    MemoryStreamReader zoneReader(zoneBytes.GetData());
    ASSERT_TRUE(zones->Load(zoneReader));
    EXPECT_FALSE(zones->IsZoneEnabled("Gate"));
    EXPECT_TRUE(zones->IsZoneEnabled("Yard"));

    ZoneVisitor visitor;
    visitor.SetZoneManager(zones);
    MemoryStreamReader visitorReader(visitorBytes.GetData());
    ASSERT_TRUE(visitor.Load(visitorReader, &loaded));
    g_fAITime = 50.0f;
    AITimer::RebaseLoadedTimers();
    EXPECT_EQ(visitor.GetCurrentZones().Count(), 2);
    EXPECT_EQ(visitor.GetVisitCount(zones->FindZone("Gate")), 1);
    EXPECT_FLOAT_EQ(visitor.GetSlotTimer(zones->FindZone("Yard"))->Elapsed(), 2.0f);
    EXPECT_EQ(visitor.GetFlags(), m_Visitor.GetFlags());

    // A vis area the loaded level lacks fails the visit's reference.
    ZoneVisitor lost;
    lost.SetZoneManager(m_pZones);
    lost.Enter("Yard", ZoneVisit{500, ZONE_VISIT_VIS_AREA}, m_pZones);
    MemoryStreamWriter lostBytes;
    ASSERT_TRUE(lost.Save(lostBytes, m_pManager.get()));
    MemoryStreamReader lostReader(lostBytes.GetData());
    ZoneVisitor back;
    EXPECT_FALSE(back.Load(lostReader, &loaded));
}

// A stored slot index of 64 or more would index past the 64 slots.
TEST_F(ZoneTest, DamagedVisitorSavesAreRefused)
{
    Enter("Yard", 100);
    MemoryStreamWriter writer;
    ASSERT_TRUE(m_Visitor.Save(writer, m_pManager.get()));
    std::vector<uint8_t> bytes = writer.GetData();
    // Header 4, the slot byte, the count 1, then the slot index.
    ASSERT_EQ(bytes[4], 64);
    const int32_t badSlot = 64;
    std::memcpy(&bytes[9], &badSlot, 4);
    MemoryStreamReader reader(bytes);
    ZoneVisitor visitor;
    EXPECT_FALSE(visitor.Load(reader, m_pManager.get()));

    std::vector<uint8_t> wrongCount = writer.GetData();
    wrongCount[4] = 32;
    MemoryStreamReader other(wrongCount);
    EXPECT_FALSE(visitor.Load(other, m_pManager.get()));
}

// Configurations beyond the fixed tables, and incomplete ones.
TEST_F(ZoneTest, OversizedAndIncompleteConfigurations)
{
    std::string text = "zones { Zones {";
    for (int i = 0; i < 70; ++i)
        text += " Zone \"z" + std::to_string(i) + "\" { }";
    text += " } Forms {";
    for (int i = 0; i < 40; ++i)
        text += " Form \"f" + std::to_string(i) + "\" { }";
    text += " } ReactionTypes { ReactionType \"odd\" { ReactionUID = \"REACTION_DEFAULT\"; } } }";
    auto tree = AITest::TreeFromText(text);

    ZoneManager zones(nullptr);
    VaskTest::LogCapture log;
    // Without "Reactions" the load fails after the other blocks.
    EXPECT_FALSE(zones.LoadConfig(tree.get()));
    EXPECT_EQ(zones.GetZoneCount(), MAX_ZONES);
    EXPECT_EQ(zones.GetFormCount(), MAX_FORMS);
    EXPECT_EQ(zones.FindZone("z63"), 63);
    EXPECT_EQ(zones.FindZone("z64"), -1);
    EXPECT_TRUE(log.Contains("more than 64 zones"));
    EXPECT_TRUE(log.Contains("more than 32 forms"));
    EXPECT_TRUE(log.Contains("Warning: Can't identify reaction uid: REACTION_DEFAULT"));
    ASSERT_NE(zones.FindReactionType("odd"), nullptr);
    EXPECT_EQ(zones.FindReactionType("odd")->reaction, REACTION_DEFAULT);
    EXPECT_EQ(zones.GetCell(63, 31, 31), REACTION_DEFAULT);
}

class FormBrain : public AITest::StubBrain {
public:
    FormBrain(int32_t current, int32_t byDefault, int32_t id)
        : StubBrain("ivan"), m_iCurrent(current), m_iDefault(byDefault), m_iId(id)
    {
    }
    int32_t GetCurrentForm() const override { return m_iCurrent; }
    int32_t GetDefaultForm() const override { return m_iDefault; }
    int32_t GetWearFormId() const override { return m_iId; }

private:
    int32_t m_iCurrent, m_iDefault, m_iId;
};

TEST_F(ZoneTest, WearFormsMapClothesToForms)
{
    auto* forms = m_pManager->GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER);
    ASSERT_NE(forms, nullptr);
    VaskTest::LogCapture log;
    EXPECT_TRUE(forms->RegisterWearForm(7, "Soldier"));
    EXPECT_TRUE(forms->RegisterWearForm(7, "Civil"));  // the later form, one entry
    EXPECT_FALSE(forms->RegisterWearForm(8, "Pirate"));
    EXPECT_TRUE(log.Contains("Can't find form Pirate"));
    EXPECT_EQ(forms->GetCount(), 1);
    EXPECT_EQ(forms->FindFormIndex(7), Form("Civil"));
    EXPECT_EQ(forms->GetToolTipId(7), static_cast<int32_t>(MakeFourCC("FCIV")));
    EXPECT_EQ(forms->FindFormIndex(8), -1);

    struct Case {
        int32_t current, byDefault, id;
        bool registered;
        int32_t form;
    };
    const int32_t guard = Form("Guard");
    const int32_t officer = Form("Officer");
    for (const Case& c : {Case{-1, guard, 20, true, guard}, Case{officer, guard, 21, true, officer},
                          Case{-1, -1, 22, false, -1}, Case{officer, -1, NO_WEAR_FORM_ID, false, -1}}) {
        FormBrain brain(c.current, c.byDefault, c.id);
        EXPECT_EQ(forms->RegisterActor(&brain), c.registered) << c.id;
        EXPECT_EQ(forms->FindFormIndex(c.id), c.form) << c.id;
    }
    EXPECT_TRUE(log.Contains("Can't identify wearformId for actor: ivan"));
    EXPECT_EQ(forms->GetToolTipId(20), -1);  // the guard's form has no tool tip

    MemoryStreamWriter writer;
    ASSERT_TRUE(forms->Save(writer));
    WearFormManager loaded(m_pManager.get());
    loaded.SetForm(99, 0);
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader));
    EXPECT_EQ(loaded.GetCount(), 3);
    EXPECT_EQ(loaded.FindFormIndex(99), -1);
    EXPECT_EQ(loaded.FindFormIndex(21), officer);

    // A save without entries holds only the count; loading it empties.
    WearFormManager empty(m_pManager.get());
    MemoryStreamWriter emptyBytes;
    ASSERT_TRUE(empty.Save(emptyBytes));
    EXPECT_EQ(emptyBytes.GetData().size(), 8u);
    MemoryStreamReader emptyReader(emptyBytes.GetData());
    ASSERT_TRUE(loaded.Load(emptyReader));
    EXPECT_EQ(loaded.GetCount(), 0);

    // A count beyond the data is refused before anything loops over it.
    std::vector<uint8_t> damaged = writer.GetData();
    const uint32_t huge = 0x40000000;
    std::memcpy(&damaged[4], &huge, 4);
    MemoryStreamReader damagedReader(damaged);
    EXPECT_FALSE(loaded.Load(damagedReader));
}

}  // namespace
