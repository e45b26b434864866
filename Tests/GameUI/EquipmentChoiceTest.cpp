// What the equipment screen lets the player put where, on the demo's item
// templates as the build writes them: one table of gestures from a start
// state, the backpack exchanged for a smaller one, the recommended choice
// of the demo's own equipment file, and the pack the level receives.
#include "Core/VScript.h"
#include "Game/templates/EquipmentPack.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/templates/ObjectTemplate.h"
#include "GameUI/EquipmentChoice.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using Vask::EquipmentChoice;
using Vask::EquipPlace;
using Vask::EquipSlot;
using Vask::ItemTemplate;

// All four template files are loaded under this one key, so that a single call can unload them
// together.
constexpr uint32_t EQUIP_TEST_TEMPLATES_KEY = 0x45515054;  // 'EQPT'

// Loads the item templates once for the whole suite, as the tests only read them. Each test builds
// its own EquipmentChoice, so no stock or slot carries over from one test to another.
class EquipmentChoiceTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The script paths are relative to the data folder, so the working directory is changed
        // for the suite and the old one kept for the way back.
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(VASK_DATA_BIN_DIR);
        // Remembers whether this call started the file system; TearDownTestSuite shuts it down
        // only in that case.
        vfsStarted = Vask::VFS_Init();
        Vask::RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines", "Equipment", "Containers"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            ASSERT_TRUE(Vask::LoadTemplateFile(EQUIP_TEST_TEMPLATES_KEY, path.c_str())) << path;
        }
    }
    static void TearDownTestSuite()
    {
        // The templates go before the families they were loaded into are unregistered. The working
        // directory is put back last, for other suites in the same program.
        Vask::ObjectTemplateManager::UnloadFileInAll(EQUIP_TEST_TEMPLATES_KEY);
        Vask::UnregisterItemTemplateFamilies();
        if (vfsStarted)
            Vask::VFS_Shutdown();
        std::filesystem::current_path(previousFolder);
    }

    // Tests compare slots by the address of the template, so two lookups of one item must give the
    // same pointer. A missing template is reported without stopping the test, and null is returned
    // to the caller. The pointers hold until the suite unloads its templates.
    static const ItemTemplate* Item(const char* family, const char* name)
    {
        const ItemTemplate* item = Vask::EquipItem::Find(family, name);
        EXPECT_NE(item, nullptr) << family << ":" << name;
        return item;
    }
    static const ItemTemplate* Weapon(const char* name) { return Item("Weapon", name); }

    // The stock of the demo's normal file, one row per item (magazines in
    // column 2 of their weapon's row).
    static void FillStock(EquipmentChoice& choice)
    {
        // The row and column here are the ones the gestures below must name: the rifle is at row
        // 1, the grenade at row 3, the uniform at row 8.
        const struct {
            const char* family;
            const char* name;
            int32_t count;
            int32_t row;
            int32_t column;
        } stock[] = {{"Weapon", "Pistol", 2, 0, 0},       {"WeaponMagazine", "PistolMagazine", 6, 0, 2},
                     {"Weapon", "Rifle", 1, 1, 0},        {"WeaponMagazine", "RifleClip", 4, 1, 2},
                     {"Weapon", "MachineGun", 1, 2, 0},   {"Weapon", "F1", 4, 3, 0},
                     {"Weapon", "Dynamite", 2, 4, 0},     {"Weapon", "Knife", 1, 5, 0},
                     {"Equipment", "Medikit", 3, 6, 0},   {"Equipment", "LockPick", 1, 7, 0},
                     {"Equipment", "GuardUniform", 1, 8, 0}, {"Container", "Backpack", 1, 9, 0}};
        for (const auto& entry : stock)
            choice.AddStockEntry(entry.name, Item(entry.family, entry.name), entry.count, entry.row, entry.column);
    }
    static int32_t Stock(const EquipmentChoice& choice, const ItemTemplate* item)
    {
        for (const Vask::EquipmentStockEntry& entry : choice.stock)
            if (entry.item == item)
                return entry.count;
        // Not listed at all, as opposed to 0 for an item that is listed but used up.
        return -1;
    }
    // A stock cell is told by its item, row and column, so the slot index stays 0.
    static EquipSlot StockCell(const ItemTemplate* item, int32_t row, int32_t column = 0)
    {
        EquipSlot slot{EquipPlace::Stock, 0};
        slot.item = item;
        slot.row = row;
        slot.column = column;
        return slot;
    }

    // Static because the suite's set-up and tear-down are static and run without a fixture object.
    static std::filesystem::path previousFolder;
    static bool vfsStarted;
};

