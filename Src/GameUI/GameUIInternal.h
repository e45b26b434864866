#pragma once
// The game interface's module state, shared by its source files. It lives
// from GameUI::Initialize to GameUI::Shutdown.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "GameUI/GameUI.h"
#include "GameUI/HudState.h"
#include "UI/Window.h"

#include <memory>
#include <vector>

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

struct GameUIState {
    bool initialized = false;
    UISoundSet uiSoundSet;
    int32_t uiSounds[4] = {-1, -1, -1, -1};
    std::unique_ptr<String[]> localStrings;
    Sprite* markerNumberSprites[10] = {};
    Sprite* markerSpriteF = nullptr;
    Sprite* markerSpriteZ = nullptr;
    Sprite* markerSpriteV = nullptr;
    Sprite* floorUpSprite = nullptr;
    Sprite* floorDownSprite = nullptr;
    Sprite* mapActorIcons[2] = {};
    Sprite* actionSlotSprite = nullptr;
    SharedRef<Sprite> crosshairSprites[4];
    SharedRef<Sprite> badCrosshairSprite;
    SpriteSet* weaponIconSet = nullptr;
    std::unique_ptr<HudState> hudState;
    bool panelSnap = false;
    HudChoiceList choiceList;
    std::unique_ptr<SmallMessageRing> smallMessages;
    GrowArray<String> largeMessageLines{8};
    GrowArray<uint32_t> largeMessageLineColours{8};
    uint32_t largeMessageColour = 0;
    bool largeMessageScaled = false;
    int32_t largeMessageHeight = 0;
    float largeMessageTimeLeft = 0.0f;
    float largeMessageDuration = 0.0f;
    bool smallMessageScaled = false;
    GrowArray<HudAction> hudActions{8};
    int32_t selectedAction = -1;
    bool miniMapMode = true;
    bool crosshairVisible = true;
    bool customCrosshair = false;
    bool crosshairOnTarget = false;
    float crosshairScale = 1.0f;
    float crosshairSize = 1.0f;
    int32_t hudCounter = -1;
    SpriteSet* speedometerSprites = nullptr;
    Sprite* speedometerParts[7] = {};
    HudVehicle* speedometerVehicle = nullptr;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    std::vector<std::unique_ptr<HudScreenEffect>> screenEffects;
    bool fadeActive = false;
    bool fadeOut = false;
    float fadeTime = 0.0f;
    float fadeDuration = 1.0f;
    float fadeDelay = 0.0f;
    bool fadeHold = false;
    uint32_t fadeColour = 0;
    EventListener* fadeListener = nullptr;
    bool blinkActive = false;
    bool blinkClosing = false;
    float blinkTime = 0.0f;
    std::unique_ptr<GameOverlay> overlay;
    bool overlaysLocked = false;
    int32_t pendingOverlay = -1;
    Sprite* backgroundPicture = nullptr;
    bool largeFontMode = false;
    bool hudPanelVisible = true;
    bool windowAnimations = true;
    bool gameMode = true;
    bool savedActorControl = true;
    bool uiModeTag = false;
    bool helpOpen = false;
    GrowArray<DynamiteCharge*> dynamiteCharges{32};
    LevelMap* levelMap = nullptr;
    GrowArray<MapMarker> mapMarkers{8};
    // The map took the pointer (Enter) and holds the UI mode it entered.
    bool mapPointer = false;
    // The characters whose fields of view the map shows (MAP_FILTER_...),
    // the latch of the pointer's button over the map and the symbols it may
    // click this frame.
    int32_t mapFilter = 0;
    bool mapButtonLatch = false;
    GrowArray<MapCharacterRect> mapCharacterRects{8};
    bool mapBlinkPhase = false;
    float mapBlinkTimer = 0.0f;
    float briefingMapZoom = 1.0f;
    Sprite* dynamiteSprite = nullptr;
};

GameUIState& GetGameUIState();
// The UI server (null when there is none).
Server* GetGameUIServer();
// The level the application runs, null without one.
GameLevel* GetCurrentLevel();

// Fonts by their number in the UI server: a number the server does not
// hold measures as nothing and has no height.
bool HasFont(Server* server, int32_t font);
int32_t GetFontHeight(Server* server, int32_t font);
void MeasureHudText(Server* server, int32_t font, const char* text, int32_t out[2], bool scaled = false);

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

}  // namespace Vask
