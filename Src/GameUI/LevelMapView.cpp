// The level's map on the HUD while play goes on: the floor's picture at the
// top right around the player, the mission's task markers, the rings of the
// noises the game made and the player's arrow; the zoom keys and the blink.
// A map with vector data is shown instead from above, as walls and rooms
// around the player turned so that his view points up.
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/items/BaseItem.h"
#include "Game/level/Level.h"
#include "Game/level/LevelController.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MapVisionTrace.h"
#include "GameUI/MenuWindows.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "World/Camera.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Vask {

ConVar hud_mapzoom("hud_mapzoom", 1.0f);
ConVar hud_mapvector("hud_mapvector", true);
ConVar hud_mapvision("hud_mapvision", true);
ConVar hud_mapalpha("hud_mapalpha", 1.0f);
ConVar hud_mapactoralpha("hud_mapactoralpha", 0.5f);
ConVar hud_mapvisionline("hud_mapvisionline", false);
ConVar hud_mapvisionstorestate("hud_mapvisionstorestate", false);
ConVar hud_mapvisionquality("hud_mapvisionquality", 0.5f);
ConVar hud_mapplayervision("hud_mapplayervision", false);
ConVar hud_mapplayervisiondistance("hud_mapplayervisiondistance", 400.0f);
ConVar hud_mapplayervisionfov("hud_mapplayervisionfov", 120.0f);
ConVar hud_mapminisize("hud_mapminisize", 1.0f);
ConVar hud_mapgreyvision("hud_mapgreyvision", false);
ConVar hud_mapactorradius("hud_mapactorradius", 800.0f);
ConVar hud_draw_ai_groups("hud_draw_ai_groups", false);
ConVar map_lw("map_lw", -1.0f);
ConVar map_lh("map_lh", -1.0f);
ConVar map_lx("map_lx", -1000.0f);
ConVar map_ly("map_ly", -1000.0f);
ConVar map_swapxz("map_swapxz", false);

namespace {

// The map the HUD shows and what goes with it, from GameUI::Initialize to
// GameUI::Shutdown.
struct MapViewState {
    LevelMap* levelMap = nullptr;
    GrowArray<MapMarker> mapMarkers{8};
    // The map took the pointer (Enter) and holds the UI mode it entered.
    bool mapPointer = false;
    // The characters whose fields of view the map shows (MAP_FILTER_...),
    // the latch of the pointer's button over the map and the symbols it may
    // click this frame.
    int32_t mapFilter = 0;
    bool mapButtonLatch = false;
    // The map key brought the map to the middle when none was shown: the
    // same key puts it away again rather than into the corner.
    bool middleFromNothing = false;
    GrowArray<MapCharacterRect> mapCharacterRects{8};
    Sprite* markerNumberSprites[10] = {};
    Sprite* markerSpriteF = nullptr;
    Sprite* markerSpriteZ = nullptr;
    Sprite* markerSpriteV = nullptr;
    Sprite* floorUpSprite = nullptr;
    Sprite* floorDownSprite = nullptr;
    Sprite* mapActorIcons[2] = {};
};

MapViewState g_MapView;

Sprite* FindLoggedSprite(Server* ui, const char* name, const char* warning)
{
    Sprite* sprite = ui->FindSprite(name);
    if (!sprite)
        LogMessage(warning, name);
    return sprite;
}

// The walls the fields of view of one drawing are clipped by
// (hud_mapvisionstorestate keeps them from one character to the next).
MapVisionTrace MapVision;

uint32_t MapViewAlpha(uint32_t rgb, float alpha)
{
    return (rgb & 0x00FFFFFFu) | static_cast<uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) << 24;
}

}  // namespace

namespace GameUI {

void LoadMapSprites(Server* ui)
{
    MapViewState& s = g_MapView;
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "bc_%d", i + 1);
        s.markerNumberSprites[i] = FindLoggedSprite(ui, name, "WARNING: Failed to find '%s' sprite");
    }
    s.markerSpriteF = FindLoggedSprite(ui, "bc_f", "WARNING: Failed to find '%s' sprite");
    s.markerSpriteZ = FindLoggedSprite(ui, "bc_z", "WARNING: Failed to find '%s' sprite");
    s.markerSpriteV = FindLoggedSprite(ui, "bc_v", "WARNING: Failed to find '%s' sprite..");
    s.floorDownSprite = FindLoggedSprite(ui, "bc_levdn", "WARNING: Failed to find '%s' sprite");
    s.floorUpSprite = FindLoggedSprite(ui, "bc_levup", "WARNING: Failed to find '%s' sprite");
    s.mapActorIcons[0] = FindLoggedSprite(ui, "icon_attk", "WARNING: Failed to find %s sprite");
    s.mapActorIcons[1] = FindLoggedSprite(ui, "icon_meye", "WARNING: Failed to find %s sprite");
}

Sprite* GetMarkerNumberSprite(int32_t number)
{
    return number >= 0 && number < 10 ? g_MapView.markerNumberSprites[number] : nullptr;
}

Sprite* GetMarkerLetterSprite(char letter)
{
    switch (letter) {
    case 'F':
        return g_MapView.markerSpriteF;
    case 'Z':
        return g_MapView.markerSpriteZ;
    case 'V':
        return g_MapView.markerSpriteV;
    default:
        return nullptr;
    }
}

const GrowArray<MapMarker>& GetMapMarkers() { return g_MapView.mapMarkers; }

void RestoreMapMarker(const MapMarker& marker) { g_MapView.mapMarkers.Add(marker); }

const GrowArray<MapCharacterRect>& GetMapCharacterRects() { return g_MapView.mapCharacterRects; }

void ResetMapView()
{
    MapViewState& s = g_MapView;
    if (s.levelMap) {
        s.levelMap->Release();
        s.levelMap = nullptr;
        if (IsUiMode() && !GetUiModeTag())
            SetUiMode(false, false);
    }
    s.mapMarkers.Clear();
    s.mapPointer = false;
}

void ShutdownMapView()
{
    if (g_MapView.levelMap)
        g_MapView.levelMap->Release();
    g_MapView = MapViewState();
}

void SetLevelMap(LevelMap* map, bool keepUiMode)
{
    MapViewState& s = g_MapView;
    if (s.levelMap == map)
        return;
    if (s.levelMap)
        s.levelMap->Release();
    s.levelMap = map;
    s.middleFromNothing = false;
    if (map) {
        map->AddRef();
        return;
    }
    s.mapMarkers.Clear();
    s.mapPointer = false;
    if (IsUiMode() && !GetUiModeTag() && !keepUiMode)
        SetUiMode(false, false);
}

LevelMap* GetLevelMap() { return g_MapView.levelMap; }

namespace {

// The level's map on the HUD; false when the level has none.
bool ShowLevelsMap()
{
    auto* level = dynamic_cast<Level*>(g_GameUIAppLink->GetLevel());
    if (!level || !level->GetLevelMap())
        return false;
    SetLevelMap(level->GetLevelMap(), false);
    return true;
}

}  // namespace

void Hud::ToggleMap()
{
    MapViewState& s = g_MapView;
    s.middleFromNothing = false;
    if (s.levelMap && IsMiniMapMode()) {
        SetLevelMap(nullptr, false);
        return;
    }
    if (s.levelMap || ShowLevelsMap())
        SetMiniMapMode(true);
}

// The map key: the map in the middle of the screen, and back to what was
// shown before it (the corner's map, or none).
void Hud::SwitchMapView()
{
    MapViewState& s = g_MapView;
    if (s.levelMap && !IsMiniMapMode()) {
        SetMiniMapMode(true);
        if (s.middleFromNothing)
            SetLevelMap(nullptr, false);
        s.middleFromNothing = false;
        return;
    }
    const bool shown = s.levelMap != nullptr;
    if (shown || ShowLevelsMap()) {
        s.middleFromNothing = !shown;
        SetMiniMapMode(false);
    }
}

