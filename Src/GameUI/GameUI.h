#pragma once
// The game's layer over the UI server: module state and free functions. It
// loads the interface description (fonts, cursors, sprite sets, skins,
// window templates, local strings), plays the UI sounds, keeps the UI mode,
// the fades, the overlay and the background picture, and holds the HUD's
// state: the weapon panel, the detection meter, the messages, the choice
// and action lists, the screen effects and the dynamite charges. The HUD
// frame draws all of it once per frame (GameUI::DrawHud). What the game's
// objects set on the HUD they set through GameUI::Hud (GameUI/Hud.h), the
// one implementation of HudLink; the functions here are the rest.
#include "Core/Containers.h"
#include "Core/String.h"
#include "UI/Window.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vask {

class BaseCombatActor;
class Camera;
class Level;
class StreamReader;
class StreamWriter;
class LevelMap;
struct LevelMapShape;
struct MapMarker;
struct Vec3;
class GameLevel;
class Server;
class Sprite;
class SpriteSet;
class HudState;
class RecordArchive;

constexpr int32_t LOCAL_STRING_COUNT = 72;
constexpr int32_t SMALL_MESSAGE_SLOTS = 32;
constexpr int32_t CHOICE_WINDOW_MAX = 16;
// The fade's end, told to the fade listener: values 1 after a fade-in, 0
// after a fade-out.
constexpr uint32_t FADE_END_EVENT = 0xFF000002u;
// The dynamite timer's result: the chosen seconds.
constexpr uint32_t DYNAMITE_TIMER_EVENT = 0xFF000001u;

struct SmallMessage {
    String text;
    uint32_t colour = 0;
    float timeLeft = 0.0f;
    float duration = 0.0f;
    int32_t actionIndex = -1;
};

// Message k (0 the oldest) lives in slot (head + k) mod 32.
struct SmallMessageRing {
    SmallMessage slots[SMALL_MESSAGE_SLOTS];
    int32_t head = 0;
    int32_t count = 0;

    SmallMessage& At(int32_t k) { return slots[(head + k) % SMALL_MESSAGE_SLOTS]; }
};

struct HudAction {
    Sprite* icon = nullptr;
    intptr_t value = 0;
};

// The full-screen screens: 1 the main menu, 2 the equipment screen before a
// mission, 3 the credits.
class GameOverlay {
public:
    virtual ~GameOverlay() = default;
    virtual int32_t GetKind() = 0;
    virtual bool Open(const char* argument) = 0;
    virtual void Draw(float dt) = 0;
};
using GameOverlayMaker = GameOverlay* (*)();

// A full-screen distortion over the finished frame.
class HudScreenEffect {
public:
    virtual ~HudScreenEffect();
    virtual int32_t GetKind() = 0;
    virtual void Init() = 0;
    virtual void Draw(float dt, Server* server) = 0;

    Sprite* m_pSprite = nullptr;
};

// The list of actions the player picks from, above the weapon panel. Line
// -1 is the cancel line; the items are copied.
class HudChoiceList {
public:
    void LoadSprites(Server* server);
    void SetTitle(const char* text);
    void SetCancelText(const char* text);
    void GetLineOffset(int32_t line, int32_t out[2]);
    void Draw(Server* server, float dt);
    const char* GetLine(int32_t line) const;

    Sprite* head = nullptr;
    Sprite* foot = nullptr;
    Sprite* body = nullptr;
    String title;
    int32_t titleX = 0;
    int32_t titleY = 0;
    String cancelText;
    float alpha = 0.0f;
    std::vector<std::string> items;
    int32_t itemCount = 0;
    int32_t cancelX = 0;
    int32_t cancelY = 0;
    bool scrolling = false;
    bool visible = false;
    int32_t first = 0;
    int32_t end = 0;
    int32_t selected = 0;
};

