// The game as a player drives it: the demo video skipped, the main menu
// over the menu level, a first profile, an option and a key changed in the
// menu, the end from the menu; started again, the option and the key kept
// and a new game on the demo level. One game start serves the cases in
// their order up to the end; the next starts it again on what they left.
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "Base/Log.h"
#include "Client/Console.h"
#include "Client/ConsoleControls.h"
#include "Client/GameOptions.h"
#include "Core/Clock.h"
#include "Core/ConVar.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/entity/HudLink.h"
#include "Game/level/Level.h"
#include "Game/level/LevelLink.h"
#include "Game/templates/EquipmentPack.h"
#include "GameUI/EquipmentScreen.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "PlayedGame.h"
#include "Platform/Os/Timer.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TestLogCapture.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"
#include "World/Camera.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using PlayedGameTest::PlayedGame;
using PlayedGameTest::SCREEN_H;
using PlayedGameTest::SCREEN_W;
namespace GameUI = Vask::GameUI;

// A first start's window.
constexpr int WINDOW_W = 800;
constexpr int WINDOW_H = 600;

int Red(uint32_t c) { return (c >> 16) & 0xFF; }
int Green(uint32_t c) { return (c >> 8) & 0xFF; }
int Blue(uint32_t c) { return c & 0xFF; }
// A pixel of a picture of the screen, rows of the given width.
uint32_t PixelAt(const std::vector<uint32_t>& pixels, int x, int y, int width = SCREEN_W)
{
    return pixels[static_cast<size_t>(y) * width + x];
}
// Pixels of a rectangle for which the test holds.
template <typename Test>
int CountPixels(const std::vector<uint32_t>& pixels, int x0, int y0, int x1, int y1, Test test, int width = SCREEN_W)
{
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            count += test(PixelAt(pixels, x, y, width)) ? 1 : 0;
    return count;
}

// The sum of the squared steps of the grey level between neighbouring
// pixels of a rectangle: a blurred view has few and small ones.
int64_t Sharpness(const std::vector<uint32_t>& pixels, int x0, int y0, int x1, int y1, int width = SCREEN_W)
{
    const auto grey = [&](int x, int y) {
        const uint32_t c = PixelAt(pixels, x, y, width);
        return Red(c) + Green(c) + Blue(c);
    };
    int64_t sum = 0;
    for (int y = y0; y + 1 < y1; ++y)
        for (int x = x0; x + 1 < x1; ++x) {
            const int right = grey(x, y) - grey(x + 1, y), down = grey(x, y) - grey(x, y + 1);
            sum += right * right + down * down;
        }
    return sum;
}

// The darkest and the median grey levels (red + green + blue over three) of
// a control's caption as drawn: its text and the window behind it.
struct CaptionLevels {
    int text;
    int ground;
};
CaptionLevels CaptionOf(const std::vector<uint32_t>& pixels, Vask::Window* control, int width = SCREEN_W)
{
    int size[2], dx = 0, dy = 0;
    control->GetTextExtent(size);
    control->GetCaptionOffset(&dx, &dy);
    std::vector<int> levels;
    for (int y = control->GetAbsY() + dy; y < control->GetAbsY() + dy + size[1]; ++y)
        for (int x = control->GetAbsX() + dx; x < control->GetAbsX() + dx + size[0]; ++x) {
            const uint32_t c = PixelAt(pixels, x, y, width);
            levels.push_back((Red(c) + Green(c) + Blue(c)) / 3);
        }
    if (levels.empty())
        return {255, 0};
    std::sort(levels.begin(), levels.end());
    return {levels.front(), levels[levels.size() / 2]};
}

// The key of the action whose text has the code, in the options' key list.
int32_t ActionKey(Vask::GameOptions& options, const char* code)
{
    Vask::GrowArray<Vask::ActionKey> keys{40};
    options.BuildKeyList(keys);
    for (int32_t i = 0; i < keys.Count(); ++i)
        if (keys[i].item == PlayedGameTest::Code(code))
            return keys[i].key ? *keys[i].key : -1;
    return -1;
}

// What the profile's settings file holds: the soft-shadow switch and the
// key of walking forward.
struct StoredOptions {
    bool softShadows = true;
    int32_t forwardKey = -1;
    float gamma = 0.0f;
};
StoredOptions ReadProfileSettings(const std::filesystem::path& path)
{
    // A second set of options takes the game's global place while it lives.
    Vask::GameOptions* running = Vask::g_opGameOptions;
    StoredOptions stored;
    {
        Vask::GameOptions file;
        file.SetDefaultKeys();
        EXPECT_TRUE(file.Load(path.c_str())) << path;
        stored.softShadows = file.video.softShadows;
        stored.forwardKey = ActionKey(file, "KKMF");
        stored.gamma = file.gamma.gamma;
    }
    Vask::g_opGameOptions = running;
    return stored;
}

// Everything the agent of the level carries, where it is: the weapon
// slots, the pouches, the backpack and each item in it, by template, with a
// magazine's rounds.
std::vector<std::string> CarriedItems(Vask::GameLevel* played, bool rounds = true)
{
    std::vector<std::string> items;
    auto* level = dynamic_cast<Vask::Level*>(played);
    auto* agent = level ? dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer()) : nullptr;
    if (!agent)
        return items;
    const auto name = [rounds](const Vask::BaseEntity* item) {
        std::string text = item->GetTemplate() ? item->GetTemplate()->GetName() : "?";
        if (const auto* magazine = dynamic_cast<const Vask::WeaponMagazine*>(item); magazine && rounds)
            text += " " + std::to_string(magazine->m_wRounds);
        return text;
    };
    for (int32_t i = 0; i < Vask::WEAPON_SLOTS; ++i)
        if (const Vask::BaseCombatWeapon* weapon = agent->GetSlotWeapon(i))
            items.push_back("slot " + std::to_string(i) + ": " + name(weapon));
    if (const Vask::BaseCombatWeapon* weapon = agent->GetWeaponInHands())
        items.push_back("hands: " + name(weapon));
    for (int32_t i = 0; i < Vask::INVENTORY_SLOTS; ++i)
        if (const Vask::BaseItem* item = agent->Inventory().GetInventoryItem(i))
            items.push_back("pouch " + std::to_string(i) + ": " + name(item));
    if (const Vask::BaseItemContainer* backpack = agent->GetBackPack()) {
        items.push_back("backpack: " + name(backpack));
        for (int32_t i = 0; i < backpack->GetItemCount(); ++i)
            items.push_back("backpack " + std::to_string(i) + ": " + name(backpack->GetItem(i)));
    }
    return items;
}

// What a pack gives the agent, as CarriedItems lists it without rounds.
std::vector<std::string> PackItems(const Vask::EquipmentPack& pack)
{
    std::vector<std::string> items;
    const auto name = [](const Vask::String& entry) {
        const std::string text = entry.c_str();
        return text.substr(text.find(':') + 1);
    };
    const Vask::String* weapons[] = {&pack.machineGun, &pack.pistol, &pack.knife};
    for (int32_t i = 0; i < 3; ++i)
        if (!weapons[i]->IsEmpty())
            items.push_back("slot " + std::to_string(i) + ": " + weapons[i]->c_str());
    for (int32_t i = 0; i < Vask::EQUIPMENT_POUCHES; ++i)
        if (!pack.pouches[i].IsEmpty())
            items.push_back("pouch " + std::to_string(i) + ": " + name(pack.pouches[i]));
    if (!pack.backpack.IsEmpty()) {
        items.push_back(std::string("backpack: ") + pack.backpack.c_str());
        for (size_t i = 0; i < pack.backpackEntries.size(); ++i)
            items.push_back("backpack " + std::to_string(i) + ": " + name(pack.backpackEntries[i]));
    }
    return items;
}

class GameMenu : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        game = PlayedGame::StartOnFixedClock();
    }
    static void TearDownTestSuite()
    {
        delete game;
        game = nullptr;
    }

    static std::filesystem::path ProfileSettings()
    {
        return game->GameFolder() / "Profiles" / "Agent" / "settings.scg";
    }
    // The colour the main menu gives the level's view (post effect 4).
    static std::vector<float> MenuTint()
    {
        std::vector<float> tint(5, -1.0f);
        auto* level = static_cast<Vask::Level*>(game->app->GetLevel());
        if (level && level->GetWorld())
            level->GetWorld()->GetPostEffect(4, tint.data());
        return tint;
    }
    static std::string LevelName()
    {
        Vask::GameLevel* level = game->app->GetLevel();
        return level ? level->GetName() : "";
    }

    // The main menu's page one deeper through the item at the index, by
    // the arrow keys and Enter.
    static void EnterItem(int32_t index)
    {
        for (int i = 0; i < 8 && GameUI::GetMainMenuSelection() != index; ++i)
            game->PressKey(SDL_SCANCODE_DOWN, SDLK_DOWN);
        ASSERT_EQ(GameUI::GetMainMenuSelection(), index);
        game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    }
    // A window open and past its fade-in, which takes no clicks.
    static bool WindowReady(const char* code) { return game->WindowReady(code); }
    // A new game of the first mission at normal difficulty, from the main
    // menu's top page, until the demo level runs.
    static void StartDemoFromTheMenu()
    {
        EnterItem(0);
        ASSERT_TRUE(game->WaitForWindow("NEWG"));
        ASSERT_TRUE(game->NewGameOfTheDemo());
    }
    // Escape in play, the game menu's quit and yes: the menu level.
    static void QuitToTheMainMenu()
    {
        game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        ASSERT_TRUE(WindowReady("GMEN"));
        game->Click(PlayedGame::Child("GMEN", "QUIT"));
        ASSERT_TRUE(WindowReady("MESG"));
        game->Click(PlayedGame::Child("MESG", "BTOK"));
        ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "gamemenu"; }, 10.0f));
    }
    // Escape until the main menu shows its top page.
    static void BackToTopPage()
    {
        for (int i = 0; i < 4 && GameUI::GetMainMenuPageDepth() > 0; ++i)
            game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        ASSERT_EQ(GameUI::GetMainMenuPageDepth(), 0);
    }
    // The row of a window's list clicked once to select it and once more.
    static void ClickRowTwice(Vask::ReportList* list, int32_t row)
    {
        ASSERT_NE(list, nullptr);
        const int y =
            list->GetAbsY() + (row - list->firstRow) * list->rowHeight - list->pixelOffset + list->rowHeight / 2;
        game->MoveMouse(list->GetAbsX() + 8, y);
        game->ClickMouse();
        game->ClickMouse();
    }

    // The agent put west of the yard gate, facing east over it to the
    // front door and the house's wall above it (a new game starts him
    // further south, out of the yard guard's sight); a frame settles him.
    static void AgentWestOfTheGate()
    {
        auto* level = dynamic_cast<Vask::Level*>(game->app->GetLevel());
        ASSERT_NE(level, nullptr);
        auto* agent = dynamic_cast<Vask::BaseActor*>(level->GetPlayer());
        ASSERT_NE(agent, nullptr);
        agent->SetPosition(Vask::Vec3{-150.0f, 0.0f, 18.0f}, nullptr);
        game->FramesFor(0.1f);
    }

    static PlayedGame* game;
};

