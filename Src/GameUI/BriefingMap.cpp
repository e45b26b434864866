// The level's map in a framed picture, as both briefing windows show it:
// the floor's picture with its zoom, the map's markers with their numbers,
// the player's arrow and the border; and the geometry the map views share.
#include "Core/ConVar.h"
#include "Core/Math.h"
#include "Game/level/Level.h"
#include "Game/level/LevelMap.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIInternal.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "World/Camera.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// The colour's own alpha is multiplied by the given one, and red, green and blue stay as they are.
// An alpha outside 0 to 255 is clamped first, and the division rounds down: 0xC8 (200) at 128
// gives 200 * 128 / 255 = 100.
uint32_t ScaleAlpha(uint32_t colour, int32_t alpha)
{
    const uint32_t a = ((colour >> 24) * static_cast<uint32_t>(std::clamp(alpha, 0, 255))) / 255u;
    return (colour & 0x00FFFFFFu) | (a << 24);
}

// The marker's own colour lightened by 0x80 a channel.
uint32_t LightenedMarkerColour(uint32_t colour)
{
    uint32_t out = 0xFF000000u;
    // Each channel saturates on its own, so a bright one cannot carry into its neighbour: 0x20
    // becomes 0xA0, 0x90 becomes 0xFF. The marker's own alpha is dropped for an opaque one.
    for (int shift = 0; shift <= 16; shift += 8)
        out |= std::min(0xFFu, ((colour >> shift) & 0xFFu) + 0x80u) << shift;
    return out;
}

// The blink of the maps' symbols, and the zoom of the map in play's
// briefing.
struct MapBlinkState {
    bool phase = false;
    // Seconds left in the present phase; the phase flips on the first advance that finds this
    // below 0.
    float timer = 0.0f;
    float briefingZoom = 1.0f;
};

MapBlinkState g_MapBlink;

}  // namespace

// The angle comes from the x and z parts of the node's third axis in the world: 0 along +Z, a
// quarter turn along +X. Height plays no part in it.
float MapNodeHeading(const Node* node)
{
    const Matrix& m = node->GetWorldMatrix();
    return std::atan2(m.m[8], m.m[10]);
}

// At angle 0 the tip lies at (x, y + k), down the screen; a quarter turn brings it to (x - k, y).
// With k = 4 the corners before turning are (-3, -4), (3, -4) and (0, 4), so k has to be above 1
// for the base to have a width.
void DrawMapArrow(Server* server, float x, float y, float k, float angle, uint32_t colour)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float corners[3][2] = {{-k + 1.0f, -k}, {k - 1.0f, -k}, {0.0f, k}};
    float points[6];
    for (int i = 0; i < 3; ++i) {
        points[2 * i] = x + corners[i][0] * c - corners[i][1] * s;
        points[2 * i + 1] = y + corners[i][0] * s + corners[i][1] * c;
    }
    server->FillTriangle(points, colour);
}

// The border lies wholly outside the rectangle. The upper and lower strips take in the corners and
// the side strips run only between them, so a translucent colour is not laid twice on a corner.
void DrawMapBorder(Server* server, float left, float top, float right, float bottom, float thickness,
                   uint32_t colour)
{
    const float b = thickness;
    server->FillRect({left - b, top - b, right + b, top}, colour);
    server->FillRect({left - b, bottom, right + b, bottom + b}, colour);
    server->FillRect({left - b, top, left, bottom}, colour);
    server->FillRect({right, top, right + b, bottom}, colour);
}