void Hud::AddMapMarker(const Vec3& position, uint32_t colour, float radius, float lifetime)
{
    MapViewState& s = g_MapView;
    if (!s.levelMap)
        return;
    MapMarker marker;
    marker.position = Vec3{position.x, position.y + 1000.0f, position.z};
    marker.radius = radius;
    marker.colour = colour & 0xFFFFFFu;
    marker.timeLeft = lifetime;
    marker.lifetime = lifetime;
    marker.ringCount = static_cast<int32_t>(lifetime);
    marker.firstRing = 0;
    marker.followedId = 0;
    s.mapMarkers.Add(marker);
}

int32_t GetMapMarkerCount() { return g_MapView.mapMarkers.Count(); }

void AdvanceMapMarkers(float dt, void (*ring)(const MapMarker& marker, float radius, float alpha, void* user),
                       void* user)
{
    GrowArray<MapMarker>& markers = g_MapView.mapMarkers;
    for (int32_t i = markers.Count() - 1; i >= 0; --i) {
        MapMarker& marker = markers[i];
        if (marker.timeLeft < 0.0f) {
            markers.RemoveAt(i);
            continue;
        }
        marker.timeLeft -= 2.0f * dt;
        for (int32_t r = marker.firstRing; r < marker.ringCount; ++r) {
            const float phase = marker.timeLeft - (marker.lifetime - 1.0f) + 0.35f * static_cast<float>(r);
            if (phase < 0.0f) {
                marker.firstRing = r + 1;
                continue;
            }
            if (phase > 1.0f)
                break;
            const float g = 1.0f - phase;
            const float alpha = g <= 0.5f ? 1.0f : 1.0f - 2.0f * (g - 0.5f);
            if (ring)
                ring(marker, g * marker.radius, alpha, user);
        }
    }
}

namespace {

struct MapPictureView {
    Server* server;
    const LevelMap* map;
    int32_t floor;
    float scale;
    float originX;
    float originY;
    float zoom;
    float left;
    float top;
    float right;
    float bottom;
};

void DrawNoiseRing(const MapMarker& marker, float radius, float alpha, void* user)
{
    const auto* view = static_cast<const MapPictureView*>(user);
    float xy[2];
    if (!ProjectMapPoint(*view->map, view->floor, marker.position, view->scale, xy))
        return;
    const float x = view->originX + xy[0] * view->zoom;
    const float y = view->originY + xy[1] * view->zoom;
    // The world radius on the picture, through the floor's scale.
    const float r = radius * std::fabs(view->map->GetFloor(view->floor).xScale) * view->scale * view->zoom;
    if (x < view->left || x > view->right || y < view->top || y > view->bottom || !(r > 0.5f))
        return;
    view->server->DrawCircle(x, y, r, MapViewAlpha(marker.colour, alpha), false);
}

// ---- the vector view -------------------------------------------------------

// The map camera hangs this high over the player, looking down.
constexpr float VECTOR_MAP_HEIGHT = 50000.0f;
// The corner's view shows 0.15 of the near distance (1300 - 100 x zoom) on
// either side of the player, up and down: 180 units at zoom 1. The view in
// the middle of the screen keeps the corner's scale (at its size factor 1)
// and so shows more of the level round the player: from the yard, the
// whole house.
constexpr float VECTOR_MAP_NEAR = 1300.0f;
constexpr float VECTOR_MAP_ZOOM_NEAR = 100.0f;
constexpr float VECTOR_MAP_FAR_SPAN = 100000.0f;
constexpr float VECTOR_MAP_HALF_VIEW = 0.15f;
// The corner's share of the screen's width and height at size factor 1.
constexpr float MINI_MAP_WIDTH = 0.38f;
constexpr float MINI_MAP_HEIGHT = 0.43f;
constexpr uint32_t VECTOR_MAP_AREA = 0x9B9B9Bu;
constexpr uint32_t VECTOR_MAP_LINE = 0x141414u;
constexpr uint32_t VECTOR_MAP_OUTLINE = 0x1E1E1Eu;
constexpr uint32_t VECTOR_MAP_OPENING = 0xFF000000u;
constexpr uint32_t VECTOR_MAP_PLAYER = 0xFF0000FFu;
// Openings are traced every 10 units across (5 above zoom 5); their own
// edges across the gap count from this much of the cosine on.
constexpr float VECTOR_MAP_OPENING_STEP = 10.0f;
constexpr float VECTOR_MAP_OPENING_FINE_STEP = 5.0f;
constexpr float VECTOR_MAP_EDGE_ACROSS = 0.1f;
// Round openings are traced every 0.5 rad round their rim (0.25 above zoom 5).
constexpr float VECTOR_MAP_ROUND_STEP = 0.5f;
constexpr float VECTOR_MAP_ROUND_FINE_STEP = 0.25f;

struct MapSegment {
    Vec3 a;
    Vec3 b;
};

// The openings' wall segments of one frame: kept between frames so that
// the view allocates nothing once it has grown.
std::vector<MapSegment>& OpeningSegments()
{
    static std::vector<MapSegment> segments;
    return segments;
}

uint32_t VectorAlpha(uint32_t rgb, float alpha)
{
    return (rgb & 0xFFFFFFu) | static_cast<uint32_t>(std::clamp(static_cast<int32_t>(alpha), 0, 255)) << 24;
}

// A task marker's colour raised by 0x60 a channel.
uint32_t LightenedTaskColour(uint32_t colour)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= std::min(0xFFu, ((colour >> shift) & 0xFFu) + 0x60u) << shift;
    return out;
}

// Symbol size in world units at the zoom.
float VectorSymbolSize(float zoom)
{
    return (12.0f - zoom) * 0.75f * std::exp(zoom / 15.0f);
}

void DrawVectorRing(const MapMarker& marker, float radius, float alpha, void*)
{
    DrawGroundDisc(marker.position, marker.colour, radius, alpha);
}

void DrawVectorLine(RenderServer* render, const Vec3& a, const Vec3& b, uint32_t colour)
{
    if (!render->BeginPrimitive(D3DPT_LINELIST, 2))
        return;
    render->AddVertexV(&a, colour, 0.0f, 0.0f);
    render->AddVertexV(&b, colour, 0.0f, 0.0f);
    render->EndPrimitive(-1);
}

// The traces across an opening and its own edges across the gap.
void CollectOpeningSegments(const LevelMapShape& opening, float zoom, std::vector<MapSegment>& out)
{
    const Vec3 along = opening.direction;
    const Vec3 across{along.z, 0.0f, -along.x};
    Vec3 centre{0.0f, 0.0f, 0.0f};
    for (const Vec3& p : opening.points)
        centre = centre + p;
    centre = centre * (1.0f / static_cast<float>(opening.points.size()));
    if (opening.flags & LEVEL_MAP_ROUND_OPENING) {
        // A round opening is traced from points round its rim; a wall
        // counts only where both traces reach beyond the rim's own frame.
        const float size = std::max(opening.boxMax.x - opening.boxMin.x, opening.boxMax.z - opening.boxMin.z);
        const float radius = size / 2.0f;
        const float least = size / 4.0f / 1.4f;
        const float step = zoom > 5.0f ? VECTOR_MAP_ROUND_FINE_STEP : VECTOR_MAP_ROUND_STEP;
        for (float a = 0.0f; a < 2.0f * MATH_PI; a += step) {
            const Vec3 p = centre + Vec3{std::sin(a), 0.0f, std::cos(a)} * radius;
            float hits[6];
            if (!TraceMapLine(along, opening, p, hits, false))
                continue;
            const Vec3 first{hits[0], hits[1], hits[2]};
            const Vec3 second{hits[3], hits[4], hits[5]};
            if ((first - p).Length() > least && (second - p).Length() > least)
                out.push_back(MapSegment{first, second});
        }
    } else {
        // The opening's depth across the gap, sampled from the middle out.
        float depth = 0.0f;
        for (const Vec3& p : opening.points)
            depth = std::max(depth, std::fabs((p - centre).Dot(across)));
        const float step = zoom > 5.0f ? VECTOR_MAP_OPENING_FINE_STEP : VECTOR_MAP_OPENING_STEP;
        for (float offset = 0.0f; offset <= depth; offset += step)
            for (const float side : {1.0f, -1.0f}) {
                if (offset == 0.0f && side < 0.0f)
                    continue;
                float hits[6];
                if (TraceMapLine(along, opening, centre + across * (offset * side), hits, false))
                    out.push_back(MapSegment{Vec3{hits[0], hits[1], hits[2]}, Vec3{hits[3], hits[4], hits[5]}});
            }
    }
    const size_t n = opening.points.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec3& a = opening.points[i];
        const Vec3& b = opening.points[(i + 1) % n];
        Vec3 edge = b - a;
        const float length = edge.Length();
        if (length > 0.0f && std::fabs(edge.Dot(across)) / length >= VECTOR_MAP_EDGE_ACROSS)
            out.push_back(MapSegment{a, b});
    }
}