PlayedGame* GameMenu::game = nullptr;

TEST_F(GameMenu, TheMenuComesUpOverTheMenuLevelAndTakesTheFirstProfile)
{
    // The demo video plays first; Escape skips it to the menu level.
    EXPECT_NE(game->app->GetVideoPlayer(), nullptr);
    game->Frame();
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "gamemenu"; }, 10.0f));
    EXPECT_EQ(game->app->GetVideoPlayer(), nullptr);

    // Every mission the new game may offer has its level in the game's
    // data: a listed one without would load into nothing once opened.
    const auto& missions = game->app->GetLevelDescriptions();
    ASSERT_GT(missions.Count(), 0);
    for (int32_t i = 0; i < missions.Count(); ++i) {
        const std::string name = missions[i].levelName.c_str();
        const std::string world = "Levels\\" + name + "\\" + name + ".swd";
        Vask::IFileStream* file = Vask::VFS_OpenFile(world.c_str(), Vask::VFS_MODE_READ);
        EXPECT_NE(file, nullptr) << "the mission " << name << " has no " << world;
        if (file)
            Vask::VFS_CloseFile(file);
    }

    // The level's camera stands on its menu point.
    const Vask::Camera* camera = game->app->GetLevel()->GetControllerCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->m_vPosition.y, 12.0f);
    EXPECT_FLOAT_EQ(camera->m_vPosition.z, -35.0f);

    // No profile yet: the menu asks for a name, typed and confirmed.
    ASSERT_TRUE(game->WaitForWindow("CPRF"));
    EXPECT_FALSE(GameUI::AreMainMenuItemsShown());
    game->Type("Agent");
    game->Click(PlayedGame::Child("CPRF", "BTOK"));
    ASSERT_TRUE(game->WaitUntilGone("CPRF"));
    EXPECT_TRUE(GameUI::AreMainMenuItemsShown());
    EXPECT_TRUE(std::filesystem::exists(game->GameFolder() / "Profiles" / "Agent" / "settings.scg"))
        << game->GameFiles();

    // The level's fade has ended; the pointer rests in a corner.
    game->MoveMouse(SCREEN_W - 4, SCREEN_H - 4);
    game->FramesUntil([] { return false; }, 2.0f);
    const std::vector<uint32_t> frame = game->ReadScreen();
    game->Grab("mainmenu");
    // With no window open the view is tinted toward a dim yellow.
    EXPECT_EQ(MenuTint(), (std::vector<float>{1.0f, 1.0f, 0.8f, 0.5f, 100000.0f}));
    // Back from the credits the view starts nearly black-blue and fades to
    // the same tint within two seconds.
    GameUI::GetHud().SetOverlay(0, nullptr);
    GameUI::GetHud().SetOverlay(1, "from_credits");
    game->Frame();
    const std::vector<float> fromCredits = MenuTint();
    EXPECT_LT(fromCredits[1], 0.5f);
    EXPECT_LE(fromCredits[2], fromCredits[1]);
    EXPECT_NEAR(fromCredits[3], 0.65f, 0.05f);
    game->FramesFor(2.0f);
    EXPECT_EQ(MenuTint(), (std::vector<float>{1.0f, 1.0f, 0.8f, 0.5f, 100000.0f}));
    ASSERT_EQ(frame.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    // The six items in light text at 0.149 of the width from 180/600 of the
    // height on (the last over the dark crate).
    const int itemsX = static_cast<int>(0.149375f * SCREEN_W);
    for (int i = 0; i < 6; ++i) {
        const int y = static_cast<int>((180.0f + 30.0f * i) / 600.0f * SCREEN_H);
        EXPECT_GT(CountPixels(frame, itemsX, y, itemsX + 120, y + 16,
                              [](uint32_t c) { return Red(c) > 120 && Green(c) > 120 && Blue(c) > 120; }),
                  10)
            << "item " << i;
    }
    // The menu level behind it: the store's crates in brown low on either
    // side of the view (the left one darkened by the menu's column), the
    // bluish wall between them.
    const auto brown = [](uint32_t c) { return Red(c) > Blue(c) + 8 && Blue(c) < 60; };
    EXPECT_GT(CountPixels(frame, 10, 300, 90, 380, brown), 3000) << "the crate on the left";
    EXPECT_GT(CountPixels(frame, 480, 260, 620, 380, brown), 8000) << "the crate on the right";
    EXPECT_LT(CountPixels(frame, 280, 300, 380, 380, brown), 100) << "the wall between them";
}

TEST_F(GameMenu, ARenderOptionChangedInTheMenuIsWrittenToTheSettingsFile)
{
    ASSERT_TRUE(ReadProfileSettings(ProfileSettings()).softShadows);
    EnterItem(3);  // options
    EnterItem(0);  // graphics
    EnterItem(1);  // render
    ASSERT_TRUE(game->WaitForWindow("RNDC"));
    game->FramesFor(0.6f);
    // A window open: the tint has gone to its lighter end in half a second.
    EXPECT_EQ(MenuTint(), (std::vector<float>{1.0f, 1.0f, 1.0f, 0.75f, 100000.0f}));
    EXPECT_STREQ(PlayedGame::Child("RNDC", "SOFS")->GetCaption(), "ON");
    game->Click(PlayedGame::Child("RNDC", "SOFS"));
    EXPECT_STREQ(PlayedGame::Child("RNDC", "SOFS")->GetCaption(), "OFF");
    game->Grab("render");
    game->Click(PlayedGame::Child("RNDC", "BTOK"));
    ASSERT_TRUE(game->WaitUntilGone("RNDC"));
    EXPECT_FALSE(ReadProfileSettings(ProfileSettings()).softShadows);
    EXPECT_FALSE(Vask::g_opGameOptions->video.softShadows);
    BackToTopPage();
}

// The video window's gamma is on the display while the slider moves, gone
// again on Cancel, and in the profile's settings after OK.
TEST_F(GameMenu, TheGammaOfTheVideoWindowIsSeenAtOnceAndKeptOnOk)
{
    ASSERT_FLOAT_EQ(ReadProfileSettings(ProfileSettings()).gamma, 1.0f);
    const auto moveGamma = [] {
        auto* bar = static_cast<Vask::ScrollBar*>(PlayedGame::Child("VIDC", "GAMA"));
        ASSERT_NE(bar, nullptr);
        Vask::ScrollInfo info;
        info.mask = Vask::SCROLLINFO_POS;
        info.position = 96;
        bar->SetScrollInfo(info);
        bar->NotifyPosition();
    };
    EnterItem(3);  // options
    EnterItem(0);  // graphics
    EnterItem(0);  // video
    ASSERT_TRUE(game->WaitForWindow("VIDC"));
    game->FramesFor(0.5f);
    moveGamma();
    EXPECT_FLOAT_EQ(Vask::GetRenderServer()->GetGamma(), 2.0f);
    game->Grab("video");
    game->Click(PlayedGame::Child("VIDC", "BTCL"));
    ASSERT_TRUE(game->WaitUntilGone("VIDC"));
    EXPECT_FLOAT_EQ(Vask::GetRenderServer()->GetGamma(), 1.0f) << "Cancel";

    EnterItem(0);  // video again
    ASSERT_TRUE(game->WaitForWindow("VIDC"));
    game->FramesFor(0.5f);
    moveGamma();
    game->Click(PlayedGame::Child("VIDC", "BTOK"));
    ASSERT_TRUE(game->WaitUntilGone("VIDC"));
    EXPECT_FLOAT_EQ(ReadProfileSettings(ProfileSettings()).gamma, 2.0f);
    EXPECT_FLOAT_EQ(Vask::GetRenderServer()->GetGamma(), 2.0f);
    // The later pictures are taken at the usual gamma.
    Vask::GammaOptions usual = Vask::g_opGameOptions->gamma;
    usual.gamma = 1.0f;
    Vask::g_opGameOptions->SetGammaOptions(usual, true);
    BackToTopPage();
}

TEST_F(GameMenu, AKeyReboundInTheMenuMovesTheAction)
{
    ASSERT_EQ(ActionKey(*Vask::g_opGameOptions, "KKMF"), 0x11) << "W";
    EnterItem(3);  // options
    EnterItem(2);  // controls
    EnterItem(1);  // keys
    ASSERT_TRUE(game->WaitForWindow("KEYC"));
    game->FramesFor(0.5f);
    ClickRowTwice(static_cast<Vask::ReportList*>(PlayedGame::Child("KEYC", "RPLS")), 0);
    game->Grab("keys");
    ASSERT_TRUE(game->WaitForWindow("ENTR"));
    game->PressKey(SDL_SCANCODE_J, SDLK_j);
    ASSERT_TRUE(game->WaitUntilGone("ENTR"));
    game->Click(PlayedGame::Child("KEYC", "ACPT"));
    ASSERT_TRUE(game->WaitUntilGone("KEYC"));
    EXPECT_EQ(ActionKey(*Vask::g_opGameOptions, "KKMF"), 0x24) << "J";
    EXPECT_EQ(ReadProfileSettings(ProfileSettings()).forwardKey, 0x24);
    BackToTopPage();
}

TEST_F(GameMenu, QuittingFromTheMenuEndsTheProgram)
{
    // The last item asks; yes ends the program after the closing text.
    EnterItem(5);
    ASSERT_TRUE(game->WaitForWindow("MESG"));
    game->Click(PlayedGame::Child("MESG", "BTOK"));
    Vask::RootServer* root = Vask::GetRootServer();
    ASSERT_TRUE(game->FramesUntil([root] { return root->IsQuitRequested(); }, 8.0f));
    game->Stop();
    const std::string log = game->LogText();
    EXPECT_NE(log.find("gamemenu"), std::string::npos) << "the log file names the menu level";
    size_t at = 0;
    while ((at = log.find("WARNING", at)) != std::string::npos) {
        ADD_FAILURE() << log.substr(at, log.find('\n', at) - at);
        ++at;
    }
}

// Started again, the game has no profile yet: the menu lists the profiles
// with the first one chosen, and its SELECT takes it; the profile brings
// the option and the key back.
TEST_F(GameMenu, TheOptionAndTheKeyStayOverARestart)
{
    game->Stop();
    game->Start();
    game->Frame();
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "gamemenu"; }, 10.0f));
    ASSERT_TRUE(game->WaitForWindow("PFMN"));
    game->FramesFor(0.5f);
    auto* list = static_cast<Vask::ReportList*>(PlayedGame::Child("PFMN", "RPLS"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRowCount(), 1);
    EXPECT_EQ(PlayedGame::FindWindow("CPRF"), nullptr) << "no new profile is asked for";
    EXPECT_EQ(list->selectedRow, 0);
    EXPECT_FALSE(PlayedGame::Child("PFMN", "BACK")->IsDisabled());
    game->Click(PlayedGame::Child("PFMN", "BACK"));
    ASSERT_TRUE(game->WaitUntilGone("PFMN"));
    EXPECT_STREQ(Vask::GetCurrentProfile(), "Agent");
    EXPECT_FALSE(Vask::g_opGameOptions->video.softShadows);
    EXPECT_EQ(ActionKey(*Vask::g_opGameOptions, "KKMF"), 0x24);
}