namespace GameUI {

// The result is in pixels from the upper left corner of the map's area, before any zoom, and may
// lie outside the area: callers clamp or test it. With a scale of 0.5, an offset of 100 and a
// picture scale of 2, a coordinate of 60 lands at (60 * 0.5 + 100) * 2 = 260. On false, out holds
// nothing to rely on.
bool ProjectMapPoint(const LevelMap& map, int32_t floor, const Vec3& world, float scale, float out[2])
{
    if (floor < 0 || floor >= map.GetFloorCount())
        return false;
    // A copy, so that the console's overrides below act on this projection alone and leave the
    // map's own calibration as it was.
    LevelMapFloor calibration = map.GetFloor(floor);
    // The console's overrides of the calibration (the map's own values when
    // negative, or below -999 for the offsets).
    const float lw = map_lw.GetFloat();
    const float lh = map_lh.GetFloat();
    const float lx = map_lx.GetFloat();
    const float ly = map_ly.GetFloat();
    if (lw >= 0.0f)
        calibration.xScale = lw;
    if (lh >= 0.0f)
        calibration.zScale = lh;
    if (lx >= -999.0f)
        calibration.xOffset = lx;
    if (ly >= -999.0f)
        calibration.yOffset = ly;
    // A map scale of 0 puts the whole level on one point, and an area of no
    // size shows nothing: no projection then.
    const float area[2] = {map.GetLayout(2) * scale, map.GetLayout(3) * scale};
    // The sizes are tested as "not above 0", which turns away NaN as well as zero and negative
    // values.
    if (calibration.xScale == 0.0f || calibration.zScale == 0.0f || !std::isfinite(calibration.xScale) ||
        !std::isfinite(calibration.zScale) || !(area[0] > 0.0f) || !(area[1] > 0.0f) || !(scale > 0.0f))
        return false;
    // A swapped floor has its picture turned: the world's z runs across it and x runs down it.
    const float a = calibration.swap ? world.z : world.x;
    const float b = calibration.swap ? world.x : world.z;
    out[0] = (a * calibration.xScale + calibration.xOffset) * scale;
    out[1] = (b * calibration.zScale + calibration.yOffset) * scale;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// The bounds come as the least x, y, z followed by the greatest. Without a camera they stay inside
// out (1e7 to -1e7), which a caller can tell by a least value above the greatest.
void ComputeViewBounds(float out[6], Camera* camera, float distance)
{
    for (int32_t i = 0; i < 3; ++i) {
        out[i] = 1e7f;
        out[i + 3] = -1e7f;
    }
    if (!camera)
        return;
    // The camera's matrices are brought up to date only on demand, so both dirty flags have to be
    // dealt with before the matrices are read below.
    if (camera->m_bProjectionDirty)
        camera->UpdateProjection();
    if (camera->m_bViewDirty)
        camera->Update();
    Matrix inverse;
    camera->m_View.GetInverseAffine(inverse);
    const Vec3 p = inverse.GetTranslation();
    const Vec3& d = camera->m_vDirection;
    // Half the view's width and height at a distance of 1 (none for a
    // projection without a scale).
    const float sx = camera->m_Projection.m[0];
    const float sy = camera->m_Projection.m[5];
    const float hx = sx != 0.0f ? 1.0f / sx : 0.0f;
    const float hz = sy != 0.0f ? 1.0f / sy : 0.0f;
    const float h = distance / 2.0f;
    // Two opposite corners, half the distance behind and ahead of the camera. Along x, with p.x =
    // 10, d.x = 1, hx = 1 and a distance of 20, they are 10 - 10 + 1 = 1 and 10 + 10 - 1 = 19.
    const Vec3 a{p.x - h * d.x + hx, -h * d.y, p.z - h * d.z - hz};
    const Vec3 b{p.x + h * d.x - hx, h * d.y, p.z + h * d.z + hz};
    // Which corner is the lesser depends on the sign of the direction, so each component is sorted
    // by itself.
    for (const Vec3& corner : {a, b}) {
        const float values[3] = {corner.x, corner.y, corner.z};
        for (int32_t i = 0; i < 3; ++i) {
            out[i] = std::min(out[i], values[i]);
            out[i + 3] = std::max(out[i + 3], values[i]);
        }
    }
}

// Floor 0 stands in whenever the player's place cannot be told: no level, player or world, or a
// node in no visibility area.
int32_t PlayerMapFloor(const LevelMap& map)
{
    Level* level = map.GetLevel();
    Node* player = level ? level->GetPlayerNode() : nullptr;
    World* world = level ? level->GetWorld() : nullptr;
    if (!player || !world)
        return 0;
    VisArea* area = world->GetNodeVisArea(player);
    if (!area || area == WorldHandle<VisArea>(WORLD_HANDLE_NONE))
        return 0;
    // The group as the map's table knows it: a byte.
    return map.GetFloorOfGroup(static_cast<uint8_t>(world->GetVisAreaGroup(area)));
}

// True only when the numbers were dealt anew. The level's change flag is cleared here, so of
// several callers only the first after a change gets true.
bool RenumberTaskMarkers(LevelMap& map)
{
    Level* level = map.GetLevel();
    if (!level || !level->HaveTasksChanged())
        return false;
    level->ClearTasksChanged();
    // The tasks still open first, then those done, in the level's order.
    int32_t number = 0;
    // With tasks A (done), B and C (open), B gets 0, C gets 1 and A gets 2. Numbers above 9 are
    // dealt too, but DrawBriefingMap shows those markers with a letter.
    for (const bool completed : {false, true})
        for (const MissionTask& task : level->GetTasks())
            if (task.completed == completed)
                map.SetMarkerNumber(task.code, number++);
    return true;
}

bool IsMapBlinkOn() { return g_MapBlink.phase; }

// The phase set here lasts until AdvanceMapBlink has run the timer below 0, after which the usual
// blinking goes on from it.
void HoldMapBlink(bool on, float seconds)
{
    g_MapBlink.phase = on;
    g_MapBlink.timer = seconds;
}

float GetBriefingMapZoom() { return g_MapBlink.briefingZoom; }
// The value is kept as given; DrawBriefingMap limits it to 1 to 3 when it draws.
void SetBriefingMapZoom(float zoom) { g_MapBlink.briefingZoom = zoom; }
void ShutdownBriefingMap() { g_MapBlink = MapBlinkState(); }

// A call either flips the phase or counts down, never both, so a long frame flips it once at most.
// With frames of 0.03 s the 0.2 s run out on the seventh call and the eighth flips.
void AdvanceMapBlink(float dt)
{
    MapBlinkState& s = g_MapBlink;
    if (s.timer < 0.0f) {
        s.phase = !s.phase;
        s.timer = 0.2f;
    } else {
        s.timer -= dt;
    }
}

// A map with a level is drawn at the right edge of the screen, can be zoomed and slides out as
// slide goes from 0 to 1; one without a level stands still on the left at zoom 1. A floor of -1
// asks for the markers of the player's floor. outRect may be null, and is left alone when the map
// or the server is missing.
void DrawBriefingMap(LevelMap* map, Server* server, float slide, float dt, int32_t highlightCode, int32_t floor,
                     int32_t outRect[4], int32_t alpha)
{
    if (!map || !server)
        return;
    Level* level = map->GetLevel();
    const float W = static_cast<float>(std::max(1, GetScreenWidth()));
    const float H = static_cast<float>(std::max(1, GetScreenHeight()));
    // The two layouts scale by different sides of the screen: 1920 pixels of width give 1920 /
    // 1152 = 1.67 with a level, and only the height counts without one.
    const float s = level ? W / 1152.0f : H / 819.0f;

    // The zoom keys, in play only.
    Node* player = level ? level->GetPlayerNode() : nullptr;
    if (level) {
        const InputServer* input = GetInputServer();
        const auto down = [input](int code) { return input && input->IsKeyDown(code); };
        float& zoom = g_MapBlink.briefingZoom;
        // The zoom changes by 4 a second, so going from 1 to 3 takes half a second whatever the
        // frame rate. The last key of each group counts only when there is a player.
        if (down(13) || down(78) || (player && down(200)))
            zoom = std::min(3.0f, zoom + 4.0f * dt);
        if (down(12) || down(74) || (player && down(208)))
            zoom = std::max(1.0f, zoom - 4.0f * dt);
    }
    // The blink is shared state. With a current level map it is left to the other callers of
    // AdvanceMapBlink, since advancing it here too would make it run faster.
    if (!GetLevelMap())
        AdvanceMapBlink(dt);

    // The frame.
    Sprite* frame = server->FindSprite(map->GetFrameSprite().c_str());
    // Without the frame's sprite its size is worked out from the layout: a margin on both sides
    // plus the map's area, so margins of 20 round an area of 400 give 440.
    const float spriteW = frame ? static_cast<float>(frame->width)
                                : map->GetLayout(0) * 2.0f + map->GetLayout(2);
    const float spriteH = frame ? static_cast<float>(frame->height)
                                : map->GetLayout(1) * 2.0f + map->GetLayout(3);
    const int32_t fw = static_cast<int32_t>(spriteW * s);
    const int32_t fh = static_cast<int32_t>(spriteH * s);
    int32_t fx, fy;
    if (level) {
        // On a screen 1152 wide, a frame of 300 starts at 852 for a slide of 0, at 1002 for 0.5
        // and at 1152, just off the screen, for 1.
        fx = static_cast<int32_t>(W - static_cast<float>(fw) + slide * static_cast<float>(fw));
        fy = 0;
        if (frame)
            server->DrawSpriteStretchedColor(
                frame,
                {static_cast<float>(fx), 0.0f, static_cast<float>(fx) + fw + slide * fw, static_cast<float>(fh)},
                ScaleAlpha(0xC8FFFFFFu, alpha));
    } else {
        // The frame is centred in a space that grows with the screen's width, while the frame
        // itself grows with the height. A sprite 500 wide at 800 x 600 fills its space (366 in
        // 366) and starts at 40; at 1600 x 600 the space is 732 and it starts at 183 + 80 = 263.
        fx = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(spriteW * W / 1092.0f) - fw) / 2.0f +
                                  40.0f * W / 800.0f);
        const int32_t u = static_cast<int32_t>(95.0f * H / 600.0f);
        fy = u + (static_cast<int32_t>(H / 600.0f * (95.0f + static_cast<float>(static_cast<int32_t>(
                                                                 spriteH * 800.0f / 1092.0f)))) -
                  u - fh) /
                     2;
    }
    // Filled in before the tests of the area and the floors, so the caller gets the frame's
    // rectangle even when no map can be drawn in it.
    if (outRect) {
        outRect[0] = fx;
        outRect[1] = fy;
        outRect[2] = fx + fw;
        outRect[3] = fy + fh;
    }

