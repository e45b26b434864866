// Items and combat through the real level and terrain world: the families
// that make items and actors, the level file's entities and packs, a shot
// through the world's ray tests, explosions and fuses, dropped magazines,
// and the item record of saves.
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/RecordArchive.h"
#include "EffectSystem/EffectSystem.h"
#include "Collision/Collision.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/entity/HudLink.h"
#include "Game/entity/LevelServices.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "GameTestSupport.h"
#include "Platform/Audio/DirectSound.h"
#include "RenderSystem/Texture.h"
#include "Sound/SoundManager.h"
#include "WorldPhysics/WorldPhysics.h"
#include "Script/ScriptHost.h"
#include "SwdLevelText.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/World.h"
#include "World/WorldServer.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Drives weapons, magazines, equipment and containers through a loaded level, with simple actors
// and a logging AI that record what reaches them. The fixture installs these recorders and the
// item templates; each fixture test then has Load write a small level to the scratch folder and
// load it, makes items in it, and steps time with Run. Results are read back from the level's
// bullet, explosion and item lists, from the recorded hits and from the AI's log. Much of the
// state is global (links, factory creators, templates, a console variable), so TearDown has to
// undo what SetUp installed before the next test.
constexpr uint32_t TEST_TEMPLATES = 0x49544D53;  // 'ITMS'

// ---------------------------------------------------------------------------
// An actor as bullets and blasts see it: a box of 4 x 18 x 4 on the floor,
// made by the actors' factory in place of the combat actor, so that the
// shots' tests see a plain box.

class TargetActor : public BaseEntity {
public:
    // Points the base class at the embedded node, so GetNode() works even for an actor that never
    // went through Setup, as the item record test makes them.
    TargetActor() : BaseEntity(ACTOR_CLASS_COMBAT), m_Shape(Vec3{4.0f, 18.0f, 4.0f}) { m_pNode = &m_Node; }
    // The world holds a pointer to the embedded node, so the node has to leave it before the
    // member is destroyed. An actor that never ran Setup has no world and skips this.
    ~TargetActor() override
    {
        if (m_Node.GetWorld())
            m_Node.GetWorld()->UnregisterNode(&m_Node);
    }
    // Places the box at the params' position and registers it with the world whatever the params'
    // flags say, so an actor made with inWorld false can still be hit. It fails when the level has
    // no world, since there would be nothing to be hit in.
    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override
    {
        BaseEntity::Setup(level, params, objectTemplate);
        World* world = level->GetWorld();
        if (!world)
            return false;
        m_Node.m_vPosition = params->position;
        m_Node.BuildLocalMatrix();
        // Bounds and shape have to describe the same box: the bounds run from 0 to 18 in height,
        // and the shape, 18 high, is lifted by its offset of 9 to 9 - 9 = 0 and 9 + 9 = 18. Change
        // one and the other must follow.
        const BoundingBox box{{-2.0f, 0.0f, -2.0f}, {2.0f, 18.0f, 2.0f}};
        m_Node.SetBounds(&box);
        m_Node.m_pShape = &m_Shape;
        m_Node.m_pShapeOffset = &m_ShapeOffset;
        m_Node.m_dwCategoryMask = 0x2;
        m_Node.m_dwFlags |= NODE_CHANGED;
        m_Node.Update(3);
        // Registered last, once shape, category and transform are set, so that the world takes in
        // a finished node.
        world->RegisterNode(&m_Node);
        return true;
    }

private:
    ModelNode m_Node;
    CollisionBox m_Shape;
    Vec3 m_ShapeOffset{0.0f, 9.0f, 0.0f};
};

// Ignores which template is asked for: "Player" and "GermanSoldier" both become the same plain
// box. Any other class gives null, which the level reports as a failed creation.
BaseEntity* CreateTargetActor(int32_t classId)
{
    return classId == ACTOR_CLASS_COMBAT ? new TargetActor() : nullptr;
}

// Records the hits the actors take; a hit of 100 or more kills.
class RecordingActors : public ActorCombatLink {
public:
    bool IsDead(BaseEntity* actor) override { return std::find(dead.begin(), dead.end(), actor) != dead.end(); }
    // The height is taken in world space, not relative to the actor, so the top 3 of the 18 units
    // count as head only for an actor standing at height 0.
    uint32_t GetBodyPart(BaseEntity*, const Vec3& point) override { return point.y > 15.0f ? BODY_PART_HEAD : 0; }
    // Notes the hit before judging it, and does not look at whether the actor is dead already, so
    // a killed actor goes on collecting hits. A pistol's 35 returns false; a blast of 225 returns
    // true and adds the actor to the dead.
    bool ReceiveHit(BaseEntity* actor, const ActorHit& hit) override
    {
        hits.push_back({actor, hit});
        if (hit.damage >= 100.0f)
            dead.push_back(actor);
        return hit.damage >= 100.0f;
    }

    // One call of ReceiveHit. The actor pointer is borrowed from the level and is good for
    // comparing while that level lives.
    struct Hit {
        BaseEntity* actor;
        ActorHit hit;
    };
    std::vector<Hit> hits;
    std::vector<BaseEntity*> dead;
};

// An AI that keeps the events and typed noises it hears.
class ListeningAI : public AIManagerBase {
public:
    // The log is borrowed and has to outlive this AI; it belongs to the link that makes the AI.
    explicit ListeningAI(std::vector<std::string>* log) : m_pLog(log) {}
    void RegisterWearForm(const char*, int32_t formId) override
    {
        m_pLog->push_back("wear form " + std::to_string(formId));
    }
    void OnPlayerDown() override { m_pLog->push_back("player down"); }
    void OnObjectGone(BaseEntity*, int32_t kind) override { m_pLog->push_back("gone " + std::to_string(kind)); }
    // The radius is cut to a whole number, so type 5 with radius 600.0 is logged as "noise 5 600",
    // the form the tests count.
    void AddTypedSound(const Vec3&, float radius, int32_t type, const TypedNoiseOptions*) override
    {
        m_pLog->push_back("noise " + std::to_string(type) + " " + std::to_string(static_cast<int32_t>(radius)));
    }

private:
    std::vector<std::string>* m_pLog;
};

// Each call makes a new AI, yet all of them append to the one log here, so the entries can still
// be read after a level and its AI are gone.
class ListeningAILink : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return new ListeningAI(&log); }
    std::vector<std::string> log;

    // Matches whole lines, not parts of them: "gone 1" would not count "gone 12".
    int32_t Count(const std::string& line) const
    {
        return static_cast<int32_t>(std::count(log.begin(), log.end(), line));
    }
};