namespace GameUI {

// ---- the layer ----------------------------------------------------------
bool Initialize(const char* path);
void Shutdown();
bool IsInitialized();
const char* ReadLocalString(const VScriptNode* node, const char* key, const char* fallback);
void PlayUiSound(int32_t index);
int32_t GetUiSoundId(int32_t index);
UISoundSet* GetUiSoundSet();
void PlayWindowSound(int32_t id, void* user);
int32_t FindUiSound(const char* name);
bool SetChildCaptionNumber(Window* window, int32_t childId, int32_t value);
// The back buffer's size as the HUD frame read it.
int32_t GetScreenWidth();
int32_t GetScreenHeight();
void SetScreenSize(int32_t width, int32_t height);

// ---- UI mode, fades, blink, overlay, picture, switches ---------------------
void SetUiMode(bool enter, bool tag);
bool IsUiMode();
bool GetUiModeTag();
void ResetFade();
// The fade clock's step; the cover's alpha 0..255, and whether it ended.
struct FadeStep {
    uint32_t alpha;
    bool ended;
};
FadeStep AdvanceFade(float dt);
bool IsFadeActive();
void DrawFade(float dt);
bool IsBlinking();
void RegisterOverlay(int32_t kind, GameOverlayMaker maker);
int32_t GetOverlayKind();
GameOverlay* GetOverlay();
Sprite* GetBackgroundPicture();
void EnableHud(bool on);
bool IsHudPanelVisible();
void EnableWindowAnimation(bool on);
bool AreWindowAnimationsOn();
bool IsLargeFontMode();

// ---- HUD state and its setters -----------------------------------------
HudState* GetHudState();
void SetHudFloat(float value);
void SetAlertLevel(float level);
void StopHudSounds();
void SetCrosshairScale(float scale);
void SetSingleAction(const char* spriteName, intptr_t value);
void ClearSmallMessages();
SmallMessageRing* GetSmallMessages();
void ClearLargeMessages();
const GrowArray<String>& GetLargeMessageLines();
float GetLargeMessageTimeLeft();
int32_t GetLargeMessagesHeight(Server* server);
void DrawLargeMessages(Server* server, float dt, int32_t y600);
// Lines of text at most limit wide in the font (scaled: measured with the
// server's text scale).
void WrapText(Server* server, int32_t font, bool scaled, const char* text, int32_t limit,
              GrowArray<String>& lines);
void DrawSpeedometer(Server* server);
void SetMiniMapMode(bool on);
bool IsMiniMapMode();

// ---- the choice list -------------------------------------------------------
HudChoiceList& GetChoiceList();

// ---- screen effects --------------------------------------------------------
void ClearScreenEffects();
void DrawScreenEffects(float dt);
int32_t GetScreenEffectCount();
HudScreenEffect* GetScreenEffect(int32_t index);

// ---- the dynamite timer ----------------------------------------------------
int32_t GetDynamiteChargeCount();
void DrawDynamiteCharges();

// ---- the menus ---------------------------------------------------------------
// A yes/no question (text) to the parent window's handler, or to notify
// without a parent; a null text closes the box (at once when closeAtOnce).
bool ShowMessageBox(const char* text, Window* parent, int32_t id, WindowHandler* notify, bool closeAtOnce);
// A notice with OK (noticeMode) or a prompt that waits for one key or mouse
// button; a null text closes it.
bool ShowKeyPrompt(const char* text, Window* parent, int32_t id, bool noticeMode);
void SetNoticeNotifyOnClose(bool on);
// The statistics of the level the end of a mission shows.
std::string MissionScoreText(GameLevel* level);
// The main menu (overlay kind 1) and the strip scroller of the menus.
GameOverlay* CreateMainMenu();
GameOverlay* CreateStripScroller();
void SetMainMenuItemsVisible(bool shown);
int32_t GetMainMenuSelection();
int32_t GetMainMenuPageDepth();
bool AreMainMenuItemsShown();
// The quit sequence: three seconds of black with the closing text, then the
// program ends.
void StartMenuQuit();
void ResetMenuQuit();
// The profile list, the one-line text entry and the new-game window.
bool ShowProfileMenu(bool open);
void SelectProfileRow(int32_t row);
WindowHandler* GetProfileMenuHandler();
bool ShowTextEntry(bool open, Window* parent, int32_t id, bool firstProfile, const char* caption);
bool ShowNewGame(bool open, WindowHandler* notify);
// The key configuration; the working key of a row (-1 outside the list).
bool ShowKeyConfig(bool open);
int32_t GetKeyConfigKey(int32_t row);
// The sound window, the render window and the game options.
bool ShowSoundConfig(bool open);
bool ShowRenderConfig(bool open);
bool ShowGameOptions(bool open);
// The video window; locked (from the game menu), the resolution, the
// antialiasing, the texture quality and the present switches stay as they are.
bool ShowVideoConfig(bool open, bool locked);
// The mouse window; its slider's position (-1 without the window).
bool ShowMouseConfig(bool open);
// The game menu of a running mission: true when it opened or closed; the
// page shown (0 main, 'OPTS', 'CTRL', 'GRPH').
bool ShowGameMenu(bool open, bool animate);
bool OpenGameMenu(bool open);
bool IsGameMenuOpen();
// What draws the HUD's screen effects over the menus' windows.
WindowHandler* GetGameMenuDrawHook();
int32_t GetGameMenuPage();
// The save and load window, in load or save mode; deleting a named save
// file; a save's time as the list shows it (day.month.year and hour:minute,
// local time).
bool ShowSaveLoadWindow(bool open, bool loadMode);
bool DeleteSaveFile(const char* name);
void FormatSaveTime(int64_t lastWrite, char* date, size_t dateSize, char* time, size_t timeSize);
int32_t GetMouseConfigSlider();
// A profile or save name made safe as a folder or file name: at most 255
// characters (size - 1), each of / \ : * ? | < > and '"' replaced by '_';
// false (and out empty) for a name that is empty, made of dots and blanks
// only, or holds a control character.
bool MakeSafeFileName(const char* name, char* out, size_t size);

// ---- the mission's briefing and equipment -----------------------------------
// The briefing before a mission ('TBRF') for the level; null closes it.
// False when it is open already, or the level has no briefing file, or the
// window cannot be made (the UI mode is then left).
bool ShowBriefing(const char* level, bool animated);
const char* GetBriefingVoiceSound();
bool IsBriefingFromNewGame();
void SetBriefingFromNewGame(bool on);
// The code of the task the briefing shows (-1 none).
int32_t GetBriefingSelectedCode();
// A window laid out for 800 x 600 placed at (x, y) of that screen and
// scaled to the back buffer.
void PlaceWindowScaled(Window* window, int32_t x, int32_t y);
void SetCursorPosition(int32_t x, int32_t y);
// The floor itself when it is shown, else the next (previous) shown one,
// going round; the floor itself when none is.
int32_t NextShownFloor(const LevelMap& map, int32_t index);
int32_t PreviousShownFloor(const LevelMap& map, int32_t index);
// The equipment screen ('EQP1', 'EQP2') for the level; null closes it.
bool ShowEquipment(const char* level);
void RegisterEquipmentOverlay();
// The credits (overlay kind 3).
void RegisterCreditsOverlay();
// The briefing's voice is played again after the delay unless it plays.
void ReplayEquipmentVoice(float delay);
// Whether the equipment screen's overlay has its scrolling strips behind
// the windows.
bool IsEquipmentScrollerOpen();
// The briefing in play ('GBRF') for the level; null closes it (at once or
// with its slide).
bool ShowGameBriefing(Level* level, bool closeAtOnce);
bool IsGameBriefingOpen();
// The task the in-game briefing shows first (an index into the level's
// tasks, -1 none); kept over openings.
int32_t GetBriefingRememberedTask();
void SetBriefingRememberedTask(int32_t task);

// ---- the player's windows in play ---------------------------------------------
bool IsLockPickOpen();
// The lock picking in progress as a save keeps it: block version 0x64, the
// actor's and the door's save ids and the pins set. A reader refuses another
// version; Reopen, after the read, opens it again on the objects that are
// still there.
struct SavedLockPick {
    uint32_t actorId = 0;
    uint32_t doorId = 0;
    uint32_t pinsDone = 0;

