// The vegetation map, its grid of cells and nodes, and the box query.
#include "Landscape/LandscapeVegetation.h"

#include "Base/Log.h"
#include "Collision/Collision.h"
#include "Core/ByteCursor.h"
#include "Core/Random.h"
#include "Landscape/LandscapeTerrain.h"
#include "Landscape/QuadTreeMesh.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "Platform/Vfs/Vfs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

ConVar r_vegbatches_lod0("r_vegbatches_lod0", 12);
ConVar r_vegbatches_lod1("r_vegbatches_lod1", 12);
ConVar r_grassdist("r_grassdist", VEGETATION_DEFAULT_VIEW);
ConVar r_grassdetail("r_grassdetail", 1);

namespace {

constexpr float MIN_LOD_DISTANCE = 1500.0f;
constexpr float EMPTY_CELL_MIN_Y = -100000.0f;
constexpr float EMPTY_CELL_MAX_Y = -99999.0f;
constexpr float CELL_SHIFT = 100000.0f;
constexpr float MIN_SUN_HEIGHT = 0.01f;

// Read while a map's objects load, so a changed setting reaches only models fetched afterwards.
// Zero or a negative setting still gives one copy.
int32_t BatchCopies(const ConVar& var)
{
    return std::clamp(var.GetInt(), 1, VEGETATION_MAX_COPIES);
}

// A linear ramp over squared distance, which needs no square root per instance. From 100 to 200
// units it runs over 10000 to 40000 with an inverse range of 1/30000. A sign of -1 turns the ramp
// round, and an empty or reversed range gets 0 instead of a division by zero.
VegetationFade MakeFade(float startSq, float endSq, float sign)
{
    VegetationFade fade;
    fade.startSq = startSq;
    fade.endSq = endSq;
    fade.inverseRange = endSq > startSq ? sign / (endSq - startSq) : 0.0f;
    return fade;
}

// The model's box around the placement: the transformed minimum corner,
// then each element times the box's extent along its row lowers the
// minimum or raises the maximum.
BoundingBox PlaceBox(const BoundingBox& box, const Matrix& m)
{
    BoundingBox out;
    out.min = m.TransformPoint(box.min);
    out.max = out.min;
    const float extent[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t col = 0; col < 3; ++col) {
            // Take a box from -1 to 1 along x, turned to face the other way with no offset. Its
            // minimum corner lands at x = 1, the element is -1 and the extent 2, so -2 lowers the
            // minimum to -1 and the result is again -1 to 1.
            const float v = m.m[4 * row + col] * extent[row];
            float& lo = col == 0 ? out.min.x : col == 1 ? out.min.y : out.min.z;
            float& hi = col == 0 ? out.max.x : col == 1 ? out.max.y : out.max.z;
            (v < 0.0f ? lo : hi) += v;
        }
    return out;
}

void GrowBox(BoundingBox& box, const BoundingBox& other)
{
    box.min.x = std::min(box.min.x, other.min.x);
    box.min.y = std::min(box.min.y, other.min.y);
    box.min.z = std::min(box.min.z, other.min.z);
    box.max.x = std::max(box.max.x, other.max.x);
    box.max.y = std::max(box.max.y, other.max.y);
    box.max.z = std::max(box.max.z, other.max.z);
}

// An entry that finds the list full is dropped without a message, so in a crowded cell the entries
// added first are the ones that stay. The same entry can still be in a neighbouring cell's list.
template <typename T>
void AddCapped(std::vector<T*>& list, T* entry)
{
    if (static_cast<int32_t>(list.size()) < VEGETATION_CELL_LIST_MAX)
        list.push_back(entry);
}

}  // namespace

// The map's bytes, read through a bounded cursor; the first read that
// does not fit fails every later one.
struct VegetationMapCursor {
    ByteCursor in;
    bool failed = false;

    uint64_t Left() const { return in.Left(); }
    bool Bytes(void* out, uint32_t n)
    {
        // A null out skips the bytes instead of copying them. After a failure the cursor is not
        // touched again.
        if (!failed && !(out ? in.Read(out, n) : in.Skip(n)))
            failed = true;
        return !failed;
    }
    int32_t I32()
    {
        // Once failed is set this returns 0, so a caller can read a run of fields and test failed
        // once at the end.
        int32_t v = 0;
        Bytes(&v, 4);
        return v;
    }
    float F32()
    {
        float v = 0.0f;
        Bytes(&v, 4);
        return v;
    }
    // A counted string: at most VEGETATION_NAME_SIZE - 1 characters kept.
    void Name(char (&out)[VEGETATION_NAME_SIZE])
    {
        uint16_t n = 0;
        // Set first, so that a name whose length cannot be read comes back empty.
        out[0] = 0;
        // The whole string is checked against the bytes left before its first character is taken,
        // which keeps the copy and the skip below within the data.
        if (!Bytes(&n, 2) || n > Left()) {
            failed = true;
            return;
        }
        const uint32_t kept = std::min<uint32_t>(n, VEGETATION_NAME_SIZE - 1);
        Bytes(out, kept);
        out[kept] = 0;
        // The characters that were not kept are skipped, so the cursor stands on the next field
        // even after an overlong name.
        Bytes(nullptr, n - kept);
    }
};