    // The map's area.
    const float areaX = static_cast<float>(fx) + map->GetLayout(0) * s;
    const float areaY = static_cast<float>(fy) + map->GetLayout(1) * s;
    const float aw = map->GetLayout(2) * s;
    const float ah = map->GetLayout(3) * s;
    if (!(aw > 0.0f) || !(ah > 0.0f) || map->GetFloorCount() <= 0)
        return;

    const int32_t count = map->GetFloorCount();
    const int32_t pictureFloor = std::clamp(floor, 0, count - 1);
    // The markers shown: those of the floor asked for, or of the player's.
    const int32_t filter = floor != -1 ? floor : (level ? PlayerMapFloor(*map) : 0);

    float playerXY[2] = {0.0f, 0.0f};
    const Vec3 playerAt = player ? player->GetWorldPosition() : Vec3{0.0f, 0.0f, 0.0f};
    // Without a player the world's origin is projected instead. A failure here means the floor's
    // calibration is of no use, so neither the picture nor the markers are drawn.
    if (!ProjectMapPoint(*map, pictureFloor, playerAt, s, playerXY))
        return;
    // A player beyond the map's edge is held at it, which keeps both the arrow and the centre of
    // the zoom on the picture.
    playerXY[0] = std::clamp(playerXY[0], 0.0f, aw);
    playerXY[1] = std::clamp(playerXY[1], 0.0f, ah);

