/*
 * Reads a level's map from a value tree and answers geometric questions about it. Load builds
 * everything in a temporary map through ReadFloor, ReadMarker and ReadShape and takes it over only
 * at the end, so a refused file changes nothing. Floor numbers elsewhere are indices into the
 * floor list, in file order. ToMap turns world x and z into picture coordinates, while
 * TraceSegment and TraceVision work in world units on the vector lines alone.
 */
#include "Game/level/LevelMap.h"

#include "Base/Log.h"
#include "Core/VScript.h"

#include <algorithm>
#include <cmath>

namespace Vask {

namespace {

// Packs up to four characters, the first in the highest byte: "PICK" gives 0x5049434B and "AB"
// gives 0x4142. Null or empty text gives 0, and characters after the fourth are ignored.
uint32_t MapMarkerCode(const char* text)
{
    uint32_t code = 0;
    for (int i = 0; text && text[i] && i < 4; ++i)
        code = code << 8 | static_cast<uint8_t>(text[i]);
    return code;
}

// A number of the file, written with or without a point.
float MapNumber(const VScriptValue* value)
{
    // A missing value or one of another type becomes NaN, which ReadShape then catches with its
    // finite test and refuses the shape.
    if (!value || (value->type != VSCRIPT_INT && value->type != VSCRIPT_FLOAT))
        return std::nanf("");
    return value->type == VSCRIPT_INT ? static_cast<float>(value->GetInt()) : value->GetFloat();
}

bool MapFiniteScale(float value)
{
    return std::isfinite(value) && value != 0.0f;
}

}  // namespace

// The count starts at 1, so whoever makes a map with new owes one Release besides those for its
// AddRef calls. The pointer must not be used after the caller's own release.
void LevelMap::Release()
{
    // Shared by count: the last release frees the map.
    if (--m_iRefCount <= 0)
        delete this;
}

bool LevelMap::Load(const char* path)
{
    // A missing file is no fault: a level need not have a map. A damaged
    // one the reader reports.
    VScript file;
    if (!file.Load(path))
        return false;
    const VScriptNode* root = &file;
    if (!root->name.EqualsNoCase("map")) {
        LogMessage("WARNING: Level map <%s> has no map block", path);
        return false;
    }
    // Everything is read into this local map, so an early return leaves the current one untouched.
    // It lives on the stack and must not go through Release.
    LevelMap read;
    if (const VScriptNode* frame = root->FindChild("Frame")) {
        frame->GetString("Sprite", read.m_sFrameSprite);
        frame->GetString("ZoomSprite", read.m_sZoomSprite);
        frame->GetFloat("Alpha", read.m_fFrameAlpha);
        frame->GetFloatArray("Rect", read.m_afRect, 4);
        frame->GetInt("Border", read.m_iBorder);
        frame->GetUInt("BorderColour", read.m_dwBorderColour);
    }
    if (const VScriptNode* colours = root->FindChild("Colours")) {
        // The order must match GetKindColour: kind k sits at index k - 1, and the last entry
        // serves all other kinds.
        const char* const names[LEVEL_MAP_KIND_COLOURS] = {"Kind1", "Kind2", "Kind3", "Kind4", "Kind5", "Other"};
        for (int32_t i = 0; i < LEVEL_MAP_KIND_COLOURS; ++i)
            colours->GetUInt(names[i], read.m_adwKindColours[i]);
    }
    // Floors are walked in file order because their position becomes the number that markers,
    // shapes and PlayerRemap use.
    for (int32_t i = 0; i < root->childCount; ++i) {
        const VScriptNode& child = *root->ChildAt(i);
        if (child.name.EqualsNoCase("Floor")) {
            // One bad floor refuses the whole map, since leaving it out would shift the number of
            // each floor after it. A bad shape further down costs only itself.
            if (!read.ReadFloor(child)) {
                LogMessage("WARNING: Level map <%s>: floor <%s> refused", path, child.value.c_str());
                return false;
            }
        } else if (child.name.EqualsNoCase("Marker")) {
            read.ReadMarker(child);
        }
    }
    // Openings go into the area list, told apart by their flag. Only lines reach m_aLines, so area
    // outlines never stop a trace.
    if (const VScriptNode* vector = root->FindChild("Vector"))
        for (int32_t i = 0; i < vector->childCount; ++i) {
            const VScriptNode& child = *vector->ChildAt(i);
            LevelMapShape shape;
            if (child.name.EqualsNoCase("Area")) {
                if (read.ReadShape(child, 0, shape))
                    read.m_aAreas.push_back(std::move(shape));
            } else if (child.name.EqualsNoCase("Opening")) {
                if (read.ReadShape(child, LEVEL_MAP_OPENING, shape))
                    read.m_aAreas.push_back(std::move(shape));
            } else if (child.name.EqualsNoCase("Line")) {
                if (read.ReadShape(child, 0, shape))
                    read.m_aLines.push_back(std::move(shape));
            }
        }
    VScriptIterator it;
    // This runs after the floors are read, because each floor number is checked against their
    // count. When a group is named twice the later entry wins, and a refused entry leaves the
    // group's floor as it was.
    for (const VScriptAttribute* remap = root->FindFirstAttribute("PlayerRemap", it); remap;
         remap = root->FindNextAttribute(it)) {
        const VScriptValue* group = remap->GetValue(0);
        const VScriptValue* floor = remap->GetValue(1);
        // A missing value turns into -1, so that the warning can still print both numbers.
        const int32_t g = group ? group->GetInt() : -1;
        const int32_t f = floor ? floor->GetInt() : -1;
        if (!group || !floor || g < 0 || g > 255 || f < 0 || f >= static_cast<int32_t>(read.m_aFloors.size())) {
            LogMessage("WARNING: Level map <%s>: PlayerRemap %d, %d refused", path, g, f);
            continue;
        }
        read.m_abGroupFloors[g] = static_cast<uint8_t>(f);
    }
    // The loaded map replaces what this one held, its holders aside.
    m_aFloors = std::move(read.m_aFloors);
    m_aMarkers = std::move(read.m_aMarkers);
    m_aAreas = std::move(read.m_aAreas);
    m_aLines = std::move(read.m_aLines);
    std::copy(std::begin(read.m_abGroupFloors), std::end(read.m_abGroupFloors), std::begin(m_abGroupFloors));
    m_sFrameSprite = read.m_sFrameSprite;
    m_sZoomSprite = read.m_sZoomSprite;
    m_fFrameAlpha = read.m_fFrameAlpha;
    std::copy(std::begin(read.m_afRect), std::end(read.m_afRect), std::begin(m_afRect));
    m_iBorder = read.m_iBorder;
    m_dwBorderColour = read.m_dwBorderColour;
    std::copy(std::begin(read.m_adwKindColours), std::end(read.m_adwKindColours), std::begin(m_adwKindColours));
    return true;
}

// Returns false only for an unusable scale. A floor beyond the limit is logged and reported as
// success, so the map still loads with the first five.
bool LevelMap::ReadFloor(const VScriptNode& node)
{
    if (static_cast<int32_t>(m_aFloors.size()) >= LEVEL_MAP_MAX_FLOORS) {
        LogMessage("WARNING: Level map has more than %d floors", LEVEL_MAP_MAX_FLOORS);
        return true;
    }
    LevelMapFloor floor;
    floor.name = node.value;
    node.GetFloat("XScale", floor.xScale);
    node.GetFloat("ZScale", floor.zScale);
    node.GetFloat("XOffset", floor.xOffset);
    node.GetFloat("YOffset", floor.yOffset);
    node.GetBool("Swap", floor.swap);
    node.GetString("Picture", floor.picture);
    node.GetBool("Hidden", floor.hidden);
    // A scale of 0 (or not a number) would put the whole level on a point.
    if (!MapFiniteScale(floor.xScale) || !MapFiniteScale(floor.zScale))
        return false;
    m_aFloors.push_back(floor);
    return true;
}

void LevelMap::ReadMarker(const VScriptNode& node)
{
    LevelMapMarker marker;
    marker.code = MapMarkerCode(node.value.c_str());
    node.GetFloatArray("Position", &marker.position.x, 3);
    node.GetInt("Floor", marker.floor);
    node.GetInt("SecondFloor", marker.secondFloor);
    node.GetUInt("Colour", marker.colour);
    node.GetUInt("Flags", marker.flags);
    node.GetInt("Number", marker.number);
    // A number outside 0 to 9 becomes 0 here and the marker stays, whereas SetMarkerNumber ignores
    // such a number.
    if (marker.number < 0 || marker.number > 9)
        marker.number = 0;
    m_aMarkers.push_back(marker);
}

// Fills out step by step, so after a false return it may be half filled and the caller must drop
// it. The kind flags are added to those the file gives.
bool LevelMap::ReadShape(const VScriptNode& node, uint32_t kindFlags, LevelMapShape& out) const
{
    out.name = node.value;
    node.GetInt("Floor", out.floor);
    node.GetUInt("Flags", out.flags);
    out.flags |= kindFlags;
    float height = 0.0f;
    node.GetFloat("Height", height);
    float direction[2] = {0.0f, 1.0f};
    node.GetFloatArray("Direction", direction, 2);
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
    // The direction is brought to unit length: 3, 4 has length 5 and becomes 0.6, 0, 0.8. One of
    // zero or non-finite length keeps the default along +z.
    if (std::isfinite(length) && length > 0.0f)
        out.direction = Vec3{direction[0] / length, 0.0f, direction[1] / length};
    const VScriptAttribute* points = node.GetAttribute("Points");
    // Values pair up as x and z, so an odd last one is left out: seven values make three points.
    const int32_t count = points ? points->valueCount / 2 : 0;
    const int32_t least = node.name.EqualsNoCase("Line") ? 2 : 3;
    if (count < least || count > LEVEL_MAP_MAX_SHAPE_POINTS) {
        LogMessage("WARNING: Level map: %s <%s> needs %d to %d points, has %d", node.name.c_str(), out.name.c_str(),
                   least, LEVEL_MAP_MAX_SHAPE_POINTS, count);
        return false;
    }
    // The box starts inside out, so the first point sets both corners. The height is the same for
    // the whole shape.
    out.boxMin = Vec3{1e30f, height, 1e30f};
    out.boxMax = Vec3{-1e30f, height, -1e30f};
    for (int32_t i = 0; i < count; ++i) {
        const float x = MapNumber(points->GetValue(2 * i));
        const float z = MapNumber(points->GetValue(2 * i + 1));
        if (!std::isfinite(x) || !std::isfinite(z)) {
            LogMessage("WARNING: Level map: %s <%s> has a point that is not a number", node.name.c_str(),
                       out.name.c_str());
            return false;
        }
        out.points.push_back(Vec3{x, height, z});
        out.boxMin = Vec3{std::min(out.boxMin.x, x), height, std::min(out.boxMin.z, z)};
        out.boxMax = Vec3{std::max(out.boxMax.x, x), height, std::max(out.boxMax.z, z)};
    }
    return true;
}

bool LevelMap::TraceSegment(const Vec3& a, const Vec3& b, Vec3* hit) const
{
    // Nearest crossing along a to b with any of the lines' segments (a
    // line's last point joins its first when it is closed or has two
    // points), in x and z.
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    // Fractions of a hit lie in 0 to 1 and CrossRaySegment returns 2 for a miss, so starting at 2
    // lets a plain minimum pick the nearest hit.
    float best = 2.0f;
    for (const LevelMapShape& line : m_aLines) {
        const size_t n = line.points.size();
        const bool closed = (line.flags & LEVEL_MAP_LINE_CLOSED) || n == 2;
        // Three points make two segments when open and three when closed, the modulo leading the
        // last back to point 0. Two points make one segment either way, as closing would only
        // trace it again.
        for (size_t i = 0; i + 1 < n + (closed && n > 2 ? 1 : 0); ++i) {
            const Vec3& p = line.points[i];
            const Vec3& q = line.points[(i + 1) % n];
            best = std::min(best, CrossRaySegment(a.x, a.z, dx, dz, p.x, p.z, q.x, q.z));
        }
    }
    // Without a crossing, hit is left unwritten. From x = 0 to x = 10 with a best of 0.4, the hit
    // lies at x = 4.
    if (best > 1.0f)
        return false;
    if (hit)
        *hit = Vec3{a.x + dx * best, a.y, a.z + dz * best};
    return true;
}

// Quality 0.5 gives 5 + 14 = 19 rays and so 20 points, if capacity allows.
int32_t LevelMap::TraceVision(const Vec3& eye, const Vec3& facing, float range, float angle, float quality,
                              Vec3* out, int32_t capacity) const
{
    // The negated comparisons also turn away NaN. A capacity of at least 3 leaves room for two
    // rays, which VisionFanRayHeading needs because it divides by rays - 1.
    if (!(range > 0.0f) || !(angle > 0.0f) || capacity < 3)
        return 0;
    const int32_t rays = VisionFanRays(quality, capacity);
    // Taking x before z makes heading 0 point along +z, which is why sine gives x and cosine gives
    // z below.
    const float base = std::atan2(facing.x, facing.z);
    out[0] = eye;
    for (int32_t i = 0; i < rays; ++i) {
        const float a = VisionFanRayHeading(base, angle, i, rays);
        const Vec3 end{eye.x + range * std::sin(a), eye.y, eye.z + range * std::cos(a)};
        // A miss writes nothing, so the ray's full-range end has to be stored here.
        if (!TraceSegment(eye, end, &out[i + 1]))
            out[i + 1] = end;
    }
    return rays + 1;
}

int32_t LevelMap::GetFloorOfGroup(int32_t group) const
{
    return group >= 0 && group < 256 ? m_abGroupFloors[group] : 0;
}

// With a scale of 0.5 and an offset of 100, world x = 40 lands at 120. Swap exchanges x and z
// before scaling, so xScale then applies to world z. An unknown floor gives the origin.
Vec3 LevelMap::ToMap(int32_t floor, const Vec3& world) const
{
    if (floor < 0 || floor >= GetFloorCount())
        return Vec3{0.0f, 0.0f, 0.0f};
    const LevelMapFloor& f = m_aFloors[static_cast<size_t>(floor)];
    const float x = f.swap ? world.z : world.x;
    const float z = f.swap ? world.x : world.z;
    return Vec3{x * f.xScale + f.xOffset, z * f.zScale + f.yOffset, 0.0f};
}

void LevelMap::SetMarkerNumber(uint32_t code, int32_t number)
{
    if (number < 0 || number > 9)
        return;
    for (LevelMapMarker& marker : m_aMarkers)
        if (marker.code == code)
            marker.number = number;
}

// Several markers may share a code and each gets the label; null clears it.
void LevelMap::SetMarkerLabel(uint32_t code, const char* label)
{
    for (LevelMapMarker& marker : m_aMarkers)
        if (marker.code == code)
            marker.label = label ? label : "";
}

// Kinds 1 to 5 have their own colour; 0, 6 or a negative kind falls to the last entry.
uint32_t LevelMap::GetKindColour(int32_t kind) const
{
    return kind >= 1 && kind <= 5 ? m_adwKindColours[kind - 1] : m_adwKindColours[LEVEL_MAP_KIND_COLOURS - 1];
}

}  // namespace Vask