// The map camera's view and projection over the player for the viewport:
// straight down, turned so that up on the screen is where the view looks.
void BuildVectorMapCamera(Camera& camera, const Vec3& player, const Vec3& look, float zoom, float aspect, float scale)
{
    Vec3 up{look.x, 0.0f, look.z};
    if (!(up.Length() > 1e-4f))
        up = Vec3{0.0f, 0.0f, 1.0f};
    up.Normalize();
    const Vec3 forward{0.0f, -1.0f, 0.0f};
    const Vec3 right{up.z, 0.0f, -up.x};
    const Vec3 eye = player + Vec3{0.0f, VECTOR_MAP_HEIGHT, 0.0f};
    Matrix view;
    view.SetIdentity();
    const Vec3 axes[3] = {right, up, forward};
    for (int32_t c = 0; c < 3; ++c) {
        view.m[c] = axes[c].x;
        view.m[4 + c] = axes[c].y;
        view.m[8 + c] = axes[c].z;
        view.m[12 + c] = -axes[c].Dot(eye);
    }
    const float nearDistance = VECTOR_MAP_NEAR - VECTOR_MAP_ZOOM_NEAR * zoom;
    const float farDistance = nearDistance + VECTOR_MAP_FAR_SPAN;
    const float halfHeight = nearDistance * VECTOR_MAP_HALF_VIEW * scale;
    const float halfWidth = halfHeight / aspect;
    // Looking straight down from so high, the view is drawn flat (an
    // orthographic projection) over the near-to-far depth.
    Matrix projection;
    projection.SetIdentity();
    projection.m[0] = 1.0f / halfWidth;
    projection.m[5] = 1.0f / halfHeight;
    projection.m[10] = 1.0f / (farDistance - nearDistance);
    projection.m[14] = -nearDistance / (farDistance - nearDistance);
    camera.m_vPosition = eye;
    camera.m_vDirection = forward;
    camera.m_fNear = nearDistance;
    camera.m_fFar = farDistance;
    camera.m_fAspect = aspect;
    camera.SetMatrices(view, projection, true);
}

// The characters layer: at most this many found, the nearest of them drawn.
constexpr int32_t MAP_CHARACTERS_FOUND = 256;
constexpr int32_t MAP_CHARACTERS_DRAWN = 128;
constexpr float MAP_CHARACTERS_HEIGHT = 200.0f;
// The picture view looks for them this far around the player.
constexpr float MAP_PICTURE_REACH = 800.0f;
constexpr int32_t MAP_SECTOR_TRIANGLES = 6;
constexpr uint32_t MAP_NEAR_SECTOR = 0x40808080u;
constexpr uint32_t MAP_SECTOR_CALM = 0x009600u;
constexpr uint32_t MAP_SECTOR_SUSPICIOUS = 0xDCDC00u;
constexpr uint32_t MAP_SECTOR_ALARMED = 0xDC0000u;
constexpr uint32_t MAP_PICTURE_CALM = 0x80009600u;
constexpr uint32_t MAP_PICTURE_SUSPICIOUS = 0x80DCDC00u;
constexpr uint32_t MAP_PICTURE_ALARMED = 0x80DC0000u;
constexpr uint32_t MAP_CHARACTER_DISGUISE_SEEN = 0xFF961414u;
constexpr uint32_t MAP_CHARACTER_ALERT = 0xFFC82828u;
constexpr uint32_t MAP_CHARACTER_WARY = 0xFFFFC864u;
constexpr uint32_t MAP_CHARACTER_CALM = 0xFF80C880u;
constexpr uint32_t MAP_CHARACTER_DEAD = 0xFF141414u;
constexpr uint32_t MAP_CHARACTER_FRIEND = 0xFF00FF00u;
constexpr uint32_t MAP_CHARACTER_ASLEEP_DISC = 0xFFFA14DCu;
constexpr uint32_t MAP_CHARACTER_UNSEEN_DISC = 0xFF323232u;
constexpr uint32_t MAP_GROUP_LINE = 0xFFFF00FFu;
constexpr uint32_t MAP_HIGHLIGHT = 0xFFFF0000u;
constexpr float MAP_HIGHLIGHT_RADIUS = 20.0f;

AIMapCharacter* MapCharacters()
{
    static AIMapCharacter characters[MAP_CHARACTERS_FOUND + 1];
    return characters;
}

// A traced field of view as a fan on the ground, filled or (outline) as
// its closed rim.
void DrawMapVision(RenderServer* render, const Vec3* points, int32_t count, float ground, uint32_t colour,
                   bool outline)
{
    if (count < 3 || !render->BeginPrimitive(outline ? D3DPT_LINESTRIP : D3DPT_TRIANGLEFAN, count + (outline ? 1 : 0)))
        return;
    for (int32_t i = 0; i < count; ++i)
        render->AddVertex(points[i].x, ground, points[i].z, colour, 0.0f, 0.0f);
    if (outline)
        render->AddVertex(points[0].x, ground, points[0].z, colour, 0.0f, 0.0f);
    render->EndPrimitive(-1);
}

void DrawMapTriangle(RenderServer* render, const Vec3& at, const Vec3& facing, float size, uint32_t colour)
{
    const Vec3 side{facing.z, 0.0f, -facing.x};
    const Vec3 corners[3] = {at + facing * size, at - facing * size - side * (size * 0.75f),
                             at - facing * size + side * (size * 0.75f)};
    if (!render->BeginPrimitive(D3DPT_TRIANGLELIST, 3))
        return;
    for (const Vec3& corner : corners)
        render->AddVertexV(&corner, colour, 0.0f, 0.0f);
    render->EndPrimitive(-1);
}

// The symbol's colour in the vector view: dark red where it sees through
// the disguise, calm while it sleeps, else by how alert it is; green for
// the player's friends whatever the rest.
uint32_t MapCharacterColour(const AIMapCharacter& c)
{
    const auto* actor = static_cast<const BaseActor*>(c.actor);
    const ActorTemplate* actorTemplate = actor ? actor->GetActorTemplate() : nullptr;
    if (actorTemplate && actorTemplate->m_Properties.playerFriend)
        return MAP_CHARACTER_FRIEND;
    if (c.flags & AI_MAP_SEES_DISGUISE)
        return MAP_CHARACTER_DISGUISE_SEEN;
    if ((c.flags & AI_MAP_ASLEEP) || c.alertState <= 0)
        return MAP_CHARACTER_CALM;
    return c.suspicion > 0.5f || c.alertState >= 2 ? MAP_CHARACTER_ALERT : MAP_CHARACTER_WARY;
}

