// Drawing the vegetation: the groups of each model level, what the camera
// sees gathered into each object's near, far and transition lists, the
// frame's batches (up to a model's copies of one object per draw call, each
// copy placed and bent by the wind through vertex constants), the main pass
// and the pass of the alpha-sorted objects, farthest first.
#include "Landscape/LandscapeVegetation.h"

#include "Base/Log.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/Skin.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "World/Camera.h"
#include "World/OcclusionCuller.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace Vask {

// While false, Draw, DrawAhead and DrawShadows return before touching the device.
ConVar r_veg("r_veg", true);
ConVar r_sortveg("r_sortveg", true);
// The alpha reference of the alpha-tested lists, clamped to 0 to 255 where it is used.
ConVar r_vegalpha("r_vegalpha", 200);
ConVar r_vegalphazw("r_vegalphazw", true);
// Read while a batch set is loaded, to choose its techniques. Changing it does not affect sets
// that are already loaded.
ConVar r_vegbendcameraview("r_vegbendcameraview", true);
// Switches off the gathering of alpha-sorted instances; their list is then empty and DrawAlpha
// returns at once.
ConVar r_grass("r_grass", true);

namespace {

constexpr uint32_t VEGETATION_TEXTURE_OPTION_MIPS = 2;
constexpr uint32_t VEGETATION_ALPHA_SORTED_REF = 64;
// The shadow pass: the alpha reference of alpha-tested groups and the pixel
// register of the shadow's colour.
constexpr uint32_t VEGETATION_SHADOW_ALPHA_REF = 128;
constexpr uint32_t VEGETATION_PS_SHADOW_COLOUR = 0;
// A redrawn pass's alpha cut of alpha-tested groups, ((r_vegalpha + 1) / 255).
constexpr uint32_t VEGETATION_PS_ALPHA_CUT = 1;
// The effect variant of the alpha-sorted groups drawn with the alpha-pass
// texture.
constexpr uint32_t VEGETATION_ALPHA_PASS_VARIANT = 4;

// The corners of a box: one behind a plane when its value is negative.
bool BoxBehindPlane(const BoundingBox& box, const float plane[4])
{
    // The corner number's three bits choose max or min on x, y and z: corner 5, binary 101, is
    // max.x, min.y, max.z. One corner on or before the plane is enough for the box not to be
    // behind it.
    for (int32_t corner = 0; corner < 8; ++corner) {
        const float x = (corner & 1) ? box.max.x : box.min.x;
        const float y = (corner & 2) ? box.max.y : box.min.y;
        const float z = (corner & 4) ? box.max.z : box.min.z;
        if (plane[0] * x + plane[1] * y + plane[2] * z + plane[3] >= 0.0f)
            return false;
    }
    return true;
}

// Rejects a box only when a single plane has the whole box behind it. A box near an edge of the
// volume can therefore pass without touching it, which costs a draw but never loses a visible
// object. A volume without planes accepts every box.
bool BoxInVolume(const BoundingBox& box, const ConvexVolume& volume)
{
    for (uint16_t i = 0; i < volume.planeCount; ++i)
        if (BoxBehindPlane(box, volume.planes[i]))
            return false;
    return true;
}

// Nearest first.
bool ByDepth(const VegetationListEntry& a, const VegetationListEntry& b)
{
    return a.depth < b.depth;
}

// A group's copies per batch: the model's, within the registers the
// constants take.
int32_t CopiesOf(const VegetationBatchSet& set)
{
    // The lower bound of 1 matters as much as the upper: AddRuns steps through the entries by this
    // number and would never end with 0.
    return set.model ? std::clamp(set.model->GetCopies(), 1, VEGETATION_MAX_COPIES) : 1;
}

// The reference and the comparison are set only when the test goes on; with the test off they have
// no effect and keep their old values.
void SetAlphaTest(IDirect3DDevice9* device, bool on, DWORD reference)
{
    device->SetRenderState(D3DRS_ALPHATESTENABLE, on ? TRUE : FALSE);
    if (on) {
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        device->SetRenderState(D3DRS_ALPHAREF, reference);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Model levels

void LandscapeVegetation::LoadBatchSet(VegetationBatchSet& set, BatchedMesh* model, int32_t level)
{
    // The set is emptied first, so each early return leaves a set with no groups, which the
    // drawing loops pass over.
    set = VegetationBatchSet();
    if (!model)
        return;
    set.model = model;
    if (RenderServer* server = GetRenderServer())
        server->SetTextureOption(VEGETATION_TEXTURE_OPTION_MIPS, 1);
    model->RefreshSkins();
    model->ApplySkin(0);
    Model* source = model->GetModel();
    const BatchedMeshPart* part = model->GetPart(0, 0);
    Skin* skin = source->GetSkin(0);
    if (!part || !skin)
        return;
    int32_t groups = part->GetGroupCount();
    // The set has room for a fixed number of groups, so those beyond it are reported once and not
    // drawn.
    if (groups > VEGETATION_MAX_GROUPS) {
        LogMessage("WARNING: Vegetation object <%s> contains more than 3 batch groups", source->GetName());
        groups = VEGETATION_MAX_GROUPS;
    }
    const uint32_t key = r_vegbendcameraview.GetBool() ? VEGETATION_KEY_BEND_CAMERA_VIEW : VEGETATION_KEY_PLAIN;
    for (int32_t g = 0; g < groups; ++g) {
        const MeshGroup& sourceGroup = part->GetGroup(g);
        Material* material = skin->GetMaterial(sourceGroup.material);
        if (!sourceGroup.buffer || !material)
            continue;
        // The drawing code sends several placements per draw call through vertex constants, which
        // needs the effect's batched variant. A material without one is skipped.
        ShaderFX* effect = material->GetEffect() ? material->GetEffect()->GetCondition(VEGETATION_BATCHED_VARIANT)
                                                 : nullptr;
        if (!effect) {
            LogMessage("WARNING: Batched shader not defined for vegetation <%s,%s>", source->GetName(),
                       material->GetName());
            continue;
        }
        // Level 1 is the far set, and it takes the effect's first reduced version where there is
        // one.
        if (level == 1 && effect->GetLod(0))
            effect = effect->GetLod(0);
        ShaderFXRenderPass* technique = effect->GetPass(key);
        if (!technique)
            technique = effect->GetDefaultPass();
        if (!technique)
            continue;
        const bool alphaTest = material->GetBlendMode() == MATERIAL_ALPHA_TEST;
        // Counted up only here, after the checks, so skipped source groups leave no gaps and the
        // index in the set can differ from the index in the model.
        VegetationBatchGroup& group = set.groups[set.groupCount++];
        group.buffer = sourceGroup.buffer;
        // -1 stands for a group that is not alpha-tested. AddRuns and DrawAhead read it to choose
        // between the opaque and the alpha-tested list.
        group.alphaRef = alphaTest ? material->GetAlphaRef() : -1;
        group.texture = material->GetFirstTexture();
        group.primitivesPerCopy = sourceGroup.faceCount;
        group.verticesPerCopy = sourceGroup.vertexCount;
        group.effect = effect;
        group.technique = technique;
        // May be null; DrawShadowList then leaves the group out of the shadow pass.
        group.shadowTechnique = effect->GetSpecialPass(SPECIAL_SHADOW_DEPTH_BUFFER);
        if (alphaTest && group.shadowTechnique && group.shadowTechnique->GetBlendPass(BLEND_ALPHA_TEST))
            group.shadowTechnique = group.shadowTechnique->GetBlendPass(BLEND_ALPHA_TEST);
    }
}

// Sizes the per-object lists, the shadow entries and the alpha arrays from the counts of instances
// and shadow boxes. The gathering writes into them by index and never grows them, so this has to
// run again whenever those counts change.
void LandscapeVegetation::PrepareFrameLists()
{
    int32_t alpha = 0;
    for (VegetationObject& object : m_aObjects) {
        const size_t room = static_cast<size_t>(object.instanceCount);
        object.nearList.assign(room, VegetationListEntry());
        object.farList.assign(room, VegetationListEntry());
        object.transitionList.assign(room, VegetationListEntry());
        // The visible chain is dropped together with the flags. A flag left set with no chain
        // behind it would keep ShowObject from ever linking the object again.
        object.nearCount = object.farCount = object.transitionCount = 0;
        object.visible = false;
        object.nextVisible = nullptr;
        if (object.flags & VEGETATION_ALPHA_SORTED)
            alpha += object.instanceCount;
    }
    m_aShadowEntries.assign(m_aShadowBoxes.size(), VegetationListEntry());
    m_nShadowCasters = 0;
    // Alpha-sorted instances of all objects share one list, capped here. The order array holds
    // 16-bit indices into it.
    m_nAlphaCapacity = std::min(alpha, VEGETATION_MAX_ALPHA_ENTRIES);
    m_apAlpha = std::make_unique<VegetationInstance*[]>(static_cast<size_t>(m_nAlphaCapacity) + 1);
    m_afAlphaDepth = std::make_unique<float[]>(static_cast<size_t>(m_nAlphaCapacity) + 1);
    m_awAlphaOrder = std::make_unique<uint16_t[]>(static_cast<size_t>(m_nAlphaCapacity) + 1);
    m_nAlpha = 0;
    m_pFirstVisible = m_pLastVisible = nullptr;
}

// ---------------------------------------------------------------------------
// Gathering

bool LandscapeVegetation::BoxPasses(const BoundingBox& box) const
{
    // With volumes given, the box needs to be in one of them, not in all. Without volumes only the
    // occlusion test can refuse it.
    if (m_nVolumes > 0) {
        bool inside = false;
        for (int32_t i = 0; i < m_nVolumes && !inside; ++i)
            inside = BoxInVolume(box, m_pVolumes[i]);
        if (!inside)
            return false;
    }
    return !(m_pCuller && m_pCuller->IsBoxOccluded(box));
}

void LandscapeVegetation::ShowObject(VegetationObject* object)
{
    // Linking an object twice would cut or loop the chain, so the flag guards it. GatherVisible
    // clears the flag when it takes the chain apart.
    if (object->visible)
        return;
    object->visible = true;
    object->nextVisible = nullptr;
    if (m_pLastVisible)
        m_pLastVisible->nextVisible = object;
    else
        m_pFirstVisible = object;
    m_pLastVisible = object;
}

// Tests a whole cell and reports through crossing whether its sphere reaches over a camera plane.
// If it does not, the cell is wholly in view and the callers skip the camera test of each
// instance.
bool LandscapeVegetation::CellPasses(VegetationCell* cell, bool& crossing)
{
    crossing = false;
    for (int32_t p = 0; p < 6; ++p) {
        // Distances are positive on the inner side. With a radius of 10, -12 rejects the cell, 4
        // marks it as crossing, and 10 or more leaves it entirely inside this plane.
        const float d = m_pCamera->PlaneDistance(p, cell->centre);
        if (d < -cell->radius)
            return false;
        if (d < cell->radius)
            crossing = true;
    }
    // The sphere is looser than the box, so a crossing cell gets the tighter test as well.
    if (crossing && !m_pCamera->IsBoxVisible(cell->box, nullptr))
        return false;
    if (m_nVolumes > 0 || m_pCuller) {
        // Starts as true without volumes, so that a culler alone does not reject the cell.
        bool inside = m_nVolumes == 0;
        for (int32_t i = 0; i < m_nVolumes && !inside; ++i)
            inside = BoxInVolume(cell->box, m_pVolumes[i]);
        if (!inside)
            return false;
        if (m_pCuller && m_pCuller->IsSphereOccluded(cell->centre, cell->radius, cell->box, false))
            return false;
    }
    return true;
}

// Sorts a cell's main instances into the near, far and transition lists of their objects. An
// instance found in several cells is handled by the first one reached, and the distance passed in
// is that cell's.
void LandscapeVegetation::GatherCell(VegetationCell* cell, bool crossing, float cellDistanceSq)
{
    const int32_t stamp = m_iFrameStamp;
    for (VegetationInstance* instance : cell->main) {
        if (instance->stamp == stamp)
            continue;
        // Stamped before the tests, so an instance rejected here is not tested again from another
        // cell this frame.
        instance->stamp = stamp;
        VegetationObject& object = m_aObjects[instance->object];
        if (m_bSkipSkippable && (object.flags & VEGETATION_SKIPPABLE))
            continue;
        const float d = DistanceSq(m_vEye, instance->centre);
        // The cell's figure is the squared distance to its centre plus its squared radius, and
        // either value beyond the fade distance drops the instance.
        if ((object.flags & VEGETATION_HAS_FADE) &&
            (cellDistanceSq > object.fadeDistanceSq || d > object.fadeDistanceSq))
            continue;
        if (crossing && !m_pCamera->IsBoxVisible(instance->box, nullptr))
            continue;
        if (!BoxPasses(instance->box))
            continue;
        ShowObject(&object);
        VegetationListEntry entry;
        // The eye's own offset along the axis is not subtracted. It is the same for every entry,
        // so the order comes out the same.
        entry.depth = m_vViewAxis.Dot(instance->centre);
        entry.instance = instance;
        // Distances are compared squared. With an inner limit of 900 and an outer one of 1600, 800
        // goes to the near list, 900 and 1600 both go to the transition list, and 1700 goes to the
        // far list. Objects without a second level always use the near list.
        const bool lod = (object.flags & VEGETATION_HAS_LOD) != 0;
        // The lists hold every instance of the object at most once (the
        // stamp), so they never run out of room.
        if (lod && d > object.lodDistanceSq) {
            // The entry's place at gathering time. Sorting moves the entry later, but this number
            // goes with it.
            entry.index = static_cast<uint16_t>(object.farCount);
            object.farList[static_cast<size_t>(object.farCount++)] = entry;
        } else if (lod && d >= object.lodInnerSq) {
            entry.index = static_cast<uint16_t>(object.transitionCount);
            object.transitionList[static_cast<size_t>(object.transitionCount++)] = entry;
        } else {
            entry.index = static_cast<uint16_t>(object.nearCount);
            object.nearList[static_cast<size_t>(object.nearCount++)] = entry;
        }
    }
}

// Descends the tree, dropping a whole branch when its box fails. Only bottom nodes have their
// cells visited.
void LandscapeVegetation::GatherNode(VegetationNode* node)
{
    if (!m_pCamera->IsBoxVisible(node->box, nullptr) || !BoxPasses(node->box))
        return;
    if (!node->bottom) {
        for (VegetationNode* child : node->children)
            if (child)
                GatherNode(child);
        return;
    }
    for (VegetationCell* cell : node->cells) {
        // A cell holding nothing but alpha-sorted instances is left unstamped here; GatherAlpha
        // tests it itself.
        if (!cell || (cell->main.empty() && cell->shadows.empty()))
            continue;
        bool crossing = false;
        if (!CellPasses(cell, crossing))
            continue;
        // Tells GatherAlpha that this cell has passed for the current frame. It is set even when
        // the cell has shadow instances and no main ones.
        cell->stamp = m_iFrameStamp;
        GatherCell(cell, crossing, DistanceSq(m_vEye, cell->centre) + cell->radiusSq);
    }
}

// Collects alpha-sorted instances from a window of grid cells around the eye. It relies on the
// stamps GatherNode leaves on cells, so it has to come after the tree walk.
void LandscapeVegetation::GatherAlpha()
{
    if (r_grassdist.GetFloat() != m_fViewDistance) {
        SetViewDistance(r_grassdist.GetFloat());
        // The variable takes back the distance that was really set. If SetViewDistance settles on
        // another value, the two would otherwise differ on every frame and the distance would be
        // set again each time.
        r_grassdist.SetFloat(m_fViewDistance);
    }
    // A step below 1 is treated as 1.
    const int32_t step = std::max(r_grassdetail.GetInt(), 1);
    if (step != m_iDetailStep)
        SetDetailStep(step);
    const int32_t column = ColumnOf(m_vEye.x), row = RowOf(m_vEye.z);
    const int32_t stamp = m_iFrameStamp;
    // The window is half open: with the eye in row 10 and a radius of 3, rows 7 to 12 are visited.
    // Rows and columns off the grid are skipped.
    for (int32_t r = row - m_iRowRadius; r < row + m_iRowRadius; ++r) {
        if (r < 0 || r >= m_iCount)
            continue;
        for (int32_t c = column - m_iColumnRadius; c < column + m_iColumnRadius; ++c) {
            if (c < 0 || c >= m_iCount)
                continue;
            VegetationCell* cell = GetCell(c, r);
            if (cell->alpha.empty())
                continue;
            bool crossing = false;
            // The tree walk passes over cells like this one, so the full test is made here.
            if (cell->main.empty() && cell->shadows.empty()) {
                if (!CellPasses(cell, crossing))
                    continue;
                cell->stamp = stamp;
            } else if (cell->stamp == stamp) {
                // Tested by the walk: only whether it crosses a plane.
                for (int32_t p = 0; p < 6 && !crossing; ++p)
                    crossing = m_pCamera->PlaneDistance(p, cell->centre) < cell->radius;
            } else {
                // The cell has main or shadow instances but no stamp of this frame, so the walk
                // did not accept it and its alpha-sorted instances are left out as well.
                continue;
            }
            const float u = DistanceSq(m_vEye, cell->centre) + cell->radiusSq;
            for (VegetationInstance* instance : cell->alpha) {
                if (instance->stamp == stamp || !instance->kept)
                    continue;
                instance->stamp = stamp;
                // Either test is enough. With a squared view distance of 2500, a cell value of
                // 2400 lets its instances through without measuring each one, while at 2600 each
                // must be within 2500 itself.
                if (!(m_fViewDistanceSq > u || DistanceSq(m_vEye, instance->centre) <= m_fViewDistanceSq))
                    continue;
                if (crossing && !m_pCamera->IsBoxVisible(instance->box, nullptr))
                    continue;
                // A full list ends the whole gathering, so the cells not yet visited add nothing
                // this frame.
                if (m_nAlpha >= m_nAlphaCapacity)
                    return;
                ShowObject(&m_aObjects[instance->object]);
                m_apAlpha[static_cast<size_t>(m_nAlpha)] = instance;
                m_afAlphaDepth[static_cast<size_t>(m_nAlpha)] = m_vViewAxis.Dot(instance->centre);
                // Starts as the identity order; DrawAlpha sorts these indices and leaves the
                // instances and depths in place.
                m_awAlphaOrder[static_cast<size_t>(m_nAlpha)] = static_cast<uint16_t>(m_nAlpha);
                ++m_nAlpha;
            }
        }
    }
}

// Rebuilds the visible chain and the lists for one view, which Draw and DrawAlpha then read.
// Calling it with neither main nor alpha, or without a camera or a tree, simply leaves everything
// empty.
void LandscapeVegetation::GatherVisible(Camera* camera, OcclusionCuller* culler, const ConvexVolume* volumes,
                                        int32_t volumeCount, bool main, bool alpha, bool skipSkippable)
{
    // Only objects on the old chain can have counts to clear, so the rest need no visit. The chain
    // must be walked before its ends are reset below.
    for (VegetationObject* object = m_pFirstVisible; object; object = object->nextVisible) {
        object->visible = false;
        object->nearCount = object->farCount = object->transitionCount = 0;
    }
    m_pFirstVisible = m_pLastVisible = nullptr;
    m_nAlpha = 0;
    if ((!main && !alpha) || !camera || !m_pRoot)
        return;
    // A new stamp makes the marks on all cells and instances out of date at once, without visiting
    // them.
    m_iFrameStamp = AdvanceStamp();
    if (camera->m_bViewDirty || camera->m_bProjectionDirty)
        camera->Update();
    m_pCamera = camera;
    m_pCuller = culler;
    // A null pointer or a count of zero both come to mean that no volumes limit the view.
    m_pVolumes = volumeCount > 0 ? volumes : nullptr;
    m_nVolumes = m_pVolumes ? volumeCount : 0;
    m_bSkipSkippable = skipSkippable;
    m_vEye = camera->m_vPosition;
    // The third column of the view matrix is the view axis in world space, so a dot product with
    // it orders points by depth.
    m_vViewAxis = Vec3{camera->m_View.m[2], camera->m_View.m[6], camera->m_View.m[10]};
    if (main)
        GatherNode(m_pRoot);
    if (alpha && r_grass.GetBool() && m_nAlphaCapacity > 0)
        GatherAlpha();
    // The camera, culler and volumes belong to the caller and are used only during this call, so
    // no pointer to them is kept.
    m_pCamera = nullptr;
    m_pCuller = nullptr;
    m_pVolumes = nullptr;
    m_nVolumes = 0;
}

// ---------------------------------------------------------------------------
// Batches

void LandscapeVegetation::ResetPools()
{
    // The draw lists point at items taken from the pools, so the pools and the list counts must be
    // reset together.
    m_DrawItems.Reset();
    m_Batches.Reset();
    m_Constants.Reset();
    m_nOpaque = m_nAlphaTested = 0;
}

void LandscapeVegetation::WriteInstance(const VegetationInstance& instance, const VegetationObject& object,
                                        float* rows, float* bend) const
{
    // Three rows of the placement's first three columns, then the bend by
    // the wind of the instance's phase.
    const float* m = instance.placement.m;
    // Row j takes elements j, 4 + j, 8 + j and 12 + j. Row 0 is thus m[0], m[4], m[8], m[12], with
    // the x translation in its last place. The fourth column is not sent, so a copy takes three
    // registers instead of four.
    for (int32_t j = 0; j < 3; ++j) {
        rows[4 * j + 0] = m[j];
        rows[4 * j + 1] = m[4 + j];
        rows[4 * j + 2] = m[8 + j];
        rows[4 * j + 3] = m[12 + j];
    }
    // The mask stands in for a remainder and needs the number of phases to be a power of two; with
    // 8 phases, phase 9 would use entry 1.
    const Vec3& w = m_aWind[instance.windPhase & (VEGETATION_WIND_PHASES - 1)];
    bend[0] = object.bend * w.x;
    // The wind scales the bend on x and z, while the y value is the object's own and does not
    // change with the wind.
    bend[1] = object.bendY;
    bend[2] = object.bend * w.z;
    bend[3] = instance.parameter;
}

// Writes the constants of a list in the order of its entries, 12 floats of rows and 4 of wind
// each, so 5 entries take 60 and 20. The list must already be in its final order, because AddRuns
// finds a copy's constants by its position.
void LandscapeVegetation::WriteConstants(const VegetationListEntry* entries, int32_t count,
                                         VegetationObject& object, float*& matrices, float*& wind)
{
    matrices = m_Constants.TakeRun(12 * count);
    wind = m_Constants.TakeRun(4 * count);
    for (int32_t i = 0; i < count; ++i)
        WriteInstance(*entries[i].instance, object, matrices + 12 * i, wind + 4 * i);
}

void LandscapeVegetation::AppendItem(VegetationDrawItem* item, bool alphaTested)
{
    // Beyond the lists' room the groups are left undrawn this frame.
    if (alphaTested) {
        if (m_nAlphaTested < VEGETATION_MAX_DRAW_ITEMS)
            m_apAlphaTested[m_nAlphaTested++] = item;
    } else if (m_nOpaque < VEGETATION_MAX_DRAW_ITEMS) {
        m_apOpaque[m_nOpaque++] = item;
    }
}

// Makes one draw item for each group of the set and hangs a chain of batches on it. The groups
// share the same constants, since a copy's placement does not depend on the group.
void LandscapeVegetation::AddRuns(VegetationObject& object, VegetationBatchSet& set, const VegetationFade* fade,
                                  int32_t level, const VegetationListEntry* entries, int32_t count, bool transition,
                                  float* matrices, float* wind)
{
    const int32_t copies = CopiesOf(set);
    for (int32_t g = 0; g < set.groupCount; ++g) {
        VegetationBatchGroup& group = set.groups[g];
        VegetationDrawItem* item = m_DrawItems.Take();
        *item = VegetationDrawItem();
        item->fade = fade;
        item->group = &group;
        item->level = level;
        // Ten entries with 4 copies per batch give runs of 4, 4 and 2, whose rows start at floats
        // 0, 48 and 96.
        for (int32_t first = 0; first < count; first += copies) {
            const int32_t run = std::min(copies, count - first);
            VegetationBatch* batch = m_Batches.Take();
            *batch = VegetationBatch();
            batch->matrices = matrices + 12 * first;
            batch->wind = wind + 4 * first;
            batch->count = run;
            batch->primitives = run * group.primitivesPerCopy;
            batch->vertices = run * group.verticesPerCopy;
            batch->object = &object;
            batch->first = entries[first].index;
            // Batches are added at the tail, which keeps the depth order of the entries within the
            // item.
            if (item->last)
                item->last->next = batch;
            else
                item->first = batch;
            item->last = batch;
        }
        // Transition items go to the alpha-tested list even if their material has no alpha test.
        // An item without batches is not listed.
        if (item->first)
            AppendItem(item, transition || group.alphaRef != -1);
    }
}

// Turns the gathered lists into draw items. Alpha-sorted objects are on the same chain but are
// drawn by DrawAlpha, in an order that runs across objects.
void LandscapeVegetation::BuildBatches()
{
    const bool sort = r_sortveg.GetBool();
    for (VegetationObject* object = m_pFirstVisible; object; object = object->nextVisible) {
        if (object->flags & VEGETATION_ALPHA_SORTED)
            continue;
        VegetationListEntry* nearEntries = object->nearList.data();
        VegetationListEntry* farEntries = object->farList.data();
        // Sorting has to come before WriteConstants, which fixes the order of the copies. Nearest
        // first lets close copies fill the depth buffer before those behind them.
        if (sort) {
            std::sort(nearEntries, nearEntries + object->nearCount, ByDepth);
            std::sort(farEntries, farEntries + object->farCount, ByDepth);
        }
        float* matrices = nullptr;
        float* wind = nullptr;
        if (object->nearCount > 0) {
            WriteConstants(nearEntries, object->nearCount, *object, matrices, wind);
            AddRuns(*object, object->sets[0], object->fade, 0, nearEntries, object->nearCount, false, matrices, wind);
        }
        if (object->farCount > 0) {
            WriteConstants(farEntries, object->farCount, *object, matrices, wind);
            AddRuns(*object, object->sets[1], object->fade, 1, farEntries, object->farCount, false, matrices, wind);
        }
        // Objects between the two levels are drawn twice, once with each set, from a single run of
        // constants. The two fades, nearCross and farCross, are what sets the two draws apart.
        if (object->transitionCount > 0) {
            const VegetationListEntry* entries = object->transitionList.data();
            WriteConstants(entries, object->transitionCount, *object, matrices, wind);
            AddRuns(*object, object->sets[0], &object->nearCross, 0, entries, object->transitionCount, true, matrices,
                    wind);
            AddRuns(*object, object->sets[1], &object->farCross, 1, entries, object->transitionCount, true, matrices,
                    wind);
        }
    }
}

// ---------------------------------------------------------------------------
// Passes

void LandscapeVegetation::SetFogRange(float start, float end)
{
    m_afFog[0] = start;
    m_afFog[1] = end;
    // Stores the inverse of the range, so fog from 100 to 300 gives 0.005. An empty range would
    // divide by zero and uses 1 instead.
    m_afFog[2] = end != start ? 1.0f / (end - start) : 1.0f;
}

void LandscapeVegetation::SetPassConstants(RenderServer* server) const
{
    // The passes call this after applying each state block, so the values set here are the ones in
    // force for the draws. The counts are registers of four floats: four for a matrix, one for a
    // position or the fog.
    IDirect3DDevice9* device = server->GetDevice();
    device->SetVertexShaderConstantF(VEGETATION_VS_VIEW, m_ViewT.m, 4);
    device->SetVertexShaderConstantF(VEGETATION_VS_PROJECTION, m_ProjectionT.m, 4);
    device->SetVertexShaderConstantF(VEGETATION_VS_CAMERA_WORLD, m_CameraWorldT.m, 4);
    device->SetVertexShaderConstantF(VEGETATION_VS_VIEW_PROJECTION, m_ViewProjectionT.m, 4);
    device->SetVertexShaderConstantF(VEGETATION_VS_CAMERA_POSITION, m_afCameraPosition, 1);
    device->SetVertexShaderConstantF(VEGETATION_VS_FOG, m_afFog, 1);
}

// Draws a list grouped by technique, so that each state block is applied once per group of items
// and not once per item. The list is reordered in place. A slot of 0 or more asks for the effect's
// special pass of that number, and a negative one for the group's own technique.
void LandscapeVegetation::DrawList(VegetationDrawItem** items, int32_t count, int32_t slot)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    auto techniqueOf = [slot](const VegetationDrawItem* item) {
        const VegetationBatchGroup* group = item->group;
        ShaderFXRenderPass* special = slot >= 0 && group->effect ? group->effect->GetSpecialPass(slot) : nullptr;
        // An effect without the special pass falls back on the group's own technique, so its items
        // are still drawn.
        return special ? special : group->technique;
    };
    std::sort(items, items + count, [&](const VegetationDrawItem* a, const VegetationDrawItem* b) {
        // std::less gives a consistent order for pointers to unrelated objects, which the plain
        // operator does not promise.
        return std::less<const ShaderFXRenderPass*>()(techniqueOf(a), techniqueOf(b));
    });
    int32_t first = 0;
    while (first < count) {
        ShaderFXRenderPass* technique = techniqueOf(items[first]);
        int32_t end = first + 1;
        while (end < count && techniqueOf(items[end]) == technique)
            ++end;
        ShaderFXTechnique* current = technique->GetCurrentTechnique();
        // Without a current technique no pass runs, but the loop still moves on to the next group
        // of items.
        for (int32_t k = 0; current && k < current->GetPassCount(); ++k) {
            RenderStateBlock* block = current->GetPass(k);
            if (!block)
                continue;
            technique->SetCurrentPass(block);
            block->Apply();
            SetPassConstants(server);
            // Forgotten at the start of each pass, so the first item with a fade uploads it again
            // after the state block was applied. Later items upload only when their fade differs.
            const VegetationFade* fade = nullptr;
            for (int32_t i = first; i < end; ++i) {
                VegetationDrawItem* item = items[i];
                VegetationBatchGroup* group = item->group;
                server->SetTexture(0, group->texture);
                if (item->fade != fade) {
                    fade = item->fade;
                    // Uploads four floats starting at startSq, so that member and the ones after
                    // it must stay together and in order.
                    device->SetVertexShaderConstantF(VEGETATION_VS_FADE, &fade->startSq, 1);
                }
                for (VegetationBatch* batch = item->first; batch; batch = batch->next) {
                    device->SetVertexShaderConstantF(VEGETATION_VS_ROWS, batch->matrices,
                                                     static_cast<UINT>(3 * batch->count));
                    device->SetVertexShaderConstantF(VEGETATION_VS_WIND, batch->wind,
                                                     static_cast<UINT>(batch->count));
                    // The buffer belongs to the group and is shared by its batches, so its counts
                    // are set anew before each draw. A short last batch draws just the front part
                    // of the buffer's copies.
                    group->buffer->m_iPrimitiveCount = batch->primitives;
                    group->buffer->m_iDrawVertexCount = batch->vertices;
                    group->buffer->Draw();
                    ++m_nDrawCalls;
                }
            }
        }
        if (RenderStateBlock* restore = technique->GetRestorePass())
            restore->Apply();
        first = end;
    }
}

// Stores the view's matrices transposed, for SetPassConstants to upload. The combined matrix is
// passed in separately because Draw may be given one that is not the product of the camera's own
// two.
void LandscapeVegetation::SetCameraConstants(Camera* camera, const Matrix& viewProjection)
{
    Matrix cameraWorld;
    camera->m_View.GetInverseAffine(cameraWorld);
    camera->m_View.GetTranspose(m_ViewT);
    camera->m_Projection.GetTranspose(m_ProjectionT);
    cameraWorld.GetTranspose(m_CameraWorldT);
    viewProjection.GetTranspose(m_ViewProjectionT);
    m_afCameraPosition[0] = camera->m_vPosition.x;
    m_afCameraPosition[1] = camera->m_vPosition.y;
    m_afCameraPosition[2] = camera->m_vPosition.z;
    m_afCameraPosition[3] = 1.0f;
}

// Draws the lists of the last Draw again for another camera, without gathering or batching. It
// needs those lists intact, so it draws nothing after DrawShadows, which empties them. The stored
// camera constants are replaced by this camera's.
void LandscapeVegetation::RedrawForPass(Camera* camera, int32_t slot)
{
    RenderServer* server = GetRenderServer();
    if (!camera || !server || !server->GetDevice() || (m_nOpaque == 0 && m_nAlphaTested == 0))
        return;
    if (camera->m_bViewDirty || camera->m_bProjectionDirty)
        camera->Update();
    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, camera->m_Projection);
    SetCameraConstants(camera, viewProjection);
    IDirect3DDevice9* device = server->GetDevice();
    SetAlphaTest(device, false, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    DrawList(m_apOpaque, m_nOpaque, slot);
    if (m_nAlphaTested > 0) {
        const int32_t reference = std::clamp(r_vegalpha.GetInt(), 0, 255);
        SetAlphaTest(device, true, static_cast<DWORD>(reference));
        // The reference plus one, scaled to the range of a shader colour: 200 gives 201 / 255,
        // about 0.788.
        const float cut[4] = {static_cast<float>(reference + 1) / 255.0f, 0.0f, 0.0f, 0.0f};
        device->SetPixelShaderConstantF(VEGETATION_PS_ALPHA_CUT, cut, 1);
        DrawList(m_apAlphaTested, m_nAlphaTested, slot);
        SetAlphaTest(device, false, 0);
    }
}

// Keeps the texture for DrawAlpha, which binds it to stage 1, and moves the alpha-sorted groups to
// the techniques of their alpha-pass variant. Groups whose effect has no such variant keep the
// technique they have.
void LandscapeVegetation::SetAlphaPassTexture(Texture* texture, int32_t value)
{
    m_pAlphaPassTexture = texture;
    m_iAlphaPassValue = value;
    for (VegetationObject& object : m_aObjects) {
        if (!(object.flags & VEGETATION_ALPHA_SORTED))
            continue;
        for (VegetationBatchSet& set : object.sets)
            for (int32_t g = 0; g < set.groupCount; ++g) {
                VegetationBatchGroup& group = set.groups[g];
                ShaderFX* variant = group.effect ? group.effect->GetCondition(VEGETATION_ALPHA_PASS_VARIANT) : nullptr;
                if (!variant)
                    continue;
                ShaderFXRenderPass* technique = variant->GetPass(0);
                if (!technique)
                    technique = variant->GetDefaultPass();
                if (technique)
                    group.technique = technique;
            }
    }
}

// Builds and draws the main lists from what GatherVisible collected. True means the pass ran, not
// that something was drawn.
bool LandscapeVegetation::Draw(Camera* camera, RenderServer* server, const Matrix* passViewProjection)
{
    if (!r_veg.GetBool() || !camera || !server || !server->GetDevice())
        return false;
    // Items and batches of an earlier view end here, so a RedrawForPass for that view has to come
    // before this call.
    ResetPools();
    m_nDrawCalls = 0;
    if (camera->m_bViewDirty || camera->m_bProjectionDirty)
        camera->Update();
    Matrix viewProjection;
    // A matrix given by the caller replaces only the combined one; the separate view and
    // projection constants still come from the camera.
    if (passViewProjection)
        viewProjection = *passViewProjection;
    else
        camera->m_View.Multiply(viewProjection, camera->m_Projection);
    SetCameraConstants(camera, viewProjection);
    BuildBatches();
    DrawMainLists(server, m_apOpaque, m_nOpaque, m_apAlphaTested, m_nAlphaTested);
    return true;
}

// Sets the blend, depth and alpha test states itself instead of relying on what was drawn before,
// and ends with the alpha test off. DrawAhead shares it so that both draw under the same states.
void LandscapeVegetation::DrawMainLists(RenderServer* server, VegetationDrawItem** opaque, int32_t opaqueCount,
                                        VegetationDrawItem** tested, int32_t testedCount)
{
    IDirect3DDevice9* device = server->GetDevice();
    SetAlphaTest(device, false, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    server->SetZWrite(true);
    server->SetZEnable(true);
    DrawList(opaque, opaqueCount);
    if (testedCount > 0) {
        SetAlphaTest(device, true, static_cast<DWORD>(std::clamp(r_vegalpha.GetInt(), 0, 255)));
        DrawList(tested, testedCount);
        SetAlphaTest(device, false, 0);
    }
}

// Draws the list left by GatherAlpha, blended. It does not set the camera constants, so Draw or
// another call that stores them must have run for the same view.
void LandscapeVegetation::DrawAlpha(RenderServer* server)
{
    if (m_nAlpha == 0 || !server || !server->GetDevice())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    SetAlphaTest(device, true, VEGETATION_ALPHA_SORTED_REF);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With depth writes on, blended copies also hide what is drawn behind them later, which is why
    // the farthest must come first.
    server->SetZWrite(r_vegalphazw.GetBool());
    if (m_pAlphaPassTexture)
        server->SetTexture(1, m_pAlphaPassTexture);
    // The blended objects' textures are read from their nearest mip level,
    // as the water grids drawn before them leave the stage, whatever else
    // was drawn there.
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);

    // Farthest first.
    const float* depth = m_afAlphaDepth.get();
    uint16_t* order = m_awAlphaOrder.get();
    // Only the indices move: depths 5, 20 and 10 give the order 1, 2, 0.
    std::sort(order, order + m_nAlpha, [depth](uint16_t a, uint16_t b) { return depth[a] > depth[b]; });

    int32_t first = 0;
    while (first < m_nAlpha) {
        const VegetationInstance* head = m_apAlpha[order[first]];
        VegetationObject& object = m_aObjects[head->object];
        VegetationBatchSet& set = object.sets[0];
        // The rows and wind of a run go into fixed arrays, so the run is held to their size as
        // well as to the model's copies.
        const int32_t copies = std::min(CopiesOf(set), VEGETATION_MAX_ALPHA_RUN);
        int32_t end = first + 1;
        // Only neighbours in the depth order are joined, because pulling in a later copy would
        // break that order. Objects A, A, B, A become runs of 2, 1 and 1.
        while (end < m_nAlpha && end - first < copies && m_apAlpha[order[end]]->object == head->object)
            ++end;
        const int32_t run = end - first;
        // Each run overwrites the constants of the one before, so they are written just ahead of
        // the draws that use them.
        for (int32_t i = 0; i < run; ++i)
            WriteInstance(*m_apAlpha[order[first + i]], object, m_afAlphaRows + 12 * i, m_afAlphaWind + 4 * i);
        for (int32_t g = 0; g < set.groupCount; ++g) {
            VegetationBatchGroup& group = set.groups[g];
            ShaderFXTechnique* current = group.technique->GetCurrentTechnique();
            for (int32_t k = 0; current && k < current->GetPassCount(); ++k) {
                RenderStateBlock* block = current->GetPass(k);
                if (!block)
                    continue;
                group.technique->SetCurrentPass(block);
                block->Apply();
                SetPassConstants(server);
                // The object's fade is read without a check, so an alpha-sorted object must have
                // one by the time it is listed.
                device->SetVertexShaderConstantF(VEGETATION_VS_FADE, &object.fade->startSq, 1);
                device->SetVertexShaderConstantF(VEGETATION_VS_ROWS, m_afAlphaRows, static_cast<UINT>(3 * run));
                device->SetVertexShaderConstantF(VEGETATION_VS_WIND, m_afAlphaWind, static_cast<UINT>(run));
                server->SetTexture(0, group.texture);
                group.buffer->m_iPrimitiveCount = run * group.primitivesPerCopy;
                group.buffer->m_iDrawVertexCount = run * group.verticesPerCopy;
                group.buffer->Draw();
                ++m_nDrawCalls;
            }
            if (RenderStateBlock* restore = group.technique->GetRestorePass())
                restore->Apply();
        }
        first = end;
    }
    // Depth writes, the alpha test, blending and stage 1 are put back for whatever draws next.
    server->SetZWrite(true);
    if (m_pAlphaPassTexture)
        server->SetTexture(1, nullptr);
    SetAlphaTest(device, false, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// Draws one instance of each alpha-sorted object through DrawAlpha, whether or not the camera sees
// it. The shared list is borrowed for this, then put back with its count. The camera constants are
// not set here.
void LandscapeVegetation::DrawAlphaAhead(RenderServer* server)
{
    if (m_nAlphaCapacity == 0 || !server)
        return;
    // The last view's list and its count of draws come back after.
    const size_t seen = static_cast<size_t>(m_nAlpha);
    const std::vector<VegetationInstance*> entries(m_apAlpha.get(), m_apAlpha.get() + seen);
    const std::vector<float> depths(m_afAlphaDepth.get(), m_afAlphaDepth.get() + seen);
    const std::vector<uint16_t> order(m_awAlphaOrder.get(), m_awAlphaOrder.get() + seen);
    const int32_t drawCalls = m_nDrawCalls;
    std::vector<bool> listed(m_aObjects.size(), false);
    m_nAlpha = 0;
    for (VegetationInstance& instance : m_aInstances) {
        const VegetationObject& object = m_aObjects[instance.object];
        // DrawAlpha reads the object's fade and the groups of its near set, so objects lacking
        // either are passed over.
        if (m_nAlpha >= m_nAlphaCapacity || listed[instance.object] || !(object.flags & VEGETATION_ALPHA_SORTED) ||
            !object.fade || object.sets[0].groupCount == 0)
            continue;
        listed[instance.object] = true;
        const auto i = static_cast<size_t>(m_nAlpha);
        m_apAlpha[i] = &instance;
        // Equal depths, as the order among these single copies does not matter.
        m_afAlphaDepth[i] = 0.0f;
        m_awAlphaOrder[i] = static_cast<uint16_t>(i);
        ++m_nAlpha;
    }
    DrawAlpha(server);
    m_nAlpha = static_cast<int32_t>(seen);
    // The saved entries came from these same arrays, which are not resized in between, so they
    // fit.
    std::copy(entries.begin(), entries.end(), m_apAlpha.get());
    std::copy(depths.begin(), depths.end(), m_afAlphaDepth.get());
    std::copy(order.begin(), order.end(), m_awAlphaOrder.get());
    m_nDrawCalls = drawCalls;
}

// Draws the first instance of each object that is not alpha-sorted, seen or not, in the forms Draw
// may use: near, far and both halves of a transition. Nothing is taken from the pools, but the
// stored camera constants are replaced by this camera's.
void LandscapeVegetation::DrawAhead(Camera* camera, RenderServer* server)
{
    if (!r_veg.GetBool() || !camera || !server || !server->GetDevice())
        return;
    // The first instance of each object Draw draws.
    std::vector<const VegetationInstance*> placed(m_aObjects.size(), nullptr);
    size_t groups = 0;
    for (const VegetationInstance& instance : m_aInstances) {
        const VegetationObject& object = m_aObjects[instance.object];
        if (placed[instance.object] || (object.flags & VEGETATION_ALPHA_SORTED))
            continue;
        placed[instance.object] = &instance;
        // Each group of either set is used at most twice, once with the object's fade and once
        // with its transition fade. Sets of 2 and 1 groups need room for 6 items.
        groups += static_cast<size_t>(2 * (object.sets[0].groupCount + object.sets[1].groupCount));
    }
    // Items of their own, so the lists of the last view stay as they were.
    std::vector<VegetationDrawItem> items;
    std::vector<VegetationBatch> batches;
    std::vector<VegetationDrawItem*> opaque, tested;
    // The room must be reserved in full beforehand: items point at batches and the lists point at
    // items, so a vector growing midway would leave those pointers dangling.
    items.reserve(groups);
    batches.reserve(groups);
    // Sixteen floats per object, 12 for the rows and 4 for the wind. The vector must outlive the
    // draws, since the batches point into it.
    std::vector<float> constants(16 * m_aObjects.size());
    const auto add = [&](VegetationObject& object, int32_t level, const VegetationFade* fade, bool transition,
                         float* rows) {
        VegetationBatchSet& set = object.sets[level];
        for (int32_t g = 0; g < set.groupCount; ++g) {
            VegetationBatchGroup& group = set.groups[g];
            VegetationBatch& batch = batches.emplace_back();
            batch.matrices = rows;
            batch.wind = rows + 12;
            batch.count = 1;
            batch.primitives = group.primitivesPerCopy;
            batch.vertices = group.verticesPerCopy;
            batch.object = &object;
            VegetationDrawItem& item = items.emplace_back();
            item.first = item.last = &batch;
            item.fade = fade;
            item.group = &group;
            item.level = level;
            (transition || group.alphaRef != -1 ? tested : opaque).push_back(&item);
        }
    };
    for (size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i])
            continue;
        VegetationObject& object = m_aObjects[i];
        float* rows = constants.data() + 16 * i;
        WriteInstance(*placed[i], object, rows, rows + 12);
        add(object, 0, object.fade, false, rows);
        // Without a second level there is no far set to draw and no transition to it.
        if (object.flags & VEGETATION_HAS_LOD) {
            add(object, 1, object.fade, false, rows);
            add(object, 0, &object.nearCross, true, rows);
            add(object, 1, &object.farCross, true, rows);
        }
    }
    if (camera->m_bViewDirty || camera->m_bProjectionDirty)
        camera->Update();
    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, camera->m_Projection);
    SetCameraConstants(camera, viewProjection);
    const int32_t drawCalls = m_nDrawCalls;
    DrawMainLists(server, opaque.data(), static_cast<int32_t>(opaque.size()), tested.data(),
                  static_cast<int32_t>(tested.size()));
    // These draws are kept out of the count that Draw reports for the view.
    m_nDrawCalls = drawCalls;
}

// ---------------------------------------------------------------------------
// The sun's shadow pass

bool LandscapeVegetation::HasShadowCasters() const
{
    // Looks at the objects on the chain left by the last GatherVisible, so the answer concerns
    // what that view saw, not what the light sees.
    for (const VegetationObject* object = m_pFirstVisible; object; object = object->nextVisible)
        if ((object->flags & VEGETATION_CAST_SHADOW) && object->drawable)
            return true;
    return false;
}

// The shadow counterpart of DrawList: grouped by shadow technique, with no fade constants, a
// colour for the pixel shader and a draw count of its own. Textures are bound only on request, as
// the alpha test needs them and opaque groups do not.
void LandscapeVegetation::DrawShadowList(VegetationDrawItem** items, int32_t count, const float* colour,
                                         bool textures)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    // Groups without a shadow technique compare equal, so they end up side by side and are skipped
    // in one step.
    std::sort(items, items + count, [](const VegetationDrawItem* a, const VegetationDrawItem* b) {
        return std::less<const ShaderFXRenderPass*>()(a->group->shadowTechnique, b->group->shadowTechnique);
    });
    int32_t first = 0;
    while (first < count) {
        ShaderFXRenderPass* technique = items[first]->group->shadowTechnique;
        int32_t end = first + 1;
        while (end < count && items[end]->group->shadowTechnique == technique)
            ++end;
        // Groups without a shadow technique cast no shadow.
        ShaderFXTechnique* current = technique ? technique->GetCurrentTechnique() : nullptr;
        for (int32_t k = 0; current && k < current->GetPassCount(); ++k) {
            RenderStateBlock* block = current->GetPass(k);
            if (!block)
                continue;
            technique->SetCurrentPass(block);
            block->Apply();
            SetPassConstants(server);
            device->SetPixelShaderConstantF(VEGETATION_PS_SHADOW_COLOUR, colour, 1);
            for (int32_t i = first; i < end; ++i) {
                VegetationBatchGroup* group = items[i]->group;
                if (textures)
                    server->SetTexture(0, group->texture);
                for (VegetationBatch* batch = items[i]->first; batch; batch = batch->next) {
                    device->SetVertexShaderConstantF(VEGETATION_VS_ROWS, batch->matrices,
                                                     static_cast<UINT>(3 * batch->count));
                    device->SetVertexShaderConstantF(VEGETATION_VS_WIND, batch->wind,
                                                     static_cast<UINT>(batch->count));
                    group->buffer->m_iPrimitiveCount = batch->primitives;
                    group->buffer->m_iDrawVertexCount = batch->vertices;
                    group->buffer->Draw();
                    ++m_nShadowDrawCalls;
                }
            }
        }
        if (technique)
            if (RenderStateBlock* restore = technique->GetRestorePass())
                restore->Apply();
        first = end;
    }
}