    // The floor's picture, zoomed about the player as far as its edges let.
    Sprite* picture = server->FindSprite(map->GetFloor(pictureFloor).picture.c_str());
    // These also hold when the floor has no picture: the markers and the arrow then land unzoomed
    // in the area.
    float originX = areaX, originY = areaY, zoom = 1.0f;
    if (picture) {
        zoom = level ? std::clamp(g_MapBlink.briefingZoom, 1.0f, 3.0f) : 1.0f;
        const float zw = aw * zoom;
        const float zh = ah * zoom;
        // The origin is where the corner of the whole zoomed picture would lie on the screen. With
        // areaX 100, aw 400, zoom 2 and the player at 200 it is 100 + 200 - 400 = -100, so u runs
        // from 200 / 800 = 0.25 to 0.75.
        originX = areaX + aw / 2.0f - playerXY[0] * zoom;
        originY = areaY + ah / 2.0f - playerXY[1] * zoom;
        // The picture must not leave a gap at either edge. As the zoom is at least 1, the picture
        // is never smaller than the area and the two limits cannot conflict. A player at 50 in the
        // example above would give 200, which is pulled back to 100.
        if (originX > areaX)
            originX = areaX;
        else if (originX + zw < areaX + aw)
            originX = areaX + aw - zw;
        if (originY > areaY)
            originY = areaY;
        else if (originY + zh < areaY + ah)
            originY = areaY + ah - zh;
        const float u0 = (areaX - originX) / zw;
        const float v0 = (areaY - originY) / zh;
        server->DrawSpritePart(picture, {areaX, areaY, areaX + aw, areaY + ah}, u0, v0, u0 + 1.0f / zoom,
                               v0 + 1.0f / zoom, ScaleAlpha(0xFFFFFFFFu, alpha));
        Sprite* overlay = server->FindSprite(map->GetZoomSprite().c_str());
        if (overlay && zoom > 1.0f) {
            BeginMultiplyBlend(server);
            server->DrawSpriteStretchedColor(overlay, {areaX, areaY, areaX + aw, areaY + ah}, 0xFFFFFFFFu);
            EndBlend(server);
        }
    }
    // The same origin and zoom as the picture's, so that whatever is drawn through this stays in
    // its place on the map while the zoom changes.
    const auto toScreen = [&](const float xy[2], float out[2]) {
        out[0] = originX + xy[0] * zoom;
        out[1] = originY + xy[1] * zoom;
    };