TEST_F(GameMenu, ANewGameFromTheMenuReachesTheDemoLevel)
{
    BackToTopPage();
    EnterItem(0);
    ASSERT_TRUE(game->WaitForWindow("NEWG"));
    game->FramesFor(0.5f);
    auto* list = static_cast<Vask::ReportList*>(PlayedGame::Child("NEWG", "RPLS"));
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->GetRowCount(), 1);
    EXPECT_STREQ(list->GetCellText(0, 0), Vask::GetLevelTitle(0));
    game->MoveMouse(list->GetAbsX() + 8, list->GetAbsY() + list->rowHeight / 2);
    game->ClickMouse();
    game->Click(PlayedGame::Child("NEWG", "STRT"));
    game->Grab("difficulty");
    game->Click(PlayedGame::Child("NEWG", "NORM"));

    // The briefing over the equipment screen's background, its first task
    // shown with the map.
    ASSERT_TRUE(game->WaitForWindow("TBRF"));
    EXPECT_EQ(GameUI::GetOverlayKind(), 2);
    EXPECT_EQ(GameUI::GetBriefingSelectedCode(), static_cast<int32_t>(PlayedGameTest::Code("VCHS")));
    auto* tasks = static_cast<Vask::ReportList*>(PlayedGame::Child("TBRF", "TRPT"));
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(tasks->GetRowCount(), 3);
    game->FramesFor(0.5f);
    game->Grab("briefing");
    game->Click(PlayedGame::Child("TBRF", "CBUT"));

    // The equipment screen with the recommended choice: a rifle dragged
    // onto the shoulder slot is too heavy and the notice says so; the
    // magazine of the first pouch dragged back to the stock lightens the
    // pack, as the weight bar shows.
    ASSERT_TRUE(game->WaitForWindow("EQP2"));
    game->FramesFor(0.5f);
    Vask::EquipmentScreen& screen = Vask::GetEquipmentScreen();
    ASSERT_NE(screen.choice.pistol, nullptr);
    ASSERT_NE(screen.choice.pouches[0], nullptr);
    game->Grab("equipment");
    Vask::ReportList* stock = screen.stockList;
    ASSERT_NE(stock, nullptr);
    Vask::Window* shoulder = PlayedGame::Child("EQP2", "MGUN");
    ASSERT_NE(shoulder, nullptr);
    game->Drag(stock->GetAbsX() + 20, stock->GetAbsY() + stock->rowHeight / 2,
               shoulder->GetAbsX() + shoulder->GetWidth() / 2, shoulder->GetAbsY() + shoulder->GetHeight() / 2);
    EXPECT_EQ(screen.choice.machinegun, nullptr);
    ASSERT_TRUE(game->WaitForWindow("ENTR", 2.0f)) << "the weight notice";
    game->Grab("overweight");
    game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    ASSERT_TRUE(game->WaitUntilGone("ENTR"));
    const float carried = screen.choice.totalWeight;
    Vask::Window* pouch = PlayedGame::Child("EQP2", "  P1");
    ASSERT_NE(pouch, nullptr);
    game->Drag(pouch->GetAbsX() + pouch->GetWidth() / 2, pouch->GetAbsY() + pouch->GetHeight() / 2,
               stock->GetAbsX() + 20, stock->GetAbsY() + stock->GetHeight() / 2);
    EXPECT_EQ(screen.choice.pouches[0], nullptr);
    EXPECT_LT(screen.choice.totalWeight, carried);
    auto* weightBar = static_cast<Vask::ProgressBar*>(PlayedGame::Child("EQP2", "WGHT"));
    ASSERT_NE(weightBar, nullptr);
    EXPECT_FLOAT_EQ(weightBar->value, screen.choice.totalWeight);
    const std::string packWeight = PlayedGame::Child("EQP2", "MWGT")->GetCaption();
    game->Click(PlayedGame::Child("EQP1", "CBUT"));

    // The level with the chosen pack: the pistol in the agent's hands' slot,
    // the first pouch empty.
    ASSERT_TRUE(game->FramesUntil([] { return LevelName() == "demo"; }, 20.0f));
    // The load showed the level's picture with its bar, up to the end.
    const Vask::LoadingScreen& loading = game->app->GetLoadingScreen();
    EXPECT_TRUE(loading.HadPicture());
    EXPECT_GE(loading.GetDrawCount(), 1);
    EXPECT_GE(loading.GetLastDrawnProgress(), 0.0f);
    EXPECT_FALSE(GameUI::IsUiMode());
    EXPECT_EQ(Vask::GetDifficulty(), 1);
    EXPECT_TRUE(game->app->GetLevel()->HasPlayer());
    Vask::EquipmentPack* pack = game->app->GetLevel()->GetEquipmentPack();
    ASSERT_NE(pack, nullptr);
    EXPECT_STREQ(pack->pistol.c_str(), "Pistol");
    EXPECT_TRUE(pack->pouches[0].IsEmpty());
    EXPECT_STREQ(pack->pouches[1].c_str(), "WeaponMagazine:PistolMagazine");
    // The guards would fight an armed agent they see, or stop him on his
    // way, and the cases that follow need him alive and free to walk: from
    // here on the AI does not see him and its NPCs stand still.
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "on");
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_DISABLE_AI, "on");
    game->FramesFor(1.0f);
    game->Grab("demo");

    // In the mission the inventory weighs the same pack as the equipment
    // screen did, against the same limit, written alike.
    game->PressKey(SDL_SCANCODE_I, SDLK_i);
    ASSERT_TRUE(game->WindowReady("PINV"));
    EXPECT_EQ(std::string(PlayedGame::Child("PINV", "TXT0")->GetCaption()), packWeight);
    game->PressKey(SDL_SCANCODE_I, SDLK_i);
    ASSERT_TRUE(game->WaitUntilGone("PINV"));
}