// A level of the writer's text in the real terrain world, with the item
// templates of the built data and the target actors.
class Items : public ::testing::Test {
protected:
    // The order matters. The class registry is restored first and only then given the target
    // actors' creator; the links are installed before any level asks them for its AI; the families
    // are registered before the template files that fill them. If a template file fails to load
    // the test body is skipped, but TearDown still runs, and what it uses has been set by then.
    void SetUp() override
    {
        Collision::Init();
        RestoreObjectClassRegistry();
        ObjectClassFactory::Find(FAMILY_ACTOR)->SetCreator(CreateTargetActor);
        g_ActorCombatLink.Install(&actors);
        g_AIManagerLink.Install(&ai);
        InstallTerrainWorldCreator();
        server = std::make_unique<WorldServer>();
        levels = FindConVar("g_levelsdir");
        levels->SetString((data.Path("Levels") + "/").c_str());
        RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines", "Equipment", "Containers", "Actors", "Vehicles"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            ASSERT_TRUE(LoadTemplateFile(TEST_TEMPLATES, path.c_str())) << path;
        }
    }
    // The level goes first, while the templates, the world server and the links its objects may
    // still call are alive. It also has to go before the fixture's members: they are destroyed in
    // reverse order, so the AI's log would otherwise be gone before the level.
    void TearDown() override
    {
        level.reset();
        ObjectTemplateManager::UnloadFileInAll(TEST_TEMPLATES);
        UnregisterItemTemplateFamilies();
        server.reset();
        g_WorldCreatorSource.Install(nullptr);
        g_AIManagerLink.Install(nullptr);
        g_ActorCombatLink.Install(nullptr);
        // The real actors come back for the tests that follow.
        ObjectClassFactory::Find(FAMILY_ACTOR)->SetCreator(CreateActorObject);
        levels->SetString("Levels\\");
    }

    // Writes the level's text and loads it.
    Level& Load(const std::string& text)
    {
        // Every level starts with the same hall, 200 x 200 and 60 high around the origin, and its
        // ground; the caller's lines follow. An empty text therefore still gives a world with a
        // floor.
        std::istringstream in("area 512 512 -64 128\r\n"
                              "room Hall -100 0 -100 100 60 100\r\n"
                              "brush Models\\Props\\Ground.smf 0 0 0\r\n" +
                              text);
        Tools::SwdLevel written;
        std::string error;
        EXPECT_TRUE(Tools::ParseLevelText(in, written, error)) << error;
        std::filesystem::create_directories(data.Path("Levels/items"));
        EXPECT_TRUE(Tools::SaveSwd(written, data.Path("Levels/items/items.swd").c_str(), error)) << error;
        // The new level is constructed before the assignment destroys an old one, so two would
        // overlap for a moment if a test called Load twice. The reference returned is good until
        // the fixture's level is reset.
        level = std::make_unique<Level>();
        EXPECT_TRUE(level->Load("items", true));
        return *level;
    }

    // The flag decides only whether an item is placed in the world. The position is filled in
    // either way, as the target actors use it regardless.
    CreationParams At(float x, float y, float z, bool inWorld = true) const
    {
        CreationParams params;
        params.position = Vec3{x, y, z};
        params.flags = inWorld ? CREATE_PLACE_IN_WORLD : 0;
        return params;
    }

    // Updates the level over the seconds in steps of dt.
    void Run(float seconds, float dt = 0.25f)
    {
        // The small margin keeps rounding in the summed steps from adding one update too many.
        // Time moves in whole steps, so a span that is no multiple of dt runs over: 0.3 seconds at
        // 0.25 makes two updates and advances 0.5.
        for (float t = 0.0f; t < seconds - 1e-4f; t += dt) {
            now += dt;
            level->Update(now, dt);
        }
    }

    // Declared first, so the file system and the root server are up before the other members exist
    // and go down after them.
    GameTest::DataFolder data;
    std::unique_ptr<WorldServer> server;
    std::unique_ptr<Level> level;
    ConVar* levels = nullptr;
    RecordingActors actors;
    ListeningAILink ai;
    // The level time so far, carried across calls of Run. It starts at 0 for each test, so times
    // read from the level can be checked against it.
    float now = 0.0f;
};

// ---------------------------------------------------------------------------
// Families