    // The markers: those of the chosen task last, then the blinking pass.
    const uint32_t hideFlag = level ? 0x8u : 0x10u;
    // Cut to whole pixels: a scale of 1.67 gives 13, an icon 26 pixels wide.
    const float half = static_cast<float>(static_cast<int32_t>(8.0f * s));
    const auto shownMarker = [&](const LevelMapMarker& marker, float screen[2]) {
        // Both bits of 0x5 have to be set, and the bit that hides a marker differs between a map
        // with a level and one without.
        if ((marker.flags & 0x5u) != 0x5u || (marker.flags & hideFlag) || marker.code == 0)
            return false;
        // A marker with floor -1 belongs to all floors and passes whichever one is shown.
        if (marker.floor != -1 && marker.floor != filter)
            return false;
        float xy[2];
        if (!ProjectMapPoint(*map, pictureFloor, marker.position, s, xy))
            return false;
        if (xy[0] < 0.0f || xy[0] >= aw || xy[1] < 0.0f || xy[1] >= ah)
            return false;
        toScreen(xy, screen);
        return true;
    };
    const auto drawIcon = [&](Sprite* icon, const float at[2], uint32_t colour) {
        if (icon)
            server->DrawSpriteStretchedColor(icon, {at[0] - half, at[1] - half, at[0] + half, at[1] + half},
                                             ScaleAlpha(colour, alpha));
    };
    // The second pass puts the chosen task's markers on top of the others. One of them without a
    // number from 0 to 9 is drawn in neither pass and appears only with the blink below.
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t i = 0; i < map->GetMarkerCount(); ++i) {
            const LevelMapMarker& marker = map->GetMarker(i);
            const bool highlighted = static_cast<int32_t>(marker.code) == highlightCode;
            float at[2];
            if (highlighted != (pass == 1) || !shownMarker(marker, at))
                continue;
            const bool numbered = marker.number >= 0 && marker.number <= 9;
            if (pass == 1 && !numbered)
                continue;
            Sprite* icon = numbered ? GetMarkerNumberSprite(marker.number) : GetMarkerLetterSprite('F');
            drawIcon(icon, at, (marker.flags & 0x20u) ? LightenedMarkerColour(marker.colour) : 0xFFFFFFFFu);
        }
    // Drawn over the icons above while the phase is on, which makes them change colour in step. A
    // highlightCode of -1 blinks all the shown markers, any other code only its own.
    if (g_MapBlink.phase)
        for (int32_t i = 0; i < map->GetMarkerCount(); ++i) {
            const LevelMapMarker& marker = map->GetMarker(i);
            float at[2];
            if ((highlightCode != -1 && static_cast<int32_t>(marker.code) != highlightCode) ||
                !shownMarker(marker, at))
                continue;
            if (marker.number >= 0 && marker.number <= 9)
                drawIcon(GetMarkerNumberSprite(marker.number), at, 0xFFFFC89Bu);
            else
                drawIcon(GetMarkerLetterSprite('Z'), at, LightenedMarkerColour(marker.colour));
        }

    // The player's arrow while the blink is on, unless the floor shown is
    // not the player's.
    if (player && g_MapBlink.phase && (floor == -1 || PlayerMapFloor(*map) == floor)) {
        float at[2];
        toScreen(playerXY, at);
        // At least 3, so that the arrow keeps a visible shape on small screens.
        const float k = std::max(3.0f, 4.0f * s);
        // On a swapped floor the world's axes trade places, so the heading needs a quarter turn
        // more to agree with the picture.
        const float turn = map->GetFloor(pictureFloor).swap ? MATH_PI / 2.0f : 0.0f;
        DrawMapArrow(server, at[0], at[1], k, MapNodeHeading(player) + turn, 0xFF0000FFu);
    }

    // The border.
    const float b = level ? static_cast<float>(map->GetBorder()) : 1.0f;
    if (b > 0.0f) {
        const uint32_t colour = ScaleAlpha(level ? map->GetBorderColour() : 0xFF000000u, alpha);
        DrawMapBorder(server, areaX, areaY, areaX + aw, areaY + ah, b, colour);
    }
    server->FlushQuads();
}