// The HUD over the demo level: the agent's full health in its bar, the
// weapon panel slid down with nothing in the agent's hands; r_hud set to 0
// in the console hides it.
TEST_F(GameMenu, TheHudOverTheDemoLevelShowsTheAgentAndHides)
{
    ASSERT_EQ(LevelName(), "demo");
    game->FramesFor(2.5f);  // the level's fade
    std::vector<uint32_t> frame = game->ReadScreen();
    game->Grab("hud");
    ASSERT_EQ(frame.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    const auto healthRed = [](uint32_t c) { return Red(c) > 0x28 && Red(c) < 0x48 && Green(c) < 8 && Blue(c) < 8; };
    // The panel's greys; not the white of the house's west wall under the
    // sun and the yard lamp.
    const auto panelGrey = [](uint32_t c) {
        return Red(c) > 150 && Red(c) < 255 && Red(c) == Green(c) && Green(c) == Blue(c);
    };
    // The full bar: 56 rows of dark red left of the panel.
    EXPECT_GT(CountPixels(frame, 0, SCREEN_H - 90, 26, SCREEN_H, healthRed), 56 * 4);
    // The panel is 180 high and 10 above the bottom when shown; hidden, it
    // is 77 lower: it leaves the screen whole, nothing of it cut by the
    // bottom edge.
    const int shownTop = SCREEN_H - 180 - 10;
    EXPECT_EQ(CountPixels(frame, 40, shownTop + 10, 200, SCREEN_H, panelGrey), 0);

    game->ConsoleCommand("setv r_hud 0");
    game->FramesFor(0.3f);
    frame = game->ReadScreen();
    game->Grab("nohud");
    EXPECT_EQ(CountPixels(frame, 0, SCREEN_H - 90, 26, SCREEN_H, healthRed), 0);
    game->ConsoleCommand("setv r_hud 1");
}

// The console answers a line typed into it in its list; with "d_fps" set
// there, the statistics key (F12) lays the frame's counts over the game in
// their dark box, with the draws of the frame counted, and takes them away
// again.
TEST_F(GameMenu, TheConsoleAnswersAndTheStatisticsKeyShowsTheFramesCounts)
{
    ASSERT_EQ(LevelName(), "demo");
    auto* list = static_cast<Vask::ListBox*>(game->app->GetConsole()->GetControls()->GetList());
    game->ConsoleCommand("getv d_fps");
    bool answered = false;
    for (int32_t i = std::max(0, list->LineCount() - 8); i < list->LineCount(); ++i)
        answered = answered || std::string(list->DisplayLine(i)->text.c_str()) == "d_fps = false";
    EXPECT_TRUE(answered) << "the console's answer in its list";

    game->ConsoleCommand("setv d_fps 1");
    game->FramesFor(0.2f);
    const std::vector<uint32_t> without = game->ReadScreen();
    game->PressKey(SDL_SCANCODE_F12, SDLK_F12);
    ASSERT_TRUE(game->app->IsStatisticsShown());
    game->Frame();
    const Vask::FrameStats* stats = game->app->GetRenderServer()->GetFrameStats();
    EXPECT_GT(stats->batches, 10) << "the world, the HUD and the box were drawn";
    EXPECT_GT(stats->faces, stats->batches);
    EXPECT_GT(stats->vertices, stats->batches);
    const std::vector<uint32_t> with = game->ReadScreen();
    game->Grab("statistics");
    ASSERT_EQ(with.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    const auto brightness = [](uint32_t c) { return Red(c) + Green(c) + Blue(c); };
    // The box darkens what lies under it (right of its lines' text).
    int darker = 0;
    for (int y = 20; y < 190; ++y)
        for (int x = 160; x < 195; ++x)
            darker += brightness(PixelAt(with, x, y)) + 30 < brightness(PixelAt(without, x, y)) ? 1 : 0;
    EXPECT_GT(darker, 35 * 170 / 2) << "the box";
    // The first line in yellow, the others in white.
    EXPECT_GT(CountPixels(with, 18, 15, 150, 33,
                          [](uint32_t c) { return Red(c) > 200 && Green(c) > 200 && Blue(c) < 100; }),
              30)
        << "fps";
    EXPECT_GT(CountPixels(with, 18, 35, 150, 53,
                          [](uint32_t c) { return Red(c) > 200 && Green(c) > 200 && Blue(c) > 200; }),
              30)
        << "Shaders";
    game->PressKey(SDL_SCANCODE_F12, SDLK_F12);
    EXPECT_FALSE(game->app->IsStatisticsShown());
    game->ConsoleCommand("setv d_fps 0");
}

// The demo level as the game draws it, through the world's frame render:
// the sky over the top of the view, the house's plastered wall ahead of the
// agent, the ground below (grabbed as "demolevel"), and the terrain's
// leaves, the house's brushes and the actors drawn in every frame.
TEST_F(GameMenu, TheDemoLevelIsDrawnWithItsSkyHillsAndGround)
{
    ASSERT_EQ(LevelName(), "demo");
    ASSERT_NO_FATAL_FAILURE(AgentWestOfTheGate());
    auto* level = static_cast<Vask::Level*>(game->app->GetLevel());
    auto* world = dynamic_cast<Vask::TerrainWorld*>(level->GetWorld());
    ASSERT_NE(world, nullptr);
    const uint32_t stamp = world->m_frame.frameStamp;
    game->FramesFor(0.5f);
    EXPECT_GT(world->m_frame.frameStamp, stamp) << "each frame renders the world";
    ASSERT_NE(world->m_opTerrain, nullptr);
    EXPECT_GT(world->m_opTerrain->GetVisibleLeafCount(), 0);
    EXPECT_GT(world->m_vis.visible.brushes.Count(), 0);
    EXPECT_GE(world->m_frame.submittedNodes, 1) << "the agent at least";
    const std::vector<uint32_t> frame = game->ReadScreen();
    game->Grab("demolevel");
    ASSERT_EQ(frame.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    const auto sky = [](uint32_t c) { return Blue(c) > Red(c) + 48; };
    const auto plaster = [](uint32_t c) { return Red(c) >= 120 && Red(c) >= Blue(c) && Green(c) + 8 >= Blue(c); };
    // A tree's crown over the top left corner.
    EXPECT_GT(CountPixels(frame, 0, 0, SCREEN_W, 30, sky), SCREEN_W * 30 * 2 / 3) << "the sky";
    EXPECT_GT(CountPixels(frame, 150, 180, 560, 220, plaster), 410 * 40 * 9 / 10) << "the house's wall above its door";
    // Right of the HUD's panel (the pond at the far left shows the sky).
    EXPECT_EQ(CountPixels(frame, 230, 300, SCREEN_W, SCREEN_H, sky), 0) << "the ground below";
}

// The agent's projected shadow on the demo level's ground, as the level's
// actor casts it: with "r_shadows" on, the ground at his feet is darker
// than with it off, and the world drew his shadow into its atlas.
TEST_F(GameMenu, TheAgentsShadowDarkensTheGroundAtHisFeet)
{
    ASSERT_EQ(LevelName(), "demo");
    auto* level = static_cast<Vask::Level*>(game->app->GetLevel());
    auto* world = dynamic_cast<Vask::TerrainWorld*>(level->GetWorld());
    ASSERT_NE(world, nullptr);
    game->ConsoleCommand("setv r_shadows 0");
    game->FramesFor(0.3f);
    const std::vector<uint32_t> plain = game->ReadScreen();
    EXPECT_EQ(world->m_projectedShadows.m_aDrawnShadows.Count(), 0);
    game->ConsoleCommand("setv r_shadows 1");
    game->FramesFor(0.3f);
    const std::vector<uint32_t> shadowed = game->ReadScreen();
    game->Grab("shadow");
    EXPECT_GE(world->m_projectedShadows.m_aDrawnShadows.Count(), 1);
    ASSERT_EQ(shadowed.size(), plain.size());
    // Below and beside the agent, who stands left of the middle in the
    // view over his shoulder, right of the HUD's panel.
    int32_t darker = 0;
    for (int y = 380; y < SCREEN_H; ++y)
        for (int x = 140; x < 390; ++x) {
            const uint32_t a = plain[static_cast<size_t>(y) * SCREEN_W + x];
            const uint32_t b = shadowed[static_cast<size_t>(y) * SCREEN_W + x];
            darker += (Red(b) + Green(b) + Blue(b)) * 10 < (Red(a) + Green(a) + Blue(a)) * 7;
        }
    // His silhouette, about 1,400 pixels at this distance (a dark square
    // of his shadow's slot covered more while the atlas kept old texels).
    EXPECT_GT(darker, 700);
}

// The yard lamp's stencil shadow in play: the agent stands south-west of the
// front yard crate looking north past it (grabbed as "lampshadow"). With
// "r_shadowvolumes" on, the strip of the mat along the crate's foot that the
// crate hides from the lamp is darker than the mat beyond it; drawn without
// volumes it is lit as that mat is. The agent goes back where he stood for
// the walk that follows.
TEST_F(GameMenu, TheYardLampThrowsTheCratesShadowOnTheMatInPlay)
{
    ASSERT_EQ(LevelName(), "demo");
    auto* level = static_cast<Vask::Level*>(game->app->GetLevel());
    auto* world = dynamic_cast<Vask::TerrainWorld*>(level->GetWorld());
    ASSERT_NE(world, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    constexpr int32_t FRONT_YARD_CRATE = 9;  // the level text's tenth brush
    ASSERT_GT(world->m_apLights.Count(), 4);
    const Vask::Brush& crate = world->m_aBrushes[FRONT_YARD_CRATE];
    const Vask::Light& lamp = *world->m_apLights[4];
    ASSERT_EQ(lamp.m_Entry.m_iKind, Vask::ENTRY_KIND_LIGHT_ON_SHADOWED);
    ASSERT_NE(crate.m_dwFlags & Vask::BRUSH_SHADOW_VOLUMES, 0u);
    // Where the line from the lamp over the crate's west edge meets the mat.
    const float top = crate.m_WorldBox.max.y;
    const float edge = lamp.m_vPosition.x + (crate.m_WorldBox.min.x - lamp.m_vPosition.x) *
                                                (lamp.m_vPosition.y / (lamp.m_vPosition.y - top));
    ASSERT_LT(edge, crate.m_WorldBox.min.x - 1.0f);
    const float shadowX = (edge + crate.m_WorldBox.min.x) * 0.5f;
    const float besideX = edge - 2.0f;

    const Vask::Vec3 start = agent->GetNode()->GetWorldPosition();
    const float startYaw = agent->GetYaw();
    // South of the crate, looking north along its west side: the strip runs
    // across the view, left of the crate and right of the agent.
    const float north = 3.14159265f;
    agent->SetPosition(Vask::Vec3{edge - 8.0f, start.y, crate.m_vCentre.z - 30.0f}, &north);
    const bool volumes = Vask::GetConVarBool("r_shadowvolumes", true);
    game->ConsoleCommand("setv r_shadowvolumes 1");
    game->FramesFor(0.5f);
    const std::vector<uint32_t> shadowed = game->ReadScreen();
    game->Grab("lampshadow");
    // The camera still settles behind the agent: each frame's own view.
    const Vask::Matrix shadowedView = world->m_frame.viewProjection;
    const bool lampSeen =
        std::find(world->m_shadowLights.m_aFrameShadowLights.begin(), world->m_shadowLights.m_aFrameShadowLights.end(),
                  &lamp) != world->m_shadowLights.m_aFrameShadowLights.end();
    game->ConsoleCommand("setv r_shadowvolumes 0");
    game->FramesFor(0.2f);
    const std::vector<uint32_t> plain = game->ReadScreen();
    game->Grab("lampnoshadow");
    const Vask::Matrix plainView = world->m_frame.viewProjection;
    game->ConsoleCommand(volumes ? "setv r_shadowvolumes 1" : "setv r_shadowvolumes 0");
    agent->SetPosition(start, &startYaw);
    game->FramesFor(0.3f);
    ASSERT_TRUE(lampSeen) << "the view draws the lamp's shadow light";

    // The pixel under a point of the mat in a frame's view.
    const auto pixelOf = [](const Vask::Matrix& m, float x, float z) {
        const Vask::Vec3 p{x, 0.02f, z};
        const float sx = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
        const float sy = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
        const float w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
        const int px = std::clamp(static_cast<int>((sx / w * 0.5f + 0.5f) * SCREEN_W), 0, SCREEN_W - 1);
        const int py = std::clamp(static_cast<int>((0.5f - sy / w * 0.5f) * SCREEN_H), 0, SCREEN_H - 1);
        return static_cast<size_t>(py) * SCREEN_W + px;
    };
    const auto brightness = [&](const std::vector<uint32_t>& pixels, const Vask::Matrix& view, float x) {
        int32_t sum = 0;
        // Away from the mat's middle, where its boards' dark knot lies.
        for (const float dz : {-5.0f, -3.0f, 5.0f}) {
            const uint32_t c = pixels[pixelOf(view, x, crate.m_vCentre.z + dz)];
            sum += Red(c) + Green(c) + Blue(c);
        }
        return sum;
    };
    const size_t shadowAt = pixelOf(shadowedView, shadowX, crate.m_vCentre.z - 5.0f);
    const size_t besideAt = pixelOf(shadowedView, besideX, crate.m_vCentre.z - 5.0f);
    std::printf("The lamp's shadow strip at %zu: %06x, beside at %zu: %06x; without volumes %06x\n", shadowAt,
                shadowed[shadowAt], besideAt, shadowed[besideAt],
                plain[pixelOf(plainView, shadowX, crate.m_vCentre.z - 5.0f)]);
    EXPECT_GT(brightness(shadowed, shadowedView, besideX), brightness(shadowed, shadowedView, shadowX) + 3 * 30)
        << "beside " << std::hex << shadowed[besideAt] << ", in the shadow " << shadowed[shadowAt];
    EXPECT_GE(brightness(plain, plainView, shadowX) + 3 * 6, brightness(plain, plainView, besideX))
        << "without volumes the strip is lit as the mat beside it";
    EXPECT_GT(brightness(plain, plainView, shadowX), brightness(shadowed, shadowedView, shadowX) + 3 * 30)
        << "the lamp lights the strip";
}

// The agent of the new game, west of the yard gate, walks with the forward
// key (J since the key was moved) through the gate, whose script names it
// in the log; 3 draws its pistol and the left button fires a round.
TEST_F(GameMenu, TheAgentWalksThroughTheGateAndFiresWithTheKeysAndTheMouse)
{
    ASSERT_EQ(LevelName(), "demo");
    ASSERT_NO_FATAL_FAILURE(AgentWestOfTheGate());
    auto* level = dynamic_cast<Vask::Level*>(game->app->GetLevel());
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    const Vask::Vec3 start = agent->GetNode()->GetWorldPosition();
    // The game runs without its log file: the walk's lines go to one.
    const std::filesystem::path walkLog = game->GameFolder() / "walk.log";
    Vask::GetStaticFileLog().Open(walkLog.c_str(), false);
    game->HoldKey(SDL_SCANCODE_J, SDLK_j);
    game->FramesFor(2.0f);
    game->ReleaseKey(SDL_SCANCODE_J, SDLK_j);
    game->FramesFor(0.3f);
    Vask::GetStaticFileLog().Open(nullptr, false);
    std::ifstream lines(walkLog);
    const std::string logged((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Trigger YardGate entered by Player"), std::string::npos) << logged;
    EXPECT_GT(agent->GetNode()->GetWorldPosition().x - start.x, 12.0f);

    game->PressKey(SDL_SCANCODE_3, SDLK_3);
    ASSERT_TRUE(game->FramesUntil([agent] { return agent->GetWeaponInHands() != nullptr; }, 3.0f));
    Vask::BaseCombatWeapon* pistol = agent->GetWeaponInHands();
    game->FramesFor(1.0f);
    const int32_t rounds = pistol->GetAmmo();
    game->ClickMouse();
    EXPECT_TRUE(game->FramesUntil([&] { return pistol->GetAmmo() == rounds - 1; }, 3.0f)) << pistol->GetAmmo();
    game->Grab("fired");
}

// The HUD over the demo level in play: the pistol's 7 rounds over the 21 of
// the agent's magazines in the panel's ammunition box, and a message that
// names the action key the player has bound.
TEST_F(GameMenu, TheHudShowsTheRoundsAndAKeysName)
{
    ASSERT_EQ(LevelName(), "demo");
    auto* level = dynamic_cast<Vask::Level*>(game->app->GetLevel());
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    if (!agent->GetWeaponInHands())
        game->PressKey(SDL_SCANCODE_3, SDLK_3);
    ASSERT_TRUE(game->FramesUntil([agent] { return agent->GetWeaponInHands() != nullptr; }, 3.0f));
    agent->GetWeaponInHands()->SetAmmo(7);
    bool first = true;
    for (int32_t p = 0; p < Vask::INVENTORY_SLOTS; ++p)
        if (auto* magazine = dynamic_cast<Vask::WeaponMagazine*>(agent->Inventory().GetInventoryItem(p))) {
            magazine->m_wRounds = first ? 21 : 0;
            first = false;
        }
    ASSERT_FALSE(first) << "the agent carries a magazine";

    GameUI::GetHud().AddSmallMessage("#.ACTS.Press %s to search", 0xFFFFFF, 10.0f);
    game->Frame();
    game->Frame();
    std::vector<uint32_t> frame = game->ReadScreen();
    game->Grab("hudinplay");

    const Vask::HudState* hud = GameUI::GetHudState();
    ASSERT_NE(hud, nullptr);
    EXPECT_STREQ(hud->GetAmmoText(), "07/21");
    const int panelY = SCREEN_H - 180 - 10;
    // Shown, the panel's grey lies between its name box and its
    // ammunition box, right of the weapon's icon.
    EXPECT_GT(CountPixels(frame, 186, panelY + 128, 214, panelY + 156, [](uint32_t c) {
                  return Red(c) > 150 && Red(c) == Green(c) && Green(c) == Blue(c);
              }),
              600)
        << "the panel shown";
    EXPECT_GT(CountPixels(frame, 143, panelY + 158, 211, panelY + 178, [](uint32_t c) { return Red(c) < 90; }), 20)
        << "the ammunition text";
    // The message names the action's key as the options bind it.
    Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
    int32_t action = -1;
    for (int32_t k = 0; k < ring->count; ++k)
        if (std::string(ring->At(k).text.c_str()) == "Press %s to search")
            action = ring->At(k).actionIndex;
    ASSERT_NE(action, -1);
    EXPECT_STREQ(Vask::g_GameUIAppLink->GetActionKeyName(action), "E");
    EXPECT_GT(CountPixels(frame, 20, 200, 260, 280,
                          [](uint32_t c) { return Red(c) > 200 && Green(c) > 200 && Blue(c) > 200; }),
              10)
        << "the message";
}

// M shows the level's map at the top right; Enter gives it the pointer and
// takes it back; the agent's shot leaves its rings there. O opens the
// mission's briefing over the level with its tasks, Escape closes it, and M
// hides the map again.
TEST_F(GameMenu, TheMapShowsTheShotAndTheBriefingOpensByItsKey)
{
    ASSERT_EQ(LevelName(), "demo");
    auto* level = dynamic_cast<Vask::Level*>(game->app->GetLevel());
    ASSERT_NE(level, nullptr);
    ASSERT_NE(level->GetLevelMap(), nullptr);
    const std::vector<uint32_t> before = game->ReadScreen();
    game->PressKey(SDL_SCANCODE_M, SDLK_m);
    ASSERT_EQ(GameUI::GetLevelMap(), level->GetLevelMap());
    // The map has the house's walls: it is seen from above in the
    // bottom-right corner, the agent's blue arrow in its middle, the
    // house's walls dark, and every guard within the view a triangle in a
    // colour of the map's characters; the floor's picture at the top
    // right is not drawn.
    game->Frame();
    std::vector<uint32_t> shown = game->ReadScreen();
    game->Grab("vectormap");
    int32_t corner[4];
    GameUI::GetVectorMapViewport(corner);
    EXPECT_EQ(corner[0], 396);
    EXPECT_EQ(corner[1], 273);
    const auto blue = [](uint32_t c) { return Blue(c) > 200 && Red(c) < 60 && Green(c) < 60; };
    const auto dark = [](uint32_t c) { return Red(c) < 0x40 && Green(c) < 0x40 && Blue(c) < 0x40; };
    const auto around = [&shown](const float xy[2], auto test) {
        const int x = static_cast<int>(xy[0]);
        const int y = static_cast<int>(xy[1]);
        return CountPixels(shown, x - 2, y - 2, x + 3, y + 3, test);
    };
    const int midX = (corner[0] + corner[2]) / 2;
    const int midY = (corner[1] + corner[3]) / 2;
    EXPECT_GT(CountPixels(shown, midX - 12, midY - 12, midX + 12, midY + 12, blue), 10) << "the agent";
    EXPECT_EQ(CountPixels(before, midX - 12, midY - 12, midX + 12, midY + 12, blue), 0);
    float xy[2];
    // A guard's field of view, drawn over the walls, tints them: the walls
    // are looked at away from the guards.
    const auto byAGuard = [level](const Vask::Vec3& at) {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            auto* guard = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
            if (!guard || guard == level->GetPlayer() || !guard->GetAIActor())
                continue;
            const Vask::Vec3 g = guard->GetModelNode().GetWorldPosition();
            if ((g.x - at.x) * (g.x - at.x) + (g.z - at.z) * (g.z - at.z) < 25.0f * 25.0f)
                return true;
        }
        return false;
    };
    int walls = 0;
    for (const Vask::Vec3 wall : {Vask::Vec3{-80.0f, 0.0f, -25.0f}, Vask::Vec3{-80.0f, 0.0f, 25.0f},
                                  Vask::Vec3{-40.0f, 0.0f, -40.0f}, Vask::Vec3{-20.0f, 0.0f, 40.0f}}) {
        ASSERT_TRUE(GameUI::ProjectVectorMapPoint(wall, xy)) << wall.x << ", " << wall.z;
        if (byAGuard(wall))
            continue;
        ++walls;
        EXPECT_GT(around(xy, dark), 0) << wall.x << ", " << wall.z << " at " << xy[0] << ", " << xy[1];
    }
    EXPECT_GE(walls, 1);
    const auto characterColour = [](uint32_t c) {
        for (const uint32_t palette : {0x80C880u, 0x961414u, 0xC82828u, 0xFFC864u})
            if (std::abs(Red(c) - Red(palette)) < 12 && std::abs(Green(c) - Green(palette)) < 12 &&
                std::abs(Blue(c) - Blue(palette)) < 12)
                return true;
        return false;
    };
    // The items lying in the house have their orange rings drawn over the
    // map: the guards under one are not looked at.
    const Vask::GrowArray<Vask::MapMarker>& rings = GameUI::GetMapMarkers();
    EXPECT_GT(rings.Count(), 0) << "the items' followers";
    const auto underARing = [&rings](const Vask::Vec3& at) {
        for (int32_t k = 0; k < rings.Count(); ++k)
            if (std::hypot(rings[k].position.x - at.x, rings[k].position.z - at.z) < rings[k].radius)
                return true;
        return false;
    };
    int guards = 0;
    for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
        auto* guard = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
        if (!guard || guard == level->GetPlayer() || !guard->GetAIActor() ||
            !GameUI::ProjectVectorMapPoint(guard->GetModelNode().GetWorldPosition(), xy) ||
            underARing(guard->GetModelNode().GetWorldPosition()))
            continue;
        ++guards;
        EXPECT_GE(around(xy, characterColour), 3) << guard->GetName() << " at " << xy[0] << ", " << xy[1];
    }
    EXPECT_GE(guards, 1);
    // Without the vector view the picture at the top right shows him.
    game->ConsoleCommand("setv hud_mapvector 0");
    game->Frame();
    shown = game->ReadScreen();
    EXPECT_EQ(CountPixels(shown, midX - 12, midY - 12, midX + 12, midY + 12, blue), 0);
    EXPECT_GT(CountPixels(shown, SCREEN_W / 2, 0, SCREEN_W, SCREEN_H / 2, blue), 4);
    // There Enter gives the pointer to the map and takes it back; with it
    // the buttons under the picture choose whose fields of view it shows.
    game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    EXPECT_TRUE(GameUI::IsUiMode());
    for (const int32_t filter : {GameUI::MAP_FILTER_MARKED, GameUI::MAP_FILTER_SEEN_BY}) {
        float button[4];
        ASSERT_TRUE(GameUI::GetMapFilterButton(filter, button));
        game->MoveMouse(static_cast<int>((button[0] + button[2]) / 2.0f),
                        static_cast<int>((button[1] + button[3]) / 2.0f));
        game->Frame();
        game->ClickMouse();
        EXPECT_EQ(GameUI::GetMapFilter(), filter);
    }
    game->PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
    EXPECT_FALSE(GameUI::IsUiMode());
    game->ConsoleCommand("setv hud_mapvector 1");
    // The noises' rings, apart from the orange ones that follow the items
    // lying in the level.
    const auto noiseRings = [] {
        const Vask::GrowArray<Vask::MapMarker>& markers = GameUI::GetMapMarkers();
        int count = 0;
        for (int32_t k = 0; k < markers.Count(); ++k)
            count += markers[k].followedId == 0 ? 1 : 0;
        return count;
    };
    game->Frame();
    EXPECT_EQ(noiseRings(), 0);
    game->ClickMouse();
    EXPECT_TRUE(game->FramesUntil([&] { return noiseRings() > 0; }, 2.0f)) << "the shot's rings";
    game->FramesFor(0.2f);
    game->Grab("map");
    // The rings last a second.
    EXPECT_TRUE(game->FramesUntil([&] { return noiseRings() == 0; }, 3.0f));

    // Tab, the map's key, shows it in the middle of the screen, and again
    // takes it back to its corner.
    game->PressKey(SDL_SCANCODE_TAB, SDLK_TAB);
    EXPECT_FALSE(GameUI::IsMiniMapMode());
    GameUI::GetVectorMapViewport(corner);
    EXPECT_EQ(corner[0], static_cast<int>(0.2f * SCREEN_W));
    EXPECT_EQ(corner[2], static_cast<int>(0.8f * SCREEN_W));
    game->PressKey(SDL_SCANCODE_TAB, SDLK_TAB);
    EXPECT_TRUE(GameUI::IsMiniMapMode());
    EXPECT_EQ(GameUI::GetLevelMap(), level->GetLevelMap());

    game->PressKey(SDL_SCANCODE_O, SDLK_o);
    ASSERT_TRUE(GameUI::IsGameBriefingOpen());
    EXPECT_TRUE(GameUI::IsUiMode());
    auto* tasks = static_cast<Vask::ReportList*>(PlayedGame::Child("GBRF", "TASK"));
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(tasks->GetRowCount(), static_cast<int32_t>(level->GetTasks().size()));
    // The tasks by their titles, as the briefing before the mission names them.
    EXPECT_STREQ(tasks->GetCellText(0, 0), " 1.Find the lock pick");
    EXPECT_STREQ(tasks->GetCellText(1, 0), " 2.Leave by the gate");
    game->FramesFor(0.5f);
    game->Grab("gamebriefing");
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_TRUE(game->WaitUntilGone("GBRF"));
    EXPECT_FALSE(GameUI::IsUiMode());
    game->PressKey(SDL_SCANCODE_M, SDLK_m);
    EXPECT_EQ(GameUI::GetLevelMap(), nullptr);
    // With no map shown, Tab brings it to the middle and Tab again puts it
    // away: the corner's map does not come up without its key.
    game->PressKey(SDL_SCANCODE_TAB, SDLK_TAB);
    EXPECT_EQ(GameUI::GetLevelMap(), level->GetLevelMap());
    EXPECT_FALSE(GameUI::IsMiniMapMode());
    game->PressKey(SDL_SCANCODE_TAB, SDLK_TAB);
    EXPECT_EQ(GameUI::GetLevelMap(), nullptr) << "the map went to the corner";
    game->PressKey(SDL_SCANCODE_M, SDLK_m);
    EXPECT_EQ(GameUI::GetLevelMap(), level->GetLevelMap());
    EXPECT_TRUE(GameUI::IsMiniMapMode());
    game->PressKey(SDL_SCANCODE_M, SDLK_m);
    EXPECT_EQ(GameUI::GetLevelMap(), nullptr);
}

// F5 saves the demo level into the profile's quick save, F8 loads it back:
// a new level of the same name that runs on, with the yard projector's
// video and everything the agent carries where he carried it, the backpack's
// items in their order. A save without the record of what a container holds
// (an older game's) still gives the backpack its items. A quick save without
// the HUD's chunk at its end is refused and the level that ran goes on with
// its HUD as it was.
TEST_F(GameMenu, AQuickSaveAndAQuickLoadOnTheDemoLevel)
{
    ASSERT_EQ(LevelName(), "demo");
    // No saving while the opening shot runs.
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 5.0f));
    const std::filesystem::path save = game->GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
    // The yard's projector shows a video: the save keeps it.
    auto* demo = dynamic_cast<Vask::Level*>(game->app->GetLevel());
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(demo->ScriptState().SetProjectorVideo("YardSlide", "Videos\\slide.avi", true));
    ASSERT_NE(demo->GetPlayer(), nullptr);
    const Vask::Vec3 savedAt = demo->GetPlayer()->GetNode()->m_vPosition;
    // The medical kit and the grenade out of their pouches into the
    // backpack, in that order.
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(demo->GetPlayer());
    ASSERT_NE(agent, nullptr);
    Vask::BaseItemContainer* backpack = agent->GetBackPack();
    ASSERT_NE(backpack, nullptr);
    for (const char* name : {"Medikit", "F1"})
        for (int32_t i = 0; i < Vask::INVENTORY_SLOTS; ++i)
            if (Vask::BaseItem* item = agent->Inventory().GetInventoryItem(i);
                item && item->GetTemplate() && std::string(item->GetTemplate()->GetName()) == name) {
                agent->Inventory().SetItemSlot(i, nullptr);
                ASSERT_TRUE(backpack->AddItem(item)) << name;
                break;
            }
    // A magazine holds no more than its clip (the case before filled one
    // beyond it for the HUD's text).
    for (int32_t i = 0; i < Vask::INVENTORY_SLOTS; ++i)
        if (auto* magazine = dynamic_cast<Vask::WeaponMagazine*>(agent->Inventory().GetInventoryItem(i)))
            magazine->m_wRounds = static_cast<uint16_t>(std::min<int32_t>(magazine->m_wRounds, magazine->GetCapacity()));
    const std::vector<std::string> carried = CarriedItems(demo);
    ASSERT_NE(std::find(carried.begin(), carried.end(), "backpack 1: F1"), carried.end());
    game->PressKey(SDL_SCANCODE_F5, SDLK_F5);
    ASSERT_TRUE(std::filesystem::exists(save)) << game->GameFiles();

    Vask::GameLevel* played = game->app->GetLevel();
    const size_t logBeforeLoad = game->LogText().size();
    game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
    Vask::GameLevel* loaded = game->app->GetLevel();
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, played);
    // The save is read as it was written: no part of it where another was.
    const std::string loadLog = game->LogText().substr(logBeforeLoad);
    EXPECT_EQ(loadLog.find("WARNING: "), std::string::npos) << loadLog;
    EXPECT_EQ(LevelName(), "demo");
    EXPECT_TRUE(loaded->HasPlayer());
    EXPECT_EQ(dynamic_cast<Vask::Level*>(loaded)->ScriptState().GetProjectorVideoCount(), 1);
    EXPECT_EQ(CarriedItems(loaded), carried);
    game->FramesFor(0.5f);
    EXPECT_EQ(game->app->GetLevel(), loaded);

    // Every file of the game folder but the log, with its bytes.
    const auto gameFiles = [this] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(game->GameFolder())) {
            if (!entry.is_regular_file() || entry.path().filename() == "korvex.log")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files.emplace_back(entry.path().string(),
                               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    std::string bytes;
    {
        std::ifstream in(save, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A NaN where the save holds the agent's place: the damaged save is
    // refused with a message, the level that runs goes on, and no file of
    // the game folder changes.
    {
        const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&savedAt), sizeof(savedAt)));
        ASSERT_NE(at, std::string::npos) << "the save holds the agent's place";
        std::string damaged = bytes;
        const float nan = std::nanf("");
        std::memcpy(&damaged[at], &nan, sizeof(nan));
        std::ofstream(save, std::ios::binary | std::ios::trunc) << damaged;
        const auto before = gameFiles();
        VaskTest::LogCapture log;
        game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
        EXPECT_EQ(game->app->GetLevel(), loaded);
        EXPECT_TRUE(log.Contains("WARNING: Damaged record: a number that is not finite is refused")) << log.Text();
        EXPECT_TRUE(log.Contains("WARNING: Failed to load level state")) << log.Text();
        game->FramesFor(0.5f);
        EXPECT_EQ(game->app->GetLevel(), loaded);
        EXPECT_TRUE(gameFiles() == before) << "no save changed";
        std::ofstream(save, std::ios::binary | std::ios::trunc) << bytes;
    }

    // The record of the backpack's contents under a name this game does not
    // know: the items come back into the backpack by their holder.
    {
        std::string older = bytes;
        const size_t record = older.find("TITC");
        ASSERT_NE(record, std::string::npos) << "the save holds what the backpack holds";
        older.replace(record, 4, "XXXX");
        std::ofstream(save, std::ios::binary | std::ios::trunc) << older;
        game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
        ASSERT_NE(game->app->GetLevel(), loaded);
        loaded = game->app->GetLevel();
        // In the order of the save's objects, which may not be the backpack's.
        const auto unordered = [](std::vector<std::string> items) {
            for (std::string& item : items)
                if (item.rfind("backpack ", 0) == 0 && std::isdigit(static_cast<unsigned char>(item[9])))
                    item = "backpack item" + item.substr(item.find(':'));
            std::sort(items.begin(), items.end());
            return items;
        };
        EXPECT_EQ(unordered(CarriedItems(loaded)), unordered(carried));
        std::ofstream(save, std::ios::binary | std::ios::trunc) << bytes;
        game->FramesFor(0.5f);
    }

    // The HUD's chunk cut off the end of the file.
    const size_t hud = bytes.rfind("DDUH");
    ASSERT_NE(hud, std::string::npos);
    std::filesystem::resize_file(save, hud);
    // The level the refused load built goes again without touching the HUD
    // of the level that runs on.
    GameUI::GetHud().AddSmallMessage("Shown before the refused load", 0xFFFFFF, 30.0f);
    const auto messageShown = [] {
        Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
        for (int32_t k = 0; k < ring->count; ++k)
            if (std::string(ring->At(k).text.c_str()) == "Shown before the refused load")
                return true;
        return false;
    };
    ASSERT_TRUE(messageShown());
    VaskTest::LogCapture log;
    game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
    EXPECT_EQ(game->app->GetLevel(), loaded);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load hud state")) << log.Text();
    EXPECT_TRUE(messageShown()) << "the running level's HUD kept its message";
    game->FramesFor(0.5f);
    EXPECT_EQ(LevelName(), "demo");
}

// RESTART from the game menu starts the mission afresh with the pack chosen
// for it on the equipment screen (the case of the new game emptied its
// first pouch), not the level's own: every item in every container as the
// pack gives it, what the agent took or moved since gone. The game that
// runs was loaded from a quick save by the case before; saved and loaded
// once more after the restart, a second restart gives the same.
TEST_F(GameMenu, ARestartStartsTheMissionWithThePackChosenForIt)
{
    ASSERT_EQ(LevelName(), "demo");
    ASSERT_NE(game->app->GetLevel()->GetEquipmentPack(), nullptr) << "the loaded game keeps the mission's pack";
    const Vask::EquipmentPack pack = *game->app->GetLevel()->GetEquipmentPack();
    EXPECT_TRUE(pack.pouches[0].IsEmpty());
    EXPECT_STREQ(pack.pouches[3].c_str(), "Weapon:F1");
    EXPECT_STREQ(pack.backpack.c_str(), "Backpack");
    const std::vector<std::string> chosen = PackItems(pack);
    ASSERT_NE(CarriedItems(game->app->GetLevel(), false), chosen) << "the case before moved items";

    const auto restart = [] {
        // Escape skips the opening shot: the menu comes after it.
        ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 10.0f));
        Vask::GameLevel* played = game->app->GetLevel();
        game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
        ASSERT_TRUE(WindowReady("GMEN"));
        game->Click(PlayedGame::Child("GMEN", "RSTR"));
        ASSERT_TRUE(WindowReady("MESG"));
        game->Click(PlayedGame::Child("MESG", "BTOK"));
        // The new level may take the old one's place in memory: it is told
        // by its opening shot.
        ASSERT_TRUE(game->FramesUntil(
            [played] {
                Vask::GameLevel* now = game->app->GetLevel();
                return now && (now != played || now->IsCutSceneMode());
            },
            20.0f));
        ASSERT_EQ(LevelName(), "demo");
    };
    restart();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(CarriedItems(game->app->GetLevel(), false), chosen);

    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 10.0f));
    Vask::GameLevel* restarted = game->app->GetLevel();
    game->PressKey(SDL_SCANCODE_F5, SDLK_F5);
    game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
    ASSERT_NE(game->app->GetLevel(), restarted) << "the quick save loaded";
    restart();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(CarriedItems(game->app->GetLevel(), false), chosen);
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 10.0f));
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "on");
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_DISABLE_AI, "on");
}