Camera& VectorMapCamera()
{
    static Camera camera;
    return camera;
}

// The map floor of the group of the world's area a node stands in; 0
// outside every area.
int32_t NodeMapFloor(const LevelMap& map, World* world, Node* node)
{
    VisArea* area = world && node ? world->GetNodeVisArea(node) : nullptr;
    if (!area || area == WorldHandle<VisArea>(WORLD_HANDLE_NONE))
        return 0;
    return map.GetFloorOfGroup(static_cast<uint8_t>(world->GetVisAreaGroup(area)));
}

// A character passes the map's filter: in the seen-by filter when the
// player is within its sight's reach and its area sees the player's; in the
// marked filter when the player marked it.
bool PassesMapFilter(Level& level, const AIMapCharacter& c, const Vec3& player)
{
    auto* actor = static_cast<BaseActor*>(c.actor);
    if (g_MapView.mapFilter == MAP_FILTER_MARKED)
        return actor && actor->IsMapMarked();
    if (HorizontalDistance(c.position, player) > c.visionRange)
        return false;
    World* world = level.GetWorld();
    Node* playerNode = level.GetPlayerNode();
    if (!world || !playerNode || !actor)
        return true;
    return world->VisAreasConnected(world->GetNodeVisArea(&actor->GetModelNode()), world->GetNodeVisArea(playerNode));
}

bool HiddenFromMap(const AIMapCharacter& c)
{
    const auto* actor = static_cast<const BaseActor*>(c.actor);
    return actor && (actor->GetStateFlags2() & ACTOR2_MAP_HIDDEN);
}

// The player as a character of the map, for his own field of view.
AIMapCharacter PlayerMapCharacter(Level& level, Node& player)
{
    AIMapCharacter c;
    c.actor = level.GetPlayer();
    c.position = player.GetWorldPosition();
    c.eye = c.position;
    const float* w = player.GetWorldMatrix().m;
    Vec3 facing{-w[8], 0.0f, -w[10]};
    if (facing.Length() > 1e-4f) {
        facing.Normalize();
        c.facing = facing;
    }
    c.visionRange = hud_mapplayervisiondistance.GetFloat();
    c.visionAngle = hud_mapplayervisionfov.GetFloat() * MATH_PI / 180.0f;
    c.flags = AI_MAP_SHOWN;
    return c;
}

// Where the picture view's button of the filter lies: under the picture
// in the map's frame at the top right.
bool MapFilterButtonRect(Server& server, const LevelMap& map, int32_t filter, float out[4])
{
    Sprite* icon = filter >= 0 && filter < 2 ? g_MapView.mapActorIcons[filter] : nullptr;
    if (!icon)
        return false;
    const float W = static_cast<float>(std::max(1, GetScreenWidth()));
    const float s = W / 1280.0f;
    Sprite* frame = server.FindSprite(map.GetFrameSprite().c_str());
    const float frameW = frame ? static_cast<float>(frame->width) : map.GetLayout(0) * 2.0f + map.GetLayout(2);
    out[0] = W - frameW * s + (filter == MAP_FILTER_SEEN_BY ? 70.0f : 190.0f) * s;
    out[1] = static_cast<float>(static_cast<int32_t>(445.0f * s));
    out[2] = out[0] + static_cast<float>(icon->width) * s;
    out[3] = out[1] + static_cast<float>(icon->height) * s;
    return true;
}

// A triangle of the picture view cut to the picture's rectangle.
void FillClippedTriangle(Server& server, const float corners[6], const float rect[4], uint32_t colour)
{
    float polygon[2][18];
    int32_t n = 3;
    std::copy(corners, corners + 6, polygon[0]);
    int32_t from = 0;
    for (int32_t edge = 0; edge < 4 && n > 0; ++edge) {
        const int32_t axis = edge & 1;
        const bool low = edge < 2;
        const float limit = rect[edge];
        const auto inside = [&](const float* p) { return low ? p[axis] >= limit : p[axis] <= limit; };
        const float* in = polygon[from];
        float* out = polygon[from ^ 1];
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            const float* a = in + 2 * i;
            const float* b = in + 2 * ((i + 1) % n);
            if (inside(a) && m < 9) {
                out[2 * m] = a[0];
                out[2 * m + 1] = a[1];
                ++m;
            }
            if (inside(a) != inside(b) && m < 9) {
                const float t = (limit - a[axis]) / (b[axis] - a[axis]);
                out[2 * m] = a[0] + (b[0] - a[0]) * t;
                out[2 * m + 1] = a[1] + (b[1] - a[1]) * t;
                ++m;
            }
        }
        n = m;
        from ^= 1;
    }
    for (int32_t i = 1; i + 1 < n; ++i) {
        const float* p = polygon[from];
        const float triangle[6] = {p[0], p[1], p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]};
        server.FillTriangle(triangle, colour);
    }
}

// A sector of a field of view on the picture: six triangles from the eye
// round the heading, cut to the picture.
template <class ToScreen>
void DrawPictureSector(Server& server, const MapPictureView& view, const ToScreen& toScreen, const AIMapCharacter& c,
                       float range, uint32_t colour)
{
    if (!(range > 0.0f) || !(c.visionAngle > 0.0f))
        return;
    float eye[2];
    if (!toScreen(c.eye, eye))
        return;
    const float rect[4] = {view.left, view.top, view.right, view.bottom};
    const float base = std::atan2(c.facing.x, c.facing.z);
    float previous[2] = {0.0f, 0.0f};
    for (int32_t i = 0; i <= MAP_SECTOR_TRIANGLES; ++i) {
        const float a = base - c.visionAngle / 2.0f + c.visionAngle * static_cast<float>(i) / MAP_SECTOR_TRIANGLES;
        float rim[2];
        if (!toScreen(Vec3{c.eye.x + range * std::sin(a), c.eye.y, c.eye.z + range * std::cos(a)}, rim))
            return;
        if (i > 0) {
            const float triangle[6] = {eye[0], eye[1], previous[0], previous[1], rim[0], rim[1]};
            FillClippedTriangle(server, triangle, rect, colour);
        }
        previous[0] = rim[0];
        previous[1] = rim[1];
    }
}

// A sprite on the ground of the vector view: a square of the half size
// round the centre facing the screen, tinted.
void DrawMapSprite(RenderServer* render, Sprite* sprite, const Vec3& centre, const Vec3& right, const Vec3& up,
                   float half, uint32_t colour)
{
    if (!sprite || !sprite->texture || !sprite->layers || sprite->layerCount == 0)
        return;
    render->SetTexture(0, sprite->texture);
    if (!render->BeginPrimitive(D3DPT_TRIANGLEFAN, 4))
        return;
    const SpriteLayer& layer = sprite->layers[0];
    // Top left, top right, bottom right, bottom left, as the layer's corners.
    const float sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    const float sy[4] = {1.0f, 1.0f, -1.0f, -1.0f};
    for (int32_t k = 0; k < 4; ++k) {
        const Vec3 corner = centre + right * (sx[k] * half) + up * (sy[k] * half);
        render->AddVertexV(&corner, colour, layer.u[k], layer.v[k]);
    }
    render->EndPrimitive(-1);
}

// Every item lying in the level (not kept out of the world, as the ones
// carried are) has an orange marker that follows it; when the last has run
// out a new one starts.
constexpr uint32_t MAP_FOLLOWER_COLOUR = 0xFFC800u;
constexpr float MAP_FOLLOWER_RADIUS = 50.0f;
constexpr float MAP_FOLLOWER_LIFETIME = 2.0f;

