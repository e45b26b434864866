#pragma once
// What the game interface's source files share: the map's records, the
// steps by which each part sets itself up and goes, and the helpers that
// draw.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"
#include "GameUI/GameUI.h"
#include "UI/Window.h"

#include <initializer_list>

namespace Vask {

class BaseEntity;
class ConVar;
class GameLevel;
class LevelMap;
class Node;

// A noise marker of the level map: rings that spread from where something
// was heard. It lasts lifetime / 2 seconds; ringCount rings start 0.175 s
// apart.
struct MapMarker {
    Vec3 position;
    float radius;
    uint32_t colour;
    float timeLeft;
    float lifetime;
    int32_t ringCount;
    int32_t firstRing;
    uint32_t followedId;  // the serial id of the level object it follows, 0 none
};

// A character's symbol on the picture view in the frame the pointer's
// button went down: a click in it marks the character.
struct MapCharacterRect {
    BaseEntity* character;
    float left;
    float top;
    float right;
    float bottom;
};

// Each part of the interface keeps its state in its own source file, and
// the others reach it through that file's functions. GameUI::Initialize
// has each part find what it draws with; GameUI::Shutdown has each part let
// go of what it holds and return to its state before Initialize.
namespace GameUI {

// The HUD's panel (HudState.cpp): its record, the weapon icons' sprite set
// and the Hud_WeaponFont of the description; the action slot's sprite.
void InitHudState(Server* server, const VScriptNode* root);
void LoadActionSlotSprite(Server* server);
void ShutdownHudState();
// The weapon panel's resting place as a new level starts; the actions.
void ResetHudPanel();
void DrawHudActions(Server* server);

// The messages (HudMessages.cpp).
void InitHudMessages();
void ShutdownHudMessages();
void DrawLargeMessageBand(Server* server, float dt, float W, float H);
void DrawSmallMessages(Server* server, float dt, float W, float H);
float GetLargeMessageDuration();
// The colour a line of the large message is drawn in.
uint32_t GetLargeMessageLineColour(int32_t line);

// The choice list and the speedometer (HudWidgets.cpp).
void InitChoiceList(Server* server, const VScriptNode* strings);
void ResetChoiceList();
void ShutdownHudWidgets();
bool IsSpeedometerShown();

// The crosshair and the counter (HudFrame.cpp).
void LoadCrosshairSprites();
// The sprite of a crosshair style 0..3 (null outside).
Sprite* GetCrosshairSprite(int32_t style);
void ResetCrosshair();
void ShutdownCrosshair();

// The UI mode, fades, blink, overlay and picture (UiMode.cpp): the overlay
// of this frame, true when it took the whole frame; the blink's lids; the
// fade's cover over the frame (between the bars of a cut-scene).
bool DrawOverlay(float dt);
void DrawBlink(Server* server, float dt, float W, float H);
void DrawHudFade(Server* server, float dt, float W, float H, float bar);
void ShutdownUiMode();

// The level's map (LevelMapView.cpp): its sprites, the markers as a save
// holds them, the symbols a click may mark this frame.
void LoadMapSprites(Server* server);
// The task marker of the number 0..9 (null outside), and the letters' 'F',
// 'Z' and 'V' (null for any other).
Sprite* GetMarkerNumberSprite(int32_t number);
Sprite* GetMarkerLetterSprite(char letter);
const GrowArray<MapMarker>& GetMapMarkers();
void RestoreMapMarker(const MapMarker& marker);
const GrowArray<MapCharacterRect>& GetMapCharacterRects();
// The map let go as a new level starts.
void ResetMapView();
void ShutdownMapView();

// The briefing maps (BriefingMap.cpp): the blink of their symbols and the
// zoom of the map in play's briefing.
bool IsMapBlinkOn();
// Holds the blink in the phase for the seconds.
void HoldMapBlink(bool on, float seconds);
float GetBriefingMapZoom();
void SetBriefingMapZoom(float zoom);
void ShutdownBriefingMap();

// The charges and the timer's window (DynamiteTimer.cpp).
void ShutdownDynamiteTimer();

}  // namespace GameUI

// The UI server (null when there is none).
Server* GetGameUIServer();
// The level the application runs, null without one.
GameLevel* GetCurrentLevel();

// Fonts by their number in the UI server: a number the server does not
// hold measures as nothing and has no height.
bool HasFont(Server* server, int32_t font);
int32_t GetFontHeight(Server* server, int32_t font);
void MeasureHudText(Server* server, int32_t font, const char* text, int32_t out[2], bool scaled = false);

// The sprite stretched over the box at (x, y) of the size, in the colour.
void DrawSpriteBox(Server* server, Sprite* sprite, float x, float y, float w, float h, uint32_t colour);

// Blending of what is drawn next (the batch is flushed first): the frame
// multiplied by it, or it added to the frame; EndBlend goes back to normal
// alpha blending.
void BeginMultiplyBlend(Server* server);
void BeginAdditiveBlend(Server* server);
void EndBlend(Server* server);
// A sprite of a whole texture; a texture that does not load leaves it
// without one.
Sprite* CreateWholeTextureSprite(const char* texture, uint32_t width, uint32_t height);

// The menus' scrolling strips: six bands of one picture that scroll up or
// down at their speeds; each starts at its offset.
constexpr int32_t SCROLL_STRIPS = 6;
struct ScrollStrip {
    float speed = 0.0f;
    int32_t x = 0;
    int32_t offset = 0;
    bool upward = false;
    bool started = false;
    float pos = 0.0f;
    float nextPos = 0.0f;
};
void SetScrollStrips(ScrollStrip strips[SCROLL_STRIPS]);
// Moves the strips by speed x step and draws them tinted by m (0..255).
void DrawScrollStrips(Server* server, Sprite* sprite, ScrollStrip strips[SCROLL_STRIPS], float step, int32_t m);

// The console variables of the HUD.
extern ConVar hud_mapzoom;
extern ConVar map_lw;
extern ConVar map_lh;
extern ConVar map_lx;
extern ConVar map_ly;
extern ConVar r_hud;
extern ConVar r_hudcsf;
extern ConVar hud_pricel;
extern ConVar hud_pricelusesize;
extern ConVar hud_heartbeat;

// The maps' player arrow: a triangle of half size k at (x, y) pointing
// along the angle; the heading of a node as the maps draw it.
void DrawMapArrow(Server* server, float x, float y, float k, float angle, uint32_t colour);
float MapNodeHeading(const Node* node);
// A frame of the thickness round the rectangle.
void DrawMapBorder(Server* server, float left, float top, float right, float bottom, float thickness,
                   uint32_t colour);

// The skins (window skins of the interface).
WindowSkin* CreateFrameSkin();
WindowSkin* CreateEquipSkin();
void DrawSkinFrame(Server* server, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
void DrawSkinBorderH(Server* server, int32_t x, int32_t y, int32_t width, uint32_t colour);
void DrawSkinBorderV(Server* server, int32_t x, int32_t y, int32_t height, uint32_t colour);

// The window code of the pouch with this index: '  P1' .. '  P9', ' P10'
// .. ' P18'.
inline int32_t PouchCode(int32_t index)
{
    const int32_t n = index + 1;
    const uint32_t tail = n < 10 ? static_cast<uint32_t>('0' + n) : (static_cast<uint32_t>('0' + n / 10) << 8) |
                                                                      static_cast<uint32_t>('0' + n % 10);
    const uint32_t code = n < 10 ? (0x2020u << 16) | ('P' << 8) | tail : (0x20u << 24) | ('P' << 16) | tail;
    return static_cast<int32_t>(code);
}

// The first of the names that is given and not empty; "" when none is.
inline const char* FirstNonEmpty(std::initializer_list<const String*> names)
{
    for (const String* name : names)
        if (name && !name->IsEmpty())
            return name->c_str();
    return "";
}

}  // namespace Vask