namespace {

// Accepts null, so a model that was not named or not found simply counts as having nothing to
// draw. One part with a group, under any node, is enough.
bool HasGroups(const BatchedMesh* mesh)
{
    if (!mesh)
        return false;
    const Model* model = mesh->GetModel();
    for (int32_t node = 0; node < model->GetNodeCount(); ++node)
        if (const BatchedMeshPart* part = mesh->GetPart(0, node); part && part->GetGroupCount() > 0)
            return true;
    return false;
}

}  // namespace

LandscapeVegetation::LandscapeVegetation()
{
    // Sets up the global fade before a map is loaded. InitializeGrid calls this again, because the
    // radii in cells depend on the scales it works out.
    SetViewDistance(VEGETATION_DEFAULT_VIEW);
}

LandscapeVegetation::~LandscapeVegetation()
{
    Free();
}

void LandscapeVegetation::Free()
{
    // ReadObject holds one reference for each model it fetched, and the object does not release
    // them itself, so this must run before the list is cleared.
    for (VegetationObject& object : m_aObjects)
        for (BatchedMesh* model : {object.nearModel, object.farModel})
            if (model)
                model->Release();
    m_aObjects.clear();
    // Cells, nodes, shadow boxes and instances point at one another, so they are dropped together.
    m_aInstances.clear();
    m_aShadowBoxes.clear();
    m_aCells.reset();
    m_aNodes.clear();
    m_pRoot = nullptr;
    m_iCount = m_iHalfCount = 0;
    m_iAlphaInstances = 0;
    m_iQueryStamp = 1;
}

// ---------------------------------------------------------------------------
// The map

bool LandscapeVegetation::LoadMap(const char* path)
{
    IFileStream* stream = path ? VFS_OpenFile(path, VFS_MODE_READ) : nullptr;
    if (!stream)
        return false;
    const uint8_t* content = stream->GetContent();
    // ReadMap copies what it keeps out of the stream's content, so no pointer into it is held once
    // the stream is closed.
    const bool read = content && ReadMap(content, stream->Size(), path);
    VFS_CloseFile(stream);
    return read;
}

bool LandscapeVegetation::ReadMap(const uint8_t* data, uint32_t size, const char* path)
{
    // The old map goes before the new one is looked at. A refused file therefore leaves an empty
    // map, not the previous one.
    Free();
    VegetationMapCursor in{ByteCursor(data, size)};
    uint32_t magic = 0;
    if (!in.Bytes(&magic, 4))
        return false;
    if (magic != VEGETATION_MAP_TAG) {
        LogMessage("WARNING: Unknown identifier of vegetation map <%s>", path);
        return false;
    }
    char name[VEGETATION_NAME_SIZE];
    const int32_t names = in.I32();
    // Each name takes two bytes at least.
    if (names < 1 || static_cast<uint32_t>(names) > in.Left() / 2)
        return false;
    // The names are read only to move the cursor past them; each one overwrites the last.
    for (int32_t i = 0; i < names && !in.failed; ++i)
        in.Name(name);
    const int32_t version = in.I32();
    if (in.failed)
        return false;
    if (version != VEGETATION_VERSION_262 && version != VEGETATION_VERSION_263) {
        LogMessage("WARNING: Invalid store version of vegetatin object");
        return false;
    }
    // An object record takes 92 bytes at least.
    const int32_t objects = in.I32();
    if (objects < 1 || static_cast<uint32_t>(objects) > in.Left() / 92)
        return false;
    // The 92 bytes are 4 for the leading word, 2 for each of four empty names, 4 of flags, 56
    // skipped, 16 for four floats and 4 more skipped. The list gets its final size here and must
    // not grow later, because an object's fade can point at its own ownFade, and moving the object
    // would leave that pointer behind.
    m_aObjects.resize(static_cast<size_t>(objects));
    for (VegetationObject& object : m_aObjects) {
        in.I32();
        if (!ReadObject(in, object))
            break;
    }
    // A failed object also ends up here: the cursor then returns 0, and the test below frees the
    // objects already read along with their models.
    const int32_t count = in.I32();
    if (in.failed || count < 1 || static_cast<uint32_t>(count) > in.Left() / VEGETATION_INSTANCE_BYTES) {
        Free();
        return false;
    }
    m_aInstances.reserve(static_cast<size_t>(count));
    // Whether each instance of the file (kept or not) takes a depth.
    std::vector<int32_t> fileIndex(static_cast<size_t>(count), -1);
    std::vector<bool> takesDepth(static_cast<size_t>(count), false);
    int32_t skipped = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t record[VEGETATION_INSTANCE_BYTES];
        in.Bytes(record, VEGETATION_INSTANCE_BYTES);
        int16_t index;
        std::memcpy(&index, record, 2);
        // The record has already been read in full, so leaving it out does not shift the ones that
        // follow.
        if (index < 0 || index >= objects) {
            ++skipped;
            continue;
        }
        VegetationObject& object = m_aObjects[static_cast<size_t>(index)];
        // The depth list further on follows the flags as stored in the file, so fileFlags is
        // tested here; flags has already lost the bits the loader clears.
        takesDepth[static_cast<size_t>(i)] = (object.fileFlags & VEGETATION_CAST_SHADOW) != 0;
        // Instances that are left out make the two numberings differ. If the file's instance 0 is
        // skipped, its instance 1 is kept at index 0.
        fileIndex[static_cast<size_t>(i)] = static_cast<int32_t>(m_aInstances.size());
        VegetationInstance& instance = m_aInstances.emplace_back();
        instance.object = static_cast<uint16_t>(index);
        // A byte of 128 gives 1.0 and 255 gives about 1.99.
        instance.parameter = static_cast<float>(record[6]) / 128.0f;
        float rows[12];
        // The floats start at the odd offset 7, so they are copied out, not read in place.
        std::memcpy(rows, record + 7, sizeof(rows));
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 3; ++c)
                instance.placement.m[4 * r + c] = rows[3 * r + c];
        // Counts only what can be drawn; InitializeGrid drops the shadow flag of an object whose
        // count stayed 0.
        if (object.drawable)
            ++object.instanceCount;
    }
    if (skipped > 0)
        LogMessage("WARNING: %d instances of vegetation map <%s> name no object; left out", skipped, path);
    // Version 263 ends with one byte and, if it is not zero, one float for each instance that
    // takes a depth, in file order. When instances 0 and 2 cast shadows and instance 1 does not,
    // two floats follow, for 0 and 2.
    if (version == VEGETATION_VERSION_263) {
        uint8_t depths = 0;
        in.Bytes(&depths, 1);
        for (int32_t i = 0; depths != 0 && i < count && !in.failed; ++i) {
            if (!takesDepth[static_cast<size_t>(i)])
                continue;
            const float depth = in.F32();
            // The float is read before this test because it takes up its place in the file even
            // when it is too small to use.
            if (depth > 0.00001f && fileIndex[static_cast<size_t>(i)] >= 0)
                m_aInstances[static_cast<size_t>(fileIndex[static_cast<size_t>(i)])].groundDepth = depth;
        }
    }
    // The cursor remembers its first failure, so this one test covers the instance records and the
    // depths together.
    if (in.failed) {
        LogMessage("WARNING: Vegetation map <%s> ends early", path);
        Free();
        return false;
    }
    return true;
}

