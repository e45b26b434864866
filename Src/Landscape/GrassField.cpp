#include "Landscape/GrassField.h"

#include "Base/Log.h"
#include "Core/ByteCursor.h"
#include "Core/Random.h"
#include "Landscape/HeightMap.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"
#include "TerrainWorld/Brush.h"
#include "World/Camera.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace Vask {

namespace {

constexpr char GRASS_FILE_TAG[4] = {'S', 'G', 'R', 'F'};
constexpr int32_t GRASS_BATCH_COPIES = 20;
constexpr uint32_t GRASS_BATCH_FLAGS = 4;
// A tuft whose faded alpha is this or less is not listed.
constexpr int32_t GRASS_MIN_ALPHA = 7;
// The smallest brush record: its count and six floats.
constexpr uint64_t GRASS_BRUSH_MIN_BYTES = 4 + 6 * 4;
// The most cells the window may have along a side (twice the view distance
// over the cell size): 65,536 cells of about 200 bytes. A smaller cell or a
// longer view is refused.
constexpr float GRASS_MAX_WINDOW_SIDE = 256.0f;
// How far a brush may move a tuft from its cell (its offset, and its range
// on top), and the largest a tuft may grow: a damaged brush puts tufts
// beyond any view, or sizes beyond the floats.
constexpr float GRASS_MAX_PLACEMENT = 10000.0f;
constexpr float GRASS_MAX_SCALE = 100.0f;

// Whether a cell size and a view distance make a window the field can hold.
bool GrassWindowFits(float cellSize, float viewDistance)
{
    return cellSize > 0.0f && std::isfinite(cellSize) &&
           2.0f * std::floor(viewDistance / cellSize) <= GRASS_MAX_WINDOW_SIDE;
}

// The grass-map texel of a coordinate already scaled to texels; -1 (no
// texel) for one beyond any integer, as a tiny map size makes them.
int32_t GrassTexel(float texels)
{
    return FitsInt32(texels) ? static_cast<int32_t>(texels) : -1;
}

// Whether a brush places its tufts near their cells, at sizes from 0 to
// GRASS_MAX_SCALE, along the whole range of its scales.
bool GrassBrushFits(const GrassBrush& brush)
{
    const float scaleMax = brush.scaleMin + brush.scaleRange;
    const auto placed = [](float value) { return std::fabs(value) <= GRASS_MAX_PLACEMENT; };
    const auto scaled = [](float value) { return value >= 0.0f && value <= GRASS_MAX_SCALE; };
    return placed(brush.offsetX) && placed(brush.offsetZ) && placed(brush.rangeX) && placed(brush.rangeZ) &&
           placed(brush.offsetX + brush.rangeX) && placed(brush.offsetZ + brush.rangeZ) && scaled(brush.scaleMin) &&
           scaled(scaleMax);
}

float ReadGrassFloat(ByteCursor& cursor, bool& ok)
{
    float value = 0.0f;
    ok = ok && cursor.Read(&value, 4);
    return value;
}

uint32_t ReadGrassWord(ByteCursor& cursor, bool& ok)
{
    uint32_t value = 0;
    ok = ok && cursor.Read(&value, 4);
    return value;
}

bool SameTuftName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void JoinGrassBox(BoundingBox& into, const BoundingBox& box, bool& first)
{
    if (first) {
        into = box;
        first = false;
        return;
    }
    BoxTakeIn(into, box);
}

}  // namespace

GrassMesh::GrassMesh() = default;

GrassMesh::~GrassMesh()
{
    if (model)
        model->Release();
}

// ---------------------------------------------------------------------------
// Loading

