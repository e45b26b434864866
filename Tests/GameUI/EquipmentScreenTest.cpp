// The equipment screen opened for the demo on the project's interface with
// the demo's item templates: the hints of its slots and of the stock's
// cells.
#include "Core/FourCC.h"
#include "Game/ItemTemplateFamilies.h"
#include "Game/ItemTemplates.h"
#include "Game/ObjectTemplate.h"
#include "GameUI/EquipmentScreen.h"
#include "GameUI/GameUI.h"
#include "GameUITestSupport.h"
#include "Input/InputServer.h"
#include "UI/ReportList.h"
#include "UI/SmfView.h"
#include "UI/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace GameUI = Vask::GameUI;

constexpr uint32_t EQUIP_SCREEN_TEMPLATES_KEY = 0x45515343;  // 'EQSC'

class EquipmentScreenTest : public GameUITest::GameUIFixture {
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        Vask::RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines", "Equipment", "Containers"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            ASSERT_TRUE(Vask::LoadTemplateFile(EQUIP_SCREEN_TEMPLATES_KEY, path.c_str())) << path;
        }
        InitializeMenus();
        GameUI::EnableWindowAnimation(false);
    }
    void TearDown() override
    {
        GameUI::ShowEquipment(nullptr);
        GameUI::SetOverlay(0, nullptr);
        GameUI::Shutdown();
        Vask::ObjectTemplateManager::UnloadFileInAll(EQUIP_SCREEN_TEMPLATES_KEY);
        Vask::UnregisterItemTemplateFamilies();
        GameUIFixture::TearDown();
    }

    Vask::Window* Slot(const char* code) const
    {
        Vask::Window* loadout = ui->FindWindow(Vask::MakeCode("EQP2"));
        return loadout ? loadout->FindChild(static_cast<int32_t>(Vask::MakeFourCC(code))) : nullptr;
    }
    // The screen's answer to the hint event of the window, and its text.
    static bool Hint(Vask::Window* window, std::string& text)
    {
        Vask::String hint;
        const bool answered = Vask::GetEquipmentScreen().OnEvent(
            {window, window->uniqueId, Vask::WINDOW_EVENT_HINT_TEXT, reinterpret_cast<intptr_t>(&hint), 0});
        text = hint.c_str();
        return answered;
    }
};