    static SavedLockPick Current();
    void Serialize(RecordArchive& archive);
    void Reopen() const;
};
// The inventory windows: the actor's ('PINV') alone, or beside another
// actor's ('EINV'). Null closes (at once or faded).
bool ShowPlayerInventory(BaseCombatActor* actor, bool closeAtOnce);
bool ShowInventory(BaseCombatActor* actor, BaseCombatActor* other, bool closeAtOnce);
// The actors of the inventory windows that are open and not closing (null
// for a window that is not).
void GetInventoryActors(BaseCombatActor** player, BaseCombatActor** other);
// A window laid out for refWidth x refHeight placed at (x, y) of that
// screen and scaled to the back buffer.
void PlaceWindowScaledTo(Window* window, int32_t x, int32_t y, int32_t refWidth, int32_t refHeight);
bool IsHelpOpen();

// ---- the HUD in save games ------------------------------------------------------
// The 'HUDD' payload: the map markers, the map, the messages, the open
// windows, the lock picking and the briefing's task. Loading adds to what
// ResetHud left; false for an unknown version or a failed read.
void SaveHudState(StreamWriter& writer);
bool LoadHudState(StreamReader& reader);

// ---- the level's map ------------------------------------------------------------
// The map in a framed picture as the briefings show it: slide 0..1, the
// marker code drawn on top (-1 none), the floor (-1 the player's), the
// frame's rectangle out (left, top, right, bottom), alpha 0..255.
void DrawBriefingMap(LevelMap* map, Server* server, float slide, float dt, int32_t highlightCode, int32_t floor,
                     int32_t outRect[4], int32_t alpha);
// Where a world point lies in the map's area of the floor at the scale;
// false (nothing to draw) for a floor the map lacks, a scale of 0 (also
// from the console's overrides) or an area of no size.
bool ProjectMapPoint(const LevelMap& map, int32_t floor, const Vec3& world, float scale, float out[2]);
void AdvanceMapBlink(float dt);
// The box (least x, y, z, then greatest) the camera's view covers over
// the distance ahead, its projection and view brought up to date first.
void ComputeViewBounds(float out[6], Camera* camera, float distance);
// The map floor of the group of the world's area the level's player stands
// in; 0 without a level, a player or an area.
int32_t PlayerMapFloor(const LevelMap& map);
// When the level's task list changed: the markers of the open tasks take
// the numbers 0, 1, ... in the level's order, those of the tasks done the
// numbers after them (numbers above 9 number nothing). True when it did.
bool RenumberTaskMarkers(LevelMap& map);
// The HUD's map (null hides it); the markers go with it.
void SetLevelMap(LevelMap* map, bool keepUiMode);
LevelMap* GetLevelMap();
int32_t GetMapMarkerCount();
// The characters the map shows fields of view of: those that can see the
// player, or those the player marked on the map. Choosing the marked ones
// clears every mark of the level's characters.
constexpr int32_t MAP_FILTER_SEEN_BY = 0;
constexpr int32_t MAP_FILTER_MARKED = 1;
int32_t GetMapFilter();
void SetMapFilter(int32_t filter);
// Where the picture view draws the filter's button (left, top, right,
// bottom); false without its sprite.
bool GetMapFilterButton(int32_t filter, float out[4]);
// Ages the noise markers by dt and hands every ring to draw (its radius and
// alpha) to the function.
void AdvanceMapMarkers(float dt, void (*ring)(const MapMarker& marker, float radius, float alpha, void* user),
                       void* user);
// The vector view of the level's map (its walls and rooms from above),
// drawn while the map has vector data and hud_mapvector is on.
void DrawVectorMap(Server& server, float dt);
// The vector view's characters around the player at the ground's height:
// fields of view and symbols, from the level's AI.
void DrawMapCharacters(Level& level, const Vec3& player, float ground, float zoom);
// Where the vector view lies on the screen (left, top, right, bottom):
// the bottom-right corner in mini-map mode, else the middle.
void GetVectorMapViewport(int32_t out[4]);
// Where a world point was drawn in the last frame of the vector view, in
// screen pixels; false when it lay outside the view.
bool ProjectVectorMapPoint(const Vec3& world, float out[2]);
// Two traces against the map's walls from point, along direction and
// (unless oneSided) against it, each as long as the region's box is wide:
// true with the hits in out[0..2] and out[3..5] when every trace hit.
bool TraceMapLine(const Vec3& direction, const LevelMapShape& region, const Vec3& point, float out[6],
                  bool oneSided);
// Flat shapes on the ground of the 3-D map view, through the render
// server's immediate primitives: an outline of 12 segments, a filled
// octagon, and a disc (grey to the rim colour, then its outline).
void DrawGroundCircle(const Vec3& centre, float radius, uint32_t colour);
void DrawGroundOctagon(const Vec3& centre, float radius, uint32_t colour);
void DrawGroundDisc(const Vec3& centre, uint32_t rgb, float radius, float alpha);
void DrawLevelMap(Server& server, float dt);

// ---- the frame ---------------------------------------------------------------
void DrawHud(float dt);
// Whether the help window is shown (the HUD leaves out the crosshair and the
// small messages).
void SetHelpOpen(bool open);

}  // namespace GameUI

}  // namespace Vask
