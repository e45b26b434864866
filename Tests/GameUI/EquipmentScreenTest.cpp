// The equipment screen opened for the demo on the project's interface with
// the demo's item templates: the items' pictures, the hints of its slots
// and of the stock's cells.
#include "Core/FourCC.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/templates/ObjectTemplate.h"
#include "GameUI/EquipmentScreen.h"
#include "GameUI/GameUI.h"
#include "GameUI/Hud.h"
#include "GameUITestSupport.h"
#include "RenderSystem/Texture.h"
#include "Input/InputServer.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "UI/SmfView.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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
        GameUI::GetHud().SetOverlay(0, nullptr);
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
            {window, window->GetUniqueId(), Vask::WINDOW_EVENT_HINT_TEXT, reinterpret_cast<intptr_t>(&hint), 0});
        text = hint.c_str();
        return answered;
    }
};

// The picture a sprite shows, read from its texture as loaded: its pixels
// in rows, ARGB; empty when the texture is not loaded.
std::vector<uint32_t> SpritePixels(const Vask::Sprite& sprite)
{
    auto* texture = dynamic_cast<Vask::Texture2D*>(sprite.texture);
    const uint8_t* pixels = texture ? texture->GetPixels() : nullptr;
    if (!pixels || sprite.layerCount < 1)
        return {};
    const int32_t w = texture->GetWidth();
    const int32_t h = texture->GetHeight();
    const Vask::SpriteLayer& layer = sprite.layers[0];
    const int32_t x0 = static_cast<int32_t>(layer.u[0] * static_cast<float>(w) + 0.5f);
    const int32_t y0 = static_cast<int32_t>(layer.v[0] * static_cast<float>(h) + 0.5f);
    const int32_t x1 = static_cast<int32_t>(layer.u[2] * static_cast<float>(w) + 0.5f);
    const int32_t y1 = static_cast<int32_t>(layer.v[2] * static_cast<float>(h) + 0.5f);
    std::vector<uint32_t> out;
    for (int32_t y = std::max(y0, 0); y < std::min(y1, h); ++y)
        for (int32_t x = std::max(x0, 0); x < std::min(x1, w); ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, pixels + (static_cast<size_t>(y) * w + x) * 4, sizeof(pixel));
            out.push_back(pixel);
        }
    return out;
}

// Every item of the demo's templates has a picture of its own on the
// equipment and inventory screens: each name under which the screens look
// it up (its list icon, its pouch picture, a weapon's inventory name) finds
// a sprite of the interface whose texture is loaded, the same picture for
// all of them, drawn over a good part of the cell in several colours; and
// no two items of different models share a picture.
TEST_F(EquipmentScreenTest, EveryItemHasAPictureOfItsOwn)
{
    std::map<std::vector<uint32_t>, std::string> modelOfPicture;
    std::set<std::string> models;
    int32_t items = 0;
    for (const char* family : {"Weapon", "WeaponMagazine", "Equipment", "Container"}) {
        const Vask::ObjectTemplateManager* manager = Vask::ObjectTemplateManager::FindByName(family);
        ASSERT_NE(manager, nullptr) << family;
        manager->ForEachTemplate([&](const Vask::ObjectTemplate& record) {
            const auto* item = dynamic_cast<const Vask::ItemTemplate*>(&record);
            if (!item)
                return;
            ++items;
            SCOPED_TRACE(item->GetName());
            std::vector<std::string> names = {Vask::EquipItem::ListIcon(item), Vask::EquipItem::PouchPicture(item)};
            if (Vask::EquipItem::IsWeapon(item))
                names.emplace_back(item->m_sInventoryName.c_str());
            std::vector<uint32_t> picture;
            for (const std::string& name : names) {
                SCOPED_TRACE(name);
                ASSERT_FALSE(name.empty()) << "a picture named";
                const Vask::Sprite* sprite = ui->FindSprite(name.c_str());
                ASSERT_NE(sprite, nullptr);
                EXPECT_EQ(sprite->width, 32u);
                EXPECT_EQ(sprite->height, 32u);
                const std::vector<uint32_t> pixels = SpritePixels(*sprite);
                ASSERT_EQ(pixels.size(), 32u * 32u) << "its texture loaded";
                if (picture.empty())
                    picture = pixels;
                EXPECT_EQ(pixels, picture) << "the same picture under each name";
            }
            size_t drawn = 0;
            std::set<uint32_t> colours;
            for (uint32_t pixel : picture) {
                drawn += (pixel >> 24) > 128;
                if ((pixel >> 24) > 128)
                    colours.insert(pixel);
            }
            EXPECT_GT(drawn, picture.size() / 6) << "drawn over a good part of the cell";
            EXPECT_GE(colours.size(), 3u) << "not a blob of one colour";
            const std::string model = item->m_sModel.c_str();
            models.insert(model);
            const auto [known, added] = modelOfPicture.emplace(picture, model);
            EXPECT_EQ(known->second, model) << "the picture of another item";
        });
    }
    EXPECT_GE(items, 19);
    EXPECT_EQ(modelOfPicture.size(), models.size()) << "one picture for each kind of item";
}