// Escape in play pauses the mission under the game menu; its pages lead
// to the option windows and back; Escape walks back and continues; the
// last way out is the main menu.
TEST_F(GameMenu, EscapeInPlayOpensTheGameMenuWhichPausesAndLeadsToTheMainMenu)
{
    ASSERT_EQ(LevelName(), "demo");
    // The patrolling guard may see the agent: his heartbeat would darken
    // the view, which is not the menu's doing.
    game->ConsoleCommand("setv hud_heartbeat 0");
    // The window of a first start, 800 x 600, as a player sees the menu
    // and the help in it.
    ASSERT_TRUE(game->app->ChangeDisplayMode(WINDOW_W, WINDOW_H, 0, false, false));
    game->FramesFor(0.2f);
    const std::vector<uint32_t> sharp = game->ReadScreen();
    ASSERT_EQ(sharp.size(), static_cast<size_t>(WINDOW_W * WINDOW_H));
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(WindowReady("GMEN"));
    EXPECT_TRUE(GameUI::IsGameMenuOpen());
    EXPECT_TRUE(game->app->IsPaused());
    EXPECT_FALSE(GameUI::IsHudPanelVisible());
    EXPECT_EQ(MenuTint(), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f, 10000.0f}));
    const float missionTime = game->app->GetLevel()->GetMissionTime();
    game->FramesFor(0.5f);
    EXPECT_EQ(game->app->GetLevel()->GetMissionTime(), missionTime) << "the mission stands still";
    game->Grab("gamemenu");
    // Around the menu the paused mission is blurred (its old film's grain
    // and scratches are faint); over the menu's light sheet every button's
    // caption is dark and large enough to read.
    {
        const std::vector<uint32_t> paused = game->ReadScreen();
        const Vask::Window* menu = PlayedGame::FindWindow("GMEN");
        ASSERT_NE(menu, nullptr);
        EXPECT_LT(Sharpness(paused, 0, 0, menu->GetAbsX(), WINDOW_H, WINDOW_W),
                  Sharpness(sharp, 0, 0, menu->GetAbsX(), WINDOW_H, WINDOW_W) / 3)
            << "the mission left of the menu";
        for (const char* button : {"BACK", "RSTR", "LOAD", "SAVE", "OPTS", "QUIT"}) {
            Vask::Window* control = PlayedGame::Child("GMEN", button);
            int size[2];
            control->GetTextExtent(size);
            EXPECT_GE(size[1], WINDOW_H / 60) << button;
            const CaptionLevels levels = CaptionOf(paused, control, WINDOW_W);
            EXPECT_LT(levels.text, 60) << button << "'s text";
            EXPECT_GT(levels.ground, 140) << button << "'s sheet";
        }
    }
    EXPECT_STREQ(PlayedGame::Child("GMEN", "BACK")->GetCaption(), "CONTINUE");
    EXPECT_FALSE(PlayedGame::Child("GMEN", "SAVE")->IsDisabled());

    // Options, then controls; Escape goes back a page at a time.
    game->Click(PlayedGame::Child("GMEN", "OPTS"));
    EXPECT_EQ(GameUI::GetGameMenuPage(), static_cast<int32_t>(PlayedGameTest::Code("OPTS")));
    EXPECT_STREQ(PlayedGame::Child("GMEN", "BACK")->GetCaption(), "GRAPHICS");
    EXPECT_FALSE(PlayedGame::Child("GMEN", "LOAD")->IsDisabled()) << "here it opens the controls page";
    EXPECT_TRUE(PlayedGame::Child("GMEN", "OPTS")->IsHidden());
    game->Click(PlayedGame::Child("GMEN", "LOAD"));
    EXPECT_EQ(GameUI::GetGameMenuPage(), static_cast<int32_t>(PlayedGameTest::Code("CTRL")));
    EXPECT_TRUE(PlayedGame::Child("GMEN", "LOAD")->IsHidden());
    game->Click(PlayedGame::Child("GMEN", "BACK"));
    ASSERT_TRUE(WindowReady("MSEC")) << "the mouse window over the menu";
    game->Click(PlayedGame::Child("MSEC", "BTCL"));
    ASSERT_TRUE(game->WaitUntilGone("MSEC"));
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_EQ(GameUI::GetGameMenuPage(), static_cast<int32_t>(PlayedGameTest::Code("OPTS")));
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    EXPECT_EQ(GameUI::GetGameMenuPage(), 0);

    // Escape on the main page continues the mission.
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->WaitUntilGone("GMEN"));
    EXPECT_FALSE(game->app->IsPaused());
    EXPECT_TRUE(GameUI::IsHudPanelVisible());
    EXPECT_EQ(MenuTint()[3], 0.0f) << "the view is not darkened any more";
    game->FramesFor(0.3f);
    EXPECT_GT(game->app->GetLevel()->GetMissionTime(), missionTime);

    // The help over the blurred mission: its page's text dark and its links
    // blue on the light sheet.
    const std::vector<uint32_t> playing = game->ReadScreen();
    game->PressKey(SDL_SCANCODE_F1, SDLK_F1);
    ASSERT_TRUE(WindowReady("HELP"));
    game->FramesFor(0.5f);
    {
        const std::vector<uint32_t> help = game->ReadScreen();
        game->Grab("help");
        const Vask::Window* window = PlayedGame::FindWindow("HELP");
        ASSERT_NE(window, nullptr);
        ASSERT_GT(window->GetAbsX(), 40);
        EXPECT_LT(Sharpness(help, 0, 0, window->GetAbsX(), WINDOW_H, WINDOW_W),
                  Sharpness(playing, 0, 0, window->GetAbsX(), WINDOW_H, WINDOW_W) / 3)
            << "the mission left of the help";
        Vask::Window* page = PlayedGame::Child("HELP", "TINF");
        ASSERT_NE(page, nullptr);
        const int x0 = page->GetAbsX(), y0 = page->GetAbsY(), x1 = page->GetAbsX() + page->GetWidth(),
                  y1 = page->GetAbsY() + page->GetHeight();
        EXPECT_GT(CountPixels(
                      help, x0, y0, x1, y1, [](uint32_t c) { return Red(c) + Green(c) + Blue(c) < 150; }, WINDOW_W),
                  300)
            << "the page's text";
        EXPECT_GT(CountPixels(help, x0, y0, x1, y1, [](uint32_t c) { return Blue(c) > Red(c) + 40; }, WINDOW_W), 40)
            << "the links";
        EXPECT_GT(CountPixels(help, x0, y0, x1, y1, [](uint32_t c) { return Red(c) > 150; }, WINDOW_W),
                  (x1 - x0) * (y1 - y0) / 2)
            << "the light sheet";
    }
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->WaitUntilGone("HELP"));
    ASSERT_TRUE(game->app->ChangeDisplayMode(SCREEN_W, SCREEN_H, 0, false, false));

    // Quit, yes: the menu level.
    QuitToTheMainMenu();
    EXPECT_FALSE(GameUI::IsGameMenuOpen());
    EXPECT_FALSE(game->app->IsPaused());
    EXPECT_EQ(GameUI::GetOverlayKind(), 1) << "the main menu over the menu level";
}

