#pragma once
// The map of a level that the HUD shows: its floors (each a picture with the
// scale and offset that put world x and z on it), the floor of each group of
// the world's areas, the markers of the mission's tasks, the map's frame and
// the colours of the people drawn on it. A level loads it from
// "Levels\<name>\map.vaskvs" after its script; it loads as well without a
// level (the briefing shows a map before the level exists).
//
// The file, a value tree:
//   map {
//       Frame { Sprite = "..."; Alpha = 0.8; ZoomSprite = "..."; Rect = x, y, w, h;
//               Border = 2; BorderColour = 0xFF000000; }
//       Floor "Ground" { XScale = 0.5; ZScale = 0.5; XOffset = 100; YOffset = 100;
//                        Swap = false; Picture = "..."; Hidden = false; }
//       Marker "PICK" { Position = x, y, z; Floor = 0; SecondFloor = 1;
//                       Colour = 0xFFFF0000; Flags = 1; Number = 1; }
//       PlayerRemap = group, floor;   // one attribute per area group
//       Colours { Kind1 = 0xFF...; ... Kind5 = ...; Other = ...; }
//       Vector {                      // the walls and rooms seen from above
//           Area "Hall" { Floor = 0; Height = 0.0; Flags = 0; Points = x, z, x, z, ...; }
//           Line { Floor = 0; Flags = 2; Points = x, z, x, z, ...; }
//           Opening "Door" { Floor = 0; Flags = 0; Direction = dx, dz; Points = x, z, ...; }
//       }
//   }
// At most 5 floors; more are logged and left out. An area is a convex
// outline (drawn as a fan); a line's flag 2 closes it; an opening (a door
// or a gap in a wall) is an area with the flag 0x40, whose direction runs
// along the gap: the map closes it by tracing from its middle along that
// direction to the walls on either side.
#include "Core/Math.h"

#include <algorithm>
#include <cmath>
#include "Core/String.h"

#include <cstdint>
#include <vector>

namespace Vask {

class Level;
struct VScriptNode;

constexpr int32_t LEVEL_MAP_MAX_FLOORS = 5;
constexpr int32_t LEVEL_MAP_KIND_COLOURS = 6;  // kinds 1 to 5 and the others
// Title of the map, as the HUD draws it.
constexpr int32_t LEVEL_MAP_TITLE_X = 275;
constexpr int32_t LEVEL_MAP_TITLE_Y = 88;
constexpr int32_t LEVEL_MAP_TITLE_FONT = 4;
constexpr uint32_t LEVEL_MAP_TITLE_COLOUR = 0xC0000000;

struct LevelMapFloor {
    String name;
    float xScale = 1.0f;
    float zScale = 1.0f;
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    bool swap = false;
    String picture;
    bool hidden = false;
};

// A map object or a task's marker.
struct LevelMapMarker {
    uint32_t code = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    int32_t floor = 0;
    int32_t secondFloor = -1;  // also shown there (a stair's top and foot); -1 none
    uint32_t colour = 0xFFFFFFFF;
    uint32_t flags = 0;
    int32_t number = 0;  // 0 to 9
    String label;
};

// Flags of the vector map's shapes.
constexpr uint32_t LEVEL_MAP_LINE_CLOSED = 0x2;
constexpr uint32_t LEVEL_MAP_AREA_OPEN_END = 0x10;
constexpr uint32_t LEVEL_MAP_OPENING = 0x40;
constexpr uint32_t LEVEL_MAP_ROUND_OPENING = 0x100;
constexpr int32_t LEVEL_MAP_MAX_SHAPE_POINTS = 64;
// The most points of a traced field of view (the eye and 33 rays).
constexpr int32_t LEVEL_MAP_VISION_POINTS = 34;

// An area, a line or an opening of the vector map: points in the world
// (y the floor's height).
struct LevelMapShape {
    String name;
    int32_t floor = 0;
    uint32_t flags = 0;
    Vec3 direction{0.0f, 0.0f, 1.0f};  // openings: along the gap, unit length
    Vec3 boxMin{0.0f, 0.0f, 0.0f};
    Vec3 boxMax{0.0f, 0.0f, 0.0f};
    std::vector<Vec3> points;
};

// A vision fan's rays: 5 to 33 by its quality (0 to 1; 0.5 when not a
// number), at most capacity - 1 (the first point is the eye).
inline int32_t VisionFanRays(float quality, int32_t capacity)
{
    const float q = std::isfinite(quality) ? std::clamp(quality, 0.0f, 1.0f) : 0.5f;
    return std::min(capacity - 1, 5 + static_cast<int32_t>(q * 28.0f));
}

// The heading of ray i of a fan of the given rays spread over angle round the
// heading base (radians, about the vertical, 0 along +z).
inline float VisionFanRayHeading(float base, float angle, int32_t i, int32_t rays)
{
    return base - angle / 2.0f + angle * static_cast<float>(i) / static_cast<float>(rays - 1);
}

// Where the ray from (ax, az) along (dx, dz) crosses the segment from
// (px, pz) to (qx, qz), seen from above: the ray's fraction in [0, 1], or
// 2 when it misses (parallel, short of it or past either end).
inline float CrossRaySegment(float ax, float az, float dx, float dz, float px, float pz, float qx, float qz)
{
    const float ex = qx - px;
    const float ez = qz - pz;
    const float denominator = dx * ez - dz * ex;
    if (std::fabs(denominator) < 1e-9f)
        return 2.0f;  // parallel
    const float t = ((px - ax) * ez - (pz - az) * ex) / denominator;
    const float u = ((px - ax) * dz - (pz - az) * dx) / denominator;
    return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f ? t : 2.0f;
}

class LevelMap {
public:
    LevelMap() = default;
    LevelMap(const LevelMap&) = delete;
    LevelMap& operator=(const LevelMap&) = delete;

