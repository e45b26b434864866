// The level's map on the HUD while play goes on: the floor's picture at the
// top right around the player, the mission's task markers, the rings of the
// noises the game made and the player's arrow; the zoom keys and the blink.
// A map with vector data is shown instead from above, as walls and rooms
// around the player turned so that his view points up.
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Game/AIManagerBase.h"
#include "Game/BaseActor.h"
#include "Game/Level.h"
#include "Game/LevelController.h"
#include "Game/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIState.h"
#include "GameUI/MenuWindows.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "World/Camera.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>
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

uint32_t MapViewAlpha(uint32_t rgb, float alpha)
{
    return (rgb & 0x00FFFFFFu) | static_cast<uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) << 24;
}

}  // namespace

namespace GameUI {

void SetLevelMap(LevelMap* map, bool keepUiMode)
{
    GameUIState& s = GetGameUIState();
    if (s.levelMap == map)
        return;
    if (s.levelMap)
        s.levelMap->Release();
    s.levelMap = map;
    if (map) {
        map->AddRef();
        return;
    }
    s.mapMarkers.Clear();
    s.mapPointer = false;
    if (IsUiMode() && !GetUiModeTag() && !keepUiMode)
        SetUiMode(false, false);
}

LevelMap* GetLevelMap() { return GetGameUIState().levelMap; }

void ToggleMap()
{
    if (GetGameUIState().levelMap) {
        SetLevelMap(nullptr, false);
        return;
    }
    auto* level = dynamic_cast<Level*>(g_GameUIAppLink->GetLevel());
    if (level && level->GetLevelMap())
        SetLevelMap(level->GetLevelMap(), false);
}

void AddMapMarker(const Vec3& position, uint32_t colour, float radius, float lifetime)
{
    GameUIState& s = GetGameUIState();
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

int32_t GetMapMarkerCount() { return GetGameUIState().mapMarkers.Count(); }

void AdvanceMapMarkers(float dt, void (*ring)(const MapMarker& marker, float radius, float alpha, void* user),
                       void* user)
{
    GrowArray<MapMarker>& markers = GetGameUIState().mapMarkers;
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
// The view shows 0.15 of the near distance (1300 - 100 x zoom) on either
// side of the player, up and down: 180 units at zoom 1.
constexpr float VECTOR_MAP_NEAR = 1300.0f;
constexpr float VECTOR_MAP_ZOOM_NEAR = 100.0f;
constexpr float VECTOR_MAP_FAR_SPAN = 100000.0f;
constexpr float VECTOR_MAP_HALF_VIEW = 0.15f;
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
void BuildVectorMapCamera(Camera& camera, const Vec3& player, const Vec3& look, float zoom, float aspect)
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
    const float halfHeight = nearDistance * VECTOR_MAP_HALF_VIEW;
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
constexpr uint32_t MAP_CHARACTER_DISGUISE_SEEN = 0xFF961414u;
constexpr uint32_t MAP_CHARACTER_ALERT = 0xFFC82828u;
constexpr uint32_t MAP_CHARACTER_WARY = 0xFFFFC864u;
constexpr uint32_t MAP_CHARACTER_CALM = 0xFF80C880u;
constexpr uint32_t MAP_CHARACTER_DEAD = 0xFF141414u;

AIMapCharacter* MapCharacters()
{
    static AIMapCharacter characters[MAP_CHARACTERS_FOUND];
    return characters;
}

// A flat sector of the field of view from the eye, at the ground's height.
void DrawMapSector(RenderServer* render, const Vec3& eye, float ground, const Vec3& facing, float range, float angle,
                   uint32_t colour)
{
    if (!(range > 0.0f) || !(angle > 0.0f) || !render->BeginPrimitive(D3DPT_TRIANGLEFAN, MAP_SECTOR_TRIANGLES + 2))
        return;
    const Vec3 centre{eye.x, ground, eye.z};
    render->AddVertexV(&centre, colour, 0.0f, 0.0f);
    const float base = std::atan2(facing.x, facing.z);
    for (int32_t i = 0; i <= MAP_SECTOR_TRIANGLES; ++i) {
        const float a = base - angle / 2.0f + angle * static_cast<float>(i) / MAP_SECTOR_TRIANGLES;
        render->AddVertex(centre.x + range * std::sin(a), ground, centre.z + range * std::cos(a), colour, 0.0f, 0.0f);
    }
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

// The symbol's colour: red where it sees through the disguise, else by
// how alert it is.
uint32_t MapCharacterColour(const AIMapCharacter& c)
{
    if (c.flags & AI_MAP_SEES_DISGUISE)
        return MAP_CHARACTER_DISGUISE_SEEN;
    if (c.alertState <= 0)
        return MAP_CHARACTER_CALM;
    return c.suspicion > 0.5f || c.alertState >= 2 ? MAP_CHARACTER_ALERT : MAP_CHARACTER_WARY;
}

Camera& VectorMapCamera()
{
    static Camera camera;
    return camera;
}

}  // namespace

void DrawMapCharacters(Level& level, const Vec3& player, float ground, float zoom)
{
    AIManagerBase* ai = level.GetAIManager();
    if (!ai)
        return;
    RenderServer* render = GetRenderServer();
    AIMapCharacter* found = MapCharacters();
    int32_t count = ai->GetMapCharacters(player, hud_mapactorradius.GetFloat(), MAP_CHARACTERS_HEIGHT, found,
                                         MAP_CHARACTERS_FOUND);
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
    const bool blink = GetGameUIState().mapBlinkPhase;
    // Fields of view: of those who see as far as the player (or, with
    // hud_mapgreyvision, of the calm ones too), near part grey, far part
    // in the colour of their alert.
    if (hud_mapvision.GetBool()) {
        const uint32_t alpha = static_cast<uint32_t>(
            std::clamp(static_cast<int32_t>(hud_mapalpha.GetFloat() * 128.0f * hud_mapactoralpha.GetFloat()), 0, 255));
        for (int32_t i = 0; i < count; ++i) {
            const AIMapCharacter& c = found[i];
            if (!(c.flags & AI_MAP_SHOWN) || (c.flags & (AI_MAP_DEAD | AI_MAP_QUIET)))
                continue;
            if (std::sqrt(distance(c)) > c.visionRange)
                continue;
            if (!hud_mapgreyvision.GetBool() && c.alertState == 0 && c.suspicion < 0.01f)
                continue;
            uint32_t far = MAP_SECTOR_CALM;
            if (c.flags & AI_MAP_SEES_DISGUISE)
                far = c.alertState >= 2 ? MAP_SECTOR_ALARMED : c.alertState == 1 ? MAP_SECTOR_SUSPICIOUS
                                                                                 : MAP_SECTOR_CALM;
            if (!hud_mapvisionline.GetBool())
                DrawMapSector(render, c.eye, ground, c.facing, c.nearRange, c.visionAngle, MAP_NEAR_SECTOR);
            DrawMapSector(render, c.eye, ground, c.facing, c.visionRange, c.visionAngle, far | alpha << 24);
        }
    }
    // Symbols: a triangle along the heading, a dark disc for the dead; the
    // unconscious blink.
    const float size = VectorSymbolSize(zoom);
    for (int32_t i = 0; i < count; ++i) {
        const AIMapCharacter& c = found[i];
        const Vec3 at{c.position.x, ground, c.position.z};
        if (c.flags & AI_MAP_DEAD) {
            DrawGroundOctagon(at, size * 1.2f, MAP_CHARACTER_DEAD);
            continue;
        }
        if ((c.flags & AI_MAP_QUIET) && !blink)
            continue;
        DrawMapTriangle(render, at, c.facing, size, MapCharacterColour(c));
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
    if (GetGameUIState().miniMapMode) {
        const float k = hud_mapminisize.GetFloat();
        out[0] = static_cast<int32_t>(W - 0.38f * W * k);
        out[1] = static_cast<int32_t>(H - 0.43f * H * k);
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
    GameUIState& state = GetGameUIState();
    LevelMap* map = state.levelMap;
    Level* level = map ? map->GetLevel() : nullptr;
    Node* player = level ? level->GetPlayerNode() : nullptr;
    RenderServer* render = GetRenderServer();
    IDirect3DDevice9* device = render ? render->GetDevice() : nullptr;
    if (!player || !device)
        return;
    LevelController* controller = level->GetController();
    const bool keyhole = controller && controller->GetKind() == CONTROLLER_KEYHOLE;
    if (IsUiMode() && !IsLockPickOpen() && !server.FindWindow(MenuWindowCode("PINV")) && !keyhole)
        return;

    // The camera the player looks through gives the map's up.
    LevelController* looking = keyhole ? level->GetPlayerControl() : controller;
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
    BuildVectorMapCamera(camera, at, look, zoom, static_cast<float>(height) / static_cast<float>(width));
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
            if ((area.flags & LEVEL_MAP_OPENING) && !(area.flags & LEVEL_MAP_ROUND_OPENING) &&
                map->IsOpeningShown(area, floor))
                CollectOpeningSegments(area, zoom, segments);
        }
        for (const MapSegment& segment : segments)
            DrawVectorLine(render, segment.a, segment.b, VECTOR_MAP_OPENING);
    }

    // The characters around the player.
    DrawMapCharacters(*level, at, at.y, zoom);

    // The tasks' markers of the player's floor: a square each in its colour.
    const float size = VectorSymbolSize(zoom);
    float bounds[6];
    ComputeViewBounds(bounds, &camera, VECTOR_MAP_FAR_SPAN);
    const float reach = std::max(bounds[3] - bounds[0], bounds[5] - bounds[2]);
    for (int32_t i = 0; i < map->GetMarkerCount(); ++i) {
        const LevelMapMarker& marker = map->GetMarker(i);
        const Vec3& p = marker.position;
        if ((marker.flags & 0x5u) != 0x5u || marker.floor != floor || std::fabs(p.x - at.x) > reach ||
            std::fabs(p.z - at.z) > reach)
            continue;
        const uint32_t colour = 0xFF000000u | LightenedTaskColour(marker.colour);
        if (render->BeginPrimitive(D3DPT_TRIANGLEFAN, 4)) {
            for (const Vec3 corner : {Vec3{-1.0f, 0.0f, -1.0f}, Vec3{1.0f, 0.0f, -1.0f}, Vec3{1.0f, 0.0f, 1.0f},
                                      Vec3{-1.0f, 0.0f, 1.0f}}) {
                const Vec3 v = p + corner * size;
                render->AddVertexV(&v, colour, 0.0f, 0.0f);
            }
            render->EndPrimitive(-1);
        }
    }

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

    render->SetZEnable(true);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    server.ResetViewport();
    server.BeginDraw();
}

void DrawLevelMap(Server& server, float dt)
{
    GameUIState& state = GetGameUIState();
    LevelMap* map = state.levelMap;
    if (!map)
        return;
    Level* level = map->GetLevel();
    Node* player = level ? level->GetPlayerNode() : nullptr;

    // The zoom keys: '=' and numpad '+', '-' and numpad '-', and the arrows
    // while they steer nobody.
    const InputServer* input = GetInputServer();
    const auto down = [input](int code) { return input && input->IsKeyDown(code); };
    const bool arrows = player && !IsUiMode();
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
    }

    // The task markers while the blink is on: a small square with thin
    // lines to the picture's edges.
    if (state.mapBlinkPhase)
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

    // The characters with an AI on the picture: a triangle along the
    // heading in the map's colour of the character's kind (red for one
    // who sees through the disguise); the unconscious blink.
    if (AIManagerBase* ai = level->GetAIManager()) {
        AIMapCharacter* found = MapCharacters();
        const int32_t count = ai->GetMapCharacters(player->GetWorldPosition(), MAP_PICTURE_REACH,
                                                   MAP_CHARACTERS_HEIGHT, found, MAP_CHARACTERS_DRAWN);
        const float m = std::max(3.0f, 4.0f * s);
        for (int32_t i = 0; i < count; ++i) {
            const AIMapCharacter& c = found[i];
            float xy[2];
            if ((c.flags & AI_MAP_DEAD) || ((c.flags & AI_MAP_QUIET) && !state.mapBlinkPhase) ||
                !ProjectMapPoint(*map, view.floor, c.position, s, xy))
                continue;
            const float x = view.originX + xy[0] * view.zoom;
            const float y = view.originY + xy[1] * view.zoom;
            if (x < view.left || x > view.right || y < view.top || y > view.bottom)
                continue;
            const auto* actor = static_cast<const BaseActor*>(c.actor);
            const uint32_t colour = (c.flags & AI_MAP_SEES_DISGUISE) ? 0xFFFF0000u
                                                                      : map->GetKindColour(actor->GetActorKind() & 0xFFFF);
            DrawMapArrow(&server, x, y, m, std::atan2(-c.facing.x, -c.facing.z), colour);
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