TEST_F(Items, EachFamilyMakesItsClassesAndRefusesWhatItCannotMake)
{
    Level& level = Load("");
    struct Case {
        const char* family;
        const char* templateName;
        int32_t classId;  // 0: refused
        uint32_t category;
        const char* warning;
    };
    // The rows mix letter case on purpose: "weapon" with "rifle" has to find the same template as
    // "Weapon" with "Rifle" would. The refusals come in two kinds, a name no template has and a
    // template whose class makes no item, and each has its own warning.
    const Case cases[] = {
        {"Weapon", "Pistol", MakeClassId(FAMILY_WEAPON, WEAPON_PISTOL), CATEGORY_WEAPON, nullptr},
        {"weapon", "rifle", MakeClassId(FAMILY_WEAPON, WEAPON_RIFLE), CATEGORY_WEAPON, nullptr},
        {"Weapon", "MachineGun", MakeClassId(FAMILY_WEAPON, WEAPON_MACHINE_GUN), CATEGORY_WEAPON, nullptr},
        {"Weapon", "Knife", MakeClassId(FAMILY_WEAPON, WEAPON_KNIFE), CATEGORY_WEAPON, nullptr},
        {"Weapon", "F1", MakeClassId(FAMILY_WEAPON, WEAPON_GRENADE), CATEGORY_WEAPON, nullptr},
        {"Weapon", "Dynamite", MakeClassId(FAMILY_WEAPON, WEAPON_EXPLOSIVE), CATEGORY_WEAPON, nullptr},
        {"WeaponMagazine", "PistolMagazine", MakeClassId(FAMILY_WEAPON_MAGAZINE, 1), CATEGORY_MAGAZINE, nullptr},
        {"Equipment", "LockPick", MakeClassId(FAMILY_EQUIPMENT, EQUIPMENT_CLASS_LK), CATEGORY_EQUIPMENT, nullptr},
        {"Container", "Backpack", MakeClassId(FAMILY_CONTAINER, 1), CATEGORY_CONTAINER, nullptr},
        {"Weapon", "Bazooka", 0, 0, "WARNING: Unknown item template <Weapon,Bazooka>"},
        {"Gadget", "Pistol", 0, 0, "WARNING: Unknown item template <Gadget,Pistol>"},
        {"Vehicle", "runabout", 0, 0, "WARNING: Failed to create item class <22088,0>"},
        // An actor's template makes no item.
        {"Actor", "Player", 0, 0, "WARNING: Failed to create item class <16707,1>"},
    };
    // The log is captured anew for each row, so a warning left by an earlier row cannot satisfy a
    // later one.
    for (const Case& c : cases) {
        VaskTest::LogCapture log;
        const CreationParams params = At(10.0f, 5.0f, 10.0f);
        BaseItem* item = level.CreateItem(c.templateName, c.family, &params);
        const std::string label = std::string(c.family) + "," + c.templateName;
        if (!c.classId) {
            EXPECT_EQ(item, nullptr) << label;
            EXPECT_TRUE(log.Contains(c.warning)) << label;
            continue;
        }
        ASSERT_NE(item, nullptr) << label;
        EXPECT_EQ(item->GetClassId(), c.classId) << label;
        EXPECT_EQ(item->GetLevel(), &level) << label;
        EXPECT_TRUE(item->IsInWorld()) << label;
        EXPECT_EQ(item->GetNode()->m_dwCategoryMask, c.category) << label;
        // The lookup has to lead from the scene node back to the same item, not merely to an item
        // of the same class.
        EXPECT_EQ(level.FindEntityByNode(item->GetNode()), item) << label;
    }
    // Nine of the thirteen rows make something: six weapons, which the level lists apart, and
    // three other items. The four refusals must leave nothing behind in either list.
    EXPECT_EQ(level.Items().GetWeaponCount(), 6);
    EXPECT_EQ(level.Items().GetItemCount(), 3);

    struct ActorCase {
        const char* templateName;
        bool made;
        const char* warning;
    };
    const ActorCase actorCases[] = {
        {"Player", true, nullptr},
        {"germansoldier", true, nullptr},
        {"Pistol", false, "WARNING: Unknown item template <Actor,Pistol>"},
    };
    for (const ActorCase& c : actorCases) {
        VaskTest::LogCapture log;
        const CreationParams params = At(0.0f, 0.0f, 0.0f, false);
        BaseEntity* actor = level.CreateActor(c.templateName, &params);
        EXPECT_EQ(actor != nullptr, c.made) << c.templateName;
        if (actor)
            EXPECT_EQ(actor->GetClassId(), ACTOR_CLASS_COMBAT) << c.templateName;
        else
            EXPECT_TRUE(log.Contains(c.warning)) << c.templateName;
    }
    // Without the actors' factory no actor is made.
    ObjectClassFactory::Find(FAMILY_ACTOR)->SetCreator(nullptr);
    // The template is still found here, so the refusal is the one for a class that cannot be made,
    // not the one for an unknown template.
    VaskTest::LogCapture log;
    EXPECT_EQ(level.CreateActor("Player", nullptr), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to create item class <16707,1>"));
}

TEST_F(Items, TheLevelFilePlacesEntitiesAndPacks)
{
    VaskTest::LogCapture log;
    // The fourth line names a template that does not exist. It must cost only that entity: the
    // actor and the packs after it are still expected.
    Level& level = Load("entity Weapon Pistol HallPistol WPI1 -20 0 -10 world yaw 30\r\n"
                        "entity WeaponMagazine PistolMagazine HallMag MPI1 -18 0 -8 world\r\n"
                        "entity Container Backpack Pack CBP1 -60 0 80\r\n"
                        "entity Weapon Bazooka Nothing XXX1 0 0 0 world\r\n"
                        "entity Actor GermanSoldier Guard GRD1 40 0 40 yaw 90\r\n"
                        "pack Guard Rifle Pistol Knife pouch WeaponMagazine:RifleClip backpack Backpack "
                        "item Weapon:F1 item Equipment:Medikit\r\n"
                        "pack Empty - - -\r\n");
    EXPECT_FALSE(log.Contains("swd chunk"));
    EXPECT_TRUE(log.Contains("WARNING: Unknown item template <Weapon,Bazooka>"));
    // The weapons named by the guard's pack are not counted, since a pack holds only names until
    // somebody makes items from them.
    ASSERT_EQ(level.Items().GetWeaponCount(), 1);
    const BaseItem* pistol = level.Items().GetWeapon(0);
    EXPECT_STREQ(pistol->GetName(), "HallPistol");
    // The four letters of the level text read as one number, first letter in the highest byte: W,
    // P, I, 1 are 57, 50, 49, 31 in hexadecimal.
    EXPECT_EQ(pistol->GetUniqueId(), 0x57504931u);
    EXPECT_TRUE(pistol->IsInWorld());
    EXPECT_NEAR(pistol->GetNode()->GetWorldPosition().x, -20.0f, 1e-4f);
    ASSERT_EQ(level.Items().GetItemCount(), 2);
    // Without "world" the backpack waits out of the world.
    EXPECT_FALSE(level.Items().GetItem(1)->IsInWorld());
    const BaseEntity* guard = level.FindActorByUID(0x47524431);
    ASSERT_NE(guard, nullptr);
    EXPECT_STREQ(guard->GetName(), "Guard");

    ASSERT_EQ(level.GetEquipmentPackCount(), 2);
    // The pack was written as "Guard"; the lookup ignores letter case.
    const EquipmentPack* pack = level.FindEquipmentPack("guard");
    ASSERT_NE(pack, nullptr);
    EXPECT_STREQ(pack->machineGun.c_str(), "Rifle");
    EXPECT_STREQ(pack->pistol.c_str(), "Pistol");
    EXPECT_STREQ(pack->pouches[0].c_str(), "WeaponMagazine:RifleClip");
    EXPECT_TRUE(pack->pouches[1].IsEmpty());
    ASSERT_EQ(pack->backpackEntries.size(), 2u);
    String family;
    String name;
    // An entry is "family:name", so "Equipment:Medikit" splits into its two halves. An entry
    // without the colon is refused, as the bare "Medikit" below shows.
    EXPECT_TRUE(SplitPackEntry(pack->backpackEntries[1].c_str(), &family, &name));
    EXPECT_STREQ(family.c_str(), "Equipment");
    EXPECT_STREQ(name.c_str(), "Medikit");
    EXPECT_FALSE(SplitPackEntry("Medikit", &family, &name));
    // A "-" in the level text stands for an empty slot, not for an item of that name.
    EXPECT_TRUE(level.FindEquipmentPack("Empty")->knife.IsEmpty());

    // The pack's items made from its entries fill the backpack up to its
    // capacity.
    auto* backpack = static_cast<BaseItemContainer*>(level.CreateItem(pack->backpack.c_str(), "Container", nullptr));
    ASSERT_NE(backpack, nullptr);
    for (const String& entry : pack->backpackEntries) {
        ASSERT_TRUE(SplitPackEntry(entry.c_str(), &family, &name));
        EXPECT_TRUE(backpack->AddItem(level.CreateItem(name.c_str(), family.c_str(), nullptr)));
    }
    // The grenade and the medikit take one unit of capacity each. Item count and used capacity
    // agree only by that chance; a uniform takes four.
    EXPECT_EQ(backpack->GetItemCount(), 2);
    EXPECT_EQ(backpack->GetUsedCapacity(), 2);
    EXPECT_EQ(backpack->GetItem(0)->GetOwner(), backpack);
    // Each uniform gets the next wear-form id, the counter the actors'
    // serials come from, and the AI hears of it.
    auto* uniform = static_cast<Equipment*>(level.CreateItem("GuardUniform", "Equipment", nullptr));
    ASSERT_NE(uniform, nullptr);
    EXPECT_EQ(uniform->GetWearFormId(), GetLastWearFormId());
    EXPECT_EQ(ai.Count("wear form " + std::to_string(uniform->GetWearFormId())), 1);
    // Registering again returns the id the uniform already has and uses up no new one, which the
    // count of ids below depends on.
    EXPECT_EQ(uniform->RegisterWearForm("Guard"), uniform->GetWearFormId());
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_TRUE(backpack->AddItem(level.CreateItem("GuardUniform", "Equipment", nullptr)));
    // Two more uniforms were made since, so the counter is exactly two further on.
    EXPECT_EQ(GetLastWearFormId(), uniform->GetWearFormId() + 2);
    // 2 + 4 + 4 of 12 taken: one more uniform does not fit.
    EXPECT_FALSE(backpack->AddItem(uniform));
    EXPECT_FALSE(backpack->AddItem(backpack));
    // Taking an item out also clears its owner. An index past the end, such as 7 with three items
    // left, gives null.
    BaseItem* first = backpack->RemoveItemAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetOwner(), nullptr);
    EXPECT_EQ(backpack->RemoveItemAt(7), nullptr);
    // An item the level releases while it is inside leaves the backpack,
    // which neither lists it nor writes into it at its own end.
    const int32_t inside = backpack->GetItemCount();
    // The count is read only after an update, so the test does not depend on whether the level
    // drops the item at once or at its next step.
    level.DestroyItem(backpack->GetItem(0));
    level.Update(0.0f, 0.01f);
    EXPECT_EQ(backpack->GetItemCount(), inside - 1);
}

TEST_F(Items, TheItemPackTableMovesItemsAndRefusesHandlesOfNoContainer)
{
    Level& level = Load("");
    ScriptHost host;
    level.RegisterScriptAPI();
    BaseItem* backpack = level.CreateItem("Backpack", "Container", nullptr);
    BaseItem* knife = level.CreateItem("Knife", "Weapon", nullptr);
    ASSERT_NE(backpack, nullptr);
    ASSERT_NE(knife, nullptr);
    host.SetTable(nullptr);
    host.SetPointer("pack", backpack);
    host.SetPointer("knife", knife);
    // Wraps the expression in a global function, redefined for each call, and reads back one
    // integer. Truth values are therefore turned into 1 or 0 in the script itself. The result
    // starts at -99, so a call that writes nothing cannot pass for a 0.
    auto eval = [&](const std::string& expression) {
        host.DoString(("function t_eval() return " + expression + " end").c_str());
        ScriptCallValue result = ScriptCallValue::Integer(-99);
        EXPECT_TRUE(host.CallFunction("t_eval", nullptr, 0, &result, 1)) << expression;
        return result.value.i;
    };
    EXPECT_EQ(eval("ItemPack.GetCount(pack)"), 0);
    EXPECT_EQ(eval("ItemPack.AddItem(pack, knife) and 1 or 0"), 1);
    // The colon form passes the table itself as an extra first argument, and the function has to
    // give the same answer as with the dot.
    EXPECT_EQ(eval("ItemPack:GetCount(pack)"), 1);
    EXPECT_EQ(eval("ItemPack.GetItem(pack, 0) == knife and 1 or 0"), 1);
    // A weapon is no container; an item twice does not go in.
    EXPECT_EQ(eval("ItemPack.GetCount(knife)"), 0);
    EXPECT_EQ(eval("ItemPack.AddItem(knife, pack) and 1 or 0"), 0);
    EXPECT_EQ(eval("ItemPack.AddItem(pack, knife) and 1 or 0"), 0);
    EXPECT_EQ(eval("ItemPack.RemoveItem(pack, 0) == knife and 1 or 0"), 1);
    EXPECT_EQ(eval("ItemPack.RemoveItem(pack, 0) == nil and 1 or 0"), 1);
    EXPECT_EQ(knife->GetOwner(), nullptr);
    // The script host is a local and dies at the end of this test, while the level lives on in the
    // fixture until TearDown, so the level takes its functions out while the host still exists.
    level.UnregisterScriptAPI();
}