// The save window of the game menu writes a named save (its name made
// safe) and the notice's OK closes the menu; the load window lists the
// saves newest first with their date and time, deletes one and loads one,
// from the game menu and from the main menu.
TEST_F(GameMenu, SavesAreWrittenListedDeletedAndLoadedFromTheMenus)
{
    const std::filesystem::path profile = game->GameFolder() / "Profiles" / "Agent";
    // From the main menu: the quick save of the earlier case loads.
    ASSERT_EQ(LevelName(), "gamemenu");
    BackToTopPage();
    EnterItem(1);
    ASSERT_TRUE(WindowReady("LOAD"));
    auto* list = static_cast<Vask::ReportList*>(PlayedGame::Child("LOAD", "RPLS"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRowCount(), 1);
    EXPECT_STREQ(list->GetCellText(0, 0), " quicksave");
    EXPECT_EQ(std::strlen(list->GetCellText(0, 1)), 8u) << list->GetCellText(0, 1);
    EXPECT_EQ(std::strlen(list->GetCellText(0, 2)), 5u) << list->GetCellText(0, 2);
    EXPECT_TRUE(PlayedGame::Child("LOAD", "LOAD")->IsDisabled()) << "no row chosen yet";
    game->Click(PlayedGame::Child("LOAD", "BACK"));
    ASSERT_TRUE(game->WaitUntilGone("LOAD"));
    StartDemoFromTheMenu();
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 5.0f));

    // Save as "x?y" from the game menu: the file "x_y"; the notice's OK
    // closes the game menu too.
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(WindowReady("GMEN"));
    ASSERT_FALSE(PlayedGame::Child("GMEN", "SAVE")->IsDisabled());
    game->Click(PlayedGame::Child("GMEN", "SAVE"));
    ASSERT_TRUE(WindowReady("LOAD"));
    list = static_cast<Vask::ReportList*>(PlayedGame::Child("LOAD", "RPLS"));
    ASSERT_EQ(list->GetRowCount(), 2);
    EXPECT_EQ(list->selectedRow, 0) << "the new-save row";
    EXPECT_TRUE(PlayedGame::Child("LOAD", "DELT")->IsDisabled());
    game->Click(PlayedGame::Child("LOAD", "LOAD"));
    ASSERT_TRUE(WindowReady("CPRF"));
    game->Type("x?y");
    game->Click(PlayedGame::Child("CPRF", "BTOK"));
    ASSERT_TRUE(WindowReady("ENTR")) << "the saved notice";
    EXPECT_TRUE(std::filesystem::exists(profile / "x_y.demossv")) << game->GameFiles();
    ASSERT_TRUE(game->WaitUntilGone("LOAD"));
    game->Click(PlayedGame::Child("ENTR", "BTOK"));
    ASSERT_TRUE(game->WaitUntilGone("GMEN"));
    EXPECT_FALSE(game->app->IsPaused());

    // The load window of the game menu: the new save first, and it loads.
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(WindowReady("GMEN"));
    game->Click(PlayedGame::Child("GMEN", "LOAD"));
    ASSERT_TRUE(WindowReady("LOAD"));
    list = static_cast<Vask::ReportList*>(PlayedGame::Child("LOAD", "RPLS"));
    ASSERT_EQ(list->GetRowCount(), 2);
    EXPECT_STREQ(list->GetCellText(0, 0), " x_y");
    game->MoveMouse(list->GetAbsX() + 8, list->GetAbsY() + list->rowHeight / 2);
    game->ClickMouse();
    Vask::GameLevel* played = game->app->GetLevel();
    game->Click(PlayedGame::Child("LOAD", "LOAD"));
    ASSERT_TRUE(game->FramesUntil([played] { return game->app->GetLevel() != played; }, 10.0f));
    EXPECT_EQ(LevelName(), "demo");
    EXPECT_EQ(PlayedGame::FindWindow("LOAD"), nullptr) << "closed at once by the load";
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 5.0f));

    // Deleting asks, then the file and the row go.
    EXPECT_EQ(PlayedGame::FindWindow("GMEN"), nullptr) << "the load closed the game menu";
    EXPECT_FALSE(game->app->IsPaused());
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(WindowReady("GMEN"));
    game->Click(PlayedGame::Child("GMEN", "LOAD"));
    ASSERT_TRUE(WindowReady("LOAD"));
    list = static_cast<Vask::ReportList*>(PlayedGame::Child("LOAD", "RPLS"));
    game->MoveMouse(list->GetAbsX() + 8, list->GetAbsY() + list->rowHeight / 2);
    game->ClickMouse();
    ASSERT_FALSE(PlayedGame::Child("LOAD", "DELT")->IsDisabled());
    game->Click(PlayedGame::Child("LOAD", "DELT"));
    ASSERT_TRUE(WindowReady("MESG"));
    game->Click(PlayedGame::Child("MESG", "BTOK"));
    ASSERT_TRUE(game->WaitUntilGone("MESG"));
    EXPECT_FALSE(std::filesystem::exists(profile / "x_y.demossv"));
    EXPECT_EQ(list->GetRowCount(), 1);
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->WaitUntilGone("LOAD"));
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->WaitUntilGone("GMEN"));
}