bool LandscapeVegetation::ReadObject(VegetationMapCursor& in, VegetationObject& object)
{
    char unused[VEGETATION_NAME_SIZE];
    char nearName[VEGETATION_NAME_SIZE];
    char farName[VEGETATION_NAME_SIZE];
    in.Name(unused);
    in.Name(nearName);
    in.Name(farName);
    in.Name(unused);
    object.fileFlags = static_cast<uint32_t>(in.I32());
    object.flags = object.fileFlags & ~VEGETATION_LOADER_CLEARED;
    in.Bytes(nullptr, 4 + 36 + 16);
    // Both distances are stored at a tenth of their size: 150 in the file means 1500 units.
    const float fade = in.F32() * 10.0f;
    const float lod = in.F32() * 10.0f;
    object.bend = in.F32();
    object.bendY = in.F32();
    in.Bytes(nullptr, 4);
    if (in.failed)
        return false;

    if (nearName[0])
        object.nearModel = BatchedMesh::Get(nearName, BatchCopies(r_vegbatches_lod0), m_dwModelLoadFlags);
    if (farName[0])
        object.farModel = BatchedMesh::Get(farName, BatchCopies(r_vegbatches_lod1), m_dwModelLoadFlags);
    object.drawable = HasGroups(object.nearModel);
    if (object.drawable) {
        LoadBatchSet(object.sets[0], object.nearModel, 0);
        LoadBatchSet(object.sets[1], object.farModel, 1);
    }
    // Without a drawable near model the object has no radius, no levels and
    // no collision: its instances are left out.
    if (object.drawable) {
        const BoundingBox& box = object.nearModel->GetModel()->m_Box;
        // Half the diagonal of the unplaced model box: 600 by 800 by 0 gives a radius of 500. A
        // placement's scale is not part of it.
        const Vec3 half = (box.max - box.min) * 0.5f;
        object.radius = half.Length();
    }
    const float r = object.radius;

    // Always points at some fade, so users need no null test. Objects without a distance of their
    // own share m_NoFade.
    object.fade = &m_NoFade;
    if (fade > 0.0f) {
        object.flags |= VEGETATION_HAS_FADE;
        object.fadeDistance = fade;
        object.fadeDistanceSq = fade * fade;
        // The ramp covers the last 200 units: a distance of 1500 fades from 1300 squared to 1500
        // squared.
        object.ownFade = MakeFade((fade - 200.0f) * (fade - 200.0f), fade * fade, 1.0f);
        object.fade = &object.ownFade;
    }
    if (object.drawable && HasGroups(object.farModel)) {
        // Both models cross over in one band just inside the level distance, the near one with a
        // rising ramp and the far one with a falling ramp. With a distance of 1500 and a radius of
        // 100 the band runs from 1445 to 1500 and the inner limit lies at 1390. Larger objects get
        // a wider band.
        const float l = std::max(lod, MIN_LOD_DISTANCE);
        object.flags |= VEGETATION_HAS_LOD;
        object.lodDistance = l;
        object.lodDistanceSq = l * l;
        object.lodInnerSq = (l - 1.1f * r) * (l - 1.1f * r);
        const float inner = (l - 0.55f * r) * (l - 0.55f * r);
        object.nearCross = MakeFade(inner, l * l, 1.0f);
        object.farCross = MakeFade(inner, l * l, -1.0f);
    }
    if (object.flags & VEGETATION_ALPHA_SORTED) {
        object.flags &= ~VEGETATION_COLLIDE;
        // Replaces an own fade set above. Being a pointer to the shared one, it follows each later
        // SetViewDistance without touching the objects.
        object.fade = &m_GlobalFade;
    }
    if (object.flags & VEGETATION_COLLIDE)
        LoadCollision(object);
    return true;
}