void KeepItemFollowers(Level& level)
{
    GrowArray<MapMarker>& markers = g_MapView.mapMarkers;
    for (int32_t i = 0; i < level.Items().GetItemCount(); ++i) {
        BaseItem* item = level.Items().GetItem(i);
        Node* node = item ? item->GetNode() : nullptr;
        if (!node || !item->IsInWorld() || node->GetSerialId() == 0)
            continue;
        const uint32_t id = node->GetSerialId();
        const Vec3 at = node->GetWorldPosition();
        bool followed = false;
        for (int32_t k = 0; k < markers.Count(); ++k)
            if (markers[k].followedId == id) {
                markers[k].position = at;
                followed = true;
            }
        if (followed)
            continue;
        const int32_t before = markers.Count();
        GetHud().AddMapMarker(at, MAP_FOLLOWER_COLOUR, MAP_FOLLOWER_RADIUS, MAP_FOLLOWER_LIFETIME);
        if (markers.Count() > before) {
            // A follower lies where the item is, not raised as a noise's.
            markers[before].position = at;
            markers[before].followedId = id;
        }
    }
}

// The map's detail picture over the zoomed floor: tiled and multiplied
// onto it, fading in from zoom 1 to 4 (a grey added to it that falls from
// 128 to 0) where the device can add to a texture's colour; in full where
// it cannot.
void DrawMapDetail(Server& server, const LevelMap& map, const MapPictureView& view, float zoom)
{
    Sprite* detail = zoom > 1.0f ? server.FindSprite(map.GetZoomSprite().c_str()) : nullptr;
    if (!detail)
        return;
    RenderServer* render = GetRenderServer();
    IDirect3DDevice9* device = render ? render->GetDevice() : nullptr;
    D3DCAPS9 caps{};
    const bool add = device && SUCCEEDED(device->GetDeviceCaps(&caps)) && (caps.TextureOpCaps & (1u << (D3DTOP_ADD - 1)));
    const auto grey = static_cast<uint32_t>((1.0f - std::clamp((zoom - 1.0f) / 3.0f, 0.0f, 1.0f)) * 128.0f);
    BeginMultiplyBlend(&server);
    if (add)
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    server.DrawSpriteTiled(detail, {view.left, view.top, view.right, view.bottom},
                           add ? 0xFF000000u | grey << 16 | grey << 8 | grey : 0xFFFFFFFFu);
    EndBlend(&server);
    if (add)
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
}

}  // namespace

int32_t GetMapFilter() { return g_MapView.mapFilter; }

void SetMapFilter(int32_t filter)
{
    MapViewState& state = g_MapView;
    if (filter != MAP_FILTER_SEEN_BY && filter != MAP_FILTER_MARKED)
        return;
    state.mapFilter = filter;
    if (filter != MAP_FILTER_MARKED)
        return;
    // A new choice of marks starts from none.
    Level* level = state.levelMap ? state.levelMap->GetLevel() : nullptr;
    if (!level)
        level = dynamic_cast<Level*>(GetCurrentLevel());
    if (!level)
        return;
    for (int32_t i = 0; i < level->GetObjectCount(); ++i)
        if (auto* actor = dynamic_cast<BaseActor*>(level->GetObject(i)))
            actor->SetMapMark(false);
}

bool GetMapFilterButton(int32_t filter, float out[4])
{
    Server* server = GetGameUIServer();
    const LevelMap* map = g_MapView.levelMap;
    return server && map && MapFilterButtonRect(*server, *map, filter, out);
}

void DrawMapCharacters(Level& level, const Vec3& player, float ground, float zoom)
{
    AIManagerBase* ai = level.GetAIManager();
    RenderServer* render = GetRenderServer();
    LevelMap* map = level.GetLevelMap();
    if (!render)
        return;
    AIMapCharacter* found = MapCharacters();
    int32_t count = ai ? ai->GetMapCharacters(player, hud_mapactorradius.GetFloat(), MAP_CHARACTERS_HEIGHT, found,
                                              MAP_CHARACTERS_FOUND)
                       : 0;
    const auto distance = [&player](const AIMapCharacter& c) {
        return (c.position.x - player.x) * (c.position.x - player.x) +
               (c.position.z - player.z) * (c.position.z - player.z);
    };
    if (count > MAP_CHARACTERS_DRAWN) {
        std::nth_element(found, found + MAP_CHARACTERS_DRAWN, found + count,
                         [&distance](const AIMapCharacter& a, const AIMapCharacter& b) {
                             return distance(a) < distance(b);
                         });
        count = MAP_CHARACTERS_DRAWN;
    }
    // With hud_mapplayervision the player is one of them, for his own
    // field of view.
    const bool playerVision = hud_mapplayervision.GetBool() && level.GetPlayerNode();
    if (playerVision)
        found[count] = PlayerMapCharacter(level, *level.GetPlayerNode());
    const int32_t withPlayer = count + (playerVision ? 1 : 0);
    World* world = level.GetWorld();
    const int32_t floor = map ? PlayerMapFloor(*map) : 0;
    const auto onFloor = [&](const AIMapCharacter& c) {
        auto* actor = static_cast<BaseActor*>(c.actor);
        return !map || !actor || NodeMapFloor(*map, world, &actor->GetModelNode()) == floor;
    };
    const bool blink = IsMapBlinkOn();
    // Fields of view, clipped by the map's walls: of those who see the
    // player (or whom he marked), near part grey, far part in the colour of
    // their alert; the calm ones only with hud_mapgreyvision.
    if (hud_mapvision.GetBool() && map) {
        const uint32_t alpha = static_cast<uint32_t>(
            std::clamp(static_cast<int32_t>(hud_mapalpha.GetFloat() * 128.0f * hud_mapactoralpha.GetFloat()), 0, 255));
        const bool outline = hud_mapvisionline.GetBool();
        const float quality = hud_mapvisionquality.GetFloat();
        const bool keep = hud_mapvisionstorestate.GetBool();
        MapVision.Reset();
        Vec3 fan[LEVEL_MAP_VISION_POINTS];
        for (int32_t i = 0; i < withPlayer; ++i) {
            const AIMapCharacter& c = found[i];
            const bool isPlayer = i == count;
            if (c.flags & (AI_MAP_DEAD | AI_MAP_QUIET) || HiddenFromMap(c))
                continue;
            if (!isPlayer) {
                if (!(c.flags & AI_MAP_SHOWN) && !hud_mapplayervision.GetBool())
                    continue;
                if (!onFloor(c) || !PassesMapFilter(level, c, player))
                    continue;
                if (!hud_mapgreyvision.GetBool() && c.alertState == 0 && c.suspicion < 0.01f)
                    continue;
            }
            uint32_t far = MAP_SECTOR_CALM;
            if (c.flags & AI_MAP_SEES_DISGUISE)
                far = c.alertState >= 2 ? MAP_SECTOR_ALARMED : c.alertState == 1 ? MAP_SECTOR_SUSPICIOUS
                                                                                 : MAP_SECTOR_CALM;
            if (!outline) {
                const int32_t n = MapVision.Trace(*map, keep, c.eye, c.facing, c.nearRange, c.visionAngle, quality,
                                                  fan, LEVEL_MAP_VISION_POINTS);
                DrawMapVision(render, fan, n, ground, MAP_NEAR_SECTOR, false);
            }
            const int32_t n = MapVision.Trace(*map, keep, c.eye, c.facing, c.visionRange, c.visionAngle, quality, fan,
                                              LEVEL_MAP_VISION_POINTS);
            DrawMapVision(render, fan, n, ground, far | alpha << 24, outline);
        }
    }
    // Symbols: a triangle along the heading over a disc for the sleeping
    // (pink) and for those the world view did not draw (dark grey); a dark
    // disc for the dead; the unconscious blink; a blinking circle round the
    // highlighted; magenta lines to the group with hud_draw_ai_groups.
    const float size = VectorSymbolSize(zoom);
    const bool groups = hud_draw_ai_groups.GetBool();
    for (int32_t i = 0; i < count; ++i) {
        const AIMapCharacter& c = found[i];
        if (HiddenFromMap(c) || !onFloor(c))
            continue;
        const auto* actor = static_cast<const BaseActor*>(c.actor);
        const Vec3 at{c.position.x, ground, c.position.z};
        if (groups)
            for (int32_t k = 0; k < count; ++k)
                if (k != i && found[k].group == c.group && !HiddenFromMap(found[k]))
                    DrawVectorLine(render, at, Vec3{found[k].position.x, ground, found[k].position.z},
                                   MAP_GROUP_LINE);
        if (!(c.flags & AI_MAP_DISABLED)) {
            if (c.flags & AI_MAP_ASLEEP)
                DrawGroundOctagon(at, size * 1.3f, MAP_CHARACTER_ASLEEP_DISC);
            else if (c.flags & AI_MAP_UNSEEN)
                DrawGroundOctagon(at, size * 1.5f, MAP_CHARACTER_UNSEEN_DISC);
        }
        if (c.flags & AI_MAP_DEAD) {
            DrawGroundOctagon(at, size * 1.2f, MAP_CHARACTER_DEAD);
            continue;
        }
        if ((c.flags & AI_MAP_QUIET) && !blink)
            continue;
        const uint32_t colour = MapCharacterColour(c);
        const uint32_t marks = actor ? actor->GetStateFlags2() : 0;
        if ((marks & ACTOR2_TARGET_MARK) && blink)
            DrawGroundCircle(Vec3{c.position.x, c.position.y + 999.0f, c.position.z}, MAP_HIGHLIGHT_RADIUS,
                             (colour == MAP_CHARACTER_FRIEND || (marks & ACTOR2_FRIEND_MARK)) ? colour
                                                                                             : MAP_HIGHLIGHT);
        DrawMapTriangle(render, at, c.facing, size, colour);
    }
}
bool ProjectVectorMapPoint(const Vec3& world, float out[2])
{
    // Through the view and the projection of the last frame drawn, into the
    // viewport.
    const Camera& camera = VectorMapCamera();
    const float* v = camera.m_View.m;
    const float* p = camera.m_Projection.m;
    const float cx = world.x * v[0] + world.y * v[4] + world.z * v[8] + v[12];
    const float cy = world.x * v[1] + world.y * v[5] + world.z * v[9] + v[13];
    if (!(p[0] != 0.0f) || !(p[5] != 0.0f))
        return false;
    int32_t rect[4];
    GetVectorMapViewport(rect);
    const float nx = cx * p[0];
    const float ny = cy * p[5];
    out[0] = static_cast<float>(rect[0]) + (nx + 1.0f) * 0.5f * static_cast<float>(rect[2] - rect[0]);
    out[1] = static_cast<float>(rect[1]) + (1.0f - ny) * 0.5f * static_cast<float>(rect[3] - rect[1]);
    return nx >= -1.0f && nx <= 1.0f && ny >= -1.0f && ny <= 1.0f;
}