std::filesystem::path EquipmentChoiceTest::previousFolder;
bool EquipmentChoiceTest::vfsStarted = false;

// Each case starts from the same choice: a stock as the demo's file has
// it, 8 of weight allowed, the pistol, a magazine in pouch 0, the backpack
// with a grenade; then one gesture and what must hold after it.
TEST_F(EquipmentChoiceTest, GesturesOnTheSlotsFollowThePlacementRules)
{
    // An ASSERT inside either function leaves only that function. After a failed gesture the check
    // still runs, so one fault can show up as several failures.
    struct Case {
        const char* name;
        std::function<void(EquipmentChoice&)> gesture;
        std::function<void(const EquipmentChoice&)> check;
    };
    const ItemTemplate* pistol = Weapon("Pistol");
    const ItemTemplate* rifle = Weapon("Rifle");
    const ItemTemplate* machineGun = Weapon("MachineGun");
    const ItemTemplate* grenade = Weapon("F1");
    const ItemTemplate* knife = Weapon("Knife");
    const ItemTemplate* dynamite = Weapon("Dynamite");
    const ItemTemplate* magazine = Item("WeaponMagazine", "PistolMagazine");
    const ItemTemplate* medikit = Item("Equipment", "Medikit");
    const ItemTemplate* uniform = Item("Equipment", "GuardUniform");
    const ItemTemplate* backpack = Item("Container", "Backpack");
    // Once the start state is built, the stock holds 1 pistol, 5 magazines, 3 grenades and no
    // backpack. The counts expected below start from these numbers.
    const Case cases[] = {
        {"a grenade dropped on a pouch with a magazine takes the pouch; the magazine goes back",
         [&](EquipmentChoice& c) { c.Drop(StockCell(grenade, 3), EquipSlot{EquipPlace::Pouch, 0}); },
         [&](const EquipmentChoice& c) {
             // The magazine from the pouch brings 5 up to 6, and the dropped grenade brings 3 down
             // to 2.
             EXPECT_EQ(c.pouches[0], grenade);
             EXPECT_EQ(Stock(c, magazine), 6);
             EXPECT_EQ(Stock(c, grenade), 2);
         }},
        {"a rifle goes neither into the backpack nor into a pouch",
         [&](EquipmentChoice& c) {
             // The same refusal is tried by direct calls, which report it, and by a drop, whose
             // effect is only seen in the state checked afterwards.
             EXPECT_FALSE(c.AddToBackpack(rifle, true));
             EXPECT_FALSE(c.SetPouch(1, rifle, true, true));
             c.Drop(StockCell(rifle, 1), EquipSlot{EquipPlace::BackpackItem, 0});
         },
         [&](const EquipmentChoice& c) {
             EXPECT_EQ(c.pouches[1], nullptr);
             // Just the grenade from the start state.
             EXPECT_EQ(c.backpackItems.size(), 1u);
             EXPECT_EQ(Stock(c, rifle), 1);
         }},
        {"a double click on the rifle replaces the machine gun, which goes back to the stock",
         [&](EquipmentChoice& c) {
             // The limit is raised because the machine gun alone is refused under 8, as the next
             // case shows; here only the exchange matters.
             c.maxWeight = 20.0f;
             ASSERT_TRUE(c.AutoPlace(machineGun, 2, 0));
             ASSERT_TRUE(c.AutoPlace(rifle, 1, 0));
         },
         [&](const EquipmentChoice& c) {
             // Rifle and machine gun share one slot. AutoPlace books the stock itself: the machine
             // gun goes from 1 to 0 and back to 1, the rifle from 1 to 0.
             EXPECT_EQ(c.machinegun, rifle);
             EXPECT_EQ(Stock(c, machineGun), 1);
             EXPECT_EQ(Stock(c, rifle), 0);
         }},
        {"a machine gun dropped on the shoulder slot over the weight limit is refused with the weight notice",
         [&](EquipmentChoice& c) { c.Drop(StockCell(machineGun, 2), EquipSlot{EquipPlace::MachineGun, 0}); },
         [&](const EquipmentChoice& c) {
             // A refused drop changes neither slot nor stock, and leaves its reason in
             // pendingFailure.
             EXPECT_EQ(c.machinegun, nullptr);
             EXPECT_EQ(c.pendingFailure, Vask::EQUIP_FAILURE_WEIGHT);
             EXPECT_EQ(Stock(c, machineGun), 1);
         }},
        {"the pistol cannot go into a pouch; dropped on the backpack it leaves its slot",
         [&](EquipmentChoice& c) {
             EXPECT_FALSE(c.SetPouch(2, pistol, true, true));
             c.Drop(EquipSlot{EquipPlace::Pistol, 0}, EquipSlot{EquipPlace::BackpackItem, 0});
         },
         [&](const EquipmentChoice& c) {
             EXPECT_EQ(c.pistol, nullptr);
             // Moved items are appended, so the pistol comes after the grenade at index 0.
             ASSERT_EQ(c.backpackItems.size(), 2u);
             EXPECT_EQ(c.backpackItems[1], pistol);
         }},
        {"wear goes only into the backpack, also on a double click",
         [&](EquipmentChoice& c) {
             EXPECT_FALSE(c.IsTargetFor(EquipSlot{EquipPlace::Pouch, 3}, uniform));
             EXPECT_TRUE(c.AutoPlace(uniform, 8, 0));
         },
         [&](const EquipmentChoice& c) {
             EXPECT_EQ(c.backpackItems.back(), uniform);
             // Pouch 1 is the first empty one, where a double click would have put a grenade.
             EXPECT_EQ(c.pouches[1], nullptr);
         }},
        {"a double click on a grenade fills the first empty pouch; dynamite goes into the backpack",
         [&](EquipmentChoice& c) {
             ASSERT_TRUE(c.AutoPlace(grenade, 3, 0));
             ASSERT_TRUE(c.AutoPlace(dynamite, 4, 0));
         },
         [&](const EquipmentChoice& c) {
             // Pouch 0 already holds the magazine, so the first empty pouch is 1.
             EXPECT_EQ(c.pouches[1], grenade);
             EXPECT_EQ(c.backpackItems.back(), dynamite);
             EXPECT_EQ(Stock(c, grenade), 2);
         }},
        {"the knife into a pouch with a medikit: the medikit goes back to the stock",
         [&](EquipmentChoice& c) {
             ASSERT_TRUE(c.SetKnife(knife, true));
             ASSERT_TRUE(c.SetPouch(4, medikit, false, true));
             // SetPouch fills the slot without touching the stock, so the medikit is taken out by
             // hand: 3 becomes 2, and its return makes 3 again.
             c.TakeFromStock(medikit);
             c.Drop(EquipSlot{EquipPlace::Knife, 0}, EquipSlot{EquipPlace::Pouch, 4});
         },
         [&](const EquipmentChoice& c) {
             EXPECT_EQ(c.knife, nullptr);
             EXPECT_EQ(c.pouches[4], knife);
             EXPECT_EQ(Stock(c, medikit), 3);
         }},
        {"a locked pouch is no drag source and keeps its content on a double click and a drop",
         [&](EquipmentChoice& c) {
             // Locked only after the start state has filled the pouch. The lock index is the pouch
             // index here.
             c.slotLocked[0] = true;
             EXPECT_FALSE(c.CanDrag(EquipSlot{EquipPlace::Pouch, 0}));
             c.RemoveFromSlot(EquipSlot{EquipPlace::Pouch, 0});
             c.Drop(StockCell(grenade, 3), EquipSlot{EquipPlace::Pouch, 0});
         },
         [&](const EquipmentChoice& c) {
             EXPECT_EQ(c.pouches[0], magazine);
             // Still the 3 of the start state: the refused drop took no grenade.
             EXPECT_EQ(Stock(c, grenade), 3);
         }},
        {"a negative pouch index is refused",
         [&](EquipmentChoice& c) { EXPECT_FALSE(c.SetPouch(-1, magazine, true, true)); },
         [&](const EquipmentChoice& c) { EXPECT_EQ(c.pouches[0], magazine); }},
        {"the backpack dragged out returns with its items",
         [&](EquipmentChoice& c) { c.Drop(EquipSlot{EquipPlace::Backpack, 0}, EquipSlot{EquipPlace::None, 0}); },
         [&](const EquipmentChoice& c) {
             // The target None is a drop outside the slots. The backpack's stock goes from 0 to 1,
             // and the grenade inside goes back as well, from 3 to 4.
             EXPECT_EQ(c.backpack, nullptr);
             EXPECT_TRUE(c.backpackItems.empty());
             EXPECT_EQ(Stock(c, backpack), 1);
             EXPECT_EQ(Stock(c, grenade), 4);
         }},
        {"a backpack item onto a pouch swaps with the pouch's content",
         [&](EquipmentChoice& c) {
             c.Drop(EquipSlot{EquipPlace::BackpackItem, 0}, EquipSlot{EquipPlace::Pouch, 0});
         },
         [&](const EquipmentChoice& c) {
             // The two items trade places within the choice, and the magazine takes the room the
             // grenade has left in the backpack.
             EXPECT_EQ(c.pouches[0], grenade);
             ASSERT_EQ(c.backpackItems.size(), 1u);
             EXPECT_EQ(c.backpackItems[0], magazine);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        VaskTest::LogCapture log;
        EquipmentChoice choice;
        FillStock(choice);
        choice.maxWeight = 8.0f;
        // The Set and Add calls only fill a place, so each is paired with TakeFromStock. Leaving
        // one out would shift the counts the cases expect by one.
        ASSERT_TRUE(choice.SetPistol(pistol, true));
        choice.TakeFromStock(pistol);
        ASSERT_TRUE(choice.SetPouch(0, magazine, false, true));
        choice.TakeFromStock(magazine);
        ASSERT_TRUE(choice.SetBackpack(backpack));
        choice.TakeFromStock(backpack);
        ASSERT_TRUE(choice.AddToBackpack(grenade, true));
        choice.TakeFromStock(grenade);
        test.gesture(choice);
        test.check(choice);
        // The weight shown is always the sum of what is carried.
        EquipmentChoice sum = choice;
        // The total is worked out afresh on a copy, so that a stale running total in the choice
        // itself is not put right before it is compared.
        sum.UpdateWeight();
        EXPECT_FLOAT_EQ(choice.totalWeight, sum.totalWeight);
    }
}

// The backpack's room: items of 4, 4 and 2 units fill one of 10 places; a
// backpack of 8 in its place keeps the first two, the last goes back to the
// stock. A backpack filled exactly to its room takes nothing more.
TEST_F(EquipmentChoiceTest, ASmallerBackpackGivesBackWhatNoLongerFits)
{
    // Made by hand so that the sizes are known exactly. The choice keeps pointers to these
    // templates, so they are declared before it and outlive it.
    Vask::ContainerTemplate large, small;
    large.SetName("Large");
    large.m_iCapacity = 10;
    large.m_fWeight = 1.0f;
    small.SetName("Small");
    small.m_iCapacity = 8;
    small.m_fWeight = 1.0f;
    Vask::EquipmentTemplate big, little;
    big.SetName("Big");
    // For a container m_iCapacity is the room it offers; for an item it is the room it takes up.
    big.m_iCapacity = 4;
    big.m_iEquipmentClass = Vask::EQUIPMENT_CLASS_MT;
    little.SetName("Little");
    little.m_iCapacity = 2;
    little.m_iEquipmentClass = Vask::EQUIPMENT_CLASS_MT;

    EquipmentChoice choice;
    choice.AddStockEntry("Large", &large, 1, 0, 0);
    choice.AddStockEntry("Small", &small, 1, 1, 0);
    choice.AddStockEntry("Big", &big, 2, 2, 0);
    choice.AddStockEntry("Little", &little, 1, 3, 0);
    // AutoPlace takes the backpack out of the stock itself, so no TakeFromStock follows.
    ASSERT_TRUE(choice.AutoPlace(&large, 0, 0));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(choice.AddToBackpack(&big, true));
        choice.TakeFromStock(&big);
    }
    ASSERT_TRUE(choice.AddToBackpack(&little, true));
    choice.TakeFromStock(&little);
    // 4 + 4 + 2 = 10, exactly the room there is; a full backpack is allowed, and only the next
    // item is refused.
    EXPECT_EQ(choice.backpackUsed, 10);
    EXPECT_FLOAT_EQ(choice.GetBackpackFree(), 0.0f);
    EXPECT_FALSE(choice.AddToBackpack(&little, true));
    EXPECT_EQ(choice.pendingFailure, Vask::EQUIP_FAILURE_CAPACITY);

    // The items are kept in order while they fit: 4 + 4 = 8 fills the small backpack, and 2 more
    // would make 10. The last item therefore goes back to the stock, as does the large backpack.
    choice.Drop(StockCell(&small, 1), EquipSlot{EquipPlace::Backpack, 0});
    EXPECT_EQ(choice.backpack, &small);
    ASSERT_EQ(choice.backpackItems.size(), 2u);
    EXPECT_EQ(choice.backpackUsed, 8);
    EXPECT_EQ(Stock(choice, &little), 1);
    EXPECT_EQ(Stock(choice, &large), 1);
    EXPECT_EQ(Stock(choice, &small), 0);
}

// An item of the backpack moved onto a pouch whose content has no room in
// the backpack in its place: the move is refused, so that the pouch's
// content is neither lost nor left out of the stock.
TEST_F(EquipmentChoiceTest, AMoveFromTheBackpackThatWouldLoseThePouchesContentIsRefused)
{
    // The pack has room for 2 and the bulky item needs 3, so it would not fit even into the empty
    // pack. The magazine does fit, which leaves the way back as the only obstacle to a swap.
    Vask::ContainerTemplate pack;
    pack.SetName("Pack");
    pack.m_iCapacity = 2;
    Vask::EquipmentTemplate bulky;
    bulky.SetName("Bulky");
    bulky.m_iCapacity = 3;
    bulky.m_sIcon = "medikit";
    bulky.m_iEquipmentClass = Vask::EQUIPMENT_CLASS_MT;
    const ItemTemplate* magazine = Item("WeaponMagazine", "PistolMagazine");

    EquipmentChoice choice;
    choice.AddStockEntry("Pack", &pack, 1, 0, 0);
    choice.AddStockEntry("Bulky", &bulky, 1, 1, 0);
    choice.AddStockEntry("PistolMagazine", magazine, 1, 2, 0);
    ASSERT_TRUE(choice.AutoPlace(&pack, 0, 0));
    ASSERT_TRUE(choice.SetPouch(0, &bulky, false, true));
    choice.TakeFromStock(&bulky);
    ASSERT_TRUE(choice.AddToBackpack(magazine, true));
    choice.TakeFromStock(magazine);

    // The same gesture swaps the two items in the table of cases above, where the pouch's content
    // fits the backpack.
    choice.Drop(EquipSlot{EquipPlace::BackpackItem, 0}, EquipSlot{EquipPlace::Pouch, 0});
    EXPECT_EQ(choice.pouches[0], &bulky);
    ASSERT_EQ(choice.backpackItems.size(), 1u);
    EXPECT_EQ(choice.backpackItems[0], magazine);
    // Still 0, since the item never left its pouch; a count of 1 would mean it had been sent back
    // to the stock.
    EXPECT_EQ(Stock(choice, &bulky), 0);
}

// The demo's normal file: its recommended choice takes its weapons from the
// stock even where the weight refuses them, and the choice becomes the pack
// of "<family>:<template>" entries that the level gives the player.
TEST_F(EquipmentChoiceTest, TheDemosRecommendedChoiceBecomesThePlayersPack)
{
    Vask::VScript file;
    ASSERT_TRUE(file.Load("Levels\\Demo\\Equipment.vaskvs"));
    EquipmentChoice choice;
    FillStock(choice);
    // The limit is read from the same file before the rules are applied, so that it already holds
    // while they fill the slots.
    ASSERT_TRUE(file.GetFloat("MaxWeight", choice.maxWeight));
    choice.ApplyRules(&file);
    EXPECT_EQ(choice.pistol, Weapon("Pistol"));
    EXPECT_EQ(choice.knife, Weapon("Knife"));
    EXPECT_EQ(choice.pouches[0], Item("WeaponMagazine", "PistolMagazine"));
    EXPECT_EQ(choice.pouches[2], Item("Equipment", "Medikit"));
    // The grenade in a pouch, where the grenade key throws it from.
    EXPECT_EQ(choice.pouches[3], Weapon("F1"));
    EXPECT_EQ(choice.backpack, Item("Container", "Backpack"));
    EXPECT_TRUE(choice.backpackItems.empty());
    // One of the 2 pistols is taken. Of the 6 magazines two are gone, which leaves 4, though only
    // pouch 0 is looked at above.
    EXPECT_EQ(Stock(choice, Weapon("Pistol")), 1);
    EXPECT_EQ(Stock(choice, Item("WeaponMagazine", "PistolMagazine")), 4);
    EXPECT_LE(choice.totalWeight, choice.maxWeight);

    Vask::EquipmentPack pack;
    // Templates become names. Pistol, knife and backpack have a slot of their own and need only
    // the template's name; a pouch can hold items of several families, so its entry carries the
    // family as well. An empty slot gives an empty string.
    choice.FillPack(pack);
    EXPECT_STREQ(pack.pistol.c_str(), "Pistol");
    EXPECT_STREQ(pack.knife.c_str(), "Knife");
    EXPECT_TRUE(pack.machineGun.IsEmpty());
    EXPECT_STREQ(pack.pouches[0].c_str(), "WeaponMagazine:PistolMagazine");
    EXPECT_STREQ(pack.pouches[2].c_str(), "Equipment:Medikit");
    EXPECT_STREQ(pack.pouches[3].c_str(), "Weapon:F1");
    EXPECT_STREQ(pack.backpack.c_str(), "Backpack");
    EXPECT_TRUE(pack.backpackEntries.empty());

    // Under a weight that allows nothing the weapons still leave the stock.
    EquipmentChoice light;
    FillStock(light);
    light.maxWeight = 0.5f;
    light.ApplyRecommended(&file);
    // The slot stays empty, yet the stock falls from 2 pistols to 1. The stock alone therefore
    // does not tell what is being carried.
    EXPECT_EQ(light.pistol, nullptr);
    EXPECT_EQ(Stock(light, Weapon("Pistol")), 1);
}

}  // namespace