// With the demo's recommended choice (pistol, knife, two pistol magazines,
// a medical kit and a grenade in the pouches, an empty backpack, which
// takes a second grenade here) each slot answers with its item's name; empty
// slots answer nothing.
TEST_F(EquipmentScreenTest, TheSlotsHintTheirItemsNames)
{
    ASSERT_TRUE(GameUI::ShowEquipment("Demo"));
    Vask::EquipmentChoice& choice = Vask::GetEquipmentScreen().choice;
    ASSERT_NE(choice.pistol, nullptr);
    ASSERT_NE(choice.backpack, nullptr);
    ASSERT_TRUE(choice.backpackItems.empty());
    ASSERT_NE(choice.pouches[3], nullptr);
    choice.backpackItems.push_back(choice.pouches[3]);
    const struct {
        const char* slot;
        const Vask::ItemTemplate* item;
    } cases[] = {
        {"PIST", choice.pistol},       {"KNIF", choice.knife},       {"MGUN", nullptr},
        {"RUKZ", choice.backpack},     {"  P1", choice.pouches[0]},  {"  P3", choice.pouches[2]},
        {"  P4", choice.pouches[3]},  {"  P5", nullptr},            {"BK01", choice.backpackItems[0]},
        {"BK02", nullptr},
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
    GameUI::GetHud().SetOverlay(2, "Demo");
    ASSERT_EQ(GameUI::GetOverlayKind(), 2);
    EXPECT_TRUE(GameUI::IsEquipmentScrollerOpen());
    EXPECT_NE(ui->GetDrawHook(), nullptr);
    DrawInterfaceFrame(0.02f);
    GameUI::GetHud().SetOverlay(0, nullptr);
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
    Vask::SmfView* view = Vask::GetEquipmentScreen().modelView;
    ASSERT_NE(view, nullptr);
    // The frame behind the view, without the model in front of it.
    view->SetModel(nullptr, 0);
    std::vector<uint32_t> frame;
    for (int i = 0; i < 3; ++i)
        frame = DrawInterfaceFrame(0.02f, true);
    const int left = view->GetAbsX() + 8;
    const int right = std::min(view->GetAbsX() + view->GetWidth() - 8, GameUITest::SCREEN_W - 1);
    const int top = view->GetAbsY() + 8;
    const int bottom = view->GetAbsY() + view->GetHeight() - 8;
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

// On this screen of 640 x 480 the stock window's model view reaches past
// the right edge: the chosen item's model is drawn in the part of the view
// on the screen, and nowhere outside the view.
TEST_F(EquipmentScreenTest, AModelViewPartlyOffTheScreenDrawsOnlyInsideItself)
{
    ASSERT_TRUE(GameUI::ShowEquipment("Demo"));
    Vask::SmfView* view = Vask::GetEquipmentScreen().modelView;
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetModel(), nullptr) << "the chosen item's model";
    ASSERT_LT(view->GetAbsX() + view->insetLeft, GameUITest::SCREEN_W);
    ASSERT_GT(view->GetAbsX() + view->GetWidth() - view->insetRight, GameUITest::SCREEN_W)
        << "the view crosses the edge";
    // The windows faded in, and the view held still.
    view->turnSpeed = 0.0f;
    for (int i = 0; i < 8; ++i)
        DrawInterfaceFrame(0.25f);
    const std::vector<uint32_t> shown = DrawInterfaceFrame(0.0f, true);
    view->SetModel(nullptr, 0);
    const std::vector<uint32_t> empty = DrawInterfaceFrame(0.0f, true);
    int inside = 0, outside = 0;
    for (int y = 0; y < GameUITest::SCREEN_H; ++y)
        for (int x = 0; x < GameUITest::SCREEN_W; ++x) {
            const uint32_t a = At(shown, x, y), b = At(empty, x, y);
            if (std::max({std::abs(Red(a) - Red(b)), std::abs(Green(a) - Green(b)), std::abs(Blue(a) - Blue(b))}) <= 8)
                continue;
            const bool within =
                x >= view->GetAbsX() + view->insetLeft && x < view->GetAbsX() + view->GetWidth() - view->insetRight &&
                y >= view->GetAbsY() + view->insetTop && y < view->GetAbsY() + view->GetHeight() - view->insetBottom;
            (within ? inside : outside) += 1;
        }
    EXPECT_GT(inside, 100) << "the model in the view";
    EXPECT_EQ(outside, 0) << "pixels of the model outside the view";
}

// On every screen the game is played at, small, square or wide, each row of
// every category's stock shows its item's name and its weight line (with
// the rifle's bullets) whole: each line, measured in the font and at the
// scale it is drawn with, lies within the name's cell.
TEST_F(EquipmentScreenTest, TheStocksLinesFitTheirCellsOnEveryScreen)
{
    const GameUITest::ScreenSize sizes[] = {{640, 480},  {800, 600},   {1024, 768},  {1280, 720},
                                            {1024, 576}, {1280, 1024}, {1920, 1080}};
    for (const GameUITest::ScreenSize& size : sizes) {
        Resize(size.width, size.height);
        ASSERT_TRUE(GameUI::ShowEquipment("Demo"));
        Vask::EquipmentScreen& screen = Vask::GetEquipmentScreen();
        ASSERT_NE(screen.stockList, nullptr);
        ASSERT_NE(screen.categories, nullptr);
        int32_t weightLines = 0;
        for (int32_t category = 0; category < screen.categories->GetItemCount(); ++category) {
            screen.OnEvent({screen.categories, screen.categories->GetUniqueId(), Vask::UI_EVENT_COMBO_CHOSEN,
                            category, 0});
            for (int32_t row = 0; row < screen.stockList->GetRowCount(); ++row)
                for (int32_t line = 0; line < 2; ++line) {
                    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", category " << category
                                                    << ", row " << row << ", line " << line << " \""
                                                    << screen.stockList->GetCellText(row, line == 0 ? 1 : 0) << "\"");
                    Vask::WindowRect cell, box;
                    ASSERT_TRUE(screen.stockList->GetCellRect(row, 1, &cell));
                    if (!screen.StockLineBox(row, line, &box)) {
                        EXPECT_EQ(line, 1) << "every item has a name";
                        continue;
                    }
                    weightLines += line;
                    EXPECT_GE(box.left, cell.left);
                    EXPECT_LE(box.right, cell.right) << "the line is cut at the right by " << box.right - cell.right;
                    EXPECT_GE(box.top, cell.top);
                    EXPECT_LE(box.bottom, cell.bottom)
                        << "the line is cut at the bottom by " << box.bottom - cell.bottom;
                }
        }
        EXPECT_GE(weightLines, 8) << size.width << "x" << size.height;
        GameUI::ShowEquipment(nullptr);
        ASSERT_TRUE(WaitUntilGone(Vask::MakeCode("EQP1")));
    }
}

}  // namespace