// Leaves VEGETATION_COLLIDE set only when object.collision has been found. FillCells sorts
// instances by that flag and CollectInBox relies on the sorting, so each way out without a mesh
// must clear it.
void LandscapeVegetation::LoadCollision(VegetationObject& object)
{
    if (!object.drawable || !Collision::IsLevelCollisionEnabled()) {
        object.flags &= ~VEGETATION_COLLIDE;
        return;
    }
    Model* model = object.nearModel->GetModel();
    if (model->GetCollisionSetCount() < 1) {
        object.flags &= ~VEGETATION_COLLIDE;
        LogMessage("WARNING: Vegetation object <%s> doesn't have collision model", model->GetName());
        return;
    }
    const ModelCollisionSet& first = model->GetCollisionSet(0);
    // Taken from the first set, before InitCollision works on the model's collision; the reference
    // is not used after that call.
    object.collisionValue = first.count > 0 ? first.meshes[0].m_Material : 0;
    if (model->GetCollisionSetCount() < 2) {
        model->InitCollision(1);
        model->BuildMaterialMaps();
    }
    // The count is asked for again because InitCollision has run in between. The shape comes from
    // the last set, while collisionValue above comes from the first.
    const ModelCollisionSet& last = model->GetCollisionSet(model->GetCollisionSetCount() - 1);
    object.collision = last.count > 0 ? &last.meshes[0] : nullptr;
    if (!object.collision)
        object.flags &= ~VEGETATION_COLLIDE;
}

// ---------------------------------------------------------------------------
// The grid

bool LandscapeVegetation::Initialize(float areaWidth, float areaLength, int32_t count, Terrain* ground,
                                     const Vec3* sunDirection)
{
    // Only the landscape's own terrain has a ground mesh.
    QuadTreeMesh* mesh = ground ? static_cast<LandscapeTerrain*>(ground)->GetMesh() : nullptr;
    // The mesh may be null. The shadow boxes then reach down to the instance's own base instead of
    // the ground below the shadow.
    return InitializeGrid(areaWidth, areaLength, count, mesh, sunDirection);
}

namespace {

// The cell of a coordinate in cells from the grid's middle: a floor, kept
// within +-100000 cells (far beyond any grid) so that it converts safely.
int32_t CellOf(float cells, int32_t half)
{
    // A floor, because a plain conversion rounds towards zero: with a half of 32, -0.5 cells gives
    // -1 and column 31, where truncation would give column 32 and merge the two middle cells. The
    // result can lie outside the grid, so callers must clip it.
    return static_cast<int32_t>(std::floor(std::clamp(cells, -CELL_SHIFT, CELL_SHIFT))) + half;
}

}  // namespace

int32_t LandscapeVegetation::ColumnOf(float x) const
{
    return CellOf(x * m_fColumnScale, m_iHalfCount);
}

int32_t LandscapeVegetation::RowOf(float z) const
{
    return CellOf(z * m_fRowScale, m_iHalfCount);
}