// Gathers, batches and draws the casters for one light, independent of the lists GatherVisible
// made. Returns true only if something was drawn; false also covers missing arguments and the case
// of no casters.
bool LandscapeVegetation::DrawShadows(Camera* light, const BoundingBox* lightBox, const Matrix* lightViewProjection,
                                      const float* colour)
{
    m_nShadowCasters = 0;
    m_nShadowDrawCalls = 0;
    RenderServer* server = GetRenderServer();
    if (!r_veg.GetBool() || !light || !lightBox || !lightViewProjection || !colour || !server ||
        !server->GetDevice())
        return false;
    // This gives up the items of the camera's last Draw, so a RedrawForPass that needs them has to
    // run earlier.
    ResetPools();

    // 1. The casters whose shadow boxes touch the light's box and whose own
    // boxes the light sees, gathered by object.
    const int32_t room = static_cast<int32_t>(m_aShadowEntries.size());
    VegetationListEntry* entries = m_aShadowEntries.data();
    int32_t n = 0;
    if (light->m_bViewDirty || light->m_bProjectionDirty)
        light->Update();
    for (VegetationShadowBox& box : m_aShadowBoxes) {
        if (n == room)
            break;
        // The shadow's box decides whether the shadow can fall in the lit region, and the
        // instance's own box whether the light's camera has it in view. Both must hold.
        if (!box.object || !box.object->drawable || !BoxesTouch(box.box, *lightBox) ||
            !light->IsBoxVisible(box.instance->box, nullptr))
            continue;
        VegetationListEntry& entry = entries[n];
        // The index has 16 bits, so entries past 65535 all carry that value instead of wrapping
        // round to 0.
        entry.index = static_cast<uint16_t>(std::min(n, 0xFFFF));
        ++n;
        entry.depth = 0.0f;
        entry.instance = box.instance;
    }
    m_nShadowCasters = n;
    if (n == 0)
        return false;
    // Brings the instances of an object together, which the loop below needs to put them into
    // common batches. Depth plays no part in this pass.
    std::sort(entries, entries + n, [](const VegetationListEntry& a, const VegetationListEntry& b) {
        return a.instance->object < b.instance->object;
    });

    // 2. One draw item per near group of each object, in batches of its
    // copies.
    for (int32_t first = 0; first < n;) {
        VegetationObject& object = m_aObjects[entries[first].instance->object];
        int32_t end = first + 1;
        while (end < n && entries[end].instance->object == entries[first].instance->object)
            ++end;
        float* matrices = nullptr;
        float* wind = nullptr;
        WriteConstants(entries + first, end - first, object, matrices, wind);
        // The near set is used at every distance, and the transition argument is false, so a group
        // goes to the alpha-tested list only if its material is alpha-tested.
        AddRuns(object, object.sets[0], object.fade, 0, entries + first, end - first, false, matrices, wind);
        first = end;
    }

    // 3. The light's view: its matrices and position for the pass
    // constants.
    Matrix lightWorld;
    // The light takes the camera's place in the stored constants. They stay that way after this
    // call, until the next view sets its own.
    light->m_View.GetInverseAffine(lightWorld);
    light->m_View.GetTranspose(m_ViewT);
    light->m_Projection.GetTranspose(m_ProjectionT);
    lightWorld.GetTranspose(m_CameraWorldT);
    lightViewProjection->GetTranspose(m_ViewProjectionT);
    m_afCameraPosition[0] = light->m_vPosition.x;
    m_afCameraPosition[1] = light->m_vPosition.y;
    m_afCameraPosition[2] = light->m_vPosition.z;
    m_afCameraPosition[3] = 1.0f;

    IDirect3DDevice9* device = server->GetDevice();
    SetAlphaTest(device, false, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    DrawShadowList(m_apOpaque, m_nOpaque, colour, false);
    if (m_nAlphaTested > 0) {
        // Alpha-tested casters use a fixed reference here, so r_vegalpha does not change the shape
        // of shadows.
        SetAlphaTest(device, true, VEGETATION_SHADOW_ALPHA_REF);
        DrawShadowList(m_apAlphaTested, m_nAlphaTested, colour, true);
        SetAlphaTest(device, false, 0);
    }
    // The main pass builds its own lists again.
    m_nOpaque = m_nAlphaTested = 0;
    return m_nShadowDrawCalls > 0;
}

}  // namespace Vask