// With the demo's recommended choice (pistol, knife, two pistol magazines
// and a medical kit in the pouches, a backpack holding a grenade) each slot
// answers with its item's name; empty slots answer nothing.
TEST_F(EquipmentScreenTest, TheSlotsHintTheirItemsNames)
{
    ASSERT_TRUE(GameUI::ShowEquipment("Demo"));
    const Vask::EquipmentChoice& choice = Vask::GetEquipmentScreen().choice;
    ASSERT_NE(choice.pistol, nullptr);
    ASSERT_NE(choice.backpack, nullptr);
    ASSERT_EQ(choice.backpackItems.size(), 1u);
    const struct {
        const char* slot;
        const Vask::ItemTemplate* item;
    } cases[] = {
        {"PIST", choice.pistol},       {"KNIF", choice.knife},       {"MGUN", nullptr},
        {"RUKZ", choice.backpack},     {"  P1", choice.pouches[0]},  {"  P3", choice.pouches[2]},
        {"  P4", nullptr},             {"BK01", choice.backpackItems[0]}, {"BK02", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        Vask::Window* slot = Slot(c.slot);
        ASSERT_NE(slot, nullptr);
        std::string text;
        EXPECT_EQ(Hint(slot, text), c.item != nullptr);
        EXPECT_EQ(text, c.item ? Vask::EquipItem::HintName(c.item) : "");
        if (c.item) {
            EXPECT_FALSE(text.empty());
        }
    }
}

// Resting the pointer on a stock cell shows the hint of the cell's item over
// that cell; the name column has none.
TEST_F(EquipmentScreenTest, TheStocksCellHintStandsOverTheCell)
{
    ASSERT_TRUE(GameUI::ShowEquipment("Demo"));
    Vask::ReportList* stock = Vask::GetEquipmentScreen().stockList;
    ASSERT_NE(stock, nullptr);
    DrawInterfaceFrame(0.02f);
    Vask::WindowRect cell;
    ASSERT_TRUE(stock->GetCellRect(0, 0, &cell));
    const auto rest = [&](int32_t x, int32_t y) {
        input->cursorX = x;
        input->cursorY = y;
        for (int i = 0; i < 6; ++i)
            DrawInterfaceFrame(0.1f);
    };
    rest((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    ASSERT_EQ(ui->GetHintWindow(), stock);
    const Vask::ItemTemplate* item = Vask::GetEquipmentScreen().SlotOfWindow(stock).item;
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(ui->GetHintText(), Vask::EquipItem::HintName(item));
    EXPECT_EQ(ui->GetHintRect().left, cell.left);
    EXPECT_EQ(ui->GetHintRect().top, cell.top);

    // The name column.
    Vask::WindowRect name;
    ASSERT_TRUE(stock->GetCellRect(0, 1, &name));
    input->cursorX = name.left + 10;
    input->cursorY = name.top + 5;
    std::string text;
    EXPECT_FALSE(Hint(stock, text));
}

// The screen's overlay opens the scrolling strips and draws them before the
// windows, through the UI server's background hook, which it takes back when
// it ends.
TEST_F(EquipmentScreenTest, TheOverlayOpensTheStripsBehindTheWindows)
{
    ASSERT_EQ(ui->GetDrawHook(), nullptr);
    GameUI::SetOverlay(2, "Demo");
    ASSERT_EQ(GameUI::GetOverlayKind(), 2);
    EXPECT_TRUE(GameUI::IsEquipmentScrollerOpen());
    EXPECT_NE(ui->GetDrawHook(), nullptr);
    DrawInterfaceFrame(0.02f);
    GameUI::SetOverlay(0, nullptr);
    EXPECT_FALSE(GameUI::IsEquipmentScrollerOpen());
    EXPECT_EQ(ui->GetDrawHook(), nullptr);
}

// The stock window's frames lie behind its controls: around the model view
// the frame's own tile repeats, grey at the left and lighter to the right,
// instead of the whole interface picture that holds the tile; the frame's
// corner stands at the view's corner.
TEST_F(EquipmentScreenTest, TheStockWindowsFramesRepeatTheirOwnTile)
{
    ASSERT_TRUE(GameUI::ShowEquipment("Demo"));
    std::vector<uint32_t> frame;
    for (int i = 0; i < 3; ++i)
        frame = DrawInterfaceFrame(0.02f, true);
    const Vask::Window* view = Vask::GetEquipmentScreen().modelView;
    ASSERT_NE(view, nullptr);
    const int left = view->absX + 8;
    const int right = std::min(view->absX + view->width - 8, GameUITest::SCREEN_W - 1);
    const int top = view->absY + 8;
    const int bottom = view->absY + view->height - 8;
    ASSERT_GT(right - left, 100);
    ASSERT_GT(bottom - top, 64);
    // The tile's height on: the same picture again.
    int worst = 0;
    for (int y = top; y + 16 < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint32_t a = At(frame, x, y), b = At(frame, x, y + 16);
            worst = std::max({worst, std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)),
                              std::abs(Blue(a) - Blue(b))});
        }
    EXPECT_LE(worst, 4) << "the frame's background repeats more than its tile";
    int leftSum = 0, rightSum = 0;
    for (int y = top; y < bottom; ++y) {
        leftSum += Red(At(frame, left, y));
        rightSum += Red(At(frame, right, y));
    }
    EXPECT_LT(leftSum, rightSum) << "grey at the left, lighter to the right";
}

}  // namespace