bool LandscapeVegetation::InitializeGrid(float areaWidth, float areaLength, int32_t count, QuadTreeMesh* ground,
                                         const Vec3* sunDirection)
{
    // The nodes halve down to one root over 2 x 2 bottom nodes: a power of
    // two of at least 4 cells per side over a real area.
    if (count < 4 || count > 1024 || (count & (count - 1)) != 0 || !(areaWidth > 0.0f) || !(areaLength > 0.0f)) {
        // The power-of-two test refuses 96, since 96 & 95 is 64, and takes 64, since 64 & 63 is 0.
        // The negated comparisons also refuse an area that is NaN.
        LogMessage("WARNING: Vegetation grid of %d cells over %g x %g refused", count, areaWidth, areaLength);
        return false;
    }
    m_iCount = count;
    m_iHalfCount = count / 2;
    const float cellWidth = areaWidth / static_cast<float>(count);
    const float cellLength = areaLength / static_cast<float>(count);
    // Cells per unit. An area of 6400 over 64 cells gives cells of 100 and a scale of 0.01, so x =
    // -3200 falls in column 0 and x = 3200 gives 64, one past the last column.
    m_fColumnScale = 1.0f / cellWidth;
    m_fRowScale = 1.0f / cellLength;

    m_aCells = std::make_unique<VegetationCell[]>(static_cast<size_t>(count) * static_cast<size_t>(count));
    float z = -areaLength / 2.0f;
    for (int32_t r = 0; r < count; ++r, z += cellLength) {
        float x = -areaWidth / 2.0f;
        for (int32_t c = 0; c < count; ++c, x += cellWidth) {
            VegetationCell* cell = GetCell(c, r);
            // The heights are placeholders. The loop after FillCells replaces them once the
            // contents of each cell are known.
            cell->box = BoundingBox{{x, -1000.0f, z}, {x + cellWidth, 1000.0f, z + cellLength}};
        }
    }

    for (VegetationInstance& instance : m_aInstances) {
        const VegetationObject& object = m_aObjects[instance.object];
        if (!object.drawable)
            continue;
        // The shadow boxes and the cell lists are both built from these boxes, so they have to be
        // ready first.
        instance.box = PlaceBox(object.nearModel->GetModel()->m_Box, instance.placement);
        instance.centre = BoxCentre(instance.box);
    }

    bool shadows = false;
    for (VegetationObject& object : m_aObjects) {
        if (!(object.flags & VEGETATION_CAST_SHADOW))
            continue;
        // Cleared for good: a later call with a sun does not bring the shadows back until the map
        // is read again. A flag that survives also means sunDirection is not null, which makes the
        // dereference below valid.
        if (object.instanceCount == 0 || !sunDirection || (object.flags & VEGETATION_ALPHA_SORTED))
            object.flags &= ~VEGETATION_CAST_SHADOW;
        else
            shadows = true;
    }
    if (shadows)
        BuildShadowBoxes(ground, *sunDirection);

    // Comes after BuildShadowBoxes because it also enters each instance's shadow box into the
    // cells.
    FillCells();

    const int32_t cells = count * count;
    for (int32_t i = 0; i < cells; ++i) {
        VegetationCell& cell = m_aCells[static_cast<size_t>(i)];
        if (cell.main.empty() && cell.alpha.empty() && cell.shadows.empty()) {
            // An empty cell is put far below the world, keeping its place in x and z. A node above
            // both empty and filled cells has a box that reaches down there too.
            cell.box.min.y = EMPTY_CELL_MIN_Y;
            cell.box.max.y = EMPTY_CELL_MAX_Y;
        } else {
            // The limits start crossed, so the first box sets both of them.
            float lo = 1000000.0f, hi = -1000000.0f;
            for (const auto* list : {&cell.main, &cell.alpha})
                for (const VegetationInstance* instance : *list) {
                    lo = std::min(lo, instance->box.min.y);
                    hi = std::max(hi, instance->box.max.y);
                }
            for (const VegetationShadowBox* box : cell.shadows) {
                lo = std::min(lo, box->box.min.y);
                hi = std::max(hi, box->box.max.y);
            }
            cell.box.min.y = lo;
            cell.box.max.y = hi;
        }
        cell.centre = BoxCentre(cell.box);
        // The radius is that of the sphere around the finished box, so it has to follow the height
        // update.
        const Vec3 half = (cell.box.max - cell.box.min) * 0.5f;
        cell.radiusSq = half.Dot(half);
        cell.radius = std::sqrt(cell.radiusSq);
    }

    // The nodes copy the cells' boxes, so they come after the final heights. The view distance is
    // set again to turn it into cells with the new scales.
    BuildNodes();
    SetViewDistance(m_fViewDistance);
    PrepareFrameLists();

    m_iAlphaInstances = 0;
    for (const VegetationInstance& instance : m_aInstances)
        if (m_aObjects[instance.object].flags & VEGETATION_ALPHA_SORTED)
            ++m_iAlphaInstances;
    LogMessage("VegetationMemory: %d", cells * 88 + GetNodeCount() * 48);
    LogMessage("AlphaInstances: %d", m_iAlphaInstances);
    LogMessage("InstancesSize: %d", GetInstanceCount() * 116);
    return true;
}

