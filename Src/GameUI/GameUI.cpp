/*
 * Loads the interface description into the UI server and keeps the little state the layer owns:
 * sound ids, local strings and the screen size, all in g_Layer. Initialize reads the script in one
 * pass, copies what must outlast it and then starts the HUD, map and overlay parts; Shutdown
 * resets those parts and finally g_Layer. The lookups in between accept a missing layer, font,
 * sound or window and answer with an empty string, 0, -1 or false.
 */
#include "GameUI/GameUI.h"

#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "Sound/SoundManager.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <cstdio>
#include <memory>

namespace Vask {

// The game menu reads this on opening to know whether to bring the HUD back on closing.
ConVar r_hud("r_hud", true);
ConVar r_hudcsf("r_hudcsf", 0.15f);
ConVar hud_pricel("hud_pricel", 0);
ConVar hud_pricelusesize("hud_pricelusesize", true);
ConVar hud_heartbeat("hud_heartbeat", true);
// The gameplay options' "force throw" switch; the game keeps it for the
// options and the console, its throws do not depend on it.
ConVar cl_useforcethrow("cl_useforcethrow", false);

namespace {

// What the layer itself keeps from Initialize to Shutdown.
struct GameUILayer {
    // Set at the very end of Initialize, so it stays false while the parts are still being set up.
    bool initialized = false;
    UISoundSet uiSoundSet;
    // Ids for PlayUiSound by index; -1 marks a sound that is not there and plays nothing.
    int32_t uiSounds[4] = {-1, -1, -1, -1};
    // Null before Initialize and after Shutdown, which GetHudText tests for.
    std::unique_ptr<String[]> localStrings;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
};

GameUILayer g_Layer;

// The key is the attribute looked up in the description's "strings" node; the fallback is used
// when it is absent.
struct LocalStringEntry {
    const char* key;
    const char* fallback;
};

// A row's position is its public index, used by GetHudText and by constants such as LOCAL_GRAPHICS
// (54), so rows may not be reordered and a new one needs LOCAL_STRING_COUNT raised. Some texts
// hold printf conversions, such as the %d of "weapontip"; a replacement text must keep them.
const LocalStringEntry LOCAL_STRINGS[LOCAL_STRING_COUNT] = {
    {"pickup", "PICKUP"},
    {"takedowndude", "TAKE DOWN"},
    {"pickupbody", "PICKUP BODY"},
    {"destroy", "DESTROY"},
    {"choke", "CHOKE"},
    {"inventory", "INVENTORY"},
    {"weapontip", " (Bullets=%d)"},
    {"usetip", " (Uses left=%d)"},
    {"invweight", "Total Weight:"},
    {"kg", "Kg"},
    {"packinfo", " (Capacity=%-.1f%%)"},
    {"changecloth", "CHANGE CLOTH"},
    {"back", "BACK"},
    {"continue", "CONTINUE"},
    {"return", "RETURN"},
    {"ok", "OK"},
    {"cancel", "CANCEL"},
    {"timer", "TIMER"},
    {"objcomplete", "Objective Complete"},
    {"miscomplete", "MISSION COMPLETE"},
    {"misfailed", "MISSION FAILED"},
    {"selectwep", "Weight: %5.2f kg  Bullets: %d"},
    {"selecteqp", "Weight: %5.2f kg"},
    {"rukfree", "Capacity:"},
    {"recommend", "RECOMMENDED CHOICE"},
    {"pouches", "Pouches"},
    {"backpack", "BackPack:"},
    {"cloth", "Cloth:"},
    {"head", "Head:"},
    {"opendoor", "OPEN DOOR"},
    {"closedoor", "CLOSE DOOR"},
    {"open", "OPEN"},
    {"close", "CLOSE"},
    {"seedoor", "LOOK"},
    {"lockpick", "LOCK PICK"},
    {"wirecuts", "USE WIRECUTS"},
    {"setupbmine", "SETUP BODYMINE"},
    {"removebmine", "REMOVE BODYMINE"},
    {"checkbody", "Attention! Enemy found dead body"},
    {"callalert", "Attention! Enemy going to call alert"},
    {"weighttip", ", Weight: %5.2 kg"},
    {"entercar", "USE CAR"},
    {"enterbike", "USE BIKE"},
    {"complete", "COMPLETE"},
    {"notcomplete", "NOT COMPLETE"},
    {"hidebody", "HIDE BODY"},
    {"unhidebody", "GET BODY"},
    {"hloroform", "USE CHLOROFORM"},
    {"mm_newgame", "NEW GAME"},
    {"mm_load", "LOAD"},
    {"mm_authors", "AUTHORS"},
    {"mm_options", "OPTIONS"},
    {"mm_quit", "QUIT"},
    {"mm_changepf", "CHANGE PROFILE"},
    {"mm_ographics", "GRAPHICS"},
    {"mm_osound", "SOUND"},
    {"mm_oinput", "CONTROLS"},
    {"mm_ogame", "GAME"},
    {"mm_cmouse", "MOUSE CONFIG"},
    {"mm_ckeybrd", "KEYBOARD CONFIG"},
    {"mm_gvideo", "VIDEO"},
    {"mm_grender", "RENDER"},
    {"eq_shoulder", "SHOULDER:"},
    {"eq_pistol", "PISTOL:"},
    {"eq_knife", "KNIFE:"},
    {"bad_pack", "Bad pack"},
    {"bad_civil", "Bad civilian"},
    {"bad_weapon", "Bad weapon"},
    {"bad_mgun", "Machingun"},
    {"bad_rifle", "Rifle"},
    {"bad_srifle", "Sniper rifle"},
    {"bad_pistol", "Pistol"},
};

// The one string value of an attribute, or null when it has another shape.
const char* SingleString(const VScriptNode* node, const char* name)
{
    // The returned pointer belongs to the script tree and is valid only as long as that tree.
    const VScriptAttribute* attribute = node->GetAttribute(name);
    if (!attribute || !attribute->MatchesSignature("s"))
        return nullptr;
    return attribute->GetValue(0)->text.c_str();
}

// A font entry without a proper face or texture is a fatal error, while a well-formed one whose
// file fails to load is only logged.
void LoadFonts(Server* ui, const VScriptNode* root)
{
    const VScriptNode* fonts = root->FindChild("fonts");
    VScriptIterator it;
    // A missing "fonts" node ends the loop before it starts, so the step expression does not meet
    // a null pointer.
    for (const VScriptNode* font = fonts ? fonts->FindFirstChild("font", it) : nullptr; font;
         font = fonts->FindNextChild(it)) {
        const char* face = SingleString(font, "face");
        if (!face)
            FatalError("GameUI::Font face not defined or incorrect parameters.");
        const char* texture = SingleString(font, "texture");
        if (!texture)
            FatalError("GameUI::Font texture not defined or incorrect parameters.");
        if (!ui->LoadFont(face, texture))
            LogMessage("WARNING: Failed to load font <%s>, <%s>", face, texture);
    }
    if (ui->GetFontCount() == 0)
        LogMessage("WARNING: No fonts defined for ui.");
}

void LoadCursors(Server* ui, const VScriptNode* root)
{
    const VScriptNode* cursors = root->FindChild("cursors");
    VScriptIterator it;
    for (const VScriptNode* cursor = cursors ? cursors->FindFirstChild("cursor", it) : nullptr; cursor;
         cursor = cursors->FindNextChild(it)) {
        // Defaults for attributes that are absent or short: a "size" holding just 64 gives 64 x
        // 32, because the second value keeps its default.
        int32_t hot[2] = {0, 0};
        int32_t size[2] = {32, 32};
        if (const VScriptAttribute* a = cursor->GetAttribute("hotSpot"))
            for (int i = 0; i < 2 && a->GetValue(i); ++i)
                hot[i] = a->GetValue(i)->GetInt();
        if (const VScriptAttribute* a = cursor->GetAttribute("size"))
            for (int i = 0; i < 2 && a->GetValue(i); ++i)
                size[i] = a->GetValue(i)->GetInt();
        const char* texture = SingleString(cursor, "texture");
        if (!texture)
            FatalError("GameUI: Cursor texture not defined or incorrect parameters.");
        if (!ui->LoadCursor(hot[0], hot[1], size[0], size[1], texture))
            LogMessage("WARNING: Failed to load cursor, texture<%s>", texture);
    }
}

// Each attribute `name` of the node `parent`: its first two values' texts.
template <class Fn>
void ForEachPair(const VScriptNode* root, const char* parent, const char* name, Fn fn)
{
    // A missing parent yields no calls, and an attribute with fewer than two values is skipped
    // without a message. The texts passed to fn belong to the script, so fn must copy what it
    // wants to keep.
    const VScriptNode* node = root->FindChild(parent);
    VScriptIterator it;
    for (const VScriptAttribute* a = node ? node->FindFirstAttribute(name, it) : nullptr; a;
         a = node->FindNextAttribute(it)) {
        const VScriptValue* first = a->GetValue(0);
        const VScriptValue* second = a->GetValue(1);
        if (first && second)
            fn(first->text.c_str(), second->text.c_str());
    }
}

// Everything is set to -1 first, so that without a sound manager the early return leaves a state
// in which nothing plays.
void SetUpSounds()
{
    GameUILayer& s = g_Layer;
    s.uiSoundSet = UISoundSet();
    for (int32_t& id : s.uiSoundSet.sounds)
        id = -1;
    for (int32_t& id : s.uiSounds)
        id = -1;
    if (!SoundManager::Get())
        return;
    // The order fixes the index for PlayUiSound: the game menu plays 0 on opening and 1 on
    // closing.
    const char* const names[4] = {"ui_openwin", "ui_hidewin", "ui_focuswin", "ui_click"};
    for (int i = 0; i < 4; ++i)
        s.uiSounds[i] = GameUI::FindUiSound(names[i]);
    // The windows' own set has a different order from the table above: 0 is focus, 1 is losing it,
    // 2 is the click.
    s.uiSoundSet.sounds[0] = GameUI::FindUiSound("ui_focuswin");
    s.uiSoundSet.sounds[1] = GameUI::FindUiSound("ui_unfocus");
    s.uiSoundSet.sounds[2] = GameUI::FindUiSound("ui_click");
    s.uiSoundSet.play = &GameUI::PlayWindowSound;
}

}  // namespace

// The sprite is allocated here and not kept, so releasing it is up to the caller.
Sprite* CreateWholeTextureSprite(const char* texture, uint32_t width, uint32_t height)
{
    Sprite* sprite = new Sprite();
    sprite->Create(texture, width, height, 1);
    sprite->SetLayer(0, nullptr, nullptr);
    return sprite;
}

Server* GetGameUIServer() { return GetUIServer(); }

GameLevel* GetCurrentLevel() { return g_GameUIAppLink->GetLevel(); }

// The common guard for font numbers; with 3 fonts, 0 to 2 pass, while -1, 3 and a null server
// fail.
bool HasFont(Server* server, int32_t font) { return server && font >= 0 && font < server->GetFontCount(); }

int32_t GetFontHeight(Server* server, int32_t font)
{
    return HasFont(server, font) ? server->GetFont(font)->lineHeight : 0;
}

// The result is zeroed before the checks, so a bad font or a null text measures 0 x 0 instead of
// leaving out untouched.
void MeasureHudText(Server* server, int32_t font, const char* text, int32_t out[2], bool scaled)
{
    out[0] = out[1] = 0;
    if (!HasFont(server, font) || !text)
        return;
    if (scaled)
        server->MeasureTextScaled(font, text, out);
    else
        server->MeasureText(font, text, out);
}

namespace GameUI {

// Fails only when there is no UI server or the description does not load, both before anything is
// changed. Later troubles are logged, or fatal for malformed fonts and cursors, and do not make it
// return false.
bool Initialize(const char* path)
{
    Server* ui = GetUIServer();
    // Lives until the end of this function; pointers into it must not be stored, which is why the
    // strings are copied below.
    VScript description;
    if (!ui || !description.Load(path))
        return false;
    const VScriptNode* root = &description;
    GameUILayer& s = g_Layer;

    LoadFonts(ui, root);
    LoadCursors(ui, root);
    // The first text is packed into a four-character code that serves as the sprite set's id.
    ForEachPair(root, "sprites", "container", [ui](const char* code, const char* file) {
        if (!ui->LoadSpriteSet(static_cast<int32_t>(MakeFourCC(code)), file))
            LogMessage("WARNING: Failed to load ui sprites <%s,%s>", code, file);
    });

    const VScriptNode* strings = root->FindChild("strings");
    // The "strings" node may be missing; ReadLocalString then supplies the fallback for every row,
    // so no entry is left unset.
    s.localStrings = std::make_unique<String[]>(LOCAL_STRING_COUNT);
    for (int i = 0; i < LOCAL_STRING_COUNT; ++i)
        s.localStrings[i] = ReadLocalString(strings, LOCAL_STRINGS[i].key, LOCAL_STRINGS[i].fallback);

    SetUpSounds();

    ui->RegisterSkin(CreateFrameSkin());
    ui->RegisterSkin(CreateEquipSkin());

    ForEachPair(root, "windows", "template", [ui](const char* name, const char* file) {
        if (!ui->LoadWindowTemplate(name, file))
            LogMessage("WARNING: Failed to load ui template <%s,%s>", name, file);
    });

    InitHudState(ui, root);
    InitChoiceList(ui, strings);
    LoadCrosshairSprites();
    InitHudMessages();
    LoadActionSlotSprite(ui);
    LoadMapSprites(ui);
    // Registers the function that makes the overlay; the main menu itself is not created here.
    GameUI::RegisterOverlay(1, &GameUI::CreateMainMenu);
    GameUI::RegisterEquipmentOverlay();
    GameUI::RegisterCreditsOverlay();
    s.initialized = true;
    return true;
}

void Shutdown()
{
    // Each part goes back to its state before Initialize; the fonts,
    // cursors, sprite sets, skins and templates belong to the UI server.
    ShutdownHudMessages();
    ShutdownUiMode();
    ShutdownHudState();
    ShutdownCrosshair();
    ShutdownHudWidgets();
    ClearScreenEffects();
    ShutdownMapView();
    ShutdownBriefingMap();
    SetHelpOpen(false);
    ResetMenuQuit();
    // The timer's window goes with the UI server.
    ShutdownDynamiteTimer();
    // Replacing the whole struct frees the strings, puts the sound ids back to -1 and clears the
    // initialized flag and screen size. It happens in place, so the address from GetUiSoundSet
    // stays valid.
    g_Layer = GameUILayer();
}

bool IsInitialized() { return g_Layer.initialized; }

// Created on the first call and kept until the program ends, independent of Initialize and
// Shutdown.
Hud& GetHud()
{
    static Hud hud;
    return hud;
}

// A bad index or an uninitialized layer gives an empty string, not null, so callers can pass the
// result on directly. The pointer is good until Shutdown or another Initialize.
const char* Hud::GetHudText(int32_t index)
{
    if (!g_Layer.localStrings || index < 0 || index >= LOCAL_STRING_COUNT)
        return "";
    return g_Layer.localStrings[index].c_str();
}

// Takes the attribute's first value. One that is present but empty counts as a value and does not
// bring in the fallback. The result points into the script or at the fallback and is not a copy.
const char* ReadLocalString(const VScriptNode* node, const char* key, const char* fallback)
{
    const VScriptAttribute* attribute = node ? node->GetAttribute(key) : nullptr;
    const VScriptValue* value = attribute ? attribute->GetValue(0) : nullptr;
    return value ? value->text.c_str() : fallback;
}

// Looks first under 1 and, if that gives SOUND_NO_ID, again under SOUND_CHANNEL_COUNT; the second
// answer is returned as it is. Without a sound manager the result is -1.
int32_t FindUiSound(const char* name)
{
    SoundManager* sound = SoundManager::Get();
    if (!sound)
        return -1;
    const int32_t menu = sound->FindSound(name, 1, -1);
    return menu != SOUND_NO_ID ? menu : sound->FindSound(name, SOUND_CHANNEL_COUNT, -1);
}

// Indices outside 0 to 3 and sounds that were not found are ignored, so callers need no checks of
// their own.
void PlayUiSound(int32_t index)
{
    if (index < 0 || index > 3)
        return;
    SoundManager* sound = SoundManager::Get();
    if (sound && g_Layer.uiSounds[index] != -1)
        sound->PlaySound(g_Layer.uiSounds[index], nullptr);
}

int32_t GetUiSoundId(int32_t index) { return index >= 0 && index < 4 ? g_Layer.uiSounds[index] : -1; }

UISoundSet* GetUiSoundSet() { return &g_Layer.uiSoundSet; }

// Has the signature of the sound set's play pointer, through which windows and the game menu call
// it. Unlike PlayUiSound it takes a sound id, not an index.
void PlayWindowSound(int32_t id, void* /*user*/)
{
    SoundManager* sound = SoundManager::Get();
    if (sound && id != -1)
        sound->PlaySound(id, nullptr);
}

// Returns false when the window or the child is missing.
bool SetChildCaptionNumber(Window* window, int32_t childId, int32_t value)
{
    Window* child = window ? window->FindChild(childId) : nullptr;
    if (!child)
        return false;
    // Room for the longest 32-bit value: "-2147483648" takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    child->SetCaption(text);
    return true;
}

// Both sizes are 0 until SetScreenSize is called, and again after Shutdown, so code dividing by
// them must allow for that.
int32_t GetScreenWidth() { return g_Layer.screenWidth; }
int32_t GetScreenHeight() { return g_Layer.screenHeight; }

void SetScreenSize(int32_t width, int32_t height)
{
    g_Layer.screenWidth = width;
    g_Layer.screenHeight = height;
}

}  // namespace GameUI

}  // namespace Vask