void GetVectorMapViewport(int32_t out[4])
{
    const float W = static_cast<float>(std::max(1, GetScreenWidth()));
    const float H = static_cast<float>(std::max(1, GetScreenHeight()));
    if (IsMiniMapMode()) {
        const float k = hud_mapminisize.GetFloat();
        out[0] = static_cast<int32_t>(W - MINI_MAP_WIDTH * W * k);
        out[1] = static_cast<int32_t>(H - MINI_MAP_HEIGHT * H * k);
        out[2] = static_cast<int32_t>(W);
        out[3] = static_cast<int32_t>(H);
        return;
    }
    const float lift = 20.0f * H / 600.0f;
    out[0] = static_cast<int32_t>(0.2f * W);
    out[1] = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(0.2f * H)) - lift);
    out[2] = static_cast<int32_t>(0.8f * W);
    out[3] = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(0.8f * H)) - lift);
}

void DrawVectorMap(Server& server, float dt)
{
    LevelMap* map = g_MapView.levelMap;
    Level* level = map ? map->GetLevel() : nullptr;
    Node* player = level ? level->GetPlayerNode() : nullptr;
    RenderServer* render = GetRenderServer();
    IDirect3DDevice9* device = render ? render->GetDevice() : nullptr;
    if (!player || !device)
        return;
    LevelController* controller = level->Control().GetController();
    const bool keyhole = controller && controller->GetKind() == CONTROLLER_KEYHOLE;
    if (IsUiMode() && !IsLockPickOpen() && !server.FindWindow(MenuWindowCode("PINV")) && !keyhole)
        return;

    // The camera the player looks through gives the map's up.
    LevelController* looking = keyhole ? level->Control().GetPlayerControl() : controller;
    Camera* eyes = looking ? looking->GetCamera() : nullptr;
    const Vec3 look = eyes ? eyes->m_vDirection : Vec3{0.0f, 0.0f, 1.0f};
    const Vec3 at = player->GetWorldPosition();
    const float zoom = std::clamp(hud_mapzoom.GetFloat(), 1.0f, 10.0f);

    int32_t rect[4];
    GetVectorMapViewport(rect);
    const int32_t width = rect[2] - rect[0];
    const int32_t height = rect[3] - rect[1];
    if (width <= 0 || height <= 0)
        return;
    server.EndDraw();
    const D3DVIEWPORT9 viewport = {static_cast<DWORD>(rect[0]), static_cast<DWORD>(rect[1]), static_cast<DWORD>(width),
                                   static_cast<DWORD>(height), 0.0f, 1.0f};
    render->SetViewport(&viewport);
    Camera& camera = VectorMapCamera();
    const float scale = IsMiniMapMode() ? 1.0f
                                        : static_cast<float>(height) /
                                              (MINI_MAP_HEIGHT * static_cast<float>(std::max(1, GetScreenHeight())));
    BuildVectorMapCamera(camera, at, look, zoom, static_cast<float>(height) / static_cast<float>(width), scale);
    render->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera.m_Projection.m));
    render->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera.m_View.m));
    render->SetTransform(D3DTS_WORLD, nullptr);
    render->SetTexture(0, nullptr);
    render->SetZEnable(false);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);

    const float alpha = hud_mapalpha.GetFloat();
    int32_t floor = PlayerMapFloor(*map);
    // Rooms, walls, the rooms' outlines.
    const uint32_t areaColour = VectorAlpha(VECTOR_MAP_AREA, alpha * 100.0f);
    const uint32_t lineColour = VectorAlpha(VECTOR_MAP_LINE, alpha * 200.0f);
    const uint32_t outlineColour = VectorAlpha(VECTOR_MAP_OUTLINE, alpha * 200.0f);
    bool openings = false;
    for (int32_t i = 0; i < map->GetAreaCount(); ++i) {
        const LevelMapShape& area = map->GetArea(i);
        if (area.flags & LEVEL_MAP_OPENING) {
            openings = true;
            continue;
        }
        const int32_t n = static_cast<int32_t>(area.points.size());
        if (render->BeginPrimitive(D3DPT_TRIANGLEFAN, n)) {
            for (const Vec3& p : area.points)
                render->AddVertexV(&p, areaColour, 0.0f, 0.0f);
            render->EndPrimitive(-1);
        }
    }
    for (int32_t i = 0; i < map->GetLineCount(); ++i) {
        const LevelMapShape& line = map->GetLine(i);
        const int32_t n = static_cast<int32_t>(line.points.size());
        const bool closed = (line.flags & LEVEL_MAP_LINE_CLOSED) || n == 2;
        if (render->BeginPrimitive(D3DPT_LINESTRIP, n + (closed ? 1 : 0))) {
            for (const Vec3& p : line.points)
                render->AddVertexV(&p, lineColour, 0.0f, 0.0f);
            if (closed)
                render->AddVertexV(&line.points[0], lineColour, 0.0f, 0.0f);
            render->EndPrimitive(-1);
        }
    }
    for (int32_t i = 0; i < map->GetAreaCount(); ++i) {
        const LevelMapShape& area = map->GetArea(i);
        if (area.flags & LEVEL_MAP_OPENING)
            continue;
        int32_t n = static_cast<int32_t>(area.points.size());
        const bool openEnd = (area.flags & LEVEL_MAP_AREA_OPEN_END) && n > 3;
        if (openEnd)
            --n;
        if (render->BeginPrimitive(D3DPT_LINESTRIP, n + (openEnd ? 0 : 1))) {
            for (int32_t k = 0; k < n; ++k)
                render->AddVertexV(&area.points[static_cast<size_t>(k)], outlineColour, 0.0f, 0.0f);
            if (!openEnd)
                render->AddVertexV(&area.points[0], outlineColour, 0.0f, 0.0f);
            render->EndPrimitive(-1);
        }
    }
    // The openings closed from wall to wall.
    if (openings) {
        std::vector<MapSegment>& segments = OpeningSegments();
        segments.clear();
        for (int32_t i = 0; i < map->GetAreaCount(); ++i) {
            const LevelMapShape& area = map->GetArea(i);
            if ((area.flags & LEVEL_MAP_OPENING) && map->IsOpeningShown(area, floor))
                CollectOpeningSegments(area, zoom, segments);
        }
        for (const MapSegment& segment : segments)
            DrawVectorLine(render, segment.a, segment.b, VECTOR_MAP_OPENING);
    }

    // The characters around the player.
    DrawMapCharacters(*level, at, at.y, zoom);

    // The tasks' markers shown on the player's floor: a square facing the
    // screen with the marker's number (or its sign) in the marker's colour,
    // lightened; one of another floor with the sign of its floor above or
    // below beside it.
    const float size = VectorSymbolSize(zoom);
    float bounds[6];
    ComputeViewBounds(bounds, &camera, VECTOR_MAP_FAR_SPAN);
    const float reach = std::max(bounds[3] - bounds[0], bounds[5] - bounds[2]);
    const float* v = camera.m_View.m;
    const Vec3 screenRight{v[0], v[4], v[8]};
    const Vec3 screenUp{v[1], v[5], v[9]};
    const float half = (12.0f - zoom) * std::exp(zoom / 15.0f);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    for (int32_t i = 0; i < map->GetMarkerCount(); ++i) {
        const LevelMapMarker& marker = map->GetMarker(i);
        const Vec3& p = marker.position;
        if ((marker.flags & 0x5u) != 0x5u || (marker.floor != floor && marker.secondFloor != floor) ||
            std::fabs(p.x - at.x) > reach || std::fabs(p.z - at.z) > reach)
            continue;
        Sprite* sign = marker.code != 0 && marker.number >= 0 && marker.number <= 9
                           ? GetMarkerNumberSprite(marker.number)
                           : GetMarkerLetterSprite('Z');
        DrawMapSprite(render, sign, p, screenRight, screenUp, half, 0xFF000000u | LightenedTaskColour(marker.colour));
        if (marker.floor != floor)
            DrawMapSprite(render, marker.floor > floor ? g_MapView.floorUpSprite : g_MapView.floorDownSprite,
                          p + screenRight * (2.0f * half), screenRight, screenUp, half, 0xFFFFFFFFu);
    }
    render->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);

    // The noise rings, then the player's arrow along his heading.
    AdvanceMapMarkers(dt, &DrawVectorRing, nullptr);
    if (IDirect3DDevice9* d = render->GetDevice())
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float* w = player->GetWorldMatrix().m;
    Vec3 ahead{-w[8], 0.0f, -w[10]};
    if (!(ahead.Length() > 1e-4f))
        ahead = Vec3{0.0f, 0.0f, 1.0f};
    ahead.Normalize();
    DrawMapTriangle(render, at, ahead, size, VECTOR_MAP_PLAYER);
    // The items lying in the level keep an orange ring going.
    KeepItemFollowers(*level);

    render->SetZEnable(true);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    server.ResetViewport();
    server.BeginDraw();
}