// The detection meter in play, on a new game (quit to the main menu
// first): the agent put before the yard guard's eyes and the AI let see
// him again; while the guard sees him the meter's bar fills from the left
// at the top of the screen, where nothing of it showed before. (Late in
// the suite: the guard may fight the agent; what follows plays a new
// mission.)
TEST_F(GameMenu, TheDetectionMeterRisesWhileAGuardSeesTheAgent)
{
    ASSERT_EQ(LevelName(), "demo");
    QuitToTheMainMenu();
    // The new level's NPCs start with their AI running, the agent unseen.
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "on");
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_DISABLE_AI, "");
    BackToTopPage();
    StartDemoFromTheMenu();
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 5.0f));
    auto* level = dynamic_cast<Vask::Level*>(game->app->GetLevel());
    ASSERT_NE(level, nullptr);
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);
    Vask::BaseActor* guard = nullptr;
    for (int32_t i = 0; i < level->GetObjectCount() && !guard; ++i)
        if (std::string(level->GetObject(i)->GetName()) == "Guard1")
            guard = dynamic_cast<Vask::BaseActor*>(level->GetObject(i));
    ASSERT_NE(guard, nullptr);
    ASSERT_FALSE(guard->GetStateFlags() & Vask::ACTOR_KILLED);
    game->ConsoleCommand("setv r_hud 1");
    game->Frame();
    ASSERT_EQ(Vask::g_fRiskValue, 0.0f);
    const int bx = static_cast<int>(0.3f * SCREEN_W);
    const int bw = static_cast<int>(0.7f * SCREEN_W) - bx;
    const int by = static_cast<int>(0.08f * SCREEN_H) + 1;
    const auto meterRed = [](uint32_t c) { return Red(c) > Green(c) + 0x10 && Red(c) < 0x80 && Blue(c) < 0x20; };
    const std::vector<uint32_t> calm = game->ReadScreen();
    EXPECT_LT(CountPixels(calm, bx, by, bx + bw, by + 1, meterRed), 4);

    // Twenty-five units ahead of the guard, facing him. (Where his idle
    // turns his head, he may take several seconds to see the agent fully:
    // at forty, in the yard's thin grass, some runs saw only his first
    // suspicion in the ten seconds the case gave him.)
    const Vask::Matrix& g = guard->GetModelNode().GetWorldMatrix();
    const Vask::Vec3 ahead{-g.m[8], 0.0f, -g.m[10]};
    const Vask::Vec3 at = guard->GetModelNode().GetWorldPosition();
    const float yaw = guard->GetYaw() + Vask::MATH_PI;
    agent->SetPosition(Vask::Vec3{at.x + ahead.x * 25.0f, at.y, at.z + ahead.z * 25.0f}, &yaw);
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "");
    const bool rose = game->FramesUntil([] { return Vask::g_fRiskValue > 0.5f; }, 20.0f);
    const float risk = Vask::g_fRiskValue;
    game->Frame();
    const std::vector<uint32_t> seen = game->ReadScreen();
    game->Grab("detection");
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_INVISIBLE, "on");
    Vask::g_AILink->SetCheatFlag(Vask::AI_DEBUG_DISABLE_AI, "on");
    ASSERT_TRUE(rose) << "the meter stood at " << risk << "; the guard at " << at.x << " " << at.z;
    EXPECT_GT(CountPixels(seen, bx, by, bx + bw, by + 1, meterRed), static_cast<int>(bw * 0.4f)) << risk;
}