// Writes the two ends of a line through the point: first the hit along the direction, then the one
// against it, or the point itself when oneSided. When a trace hits nothing the result is false and
// out is untouched.
bool TraceMapLine(const Vec3& direction, const LevelMapShape& region, const Vec3& point, float out[6],
                  bool oneSided)
{
    const LevelMap* map = GetLevelMap();
    if (!map)
        return false;
    // The diagonal of the region's box: with a direction of length 1, a trace from a point inside
    // the box reaches its edge whichever way it goes. A flat box of 30 by 40 gives 50.
    const float length = (region.boxMax - region.boxMin).Length();
    Vec3 hits[2] = {point, point};
    const int32_t traces = oneSided ? 1 : 2;
    for (int32_t i = 0; i < traces; ++i) {
        const Vec3 end = point + direction * (i == 0 ? length : -length);
        if (!map->TraceSegment(point, end, &hits[i]))
            return false;
    }
    for (int32_t i = 0; i < 2; ++i) {
        out[3 * i] = hits[i].x;
        out[3 * i + 1] = hits[i].y;
        out[3 * i + 2] = hits[i].z;
    }
    return true;
}

void DrawGroundCircle(const Vec3& centre, float radius, uint32_t colour)
{
    RenderServer* render = GetRenderServer();
    if (!render || !render->BeginPrimitive(D3DPT_LINESTRIP, 13))
        return;
    // Twelve steps of 30 degrees need 13 vertices; i % 12 makes the last one exactly equal to the
    // first, so the ring closes without a gap.
    for (int32_t i = 0; i <= 12; ++i) {
        const float a = static_cast<float>(i % 12) * (MATH_PI / 6.0f);
        render->AddVertex(centre.x + radius * std::cos(a), centre.y, centre.z + radius * std::sin(a), colour, 0.0f,
                          0.0f);
    }
    render->EndPrimitive(-1);
}