void LandscapeVegetation::BuildShadowBoxes(QuadTreeMesh* ground, const Vec3& sun)
{
    // A sun along the horizon would throw the shadows without end: its
    // height counts as a hundredth at least.
    const float h = std::max(std::fabs(sun.y), MIN_SUN_HEIGHT);
    // Counted beforehand so that the list gets its final size at once. Instances and cells keep
    // pointers into it, which growth would break.
    size_t total = 0;
    for (const VegetationInstance& instance : m_aInstances)
        if (m_aObjects[instance.object].flags & VEGETATION_CAST_SHADOW)
            ++total;
    m_aShadowBoxes.assign(total, VegetationShadowBox());
    size_t next = 0;
    for (VegetationInstance& instance : m_aInstances) {
        VegetationObject& object = m_aObjects[instance.object];
        if (!(object.flags & VEGETATION_CAST_SHADOW))
            continue;
        const float d = instance.groundDepth;
        const BoundingBox& b = instance.box;
        // How far to follow the sun until the top of the box has come down to its base, or to
        // groundDepth below it. A box 400 high with no depth and a sun height of -0.8 gives 500,
        // and a sun x of 0.6 then moves the shadow's corner by 300.
        const float t = (b.max.y - (b.min.y - d)) / h;
        Vec3 corner{(sun.x > 0.0f ? b.max.x : b.min.x) + sun.x * t, b.min.y - d,
                    (sun.z > 0.0f ? b.max.z : b.min.z) + sun.z * t};
        float height;
        // A depth from the map wins; the ground is asked only when there is none. The height
        // passed in is the box's top moved along the sun. Without an answer the corner stays at
        // the base.
        if (d == 0.0f && ground && ground->GetGroundHeight(Vec3{corner.x, b.max.y + sun.y * t, corner.z}, &height))
            corner.y = height;
        VegetationShadowBox& box = m_aShadowBoxes[next++];
        box.box = b;
        // The corner enters as a box without size, so the result holds the instance and the far
        // end of its shadow.
        GrowBox(box.box, BoundingBox{corner, corner});
        box.instance = &instance;
        box.object = &object;
        // Kept for shadow casters only; PlaceInstance hands it on to the collision code.
        instance.placement.GetInverseAffine(box.inverse);
        instance.shadow = &box;
    }
}

void LandscapeVegetation::FillCells()
{
    for (VegetationInstance& instance : m_aInstances) {
        const VegetationObject& object = m_aObjects[instance.object];
        if (!object.drawable)
            continue;
        // One of 16 values, drawn once per drawable instance, so the outcome depends on the order
        // of the map and on earlier draws.
        instance.windPhase = static_cast<uint8_t>(Random() & 15);
        instance.modelLevel = 0;
        const bool alpha = (object.flags & VEGETATION_ALPHA_SORTED) != 0;
        auto fill = [&](const BoundingBox& box, auto&& add) {
            int32_t c0 = ColumnOf(box.min.x), c1 = ColumnOf(box.max.x);
            int32_t r0 = RowOf(box.min.z), r1 = RowOf(box.max.z);
            // Tested before clipping, or a box wholly outside would be pushed into the edge cells.
            // In a grid of 64, columns -3 to 2 become 0 to 2, while -3 to -1 are dropped.
            if (c1 < 0 || r1 < 0 || c0 >= m_iCount || r0 >= m_iCount)
                return;
            c0 = std::max(c0, 0);
            r0 = std::max(r0, 0);
            c1 = std::min(c1, m_iCount - 1);
            r1 = std::min(r1, m_iCount - 1);
            // An instance is entered in each cell its box touches, so queries use stamps to report
            // it once.
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c)
                    add(*GetCell(c, r));
        };
        if (alpha) {
            instance.kept = 1;
            fill(instance.box, [&](VegetationCell& cell) { AddCapped(cell.alpha, &instance); });
        } else {
            fill(instance.box, [&](VegetationCell& cell) { AddCapped(cell.main, &instance); });
            if (instance.shadow)
                fill(instance.shadow->box, [&](VegetationCell& cell) { AddCapped(cell.shadows, instance.shadow); });
        }
    }
    // The collidable instances to the end of each main list.
    const int32_t cells = m_iCount * m_iCount;
    for (int32_t i = 0; i < cells; ++i) {
        VegetationCell& cell = m_aCells[static_cast<size_t>(i)];
        // Queries for collision can then start at collisionStart and skip the rest: five
        // instances, two of them collidable, give 3. With none collidable it equals the list's
        // size. The partition does not keep the order within either group.
        auto end = std::partition(cell.main.begin(), cell.main.end(), [this](const VegetationInstance* instance) {
            return !(m_aObjects[instance->object].flags & VEGETATION_COLLIDE);
        });
        cell.collisionStart = static_cast<int32_t>(end - cell.main.begin());
    }
}