// A death in a mission started long after the game itself (its menu stood
// for a quarter of an hour): the game menu opens by itself when the level
// says, three seconds on, as the dead agent's menu (no continuing, no
// saving; Escape does not leave it). Its restart plays the mission afresh:
// it has not failed, F5 saves it, its menu offers continuing and saving
// again, and F8 loads the quick save without a warning.
TEST_F(GameMenu, ADeathOpensTheMenuWhoseRestartPlaysAMissionThatSaves)
{
    ASSERT_EQ(LevelName(), "demo");
    QuitToTheMainMenu();
    Vask::Os::AdvanceTestClock(int64_t{900} * 1000000000);
    game->FramesFor(0.5f);
    BackToTopPage();
    StartDemoFromTheMenu();
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 5.0f));
    auto* level = dynamic_cast<Vask::Level*>(game->app->GetLevel());
    ASSERT_NE(level, nullptr);
    EXPECT_FALSE(level->IsMissionFailed()) << "the mission's timers run from its own start";
    auto* agent = dynamic_cast<Vask::BaseCombatActor*>(level->GetPlayer());
    ASSERT_NE(agent, nullptr);

    // He crouches with the controls' key and dies crouched: he falls as from
    // a stand, and neither he nor a guard asks his animations for what their
    // crouch has no rule for.
    const size_t deathLogStart = game->LogText().size();
    game->PressKey(SDL_SCANCODE_C, SDLK_c);
    ASSERT_TRUE(game->FramesUntil([agent] { return agent->GetAnimator().GetStateGroupIndex() ==
                                                   agent->GetAnimator().GetDefinition()->FindStateGroup("Crouch"); },
                                  2.0f));
    EXPECT_EQ(agent->GetPosture(), Vask::POSTURE_CROUCH);
    EXPECT_EQ(level->GetPlayerHealth(), agent->GetHealth());
    EXPECT_GT(level->GetPlayerHealth(), 0);
    agent->ReceiveHit(Vask::TAG_HEAD, Vask::HIT_IMPACT, 1000.0f, 10.0f, nullptr, nullptr, 0);
    ASSERT_TRUE(agent->GetStateFlags() & Vask::ACTOR_KILLED);
    EXPECT_NE(agent->GetRagdoll(), nullptr) << "he falls";
    EXPECT_TRUE(level->IsMissionFailed());
    EXPECT_EQ(level->GetPlayerHealth(), 0) << "the level reads the dead agent's health";
    EXPECT_FALSE(game->app->IsSavingAllowed());
    game->FramesFor(2.5f);
    EXPECT_FALSE(GameUI::IsGameMenuOpen()) << "not before its time";
    // Until the menu comes, the screen says why it will.
    const auto& lines = GameUI::GetLargeMessageLines();
    ASSERT_EQ(lines.Count(), 1) << "no line at the death";
    EXPECT_STREQ(lines[0].c_str(), "MISSION FAILED");
    EXPECT_GT(GameUI::GetLargeMessageTimeLeft(), 0.0f);
    game->Grab("deathline");
    ASSERT_TRUE(game->FramesUntil([] { return GameUI::IsGameMenuOpen(); }, 1.0f)) << "the menu opens by itself";
    EXPECT_LT(level->GetGameMenuTime(), 0.0f);
    ASSERT_TRUE(WindowReady("GMEN"));
    EXPECT_TRUE(game->app->IsPaused());
    // Restart, load, options and quit; no continuing or saving.
    EXPECT_TRUE(PlayedGame::Child("GMEN", "BACK")->IsDisabled());
    EXPECT_TRUE(PlayedGame::Child("GMEN", "SAVE")->IsDisabled());
    for (const char* open : {"RSTR", "LOAD", "OPTS", "QUIT"}) {
        EXPECT_FALSE(PlayedGame::Child("GMEN", open)->IsDisabled()) << open;
        EXPECT_FALSE(PlayedGame::Child("GMEN", open)->IsHidden()) << open;
    }
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    game->FramesFor(0.5f);
    EXPECT_TRUE(GameUI::IsGameMenuOpen()) << "Escape does not take the dead agent back to the game";
    game->Grab("deathmenu");
    const std::string deathLog = game->LogText().substr(deathLogStart);
    EXPECT_EQ(deathLog.find("Failed to find event"), std::string::npos) << deathLog;

    // Restart, yes: the mission afresh.
    game->Click(PlayedGame::Child("GMEN", "RSTR"));
    ASSERT_TRUE(WindowReady("MESG"));
    game->Click(PlayedGame::Child("MESG", "BTOK"));
    // The restarted level may take the dead one's place in memory: it is told
    // by its mission not having failed.
    ASSERT_TRUE(game->FramesUntil(
        [level] {
            Vask::GameLevel* now = game->app->GetLevel();
            return now && (now != level || !now->IsMissionFailed());
        },
        20.0f));
    ASSERT_EQ(LevelName(), "demo");
    ASSERT_TRUE(game->FramesUntil([] { return !game->app->GetLevel()->IsCutSceneMode(); }, 10.0f));
    Vask::GameLevel* restarted = game->app->GetLevel();
    EXPECT_FALSE(GameUI::IsGameMenuOpen());
    EXPECT_FALSE(game->app->IsPaused());
    EXPECT_GT(restarted->GetPlayerHealth(), 0);
    EXPECT_FALSE(restarted->IsMissionFailed());

    const std::filesystem::path save = game->GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
    std::filesystem::remove(save);
    game->PressKey(SDL_SCANCODE_F5, SDLK_F5);
    EXPECT_TRUE(std::filesystem::exists(save)) << game->GameFiles();
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(WindowReady("GMEN"));
    EXPECT_FALSE(PlayedGame::Child("GMEN", "BACK")->IsDisabled());
    EXPECT_FALSE(PlayedGame::Child("GMEN", "SAVE")->IsDisabled());
    game->PressKey(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    ASSERT_TRUE(game->WaitUntilGone("GMEN"));
    const size_t logBefore = game->LogText().size();
    game->PressKey(SDL_SCANCODE_F8, SDLK_F8);
    EXPECT_NE(game->app->GetLevel(), restarted) << "the quick save loaded";
    EXPECT_EQ(LevelName(), "demo");
    const std::string loadLog = game->LogText().substr(logBefore);
    EXPECT_EQ(loadLog.find("WARNING: "), std::string::npos) << loadLog;
}

}  // namespace