// The arrow keys zoom the map only while they steer nothing: the level has
// a player who sits in no vehicle, no lock is being picked, the input does
// not hold them back, walking is not bound to them, and neither the choice
// list nor the action list is taking them.
static bool ArrowKeysZoomMap(Level* level)
{
    const BaseActor* actor = level ? dynamic_cast<const BaseActor*>(level->GetPlayer()) : nullptr;
    if (!actor || actor->IsInVehicle() || IsLockPickOpen())
        return false;
    const InputServer* input = GetInputServer();
    if (input && input->arrowSteeringBlocked)
        return false;
    if (g_GameUIAppLink->GetActionKeyCode(0) == 200 || g_GameUIAppLink->GetActionKeyCode(1) == 208)
        return false;
    return !GetChoiceList().scrolling && GetHud().GetActionCount() == 0;
}

void DrawLevelMap(Server& server, float dt)
{
    MapViewState& state = g_MapView;
    LevelMap* map = state.levelMap;
    if (!map)
        return;
    Level* level = map->GetLevel();
    Node* player = level ? level->GetPlayerNode() : nullptr;

    // The zoom keys: '=' and numpad '+', '-' and numpad '-', and the arrows
    // while they steer nobody.
    const InputServer* input = GetInputServer();
    const auto down = [input](int code) { return input && input->IsKeyDown(code); };
    const bool arrows = player && !IsUiMode() && ArrowKeysZoomMap(level);
    float zoom = hud_mapzoom.GetFloat();
    if (down(13) || down(78) || (arrows && down(200)))
        zoom = std::min(10.0f, zoom + dt * 10.0f);
    if (down(12) || down(74) || (arrows && down(208)))
        zoom = std::max(1.0f, zoom - dt * 10.0f);
    hud_mapzoom.SetFloat(zoom);
    AdvanceMapBlink(dt);
    RenumberTaskMarkers(*map);
    if (hud_mapvector.GetBool() && map->HasVectorData()) {
        DrawVectorMap(server, dt);
        return;
    }

    // The picture view (the demo's maps carry no vector geometry). Enter
    // takes the pointer to the map (UI mode) and gives it back; Escape gives
    // it back. Only the UI mode the map entered is the map's to end.
    state.mapPointer = state.mapPointer && IsUiMode() && !GetUiModeTag();
    if (InputServer* keys = GetInputServer()) {
        const int16_t key = keys->pressedKeys.Current();
        if (key == 28 && !IsUiMode()) {
            SetUiMode(true, false);
            state.mapPointer = true;
            keys->pressedKeys.Take();
        } else if ((key == 28 || key == 1) && state.mapPointer) {
            SetUiMode(false, false);
            state.mapPointer = false;
            keys->pressedKeys.Take();
        }
    }
    if (!player)
        return;
    const float W = static_cast<float>(std::max(1, GetScreenWidth()));
    const float s = W / 1280.0f;
    Sprite* frame = server.FindSprite(map->GetFrameSprite().c_str());
    const float frameW = frame ? static_cast<float>(frame->width) : map->GetLayout(0) * 2.0f + map->GetLayout(2);
    const float frameH = frame ? static_cast<float>(frame->height) : map->GetLayout(1) * 2.0f + map->GetLayout(3);
    const float frameLeft = W - frameW * s;
    if (frame) {
        const uint32_t alpha = static_cast<uint32_t>(std::clamp(map->GetFrameAlpha(), 0.0f, 1.0f) * 255.0f);
        server.DrawSpriteStretchedColor(frame, {frameLeft, 0.0f, W, frameH * s}, (alpha << 24) | 0xFFFFFFu);
    }
    // The two filter buttons; in UI mode a press of the pointer's button
    // on one chooses its filter (held down, it chooses once).
    const bool buttonDown = input && IsUiMode() && input->IsKeyDown(INPUT_MOUSE_BUTTON_FIRST);
    const bool click = buttonDown && !state.mapButtonLatch;
    state.mapButtonLatch = buttonDown;
    for (int32_t filter = MAP_FILTER_SEEN_BY; filter <= MAP_FILTER_MARKED; ++filter) {
        float r[4];
        if (!MapFilterButtonRect(server, *map, filter, r))
            continue;
        server.DrawSpriteStretchedColor(state.mapActorIcons[filter], {r[0], r[1], r[2], r[3]},
                                        filter == state.mapFilter ? 0xFFFFFFFFu : 0xA3FFFFFFu);
        const auto x = static_cast<float>(input ? input->cursorX : -1);
        const auto y = static_cast<float>(input ? input->cursorY : -1);
        if (click && x >= r[0] && x < r[2] && y >= r[1] && y < r[3])
            SetMapFilter(filter);
    }
    MapPictureView view{&server, map, 0, s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    view.left = frameLeft + map->GetLayout(0) * s;
    view.top = map->GetLayout(1) * s;
    const float pw = map->GetLayout(2) * s;
    const float ph = map->GetLayout(3) * s;
    view.right = view.left + pw;
    view.bottom = view.top + ph;
    if (map->GetFloorCount() <= 0)
        return;
    // The player's floor; one the map does not have shows the first.
    view.floor = PlayerMapFloor(*map);
    if (view.floor < 0 || view.floor >= map->GetFloorCount())
        view.floor = 0;
    float playerXY[2];
    if (!ProjectMapPoint(*map, view.floor, player->GetWorldPosition(), s, playerXY))
        return;
    playerXY[0] = std::clamp(playerXY[0], 0.0f, pw);
    playerXY[1] = std::clamp(playerXY[1], 0.0f, ph);
    view.originX = view.left;
    view.originY = view.top;
    if (Sprite* picture = server.FindSprite(map->GetFloor(view.floor).picture.c_str())) {
        view.zoom = zoom;
        view.originX = std::clamp(view.left + pw / 2.0f - playerXY[0] * zoom, view.left + pw - pw * zoom, view.left);
        view.originY = std::clamp(view.top + ph / 2.0f - playerXY[1] * zoom, view.top + ph - ph * zoom, view.top);
        const float u0 = (view.left - view.originX) / (pw * zoom);
        const float v0 = (view.top - view.originY) / (ph * zoom);
        server.DrawSpritePart(picture, {view.left, view.top, view.right, view.bottom}, u0, v0, u0 + 1.0f / zoom,
                              v0 + 1.0f / zoom, 0xFFFFFFFFu);
        DrawMapDetail(server, *map, view, zoom);
    }

    // The task markers while the blink is on: a small square with thin
    // lines to the picture's edges.
    if (IsMapBlinkOn())
        for (int32_t i = 0; i < map->GetMarkerCount(); ++i) {
            const LevelMapMarker& marker = map->GetMarker(i);
            float xy[2];
            if ((marker.flags & 0x5u) != 0x5u || !ProjectMapPoint(*map, view.floor, marker.position, s, xy))
                continue;
            const float x = view.originX + xy[0] * view.zoom;
            const float y = view.originY + xy[1] * view.zoom;
            if (x < view.left || x > view.right || y < view.top || y > view.bottom)
                continue;
            const float half = std::max(1.0f, s) * 3.0f;
            const uint32_t colour = marker.colour | 0xFF000000u;
            server.FillRect({view.left, y, view.right, y + 1.0f}, (colour & 0x00FFFFFFu) | 0x80000000u);
            server.FillRect({x, view.top, x + 1.0f, view.bottom}, (colour & 0x00FFFFFFu) | 0x80000000u);
            server.FillRect({x - half, y - half, x + half, y + half}, colour);
        }

    // The fields of view of those that pass the filter (see the player, or
    // marked by him): a near sector in grey and a far one in the colour of
    // their alert, each of six triangles, then the characters with an AI:
    // a triangle along the heading in the map's colour of the character's
    // kind (red for one who sees through the disguise); the unconscious
    // blink. In the frame the pointer's button went down, the symbols are
    // recorded; in the marked filter the first one under the pointer
    // changes its mark.
    state.mapCharacterRects.Clear();
    if (AIManagerBase* ai = level->GetAIManager()) {
        AIMapCharacter* found = MapCharacters();
        const Vec3 at = player->GetWorldPosition();
        const int32_t count =
            ai->GetMapCharacters(at, MAP_PICTURE_REACH, MAP_CHARACTERS_HEIGHT, found, MAP_CHARACTERS_DRAWN);
        const auto toScreen = [&](const Vec3& world, float out[2]) {
            if (!ProjectMapPoint(*map, view.floor, world, s, out))
                return false;
            out[0] = view.originX + out[0] * view.zoom;
            out[1] = view.originY + out[1] * view.zoom;
            return true;
        };
        if (hud_mapvision.GetBool())
            for (int32_t i = 0; i < count; ++i) {
                const AIMapCharacter& c = found[i];
                if ((c.flags & (AI_MAP_DEAD | AI_MAP_QUIET)) || !(c.flags & AI_MAP_SHOWN) || HiddenFromMap(c) ||
                    !PassesMapFilter(*level, c, at))
                    continue;
                const uint32_t far = c.alertState >= 2   ? MAP_PICTURE_ALARMED
                                     : c.alertState == 1 ? MAP_PICTURE_SUSPICIOUS
                                                         : MAP_PICTURE_CALM;
                DrawPictureSector(server, view, toScreen, c, c.nearRange, MAP_NEAR_SECTOR);
                DrawPictureSector(server, view, toScreen, c, c.visionRange, far);
            }
        const float m = std::max(3.0f, 4.0f * s);
        for (int32_t i = 0; i < count; ++i) {
            const AIMapCharacter& c = found[i];
            float xy[2];
            if ((c.flags & AI_MAP_DEAD) || ((c.flags & AI_MAP_QUIET) && !IsMapBlinkOn()) || HiddenFromMap(c) ||
                !toScreen(c.position, xy))
                continue;
            if (xy[0] < view.left || xy[0] > view.right || xy[1] < view.top || xy[1] > view.bottom)
                continue;
            const auto* actor = static_cast<const BaseActor*>(c.actor);
            const uint32_t colour = (c.flags & AI_MAP_SEES_DISGUISE) ? 0xFFFF0000u
                                                                      : map->GetKindColour(actor->GetActorKind() & 0xFFFF);
            DrawMapArrow(&server, xy[0], xy[1], m, std::atan2(-c.facing.x, -c.facing.z), colour);
            if (click)
                state.mapCharacterRects.Add(
                    MapCharacterRect{c.actor, xy[0] - m, xy[1] - m, xy[0] + m, xy[1] + m});
        }
    }
    if (click && state.mapFilter == MAP_FILTER_MARKED && input)
        for (int32_t i = 0; i < state.mapCharacterRects.Count(); ++i) {
            const MapCharacterRect& r = state.mapCharacterRects[i];
            const auto x = static_cast<float>(input->cursorX);
            const auto y = static_cast<float>(input->cursorY);
            if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
                auto* actor = static_cast<BaseActor*>(r.character);
                actor->SetMapMark(!actor->IsMapMarked());
                break;
            }
        }

    // The noise rings, then the player.
    AdvanceMapMarkers(dt, &DrawNoiseRing, &view);
    const float m = std::max(3.0f, 4.0f * s);
    DrawMapArrow(&server, view.originX + playerXY[0] * view.zoom, view.originY + playerXY[1] * view.zoom, m,
                 MapNodeHeading(player), 0xFF0000FFu);

    const float b = static_cast<float>(map->GetBorder());
    if (b > 0.0f) {
        DrawMapBorder(&server, view.left, view.top, view.right, view.bottom, b, map->GetBorderColour());
    }
}

}  // namespace GameUI

}  // namespace Vask