// ---------------------------------------------------------------------------
// Shots

// A bullet leaves its surface's mark on the crate it strikes while
// "g_decaltime" is above 0, for that many seconds; at 0 or below none.
TEST_F(Items, ABulletMarksTheCrateOnlyWhileMarksLast)
{
    Level& level = Load("brush Models\\crate.smf 0 0 -40\r\n");
    BaseEntity* player = level.CreateActor("Player", nullptr);
    ASSERT_NE(player, nullptr);
    level.SetPlayer(player);
    const CreationParams params = At(0.0f, 4.0f, 0.0f);
    auto* pistol = static_cast<BaseCombatWeapon*>(level.CreateItem("Pistol", "Weapon", &params));
    ASSERT_NE(pistol, nullptr);
    pistol->SetOwner(player);
    auto* world = dynamic_cast<TerrainWorld*>(level.GetWorld());
    ASSERT_NE(world, nullptr);
    // The game's surfaces; the default one is the crate's.
    const int32_t surfaces = LoadSurfaceFile("Scripts\\Surfaces.vaskvs");
    ASSERT_GE(surfaces, 0);
    SurfaceMaterial* surface = GetDefaultSurfaceMaterial();
    ASSERT_NE(surface, nullptr);
    // The surface's mark, which no render server here loads; the surface
    // and the level let go of it before it is gone.
    Texture2D mark;
    mark.SetName("BulletHole.dds");
    // Cleans up in its destructor so that a failed assertion, which leaves the test early, does so
    // too. It is declared after the texture and thus destroyed before it. Inside, the level goes
    // first, then the surface gets its old texture back, and only then is the surface table
    // unloaded.
    struct Restore {
        SurfaceMaterial* surface;
        Texture* kept;
        int32_t surfaces;
        std::unique_ptr<Level>& level;
        ~Restore()
        {
            level.reset();
            surface->bulletHitDecalTexture = kept;
            UnloadSurfaceTable(surfaces);
            SetConVarFloat("g_decaltime", 15.0f);
        }
    } restore{surface, surface->bulletHitDecalTexture, surfaces, this->level};
    surface->bulletHitDecalTexture = &mark;
    // Counts the brushes that carry a decal, not the decals themselves, so a second mark on the
    // same crate would not raise it.
    const auto marked = [world] {
        int32_t managers = 0;
        world->ForEachBrush([&managers](Brush* brush) { managers += !brush->GetDecalManagers().IsEmpty(); });
        return managers;
    };
    struct Case {
        float lifetime;
        bool marks;
    };
    // The row that leaves a mark has to come last. The level is never updated here, so a mark made
    // early would not age away and would spoil the rows that expect none.
    for (const Case& c : {Case{0.0f, false}, Case{-1.0f, false}, Case{15.0f, true}}) {
        SCOPED_TRACE(c.lifetime);
        SetConVarFloat("g_decaltime", c.lifetime);
        const size_t before = level.Bullets().GetImpacts().size();
        pistol->SetTargetPoint(Vec3{0.0f, 5.0f, -40.0f});
        pistol->Fire(1, now);
        ASSERT_TRUE(pistol->Fire(0, 0.0f));
        // Fire(1, now) makes no impact of its own: after both calls the list has grown by exactly
        // one.
        ASSERT_EQ(level.Bullets().GetImpacts().size(), before + 1);
        EXPECT_EQ(level.Bullets().GetImpacts().back().kind, IMPACT_SURFACE);
        // Exactly one brush may be marked, so the bullet's mark must not spread to the ground
        // under the crate.
        EXPECT_EQ(marked(), c.marks ? 1 : 0);
        now += 1.0f;
    }
}

TEST_F(Items, AShotThroughTheWorldHitsACrateAWallAndAnActor)
{
    // A crate ahead of the shooter, a wall of crates to its right, and an
    // actor behind it.
    Level& level = Load("brush Models\\crate.smf 0 0 -40\r\n"
                        "brush Models\\crate.smf 60 0 0 scale 3\r\n");
    const CreationParams actorAt = At(0.0f, 0.0f, 40.0f, false);
    BaseEntity* target = level.CreateActor("GermanSoldier", &actorAt);
    ASSERT_NE(target, nullptr);
    BaseEntity* player = level.CreateActor("Player", nullptr);
    ASSERT_NE(player, nullptr);
    level.SetPlayer(player);

    const CreationParams params = At(0.0f, 4.0f, 0.0f);
    auto* pistol = static_cast<BaseCombatWeapon*>(level.CreateItem("Pistol", "Weapon", &params));
    ASSERT_NE(pistol, nullptr);
    pistol->SetOwner(player);
    struct Case {
        const char* name;
        Vec3 aim;
        int32_t kind;
        float x, z;  // where the impact lies (within 0.5)
    };
    // The expected points are the near faces of the boxes. The crate is 10 wide, so its face is at
    // -40 + 5 = -35; at scale 3 the half width is 15, giving 60 - 15 = 45; the actor's half width
    // is 2, giving 40 - 2 = 38.
    const Case cases[] = {
        {"the crate", {0.0f, 5.0f, -40.0f}, IMPACT_SURFACE, 0.0f, -35.0f},
        {"the wall", {60.0f, 5.0f, 0.0f}, IMPACT_SURFACE, 45.0f, 0.0f},
        {"the actor", {0.0f, 8.0f, 40.0f}, IMPACT_ACTOR, 0.0f, 38.0f},
    };
    for (const Case& c : cases) {
        const size_t before = level.Bullets().GetImpacts().size();
        pistol->SetTargetPoint(c.aim);
        pistol->Fire(1, now);
        ASSERT_TRUE(pistol->Fire(0, 0.0f)) << c.name;
        ASSERT_EQ(level.Bullets().GetImpacts().size(), before + 1) << c.name;
        const BulletImpact& impact = level.Bullets().GetImpacts().back();
        EXPECT_EQ(impact.kind, c.kind) << c.name;
        EXPECT_NEAR(impact.point.x, c.x, 0.5f) << c.name;
        EXPECT_NEAR(impact.point.z, c.z, 0.5f) << c.name;
    }
    // The actor took the pistol's damage as a player's bullet.
    ASSERT_EQ(actors.hits.size(), 1u);
    EXPECT_EQ(actors.hits[0].actor, target);
    // The hit carries the player's flag because the pistol's owner is the level's player.
    EXPECT_EQ(actors.hits[0].hit.kind, HIT_KIND_BULLET);
    EXPECT_FLOAT_EQ(actors.hits[0].hit.damage, 35.0f);
    EXPECT_FLOAT_EQ(actors.hits[0].hit.force, 7000.0f);
    EXPECT_EQ(actors.hits[0].hit.flags, HIT_FLAG_PLAYER);
    // All three shots count as fired, but only the one that struck the actor counts as a hit;
    // crates do not.
    EXPECT_EQ(level.GetStatistics().shotsFired, 3);
    EXPECT_EQ(level.GetStatistics().hits, 1);
    // Three shots out of a full magazine of 8 leave 5.
    EXPECT_EQ(pistol->GetAmmo(), 5);
    // The player's own shots reach the AI as its noise, with each impact.
    EXPECT_EQ(ai.Count("noise 5 600"), 3);

    // The rifle's bullets draw tracers (every round) unless they start
    // within 100 units of the player; the pistol's none.
    EXPECT_TRUE(level.Bullets().GetTracers().empty());
    // This rifle sits 4 above the origin, inside the distance that suppresses tracers, and aims at
    // the same crate as the far one below, so that only the starting point differs.
    auto* rifle = static_cast<BaseCombatWeapon*>(level.CreateItem("Rifle", "Weapon", &params));
    rifle->SetTargetPoint(Vec3{0.0f, 5.0f, -40.0f});
    ASSERT_TRUE(rifle->Fire(0, 0.0f));
    EXPECT_TRUE(level.Bullets().GetTracers().empty());
    // From the origin this is the square root of 90² + 4² + 90², about 127 units, so beyond the
    // limit of 100.
    const CreationParams farAt = At(-90.0f, 4.0f, -90.0f);
    auto* farRifle = static_cast<BaseCombatWeapon*>(level.CreateItem("Rifle", "Weapon", &farAt));
    farRifle->SetTargetPoint(Vec3{0.0f, 5.0f, -40.0f});
    ASSERT_TRUE(farRifle->Fire(0, 0.0f));
    EXPECT_EQ(level.Bullets().GetTracers().size(), 1u);
    // A bolt-action rifle needs its bolt worked after a shot.
    EXPECT_TRUE(rifle->m_dwFlags & WEAPON_NEEDS_BOLT);
    // A single step of a quarter second is enough for the tracer to run out.
    Run(0.25f);
    EXPECT_TRUE(level.Bullets().GetTracers().empty());

    // An empty weapon fires nothing.
    pistol->SetAmmo(0);
    EXPECT_FALSE(pistol->Fire(0, 0.0f));
}