bool GrassField::Load(const char* path, int32_t flags)
{
    if (!path)
        return false;
    IFileStream* file = VFS_OpenFile(path, VFS_MODE_READ);
    if (!file)
        return false;
    struct Closer {
        IFileStream* file;
        ~Closer() { VFS_CloseFile(file); }
    } closer{file};
    ByteCursor cursor(file->GetContent(), file->Size());
    char tag[4] = {};
    if (!cursor.Read(tag, 4) || std::memcmp(tag, GRASS_FILE_TAG, 4) != 0) {
        LogMessage("WARNING: Unrecognized grass file <%s>", path);
        return false;
    }
    bool ok = true;
    ReadGrassWord(cursor, ok);  // the size
    if (ReadGrassWord(cursor, ok) != GRASS_FILE_VERSION || !ok) {
        LogMessage("WARNING: Unsupported grass file version <%s>", path);
        return false;
    }
    const float cellSize = ReadGrassFloat(cursor, ok);
    const uint32_t brushCount = ReadGrassWord(cursor, ok);
    if (ok && brushCount == 0) {
        LogMessage("WARNING: Failed to load grass file <%s>, no brushes defined", path);
        return false;
    }

    // From here on the file replaces what the field held.
    m_iFlags = flags;
    m_sFileName = path;
    m_aBrushes.clear();
    m_pMap.reset();
    m_iMapWidth = m_iMapHeight = 0;
    m_bRebuild = true;
    if (!ok || !GrassWindowFits(cellSize, m_fViewDistance) || brushCount > cursor.Left() / GRASS_BRUSH_MIN_BYTES) {
        LogMessage("WARNING: Failed to load grass file <%s>", path);
        return false;
    }
    SetCellSize(cellSize);

    // The brushes, their tufts as indices into the distinct names.
    std::vector<std::string> names;
    std::vector<GrassBrush> brushes(brushCount);
    for (GrassBrush& brush : brushes) {
        const uint32_t tufts = ReadGrassWord(cursor, ok);
        if (!ok || tufts > cursor.Left() / 4) {
            LogMessage("WARNING: Failed to load grass file <%s>", path);
            return false;
        }
        for (uint32_t t = 0; t < tufts; ++t) {
            const uint32_t length = ReadGrassWord(cursor, ok);
            if (!ok || length > cursor.Left()) {
                LogMessage("WARNING: Failed to load grass file <%s>", path);
                return false;
            }
            std::string name(length, '\0');
            cursor.Read(name.data(), length);
            name.resize(std::strlen(name.c_str()));
            if (t >= static_cast<uint32_t>(GRASS_BRUSH_MAX_TUFTS))
                continue;
            const auto found = std::find_if(names.begin(), names.end(),
                                            [&](const std::string& known) { return SameTuftName(known, name); });
            brush.meshes[brush.count++] = static_cast<int32_t>(found - names.begin());
            if (found == names.end())
                names.push_back(name);
        }
        float values[6];
        for (float& value : values)
            value = ReadGrassFloat(cursor, ok);
        brush.offsetX = values[0];
        brush.offsetZ = values[1];
        brush.rangeX = values[2];
        brush.rangeZ = values[3];
        brush.scaleMin = values[4];
        brush.scaleRange = values[5];
        if (ok && !GrassBrushFits(brush)) {
            LogMessage("WARNING: Grass brush %d of <%s> places its tufts at (%g, %g) + (%g, %g), scaled %g + %g: "
                       "beyond reach",
                       static_cast<int32_t>(&brush - brushes.data()), path, brush.offsetX, brush.offsetZ,
                       brush.rangeX, brush.rangeZ, brush.scaleMin, brush.scaleRange);
            ok = false;
        }
    }
    if (!ok) {
        LogMessage("WARNING: Failed to load grass file <%s>", path);
        return false;
    }

    // One tuft mesh per distinct name; the brushes keep the tufts that load.
    if (!names.empty()) {
        m_aTufts.clear();
        for (const std::string& name : names) {
            auto tuft = std::make_unique<GrassMesh>();
            if (flags & GRASS_BATCHED) {
                tuft->set = std::make_unique<BatchedMeshSet>();
                if (tuft->set->Init(name.c_str(), GRASS_BATCH_COPIES, GRASS_BATCH_FLAGS) && tuft->set->GetMesh() &&
                    tuft->set->GetMesh()->GetModel()) {
                    tuft->set->GetMesh()->GetModel()->GetBoundingBox(0.0f, tuft->box, nullptr);
                    tuft->loaded = true;
                }
            } else if ((tuft->model = Model::Load(name.c_str(), 0)) != nullptr) {
                tuft->model->GetBoundingBox(0.0f, tuft->box, nullptr);
                tuft->loaded = true;
            }
            m_aTufts.push_back(std::move(tuft));
        }
        for (GrassBrush& brush : brushes) {
            int32_t kept = 0;
            for (int32_t i = 0; i < brush.count; ++i)
                if (m_aTufts[brush.meshes[i]]->loaded)
                    brush.meshes[kept++] = brush.meshes[i];
            brush.count = kept;
        }
    }

    // The grass map: a brush byte per texel over the map's size.
    const int32_t width = static_cast<int32_t>(ReadGrassWord(cursor, ok));
    const int32_t height = static_cast<int32_t>(ReadGrassWord(cursor, ok));
    const float sizeX = ReadGrassFloat(cursor, ok);
    const float sizeZ = ReadGrassFloat(cursor, ok);
    if (!ok || width < 2 || height < 2 || !(std::fabs(sizeX) > 0.0f) || !(std::fabs(sizeZ) > 0.0f) ||
        !std::isfinite(sizeX) || !std::isfinite(sizeZ) ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > cursor.Left()) {
        LogMessage("WARNING: Failed to load grassmap, file <%s>", path);
        return false;
    }
    auto map = std::make_unique<uint8_t[]>(static_cast<size_t>(width) * static_cast<size_t>(height));
    cursor.Read(map.get(), static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    m_aBrushes = std::move(brushes);
    m_pMap = std::move(map);
    m_iMapWidth = width;
    m_iMapHeight = height;
    m_fColumnBias = static_cast<float>(width) * 0.5f - 0.5f;
    m_fRowBias = static_cast<float>(height) * 0.5f - 0.5f;
    m_fInvTexelWidth = 1.0f / (sizeX / static_cast<float>(width - 1));
    m_fInvTexelDepth = 1.0f / (-sizeZ / static_cast<float>(height - 1));
    return true;
}

void GrassField::Reload()
{
    if (m_sFileName.IsEmpty())
        return;
    const String name = m_sFileName;
    Load(name.c_str(), m_iFlags);
    m_bRebuild = true;
}

bool GrassField::LoadHeightMap(const char* path)
{
    if (m_pGround == m_pOwnedGround.get())
        m_pGround = nullptr;
    m_pOwnedGround.reset();
    if (!path)
        return false;
    auto map = std::make_unique<HeightMap>();
    if (!map->LoadFile(path))
        return false;
    m_pOwnedGround = std::move(map);
    if (!m_pGround)
        m_pGround = m_pOwnedGround.get();
    return true;
}

void GrassField::SetHeightMap(const HeightMap* ground)
{
    m_pGround = ground && ground->GetHeights() ? ground : nullptr;
}

void GrassField::SetColor(uint8_t r, uint8_t g, uint8_t b)
{
    m_dwColour = 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

void GrassField::SetEnabled(bool enabled)
{
    if (enabled && !m_bEnabled)
        m_bDirty = true;
    m_bEnabled = enabled;
}

void GrassField::SetCellSize(float size)
{
    if (!(size > 0.0f) || size == m_fCellSize)
        return;
    if (!GrassWindowFits(size, m_fViewDistance)) {
        LogMessage("WARNING: Grass cell size %f is too small for its view distance %f", size, m_fViewDistance);
        return;
    }
    m_fCellSize = size;
    const float distance = m_fViewDistance;
    m_fViewDistance = -1.0f;  // applied again with the new size
    SetViewDistance(distance);
    m_bRebuild = true;
}

void GrassField::SetViewDistance(float distance)
{
    if (distance == m_fViewDistance || !(distance > 0.0f))
        return;
    if (!GrassWindowFits(m_fCellSize, distance)) {
        LogMessage("WARNING: Grass view distance %f is too long for its cell size %f", distance, m_fCellSize);
        return;
    }
    // A distance at or inside the fade start would leave no fade range.
    if (distance * distance - m_fFadeStartSq <= 0.0f) {
        LogMessage("WARNING: Grass view distance %f is not beyond its fade start %f", distance, m_fFadeStart);
        return;
    }
    m_fViewDistance = distance;
    m_fViewDistanceSq = distance * distance;
    m_fExtent = m_fCellSize * std::floor(distance / m_fCellSize) * 2.0f;
    m_fFadeRange = m_fViewDistanceSq - m_fFadeStartSq;
    m_bRebuild = true;
}

void GrassField::SetFadeStart(float start)
{
    if (m_fViewDistanceSq - start * start <= 0.0f) {
        LogMessage("WARNING: Grass fade start %f is not inside its view distance %f", start, m_fViewDistance);
        return;
    }
    m_fFadeStart = start;
    m_fFadeStartSq = start * start;
    m_fFadeRange = m_fViewDistanceSq - m_fFadeStartSq;
}

void GrassField::Release()
{
    m_aTufts.clear();
    m_pMap.reset();
    m_iMapWidth = m_iMapHeight = 0;
    m_aLevels.clear();
    m_aCells.clear();
    m_aVisible.clear();
    m_nVisible = 0;
    m_iCells = 0;
    m_aBrushes.clear();
    if (m_pGround == m_pOwnedGround.get())
        m_pGround = nullptr;
    m_pOwnedGround.reset();
    m_sFileName = String();
    m_bRebuild = true;
}

// ---------------------------------------------------------------------------
// The window of cells

void GrassField::Rebuild()
{
    m_bRebuild = false;
    m_iCells = std::max(static_cast<int32_t>(m_fExtent / m_fCellSize), 0);
    const size_t total = static_cast<size_t>(m_iCells) * static_cast<size_t>(m_iCells);
    m_aCells.assign(total, GrassCell{});
    m_aVisible.assign(total, nullptr);
    m_nVisible = 0;
    m_bDirty = true;
    m_iCentreX = m_iCentreZ = -1;

    // The cell tree: cells 2 x 2 into the first level, nodes 2 x 2 above,
    // until a level would have one node.
    m_aLevels.clear();
    int32_t width = (m_iCells + 1) / 2;
    if (width < 2)
        return;
    int32_t below = m_iCells;
    while (true) {
        GrassLevel level;
        level.width = level.height = width;
        level.nodes.resize(static_cast<size_t>(width) * static_cast<size_t>(width));
        for (int32_t z = 0; z < width; ++z)
            for (int32_t x = 0; x < width; ++x) {
                GrassNode& node = level.nodes[z * width + x];
                for (int32_t dz = 0; dz < 2; ++dz)
                    for (int32_t dx = 0; dx < 2; ++dx) {
                        const int32_t cx = 2 * x + dx, cz = 2 * z + dz;
                        if (cx < below && cz < below)
                            node.children[node.childCount++] = cz * below + cx;
                    }
            }
        m_aLevels.push_back(std::move(level));
        if (width == 1)
            break;
        below = width;
        width = (width + 1) / 2;
    }
    m_aWalk.reserve(m_aLevels.size() * 4 + 4);
}

void GrassField::Update(Camera* camera)
{
    if (!m_bEnabled || !m_pGround || !m_pMap || !camera)
        return;
    if (m_bRebuild)
        Rebuild();
    if (m_iCells <= 0)
        return;
    const int32_t cx = static_cast<int32_t>(camera->m_vPosition.x / m_fCellSize + 0.5f);
    const int32_t cz = static_cast<int32_t>(camera->m_vPosition.z / m_fCellSize + 0.5f);
    if (!m_bDirty) {
        const int32_t dx = cx - m_iCentreX, dz = cz - m_iCentreZ;
        if (std::abs(dx) > 1 || std::abs(dz) > 1)
            m_bDirty = true;
        else if (dx != 0 || dz != 0)
            ShiftWindow(dx, dz);
    }
    const bool moved = cx != m_iCentreX || cz != m_iCentreZ;
    m_iCentreX = cx;
    m_iCentreZ = cz;
    if (m_bDirty || moved)
        Generate();
    if (!(m_iFlags & GRASS_BATCHED))
        CollectVisible(camera);
}

void GrassField::ShiftWindow(int32_t dx, int32_t dz)
{
    const int32_t n = m_iCells;
    for (GrassCell& cell : m_aCells)
        cell.generated = false;
    // Walk so that a cell is read before its place is written.
    const int32_t startX = dx > 0 ? 0 : n - 1, stepX = dx > 0 ? 1 : -1;
    const int32_t startZ = dz > 0 ? 0 : n - 1, stepZ = dz > 0 ? 1 : -1;
    for (int32_t z = startZ; z >= 0 && z < n; z += stepZ)
        for (int32_t x = startX; x >= 0 && x < n; x += stepX) {
            const int32_t fromX = x + dx, fromZ = z + dz;
            GrassCell& to = m_aCells[z * n + x];
            if (fromX < 0 || fromX >= n || fromZ < 0 || fromZ >= n) {
                to = GrassCell{};
                continue;
            }
            GrassCell& from = m_aCells[fromZ * n + fromX];
            to = from;
            to.generated = true;
            from = GrassCell{};
        }
}

const GrassBrush* GrassField::BrushAt(int32_t column, int32_t row) const
{
    if (column < 0 || column >= m_iMapWidth || row < 0 || row >= m_iMapHeight)
        return nullptr;
    const uint8_t index = m_pMap[static_cast<size_t>(row) * static_cast<size_t>(m_iMapWidth) + column];
    if (index == GRASS_MAP_NONE || index >= m_aBrushes.size())
        return nullptr;
    const GrassBrush& brush = m_aBrushes[index];
    return brush.count > 0 ? &brush : nullptr;
}

void GrassField::Generate()
{
    const int32_t n = m_iCells;
    if (m_bDirty)
        for (GrassCell& cell : m_aCells)
            cell = GrassCell{};
    m_bDirty = false;
    const float x0 = static_cast<float>(m_iCentreX - n / 2) * m_fCellSize;
    const float z0 = static_cast<float>(m_iCentreZ - n / 2) * m_fCellSize;
    for (int32_t z = 0; z < n; ++z) {
        const float cellZ = z0 + static_cast<float>(z) * m_fCellSize;
        const int32_t row = GrassTexel(cellZ * m_fInvTexelDepth + m_fRowBias);
        for (int32_t x = 0; x < n; ++x) {
            GrassCell& cell = m_aCells[z * n + x];
            if (cell.generated)
                continue;
            cell.generated = true;
            const float cellX = x0 + static_cast<float>(x) * m_fCellSize;
            const int32_t column = GrassTexel(cellX * m_fInvTexelWidth + m_fColumnBias);
            if (const GrassBrush* brush = BrushAt(column, row))
                PlaceTuft(cell, *brush, cellX, cellZ);
        }
    }
    RefreshTree();
}

void GrassField::PlaceTuft(GrassCell& cell, const GrassBrush& brush, float cellX, float cellZ)
{
    GrassMesh* tuft = m_aTufts[brush.meshes[Random() % brush.count]].get();
    const float yaw = RandomUnit() * MATH_TWO_PI;
    const float x = RandomUnit() * brush.rangeX + cellX + brush.offsetX;
    const float z = RandomUnit() * brush.rangeZ + cellZ + brush.offsetZ;
    const float y = m_pGround->GetHeight(x, z);
    const float scale = RandomUnit() * brush.scaleRange + brush.scaleMin;
    const float h = m_fCellSize * 0.5f;
    const float pitch = std::atan2(m_pGround->GetHeight(x, z - h) - m_pGround->GetHeight(x, z + h), m_fCellSize);
    const float roll = std::atan2(m_pGround->GetHeight(x + h, z) - m_pGround->GetHeight(x - h, z), m_fCellSize);
    Matrix ry, rx, rz, turned;
    ry.SetRotationY(yaw);
    rx.SetRotationX(pitch);
    rz.SetRotationZ(roll);
    ry.Multiply(turned, rx);
    turned.Multiply(cell.world, rz);
    for (int32_t i = 0; i < 12; ++i)
        cell.world.m[i] *= (i % 4 == 3) ? 1.0f : scale;
    cell.world.m[12] = x;
    cell.world.m[13] = y;
    cell.world.m[14] = z;
    cell.world.GetInverseAffine(cell.inverse);
    cell.tuft = tuft;
    TransformBox(tuft->box, cell.world, cell.box);
    cell.centre = BoxCentre(cell.box);
}

void GrassField::RefreshTree()
{
    for (size_t level = 0; level < m_aLevels.size(); ++level)
        for (GrassNode& node : m_aLevels[level].nodes) {
            node.empty = true;
            bool first = true;
            for (int32_t i = 0; i < node.childCount; ++i) {
                if (level == 0) {
                    const GrassCell& cell = m_aCells[node.children[i]];
                    if (cell.tuft)
                        JoinGrassBox(node.box, cell.box, first);
                } else {
                    const GrassNode& child = m_aLevels[level - 1].nodes[node.children[i]];
                    if (!child.empty)
                        JoinGrassBox(node.box, child.box, first);
                }
            }
            node.empty = first;
        }
}

void GrassField::CollectVisible(Camera* camera)
{
    m_nVisible = 0;
    const Vec3 eye = camera->m_vPosition;
    auto listCell = [&](GrassCell& cell) {
        if (!cell.tuft || !camera->IsBoxVisible(cell.box, nullptr))
            return;
        const Vec3 position = cell.world.GetTranslation();
        const float d2 = DistanceSq(eye, position);
        // At the view distance or beyond, the tuft has faded out (and its
        // alpha would not fit an integer).
        if (!(d2 < m_fViewDistanceSq))
            return;
        uint32_t colour = m_dwColour;
        if (d2 > m_fFadeStartSq) {
            const int32_t alpha = static_cast<int32_t>((m_fViewDistanceSq - d2) / m_fFadeRange * 255.0f);
            if (alpha <= GRASS_MIN_ALPHA)
                return;
            colour = (colour & 0x00FFFFFFu) | static_cast<uint32_t>(std::min(alpha, 255)) << 24;
        }
        cell.colour = colour;
        m_aVisible[m_nVisible++] = &cell;
    };
    if (m_aLevels.empty()) {
        for (GrassCell& cell : m_aCells)
            listCell(cell);
        return;
    }
    // Depth first from the top level: levels are pushed as (level << 24 |
    // node), most nodes of a level fit below 2^24.
    const int32_t top = static_cast<int32_t>(m_aLevels.size()) - 1;
    m_aWalk.clear();
    for (int32_t i = static_cast<int32_t>(m_aLevels[top].nodes.size()) - 1; i >= 0; --i)
        m_aWalk.push_back(top << 24 | i);
    while (!m_aWalk.empty()) {
        const int32_t entry = m_aWalk.back();
        m_aWalk.pop_back();
        const int32_t level = entry >> 24, index = entry & 0xFFFFFF;
        const GrassNode& node = m_aLevels[level].nodes[index];
        if (node.empty || !camera->IsBoxVisible(node.box, nullptr))
            continue;
        if (level == 0) {
            for (int32_t i = 0; i < node.childCount; ++i)
                listCell(m_aCells[node.children[i]]);
            continue;
        }
        for (int32_t i = node.childCount - 1; i >= 0; --i)
            m_aWalk.push_back((level - 1) << 24 | node.children[i]);
    }
}

}  // namespace Vask