    // Reads the map file; false when it is missing or damaged (logged) or a
    // floor has no scale; the map then keeps what it had.
    bool Load(const char* path);

    // Held by the level and by the HUD while it shows the map; the last
    // release deletes it.
    void AddRef() { ++m_iRefCount; }
    void Release();

    Level* GetLevel() const { return m_pLevel; }
    void SetLevel(Level* level) { m_pLevel = level; }

    int32_t GetFloorCount() const { return static_cast<int32_t>(m_aFloors.size()); }
    const LevelMapFloor& GetFloor(int32_t i) const { return m_aFloors[static_cast<size_t>(i)]; }
    // The map floor of a group of the world's areas; 0 for a group no
    // "PlayerRemap" names.
    int32_t GetFloorOfGroup(int32_t group) const;
    // Where a world point lies on the floor's picture.
    Vec3 ToMap(int32_t floor, const Vec3& world) const;

    int32_t GetMarkerCount() const { return static_cast<int32_t>(m_aMarkers.size()); }
    const LevelMapMarker& GetMarker(int32_t i) const { return m_aMarkers[static_cast<size_t>(i)]; }
    // Gives the number to every marker of that code; 0 to 9 only.
    void SetMarkerNumber(uint32_t code, int32_t number);
    void SetMarkerLabel(uint32_t code, const char* label);

    const String& GetFrameSprite() const { return m_sFrameSprite; }
    const String& GetZoomSprite() const { return m_sZoomSprite; }
    float GetFrameAlpha() const { return m_fFrameAlpha; }
    // The map's area in the frame: x, y, width and height in frame pixels.
    float GetLayout(int32_t i) const { return i >= 0 && i < 4 ? m_afRect[i] : 0.0f; }
    int32_t GetBorder() const { return m_iBorder; }
    uint32_t GetBorderColour() const { return m_dwBorderColour; }
    uint32_t GetKindColour(int32_t kind) const;

    // ---- the vector map -------------------------------------------------
    bool HasVectorData() const { return !m_aAreas.empty() || !m_aLines.empty(); }
    // Areas (openings among them, flag 0x40) and lines.
    int32_t GetAreaCount() const { return static_cast<int32_t>(m_aAreas.size()); }
    const LevelMapShape& GetArea(int32_t i) const { return m_aAreas[static_cast<size_t>(i)]; }
    int32_t GetLineCount() const { return static_cast<int32_t>(m_aLines.size()); }
    const LevelMapShape& GetLine(int32_t i) const { return m_aLines[static_cast<size_t>(i)]; }
    // An opening is shown on its own floor.
    bool IsOpeningShown(const LevelMapShape& opening, int32_t floor) const { return opening.floor == floor; }
    // The segment from a to b against the map's lines, seen from above: the
    // nearest crossing (at a's height) in hit; false when it crosses none.
    bool TraceSegment(const Vec3& a, const Vec3& b, Vec3* hit) const;
    // What can be seen from the eye within the sector (range, whole angle
    // in radians, centred on the unit facing), clipped by the map's lines:
    // out[0] is the eye, then the sector's rim from one edge to the other,
    // each ray ending at the first wall it meets. quality 0 to 1 sets the
    // rays (5 to 33). The count of points written, at most capacity; none
    // without a range or an angle.
    int32_t TraceVision(const Vec3& eye, const Vec3& facing, float range, float angle, float quality, Vec3* out,
                        int32_t capacity) const;

private:
    bool ReadFloor(const VScriptNode& node);
    void ReadMarker(const VScriptNode& node);
    // False for a shape without enough points (logged, left out).
    bool ReadShape(const VScriptNode& node, uint32_t kindFlags, LevelMapShape& out) const;

    int32_t m_iRefCount = 1;
    Level* m_pLevel = nullptr;
    std::vector<LevelMapFloor> m_aFloors;
    std::vector<LevelMapMarker> m_aMarkers;
    std::vector<LevelMapShape> m_aAreas;
    std::vector<LevelMapShape> m_aLines;
    uint8_t m_abGroupFloors[256] = {};
    String m_sFrameSprite;
    String m_sZoomSprite;
    float m_fFrameAlpha = 1.0f;
    float m_afRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t m_iBorder = 0;
    uint32_t m_dwBorderColour = 0xFF000000;
    uint32_t m_adwKindColours[LEVEL_MAP_KIND_COLOURS] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                                        0xFFFFFF00, 0xFF00FFFF, 0xFFFFFFFF};
};

}  // namespace Vask