void LandscapeVegetation::BuildNodes()
{
    // For 16 cells a side the levels hold 64, 16, 4 and 1 nodes, 85 in all. The list must not grow
    // after this, since children and parents point into it.
    int32_t total = 1;
    for (int32_t a = m_iCount / 2; a >= 2; a /= 2)
        total += a * a;
    m_aNodes.assign(static_cast<size_t>(total), VegetationNode());
    // The bottom level first, each upper level after the one below it.
    size_t first = 0;
    int32_t side = m_iCount / 2;
    size_t next = static_cast<size_t>(side) * static_cast<size_t>(side);
    for (int32_t z = 0; z < side; ++z)
        for (int32_t x = 0; x < side; ++x) {
            VegetationNode& node = m_aNodes[static_cast<size_t>(z * side + x)];
            node.bottom = 1;
            // The four go round the square, not row by row; the upper levels list their children
            // in the same order.
            node.cells[0] = GetCell(2 * x, 2 * z);
            node.cells[1] = GetCell(2 * x + 1, 2 * z);
            node.cells[2] = GetCell(2 * x + 1, 2 * z + 1);
            node.cells[3] = GetCell(2 * x, 2 * z + 1);
            node.box = node.cells[0]->box;
            for (int32_t k = 1; k < 4; ++k)
                GrowBox(node.box, node.cells[k]->box);
        }
    // first is where the finished level starts and next where the one above it goes. With 16 cells
    // a side the levels start at 0, 64, 80 and 84, so the loop ends with first at 84, the root.
    while (side > 1) {
        const int32_t upper = side / 2;
        for (int32_t z = 0; z < upper; ++z)
            for (int32_t x = 0; x < upper; ++x) {
                VegetationNode& node = m_aNodes[next + static_cast<size_t>(z * upper + x)];
                const int32_t below[4][2] = {{2 * x, 2 * z}, {2 * x + 1, 2 * z}, {2 * x + 1, 2 * z + 1}, {2 * x, 2 * z + 1}};
                for (int32_t k = 0; k < 4; ++k) {
                    VegetationNode* child = &m_aNodes[first + static_cast<size_t>(below[k][1] * side + below[k][0])];
                    child->parent = &node;
                    node.children[k] = child;
                    if (k == 0)
                        node.box = child->box;
                    else
                        GrowBox(node.box, child->box);
                }
            }
        first = next;
        next += static_cast<size_t>(upper) * static_cast<size_t>(upper);
        side = upper;
    }
    m_pRoot = &m_aNodes[first];
}

// ---------------------------------------------------------------------------
// Queries

int32_t LandscapeVegetation::AdvanceStamp()
{
    // The stamp wraps before it overflows: every mark back to 0, counting
    // from 1 again.
    if (m_iQueryStamp >= INT32_MAX - 1)
        ResetStamps();
    return ++m_iQueryStamp;
}

// Instances, shadow boxes and cells are cleared together. An old mark left on any of them could
// later equal a new stamp and make it look already visited.
void LandscapeVegetation::ResetStamps()
{
    for (VegetationInstance& instance : m_aInstances)
        instance.stamp = 0;
    for (VegetationShadowBox& box : m_aShadowBoxes)
        box.stamp = 0;
    const int32_t cells = m_iCount * m_iCount;
    for (int32_t i = 0; i < cells; ++i)
        m_aCells[static_cast<size_t>(i)].stamp = 0;
    m_iQueryStamp = 1;
}

int32_t LandscapeVegetation::CollectInBox(const BoundingBox& box, VegetationInstance** out, int32_t max)
{
    // A box with a NaN touches no cell (its cells are no integers); an
    // infinite side reaches the grid's edge.
    if (m_iCount == 0 || std::isnan(box.min.x) || std::isnan(box.min.z) || std::isnan(box.max.x) ||
        std::isnan(box.max.z))
        return 0;
    int32_t c0 = ColumnOf(box.min.x), c1 = ColumnOf(box.max.x);
    int32_t r0 = RowOf(box.min.z), r1 = RowOf(box.max.z);
    if (c1 < 0 || r1 < 0 || c0 >= m_iCount || r0 >= m_iCount)
        return 0;
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, m_iCount - 1);
    r1 = std::min(r1, m_iCount - 1);
    // A fresh stamp for each query makes all earlier marks out of date without clearing them.
    const int32_t stamp = AdvanceStamp();
    int32_t n = 0;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            VegetationCell& cell = *GetCell(c, r);
            const int32_t size = static_cast<int32_t>(cell.main.size());
            for (int32_t i = cell.collisionStart; i < size; ++i) {
                VegetationInstance* instance = cell.main[static_cast<size_t>(i)];
                if (instance->stamp == stamp)
                    continue;
                if (BoxesTouch(instance->box, box)) {
                    // Filling out to max is not an error. The search stops when one more touching
                    // instance turns up, and the caller gets the first max in cell order.
                    if (n >= max)
                        return n;
                    out[n++] = instance;
                }
                // Set for misses as well, so an instance spread over several cells has its box
                // tested once per query.
                instance->stamp = stamp;
            }
        }
    return n;
}

bool LandscapeVegetation::PlaceInstance(VegetationInstance* instance, VegetationPlacement& out)
{
    const VegetationObject& object = m_aObjects[instance->object];
    if (!(object.flags & VEGETATION_COLLIDE) || !object.collision)
        return false;
    out.shape = object.collision;
    // These pointers lead into the map's own instances and shadow boxes, so they hold only until
    // the map is freed or its grid is built again. The inverse is null for an instance without a
    // shadow box, and the caller must be ready for that.
    out.world = &instance->placement;
    out.inverse = instance->shadow ? &instance->shadow->inverse : nullptr;
    return true;
}

SurfaceMaterial* LandscapeVegetation::GetInstanceSurface(const VegetationInstance* instance, int32_t triangle)
{
    const VegetationObject& object = m_aObjects[instance->object];
    const CollisionMesh* mesh = object.collision;
    if (!mesh || !mesh->m_Materials || triangle < 0 || triangle >= mesh->m_NbTris)
        return nullptr;
    // The near model exists here, because LoadCollision gives a collision mesh only to drawable
    // objects.
    const Model* model = object.nearModel->GetModel();
    const int32_t index = mesh->m_Materials[triangle];
    return index < model->GetCollisionMaterialCount() ? model->GetCollisionMaterials()[index] : nullptr;
}