// The game's effects in the world: the pistol's flash at its muzzle, the
// hit surface's impact, the charge's blast; a named effect the effect
// system lacks is reported once.
TEST_F(Items, AShotAndABlastPlayTheirEffectsInTheWorld)
{
    EffectSystem effects{7u};
    // The effects have to be loaded before the surfaces, as the surface file looks its impact
    // effects up by name while it loads.
    ASSERT_GE(effects.LoadEffectFolder("Scripts\\Effects"), 4);
    // The game's surfaces, their impacts found in the effect system.
    const int32_t surfaces = LoadSurfaceFile("Scripts\\Surfaces.vaskvs");
    ASSERT_GE(surfaces, 0);
    ASSERT_NE(FindSurfaceMaterial("metal"), nullptr);
    Effect* sparks = FindSurfaceMaterial("metal")->bulletHitEffect;
    EXPECT_EQ(sparks, effects.FindEffect(MakeFourCC("SPRK")));
    Level& played = Load("brush Models\\crate.smf 0 0 -40\r\n");
    auto* world = static_cast<TerrainWorld*>(played.GetWorld());
    const CreationParams params = At(0.0f, 4.0f, 0.0f);
    auto* pistol = static_cast<BaseCombatWeapon*>(played.CreateItem("Pistol", "Weapon", &params));
    ASSERT_NE(pistol, nullptr);
    pistol->SetTargetPoint({0.0f, 5.0f, -40.0f});

    // The default surface (the crate's here) shows no impact: the flash only.
    const int32_t before = world->m_nAlwaysEffects;
    // The effect counter is compared with its value before the shot. The level is not updated in
    // this test, so effects do not run out and the numbers below add up: 1 for the flash, 3 after
    // a shot with sparks, 4 after the blast.
    ASSERT_TRUE(pistol->Fire(0, 0.0f));
    EXPECT_EQ(world->m_nAlwaysEffects, before + 1) << "the muzzle flash";
    EXPECT_FALSE(pistol->HasActiveEffect()) << "a flash is no lasting effect";

    // A surface with the metal's sparks: the flash and the sparks.
    SurfaceMaterial* surface = GetDefaultSurfaceMaterial();
    ASSERT_NE(surface, nullptr);
    // The default surface is shared beyond this level, so its own effect is put back right after
    // the shot. Otherwise it would keep a pointer to an effect that dies with the local effect
    // system.
    Effect* kept = surface->bulletHitEffect;
    surface->bulletHitEffect = sparks;
    pistol->Fire(1, now);
    ASSERT_TRUE(pistol->Fire(0, 0.0f));
    surface->bulletHitEffect = kept;
    EXPECT_EQ(world->m_nAlwaysEffects, before + 3) << "the flash and the sparks";

    // The zeros leave the blast's values to the "Dynamite" template.
    played.Explode(Vec3{0.0f, 0.0f, 40.0f}, "Dynamite", 0.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(world->m_nAlwaysEffects, before + 4) << "the blast";

    // Without its effect file the flash is missed, and said so once.
    effects.RemoveEffect(MakeFourCC("MUZZ"));
    VaskTest::LogCapture log;
    // Two shots miss the same effect, yet one warning is expected: a missing effect must not fill
    // the log with a line for each shot.
    for (int i = 0; i < 2; ++i) {
        pistol->Fire(1, now);
        pistol->Fire(0, 0.0f);
    }
    EXPECT_EQ(log.Count("WARNING: Effect <MUZZ> not found"), 1) << log.Text();
    // The world lets its effects go while the effect system still lives.
    level.reset();
    UnloadSurfaceTable(surfaces);
}

TEST_F(Items, ATracerIntervalOfNoneDrawsNoTracers)
{
    // Tracers are switched on and only the interval is 0, so it is the interval alone that is
    // tested. No player is set in this level, so the missing tracers cannot be explained by a
    // player standing near. The template is loaded under the shared tag and leaves with the others
    // in TearDown.
    const std::string marker = data.Put("Marker.vaskvs",
                                        "root { templateClass = \"Weapon\";\n"
                                        "  Weapon \"Marker\" { class = \"Pistol\"; MagazineName = \"PistolMagazine\";\n"
                                        "    ClipSize = 3; Range = 500.0; Damage = 1.0; MaxHits = 1; Tracer = true;\n"
                                        "    TracerInterval = 0; Physics { collision { class = \"box\"; "
                                        "sides = 1.0, 1.0, 1.0; } weight = 1.0; } } }\n");
    ASSERT_TRUE(LoadTemplateFile(TEST_TEMPLATES, marker.c_str()));
    Level& level = Load("brush Models\\crate.smf 0 0 -40\r\n");
    const CreationParams params = At(0.0f, 4.0f, 0.0f);
    auto* gun = static_cast<BaseCombatWeapon*>(level.CreateItem("Marker", "Weapon", &params));
    ASSERT_NE(gun, nullptr);
    gun->SetTargetPoint(Vec3{0.0f, 5.0f, -40.0f});
    // Three shots are what the clip of 3 allows; a fourth would need more rounds.
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(gun->Fire(0, 0.0f));
    EXPECT_EQ(level.Bullets().GetImpacts().size(), 3u);
    EXPECT_TRUE(level.Bullets().GetTracers().empty());
}

// The game menu as the level asks for it: refused the first time (a window
// keeps it shut), open the next.
class GameMenuHud final : public HudLink {
public:
    bool OpenGameMenu() override
    {
        // Counted before the answer, so the first call returns false with a count of 1 and the
        // second returns true with 2.
        ++asked;
        return asked > 1;
    }
    int asked = 0;
};

TEST_F(Items, ThePlayersDeathFailsTheMissionAndOpensTheMenuLater)
{
    GameMenuHud hud;
    g_HudLink.Install(&hud);
    Level& level = Load("");
    BaseEntity* player = level.CreateActor("Player", nullptr);
    level.SetPlayer(player);
    Run(1.0f);
    // In this level the damage comes back unchanged, even for a bullet to the head.
    EXPECT_FLOAT_EQ(level.ComputePlayerDamage(BODY_PART_HEAD, HIT_KIND_BULLET, 35.0f, Vec3{0, 0, 1}, Vec3{}), 35.0f);
    EXPECT_FALSE(level.IsMissionFailed());
    level.OnPlayerKilled();
    EXPECT_TRUE(level.IsMissionFailed());
    // The death happens at time 1, so the menu is due at 4. The updates below reach 3.75, where
    // nothing may be asked yet, and then 4.
    EXPECT_FLOAT_EQ(level.GetGameMenuTime(), now + 3.0f);
    EXPECT_EQ(ai.Count("player down"), 1);
    // Its time come, the menu is asked for every frame until it opens.
    Run(2.75f);
    EXPECT_EQ(hud.asked, 0);
    Run(0.25f);
    EXPECT_EQ(hud.asked, 1);
    // The refusal leaves the time standing, and that is what makes the level ask again at its next
    // update.
    EXPECT_GE(level.GetGameMenuTime(), 0.0f);
    // Four updates pass here but only one more request is made: the menu opens at the second, and
    // the time then turns negative, which means that no menu is due.
    Run(1.0f);
    EXPECT_EQ(hud.asked, 2);
    EXPECT_LT(level.GetGameMenuTime(), 0.0f);
    // The HUD is a local of this test, and the global link must not keep pointing at it
    // afterwards.
    g_HudLink.Install(nullptr);
}

TEST_F(Items, ThePlayersDeathAfterTheMissionIsWonLeavesItWon)
{
    Level& level = Load("");
    BaseEntity* player = level.CreateActor("Player", nullptr);
    level.SetPlayer(player);
    Run(1.0f);
    // The order is the point: the mission is won first, so the death that follows may neither turn
    // it into a failure nor schedule the menu.
    level.CompleteMission();
    level.OnPlayerKilled();
    EXPECT_TRUE(level.IsMissionCompleted());
    EXPECT_FALSE(level.IsMissionFailed());
    EXPECT_LT(level.GetGameMenuTime(), 0.0f) << "no game menu over the score screen";
    EXPECT_EQ(ai.Count("player down"), 1) << "the AI still hears of the death";
}

TEST_F(Items, AnItemHitByABulletCallsItsScriptAndAnArmedMineGoesOff)
{
    // Sandbags: equipment that stops bullets (an obstacle).
    const std::string sandbags = data.Put("Sandbags.vaskvs",
                                          "root { templateClass = \"Equipment\";\n"
                                          "  Equipment \"Sandbags\" { class = \"CM\"; Obstacle = true;\n"
                                          "    model = \"Models\\\\Items\\\\backpack.smf\";\n"
                                          "    Physics { collision { class = \"box\"; sides = 5.0, 6.0, 3.0; } "
                                          "weight = 20.0; } } }\n");
    ASSERT_TRUE(LoadTemplateFile(TEST_TEMPLATES, sandbags.c_str()));
    Level& level = Load("");
    ScriptHost host;
    // The script defines the function the level calls by name and counts in a global. "Level or
    // {}" keeps a table that already exists instead of replacing it.
    host.DoString("hits = 0 Level = Level or {} "
                  "function Level.OnHitItemBullet(item, id, x, y, z) hits = hits + 1 hitId = id end");
    const CreationParams bagsAt = At(0.0f, 0.0f, -30.0f);
    BaseItem* bags = level.CreateItem("Sandbags", "Equipment", &bagsAt);
    ASSERT_NE(bags, nullptr);
    // The template's Obstacle setting wins over the family here: the node is filed as an obstacle
    // and not as equipment.
    EXPECT_EQ(bags->GetNode()->m_dwCategoryMask, CATEGORY_OBSTACLE);
    bags->SetUniqueId(0x42414731);  // 'BAG1'
    // Bags, pistol and mine have their physics bodies switched off, so that the updates below do
    // not move them and the aimed lines still meet their targets.
    bags->EnableBody(false);
    const CreationParams params = At(0.0f, 3.0f, 0.0f);
    auto* pistol = static_cast<BaseCombatWeapon*>(level.CreateItem("Pistol", "Weapon", &params));
    pistol->EnableBody(false);
    pistol->SetTargetPoint(Vec3{0.0f, 3.0f, -30.0f});
    Run(0.25f);

    // Without its notification the item stays silent.
    ASSERT_TRUE(pistol->Fire(0, 0.0f));
    ASSERT_FALSE(level.Bullets().GetImpacts().empty());
    EXPECT_EQ(level.Bullets().GetImpacts().back().object, bags);
    bags->SetNotifyBulletHit(true);
    ASSERT_TRUE(pistol->Fire(0, 0.0f));
    ScriptCallValue hits = ScriptCallValue::Integer(0);
    host.DoString("function t_hits() return hits end");
    ASSERT_TRUE(host.CallFunction("t_hits", nullptr, 0, &hits, 1));
    // Both shots struck the bags, but the first came before the notification was switched on, so
    // the script has counted one.
    EXPECT_EQ(hits.value.i, 1);

    // A mine in the line of fire is set off once.
    const CreationParams mineAt = At(0.0f, 2.0f, -10.0f);
    auto* mine = static_cast<BaseCombatWeapon*>(level.CreateItem("F1", "Weapon", &mineAt));
    ASSERT_NE(mine, nullptr);
    mine->EnableBody(false);
    // The grenade is turned into a mine by hand. The class is changed before the level is set and
    // the mine armed, so that both steps already deal with a mine.
    mine->SetClass(WEAPON_MINE);
    mine->SetLevel(&level);
    mine->Arm(true);
    Run(0.25f);
    // The mine lies at -10, in front of the bags at -30, and the aim is lowered to its height of
    // 2, so the bullet meets it first.
    pistol->SetTargetPoint(Vec3{0.0f, 2.0f, -10.0f});
    ASSERT_TRUE(pistol->Fire(0, 0.0f));
    EXPECT_EQ(level.Bullets().GetExplosions().size(), 1u);
}

// ---------------------------------------------------------------------------
// Explosions

TEST_F(Items, AnArmedChargeGoesOffAtItsFuseAndHurtsWhatIsInReachOnce)
{
    Level& level = Load("");
    // The distances are chosen around the blast's radius of 200: 50 is well inside it, 300 is
    // outside.
    const CreationParams nearAt = At(50.0f, 0.0f, 0.0f, false);
    const CreationParams farAt = At(-300.0f, 0.0f, 0.0f, false);
    BaseEntity* nearActor = level.CreateActor("GermanSoldier", &nearAt);
    BaseEntity* farActor = level.CreateActor("GermanSoldier", &farAt);
    ASSERT_NE(nearActor, nullptr);
    ASSERT_NE(farActor, nullptr);
    const CreationParams chargeAt = At(0.0f, 1.0f, 0.0f);
    auto* charge = static_cast<BaseCombatWeapon*>(level.CreateItem("Dynamite", "Weapon", &chargeAt));
    ASSERT_NE(charge, nullptr);
    // Taken before the blast, to show afterwards that exactly one weapon, the charge itself, has
    // left the level.
    const int32_t weapons = level.Items().GetWeaponCount();

    // Unarmed it never goes off.
    Run(12.0f);
    EXPECT_TRUE(level.Bullets().GetExplosions().empty());

    charge->Arm(true);
    EXPECT_EQ(level.Items().GetArmedChargeCount(), 1);
    // The fuse counts from Arm, not from the charge's creation 12 seconds earlier. Nothing has
    // gone off after 9.75 seconds and it has by 10.25.
    Run(9.75f);
    EXPECT_TRUE(level.Bullets().GetExplosions().empty());
    Run(0.5f);
    ASSERT_EQ(level.Bullets().GetExplosions().size(), 1u);
    // A reference into the level's list, read at once: a later explosion may make the list grow
    // and move its entries.
    const Explosion& blast = level.Bullets().GetExplosions()[0];
    EXPECT_STREQ(blast.weapon.c_str(), "Dynamite");
    EXPECT_FLOAT_EQ(blast.radius, 200.0f);
    // The level has removed the charge, so its pointer must not be used from here on.
    EXPECT_EQ(level.Items().GetWeaponCount(), weapons - 1);
    EXPECT_EQ(level.Items().GetArmedChargeCount(), 0);
    Run(5.0f);
    EXPECT_EQ(level.Bullets().GetExplosions().size(), 1u);

    // The near actor took one blast, at 3/4 of the damage; the far one none.
    ASSERT_EQ(actors.hits.size(), 1u);
    EXPECT_EQ(actors.hits[0].actor, nearActor);
    EXPECT_EQ(actors.hits[0].hit.kind, HIT_KIND_EXPLOSION);
    // The share falls off with distance: 1 - 50 / 200 = 0.75, and 0.75 of 300 is 225. That is
    // above 100, so the recorder counts the near actor as dead from now on.
    EXPECT_NEAR(actors.hits[0].hit.damage, 300.0f * 0.75f, 1.0f);
    EXPECT_EQ(actors.hits[0].hit.flags, HIT_FLAG_PLAYER);
    EXPECT_EQ(ai.Count("noise 6 3000"), 1);

    // The blast's share never falls below 0.3 at the edge, and values left
    // at 0 are the template's.
    actors.hits.clear();
    // Both actors are 175 away from this point, at 50 and at -300. The share would be 1 - 175 /
    // 200 = 0.125 and is raised to 0.3, which makes 30 of the given damage of 100. The near actor
    // is hit again although it was killed before.
    level.Explode(Vec3{-125.0f, 0.0f, 0.0f}, "Dynamite", 0.0f, 100.0f, 0.0f, 0.0f, false);
    ASSERT_EQ(actors.hits.size(), 2u);
    for (const RecordingActors::Hit& hit : actors.hits)
        EXPECT_NEAR(hit.hit.damage, 30.0f, 1e-3f);
    VaskTest::LogCapture log;
    // An unknown template name is reported in the log instead of making a blast.
    level.Explode(Vec3{0.0f, 0.0f, 0.0f}, "Nothing", 0.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_TRUE(log.Contains("WARNING: Unknown explosion template <Nothing>"));
}

TEST_F(Items, AThrownGrenadeIsReportedGoneToTheAIOnceWhenItGoesOff)
{
    Level& level = Load("");
    const CreationParams at = At(0.0f, 1.0f, 0.0f);
    auto* grenade = static_cast<BaseCombatWeapon*>(level.CreateItem("F1", "Weapon", &at));
    ASSERT_NE(grenade, nullptr);
    // The grenade's fuse is shorter than the charge's: it has gone off within these five seconds.
    grenade->Arm(false);
    Run(5.0f);
    EXPECT_EQ(level.Bullets().GetExplosions().size(), 1u);
    EXPECT_EQ(ai.Count("gone " + std::to_string(AI_OBJECT_GRENADE)), 1);

    // One picked up before its fuse is out is disarmed and reported gone.
    auto* second = static_cast<BaseCombatWeapon*>(level.CreateItem("F1", "Weapon", &at));
    // Disarmed after one second, it is then given ten more, well past the time the first needed,
    // so an unchanged explosion count shows that the fuse was really stopped.
    second->Arm(false);
    Run(1.0f);
    level.DisarmCharge(second);
    Run(10.0f);
    EXPECT_EQ(level.Bullets().GetExplosions().size(), 1u);
    EXPECT_EQ(ai.Count("gone " + std::to_string(AI_OBJECT_GRENADE)), 2);
}

// ---------------------------------------------------------------------------
// Magazines

TEST_F(Items, DroppedMagazinesGoAfterTheirTime)
{
    Level& level = Load("");
    const CreationParams at = At(0.0f, 2.0f, 0.0f);
    auto* dropped = static_cast<WeaponMagazine*>(level.CreateItem("PistolMagazine", "WeaponMagazine", &at));
    auto* kept = static_cast<WeaponMagazine*>(level.CreateItem("PistolMagazine", "WeaponMagazine", &at));
    ASSERT_NE(dropped, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(dropped->m_wRounds, 8);
    // Only this one is marked. The other lies at the same spot for the same time and has to stay,
    // so it is the mark and not the age that removes a magazine.
    dropped->MarkDropped();
    EXPECT_EQ(level.Items().GetDroppedMagazineCount(), 1);
    // Steps of half a second stop at 59.5, just short of the limit, and then at 60.5, just past
    // it, which puts the lifetime at about a minute.
    Run(59.5f, 0.5f);
    EXPECT_EQ(level.Items().GetItemCount(), 2);
    Run(1.0f, 0.5f);
    EXPECT_EQ(level.Items().GetDroppedMagazineCount(), 0);
    ASSERT_EQ(level.Items().GetItemCount(), 1);
    EXPECT_EQ(level.Items().GetItem(0), kept);
}

// ---------------------------------------------------------------------------
// The level's services

// Made from their templates outside any level, the items reach the
// do-nothing services and do nothing of what only a level does: no charge
// goes off, no AI hears a wear form, a destroyed item goes at once. Made by
// a level, they reach the level's own.
TEST_F(Items, ItemsOutsideAnyLevelCallTheDoNothingServicesAndThoseOfALevelItsOwn)
{
    // Goes by hand from family name to template to class to object, and gives null as soon as one
    // of these is not found. Setup then gets a null level; an object it refuses is released here.
    // The templates come from SetUp, so no level has to be loaded.
    const auto makeOutside = [](const char* name, const char* familyName) -> BaseItem* {
        int32_t family = -1;
        ObjectTemplateManager* manager = ObjectTemplateManager::FindByFamilyName(familyName, &family);
        ObjectTemplate* objectTemplate = manager ? manager->FindTemplate(family, name) : nullptr;
        BaseEntity* object = objectTemplate ? ObjectClassFactory::CreateObject(objectTemplate->GetClassId()) : nullptr;
        const CreationParams params;
        if (object && !object->Setup(nullptr, &params, objectTemplate)) {
            object->Release();
            object = nullptr;
        }
        return static_cast<BaseItem*>(object);
    };
    auto* charge = static_cast<BaseCombatWeapon*>(makeOutside("Dynamite", "Weapon"));
    BaseItem* uniform = makeOutside("GuardUniform", "Equipment");
    auto* magazine = static_cast<WeaponMagazine*>(makeOutside("PistolMagazine", "WeaponMagazine"));
    ASSERT_NE(charge, nullptr);
    ASSERT_NE(uniform, nullptr);
    ASSERT_NE(magazine, nullptr);

    // With no level set, Services() must still return something callable. It is one shared object,
    // and its answers are the neutral ones checked below: null, false or zero.
    LevelServices& none = charge->Services();
    EXPECT_EQ(&none, &NoLevelServices::Get());
    EXPECT_EQ(none.GetWorld(), nullptr);
    EXPECT_FALSE(none.HasAI());
    EXPECT_EQ(none.GetPlayer(), nullptr);
    EXPECT_EQ(none.FindEntityByNode(charge->GetNode()), nullptr);
    EXPECT_EQ(none.GetLevelTime(), 0.0f);
    EXPECT_FALSE(none.IsRestoring());
    EXPECT_FALSE(none.CallLevelFunction("OnNotifyPickupItem", nullptr, 0, nullptr));
    EXPECT_EQ(none.GetDefaultParams().flags, 0u);
    // The HUD does not depend on a level: even these services hand out the globally installed
    // link.
    EXPECT_EQ(&none.Hud(), &g_HudLink.Get());
    // No sound manager runs here: no sound is found.
    EXPECT_EQ(none.Sound().FindSound("weapon_col_generic", SOUND_CHANNEL_ANY, -1), SOUND_NO_ID);

    // The charge arms but never goes off, and stays.
    charge->Arm(true);
    EXPECT_TRUE(charge->IsArmed());
    // Called directly instead of waiting for the fuse, as no level updates this charge. The call
    // has to return without a blast and leave the charge alive.
    charge->Detonate();
    EXPECT_FALSE(charge->HasExploded());
    EXPECT_TRUE(IsLiveEntity(charge));
    charge->NotifyPickup(nullptr);
    // No level owns these items, so the test has to release the charge and the uniform itself.
    charge->Release();
    // The uniform's wear form was told to no AI.
    EXPECT_TRUE(ai.log.empty());
    uniform->Release();
    // A dropped magazine is on no level's list; destroyed, it goes at once.
    magazine->MarkDropped();
    // Destroy ends the magazine here, so no Release follows, and its pointer may only be asked
    // about, not used.
    magazine->Destroy();
    EXPECT_FALSE(IsLiveEntity(magazine));

    // Loaded only now, so that the empty AI log above speaks for the items made outside a level.
    // From here the same calls have to reach this level's own world and AI.
    Level& level = Load("");
    BaseItem* made = level.CreateItem("GuardUniform", "Equipment", nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&made->Services(), static_cast<LevelServices*>(&level));
    EXPECT_TRUE(made->Services().HasAI());
    EXPECT_EQ(&made->Services().AI(), level.GetAIManager());
    EXPECT_EQ(made->Services().GetWorld(), level.GetWorld());
    EXPECT_EQ(ai.Count("wear form " + std::to_string(static_cast<Equipment*>(made)->GetWearFormId())), 1);
}

// ---------------------------------------------------------------------------
// The item record

TEST_F(Items, AHeldItemStoresItsIdsFlagsAndOwnerAndResolvesThemAfterALoad)
{
    Level& level = Load("");
    BaseEntity* owner = level.CreateActor("Player", nullptr);
    ASSERT_NE(owner, nullptr);
    BaseItem* knife = level.CreateItem("Knife", "Weapon", nullptr);
    ASSERT_NE(knife, nullptr);
    knife->SetOwner(owner);
    knife->SetNotifyPickup(true);

    // The ids are stored once on their own, just to learn their size; the check of the item's
    // record below builds on that instead of a fixed number.
    MemoryStreamWriter ids;
    RecordArchive idsArchive(&ids);
    knife->SerializeEntityIds(idsArchive);
    ASSERT_TRUE(idsArchive.Ok());
    MemoryStreamWriter writer;
    // Owner and knife go into one stream, the owner first. Reading has to follow the same order,
    // and the owner's bytes are taken off again to get the size of the knife's record alone.
    ASSERT_TRUE(owner->Store(&writer));
    const size_t ownerBytes = writer.GetData().size();
    ASSERT_TRUE(knife->Store(&writer));
    // Not in the world, no body: the entity ids, two flag words and the
    // owner's save id.
    EXPECT_EQ(writer.GetData().size() - ownerBytes, ids.GetData().size() + 2u + 2u + 4u);

    // The factory makes the stored class again, which restores it.
    ClearPointerRegistries();
    // Made directly and never set up, so it is in no world; it exists to take over the stored
    // owner's save id.
    TargetActor restoredOwner;
    std::unique_ptr<BaseEntity> restored(CreateWeaponObject(knife->GetClassId()));
    ASSERT_NE(restored, nullptr);
    auto* item = static_cast<BaseItem*>(restored.get());
    item->SetLevel(&level);
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(restoredOwner.Restore(&reader));
    // Restore reads only the owner's id; PostLoad turns it into a pointer, and so comes after both
    // records are read. The result has to be the restored owner, not the original one, which is
    // still alive in the level.
    ASSERT_TRUE(item->Restore(&reader));
    item->PostLoad();
    EXPECT_EQ(item->GetOwner(), &restoredOwner);
    EXPECT_EQ(item->GetItemFlags(), ITEM_NOTIFY_PICKUP);
    EXPECT_FALSE(item->IsInWorld());

    // An owner that was not restored is logged and cleared.
    ClearPointerRegistries();
    BaseCombatWeapon orphan(knife->GetClassId());
    MemoryStreamReader again(writer.GetData());
    // Reads the owner's record only to move the stream on to the knife's. The registries are
    // cleared right after it, so the id the knife then reads belongs to nobody.
    TargetActor skipped;
    ASSERT_TRUE(skipped.Restore(&again));
    ClearPointerRegistries();
    ASSERT_TRUE(orphan.Restore(&again));
    // Capturing starts after Restore, so the message can only come from PostLoad, the step that
    // looks the owner up.
    VaskTest::LogCapture log;
    orphan.PostLoad();
    EXPECT_EQ(orphan.GetOwner(), nullptr);
    EXPECT_TRUE(log.Contains("for actor owner"));
    ClearPointerRegistries();
}

// ---------------------------------------------------------------------------
// The world's reports

TEST_F(Items, AWeaponStrikingTheGroundPlaysItsSurfaceSoundNearThePlayerOnly)
{
    // The audio output is set up before the sound manager starts on it. The end of the test goes
    // the other way round: level, sound manager, audio.
    ASSERT_TRUE(UseLoopbackAudio(22050));
    auto sound = std::make_unique<SoundManager>();
    ASSERT_TRUE(sound->Initialize(nullptr, 0, 255));
    ASSERT_EQ(sound->LoadBank("Sounds\\basesoundsfx.vaskvs"), 0);
    {
        Level& level = Load("");
        BaseEntity* player = level.CreateActor("Player", nullptr);
        level.SetPlayer(player);
        const CreationParams at = At(10.0f, 1.0f, 0.0f);
        BaseItem* pistol = level.CreateItem("Pistol", "Weapon", &at);
        ASSERT_NE(pistol, nullptr);
        SurfaceMaterial invisible;
        invisible.surfaceType = ITEM_SURFACE_INVISIBLE;
        SurfaceMaterial unnamed;
        // The named surfaces end at 21, so this type has no name and no sound can be looked up for
        // it.
        unnamed.surfaceType = 25;
        // Sends the level the report of a collision. Node and surface travel as plain integers,
        // and the flags say what each of them is. The record is a local passed by address, so it
        // is good only during the call.
        auto strike = [&](SurfaceMaterial* surface, float speed) {
            PhysicsImpactRecord record{reinterpret_cast<intptr_t>(pistol->GetNode()),
                                       reinterpret_cast<intptr_t>(surface), IMPACT_FIRST_NODE | IMPACT_SECOND_SURFACE,
                                       pistol->GetNode()->GetWorldPosition(), speed};
            level.OnEvent(LEVEL_KEY_PHYSICS_SOUND, reinterpret_cast<intptr_t>(&record), 0);
        };
        struct Case {
            const char* name;
            SurfaceMaterial* surface;
            float speed;
            float advance;  // level time before the strike
            bool plays;
        };
        // Each silent row fails for a single reason. The second comes 0.25 s after the first
        // sound, which is too soon; the third has waited long enough but strikes at 9 instead of
        // 20; the fourth has time and speed but a surface without a name.
        const Case cases[] = {
            // No "weapon_col_invisible": "weapon_col_generic" plays.
            {"a strike on an unnamed-sound surface", &invisible, 20.0f, 1.0f, true},
            {"0.3 s later", &invisible, 20.0f, 0.25f, false},
            {"too soft", &invisible, 9.0f, 1.0f, false},
            {"a surface type beyond the names", &unnamed, 20.0f, 1.0f, false},
        };
        for (const Case& c : cases) {
            Run(c.advance, c.advance);
            // The pistol remembers when it last made a collision sound. A changed value means that
            // a sound was started, so the test needs no listening.
            const float before = pistol->GetLastCollisionSound();
            strike(c.surface, c.speed);
            EXPECT_EQ(pistol->GetLastCollisionSound() != before, c.plays) << c.name;
        }
        // 300 units from the player nothing plays.
        player->GetNode()->m_vPosition = Vec3{310.0f, 0.0f, 0.0f};
        // A new position alone does not move the node: its matrix has to be rebuilt, the node
        // marked as changed and then updated. With the player at 310 and the pistol at about 10,
        // the two are 300 apart.
        player->GetNode()->BuildLocalMatrix();
        player->GetNode()->m_dwFlags |= NODE_CHANGED;
        player->GetNode()->Update(3);
        Run(1.0f, 1.0f);
        const float before = pistol->GetLastCollisionSound();
        strike(&invisible, 20.0f);
        EXPECT_EQ(pistol->GetLastCollisionSound(), before);
        level.SetPlayer(nullptr);
        // The member needs "this" because the local reference hides it. The level goes while the
        // sound manager is still there and before the two local surfaces are destroyed.
        this->level.reset();
    }
    sound.reset();
    UseLoopbackAudio(0);
}

TEST(ItemSurfaces, NamesAndHeadings)
{
    // Names are compared letter by letter, exactly as spelled here. The numbers 0, 21, 22 and -1
    // test both ends: the table holds names up to 21, and outside it the answer is null, which
    // callers have to expect.
    EXPECT_STREQ(GetSurfaceName(0), "generic");
    EXPECT_STREQ(GetSurfaceName(7), "concreate");
    EXPECT_STREQ(GetSurfaceName(ITEM_SURFACE_INVISIBLE), "invisible");
    EXPECT_STREQ(GetSurfaceName(21), "metalgrate");
    EXPECT_EQ(GetSurfaceName(22), nullptr);
    EXPECT_EQ(GetSurfaceName(-1), nullptr);
    // Facing -z is heading 0; a quarter turn either way.
    EXPECT_NEAR(HeadingDelta(Vec3{0, 0, -1}, Vec3{1, 0, 0}), -1.5707963f, 1e-5f);
    EXPECT_NEAR(HeadingDelta(Vec3{0, 0, -1}, Vec3{-1, 0, 0}), 1.5707963f, 1e-5f);
    // For a half turn the sign is left open, as left and right lead equally far, so only the size
    // is checked.
    EXPECT_NEAR(std::fabs(HeadingDelta(Vec3{0, 0, -1}, Vec3{0, 0, 1})), 3.1415926f, 1e-5f);
}

}  // namespace