void DrawGroundOctagon(const Vec3& centre, float radius, uint32_t colour)
{
    RenderServer* render = GetRenderServer();
    if (!render || !render->BeginPrimitive(D3DPT_TRIANGLEFAN, 10))
        return;
    render->AddVertexV(&centre, colour, 0.0f, 0.0f);
    // The centre and nine rim vertices make the 10 announced above. The rim is walked backwards
    // (0, 315, 270 degrees and so on to 0), which sets the side the triangles face; turning the
    // order round would flip them for culling.
    for (int32_t i = 0; i <= 8; ++i) {
        const float a = static_cast<float>((8 - i) % 8) * (MATH_PI / 4.0f);
        render->AddVertex(centre.x + radius * std::cos(a), centre.y, centre.z + radius * std::sin(a), colour, 0.0f,
                          0.0f);
    }
    render->EndPrimitive(-1);
}

void DrawGroundDisc(const Vec3& centre, uint32_t rgb, float radius, float alpha)
{
    RenderServer* render = GetRenderServer();
    if (!render)
        return;
    // The fill gets about half the outline's opacity: an alpha of 1 gives 128 and 255, one of 0.5
    // gives 64 and 127. The clamp comes before the shift, as a larger value would lose its upper
    // bits.
    const uint32_t fillAlpha = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(alpha * 128.0f), 0, 255)) << 24;
    const uint32_t lineAlpha = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(alpha * 255.0f), 0, 255)) << 24;
    const uint32_t colour = rgb & 0xFFFFFFu;
    const auto rim = [&](int32_t i, uint32_t c) {
        const float a = static_cast<float>(i % 16) * (MATH_PI / 8.0f);
        render->AddVertex(centre.x + radius * std::cos(a), centre.y, centre.z + radius * std::sin(a), c, 0.0f, 0.0f);
    };
    // The fill shades from grey in the middle to the given colour at the rim, walked backwards as
    // in DrawGroundOctagon. The outline below does not depend on it and is tried even when this
    // primitive cannot begin.
    if (render->BeginPrimitive(D3DPT_TRIANGLEFAN, 18)) {
        render->AddVertexV(&centre, 0x505050u | fillAlpha, 0.0f, 0.0f);
        for (int32_t i = 0; i <= 16; ++i)
            rim(16 - i, colour | fillAlpha);
        render->EndPrimitive(-1);
    }
    // This culling mode is not put back, so it still holds for whatever is drawn after the disc.
    if (IDirect3DDevice9* device = render->GetDevice())
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    if (render->BeginPrimitive(D3DPT_LINESTRIP, 17)) {
        for (int32_t i = 0; i <= 16; ++i)
            rim(i, colour | lineAlpha);
        render->EndPrimitive(-1);
    }
}

}  // namespace GameUI

}  // namespace Vask
