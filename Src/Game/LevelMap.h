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
//       Marker "PICK" { Position = x, y, z; Floor = 0; Colour = 0xFFFF0000;
//                       Flags = 1; Number = 1; }
//       PlayerRemap = group, floor;   // one attribute per area group
//       Colours { Kind1 = 0xFF...; ... Kind5 = ...; Other = ...; }
//   }
// At most 5 floors; more are logged and left out.
#include "Core/Math.h"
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
    uint32_t colour = 0xFFFFFFFF;
    uint32_t flags = 0;
    int32_t number = 0;  // 0 to 9
    String label;
};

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

private:
    bool ReadFloor(const VScriptNode& node);
    void ReadMarker(const VScriptNode& node);

    int32_t m_iRefCount = 1;
    Level* m_pLevel = nullptr;
    std::vector<LevelMapFloor> m_aFloors;
    std::vector<LevelMapMarker> m_aMarkers;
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
