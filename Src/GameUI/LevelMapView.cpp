// The level's map on the HUD while play goes on: the floor's picture at the
// top right around the player, the mission's task markers, the rings of the
// noises the game made and the player's arrow; the zoom keys and the blink.
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Game/Level.h"
#include "Game/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUIState.h"
#include "Input/InputServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "World/Node.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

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