// ---------------------------------------------------------------------------
// View distance and detail

void LandscapeVegetation::SetViewDistance(float distance)
{
    const float d = std::clamp(distance, 50.0f, 3000.0f);
    m_fViewDistance = d;
    m_fViewDistanceSq = d * d;
    // Fades over the last 35 units: 1000 gives 965 squared to 1000 squared. The lower limit of 50
    // keeps the start above zero.
    m_GlobalFade = MakeFade((d - 35.0f) * (d - 35.0f), d * d, 1.0f);
    // The reach in cells with one to spare: 1000 units over cells of 100 gives 11.
    m_iColumnRadius = static_cast<int32_t>(std::ceil(d * m_fColumnScale) + 1.0f);
    m_iRowRadius = static_cast<int32_t>(std::ceil(d * m_fRowScale) + 1.0f);
}

void LandscapeVegetation::SetDetailStep(int32_t step)
{
    m_iDetailStep = std::max(step, 1);
    int32_t k = 0;
    for (VegetationInstance& instance : m_aInstances) {
        if (!(m_aObjects[instance.object].flags & VEGETATION_ALPHA_SORTED))
            continue;
        // k counts alpha-sorted instances alone, across all objects in map order. A step of 3
        // keeps numbers 0, 3, 6 and so on; a step of 1 keeps them all.
        instance.kept = (m_iDetailStep < 2 || k % m_iDetailStep == 0) ? 1 : 0;
        ++k;
    }
}

// ---------------------------------------------------------------------------
// Wind

void LandscapeVegetation::BuildWindTable()
{
    float phase[100], amplitude[100];
    for (int32_t i = 0; i < 100; ++i) {
        // Random values up to 32767 give phases over one full turn and amplitudes from 1 to 2.
        phase[i] = static_cast<float>(Random()) / 32767.0f * 6.2831854820251465f;
        amplitude[i] = static_cast<float>(Random()) / 32767.0f + 1.0f;
    }
    // This is 2 pi / 1024, so each sine makes j + 1 whole turns in 1024 samples and a table of
    // that length wraps without a jump.
    const float step = 0.006135923322290182f;
    float largest = -1.0f;
    for (int32_t k = 0; k < VEGETATION_WIND_SAMPLES; ++k) {
        const float s = static_cast<float>(k) * step;
        float sample = 0.0f;
        for (int32_t j = 0; j < 100; ++j)
            sample = sample + std::sin(static_cast<float>(j + 1) * s + phase[j]) * amplitude[j];
        m_afWindTable[k] = sample;
        largest = std::max(largest, std::fabs(sample));
    }
    // Brings the strongest sample to 1 or -1, so the callers' factor alone sets the wind's
    // strength.
    const float scale = 1.0f / largest;
    for (float& sample : m_afWindTable)
        sample *= scale;
    m_bWindTableBuilt = true;
}

void LandscapeVegetation::PrepareWind()
{
    // Building draws 200 random numbers, so calling this early fixes where in the random sequence
    // they are taken.
    if (!m_bWindTableBuilt)
        BuildWindTable();
}

void LandscapeVegetation::UpdateWind(float dt)
{
    if (!m_bWindTableBuilt)
        BuildWindTable();
    // A long frame counts as 0.3 seconds at most, which keeps the blend factor below at 0.15 or
    // less.
    dt = std::min(dt, 0.3f);
    // The wind moves through the table at five samples per second of dt.
    m_fWindTime += 5.0f * dt;
    const int32_t p = static_cast<int32_t>(m_fWindTime);
    // Indices wrap into the table from either side (p + i - 512 is
    // negative for the first 512 steps).
    auto sample = [this](int32_t index) {
        // The remainder of a negative number is negative in C++, so the size is added and the
        // remainder taken again: -1 becomes the last index.
        const int32_t wrapped = ((index % VEGETATION_WIND_SAMPLES) + VEGETATION_WIND_SAMPLES) % VEGETATION_WIND_SAMPLES;
        return 1.76f * m_afWindTable[wrapped];
    };
    for (int32_t i = 0; i < VEGETATION_WIND_PHASES; ++i) {
        // Neighbouring phases read neighbouring samples, so they sway alike with a small lag. z
        // reads the same table 512 samples behind x, and each stays within 1.76 either way.
        const Vec3 target{sample(p + i), 0.0f, sample(p + i - 512)};
        // The first update takes the target as it is, having nothing to blend from. Later ones
        // close part of the gap: a dt of 0.02 moves the wind by a hundredth of it.
        if (!m_bWindValid)
            m_aWind[i] = target;
        else
            m_aWind[i] = m_aWind[i] + (target - m_aWind[i]) * (dt * 0.5f);
    }
    m_bWindValid = true;
}

}  // namespace Vask
