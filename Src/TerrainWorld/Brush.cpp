/*
 * Keeps everything a placed model derives from its world matrix in step with that matrix: node
 * matrices and their inverses, world box, collision shapes, occluder boxes and shadow volumes.
 * SetTransform and SetMatrix store the matrix and go through Recompute, which leaves the tree
 * entries, occluder boxes and listeners to the caller. A change of model runs in two halves:
 * LoadOtherModel drops what points into the old model before unloading it, then AdoptModel
 * rebuilds it from the new one in a fixed order. The tree entries point at the brush's own boxes,
 * so a changed box has to be followed by an update of its entry. BrushAnimation, at the end, keeps
 * a playing time and one key hint per track of the bound brush's model.
 */
#include "TerrainWorld/Brush.h"

#include "Base/Log.h"
#include "Core/EventListener.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/Occluder.h"
#include "MeshSystem/ShadowVolume.h"
#include "Physics/ExplosionObjectDef.h"

#include <cmath>

namespace Vask {

namespace {

// 'WOMV': the brush moved; the attached objects read their placement again.
constexpr uint32_t EVENT_BRUSH_MOVED = 0x574F4D56;

// A scale this close to 1 on every axis is no scale.
constexpr float UNIT_SCALE_TOLERANCE = 0.0001f;

}  // namespace

// ---------------------------------------------------------------------------
// Brush

Brush::Brush()
{
    m_World.SetIdentity();
    m_InverseMatrix.SetIdentity();
    // Both entries name this brush as owner, so the kind is what tells the brush itself from its
    // shadow.
    m_Entry.m_iKind = BRUSH_ENTRY_KIND;
    m_Entry.m_dwTypeMask = 1;
    m_Entry.m_dwCategoryMask = 1;
    m_Entry.m_pOwner = this;
    // The entry refers to the box instead of holding a copy, so the brush must stay at its address
    // while it is in a tree.
    m_Entry.m_pBounds = &m_WorldBox;
    m_ShadowEntry.m_iKind = BRUSH_SHADOW_ENTRY_KIND;
    m_ShadowEntry.m_dwTypeMask = 4;
    m_ShadowEntry.m_dwCategoryMask = 4;
    m_ShadowEntry.m_pOwner = this;
    m_ShadowEntry.m_pBounds = &m_ShadowBox;
    m_ShadowEntry.m_iLevel = 2;
    m_AreaLink.m_pObject = this;
    m_PortalAreaLink.m_pObject = this;
}

Brush::~Brush()
{
    RemoveFromTree();
    // The shadow entry goes out through its own tree pointer, because SetShadowInTree looks for
    // the tree in m_Entry, which has just been removed.
    if (m_ShadowEntry.m_pTree)
        m_ShadowEntry.m_pTree->Remove(&m_ShadowEntry);
    // A brush that goes while its room lives leaves the room's chain.
    for (AreaLink* link : {&m_AreaLink, &m_PortalAreaLink}) {
        VisArea* area = link->m_pArea;
        // A link can name a room without being in its chain. It is in the chain only if it has a
        // predecessor or is the head, and only then may it be removed.
        if (area && area->KeepsObjects() && (link->m_pPrev || area->m_lBrushes.Head() == link))
            area->m_lBrushes.Remove(link);
        link->m_pArea = nullptr;
    }
    DropModelState();
    ReleasePhysics();
}

void Brush::SetTransform(const Vec3& position, const Vec3& scale, const Quaternion& rotation)
{
    // Column c carries scale c: the scale applies along the world axes after
    // the rotation.
    Mesh::ComposeLocal(position, scale, rotation, m_World);
    const bool scaled = std::fabs(scale.x - 1.0f) > UNIT_SCALE_TOLERANCE ||
                        std::fabs(scale.y - 1.0f) > UNIT_SCALE_TOLERANCE ||
                        std::fabs(scale.z - 1.0f) > UNIT_SCALE_TOLERANCE;
    // The matrix has already taken the scale as passed; the tolerance only decides whether it is
    // recorded. A scale of 1.00005 on each axis is in m_World but does not set BRUSH_SCALED.
    if (scaled) {
        m_vScale = scale;
        m_dwFlags |= BRUSH_SCALED;
    } else if (m_dwFlags & BRUSH_SCALED) {
        // Back to unit scale: the rotation no longer carries a scale to
        // divide out.
        m_vScale = Vec3{1.0f, 1.0f, 1.0f};
        m_dwFlags &= ~BRUSH_SCALED;
    }
    Recompute(false);
}

void Brush::SetMatrix(const Matrix& m)
{
    // The matrix is taken whole: m_vScale and BRUSH_SCALED keep what they had.
    m_World = m;
    Recompute(false);
}

void Brush::UpdateBounds(const BoundingBox& modelBox)
{
    BoundingBox box;
    TransformBox(modelBox, m_World, box);
    SetWorldBox(box);
}

// Fills m_pInverseNodes from the node world matrices, which must be current. An existing array is
// reused without a check of its size, so it has to be dropped when the node count may have
// changed; Recompute(true) does that.
void Brush::InvertNodeMatrices()
{
    const int32_t n = GetNodeCount();
    if (n < 2) {
        m_pOwnedInverses.reset();
        m_pInverseNodes = &m_InverseMatrix;
    } else {
        if (!m_pOwnedInverses)
            m_pOwnedInverses = std::make_unique<Matrix[]>(n);
        m_pInverseNodes = m_pOwnedInverses.get();
    }
    const Matrix* world = GetWorldMatrices();
    if (!world)
        return;
    for (int32_t i = 0; i < n; ++i)
        world[i].GetInverseAffine(m_pInverseNodes[i]);
}

// Without a loaded model nothing is derived, but m_World keeps its new value and is used once
// AdoptModel calls this again. The node matrices come first because their inverses are taken from
// them.
void Brush::Recompute(bool newModel)
{
    const Model* model = GetLoadedModel();
    if (!model)
        return;
    UpdateNodeMatrices(m_World);
    UpdateBounds(model->m_Box);
    if (newModel)
        m_pOwnedInverses.reset();
    InvertNodeMatrices();
}

// Clears every record first, so an early return leaves no pointer into an earlier model. The count
// is cut to BRUSH_MAX_SHAPES: a set of five meshes gives three shapes.
void Brush::PointShapesAtModel()
{
    m_nShapes = 0;
    for (BrushShape& shape : m_aShapes)
        shape = BrushShape{};
    const Model* model = GetLoadedModel();
    if ((m_dwFlags & BRUSH_FOG_VOLUME) || !model || model->GetCollisionSetCount() <= 0)
        return;
    const ModelCollisionSet& set = model->GetCollisionSet(0);
    const int32_t count = set.count < BRUSH_MAX_SHAPES ? set.count : BRUSH_MAX_SHAPES;
    const Matrix* world = GetWorldMatrices();
    for (int32_t i = 0; i < count; ++i) {
        ModelCollisionMesh& mesh = set.meshes[i];
        // A shape whose node is not in the model follows the model's root.
        const int32_t node = mesh.m_iNode >= 0 && mesh.m_iNode < GetNodeCount() ? mesh.m_iNode : 0;
        // The record holds addresses, not copies. A later Recompute(false) rewrites the inverses
        // in place and the shape sees them, but a new inverse array means the shapes must be
        // pointed again.
        m_aShapes[i] = BrushShape{&mesh, &world[node], &m_pInverseNodes[node]};
    }
    m_nShapes = count;
}

void Brush::BindCollisionShapes()
{
    if (m_dwFlags & BRUSH_SIMPLE_COLLISION)
        m_dwFlags3 |= BRUSH3_SIMPLE_COLLISION;
    PointShapesAtModel();
    Model* model = GetLoadedModel();
    // A shape count above 0 proves that a model is loaded, so the pointer needs no test of its
    // own.
    if (m_nShapes > 0 && model->GetCollisionSetCount() == 1) {
        model->BuildMaterialMaps();
        model->InitCollision(1);
    }
}

// Switching off only sets the count to 0. Switching on reads the model again, so a fog volume
// still ends up with no shapes.
void Brush::EnableCollision(bool on)
{
    if (on)
        PointShapesAtModel();
    else
        m_nShapes = 0;
}

// Stays 0 until UpdateOccluders has made the boxes, so the count never leads a caller to index a
// null array.
int32_t Brush::GetOccluderCount() const
{
    const Model* model = GetLoadedModel();
    return model && m_pOccluderBoxes ? model->GetOccluderCount() : 0;
}

// The boxes are computed from m_World at the time of the call; after a move they are old until
// this runs again.
void Brush::UpdateOccluders()
{
    const Model* model = GetLoadedModel();
    const int32_t n = model ? model->GetOccluderCount() : 0;
    m_pOwnedOccluderBoxes.reset();
    m_pOccluderBoxes = nullptr;
    if (n <= 0)
        return;
    if (n == 1) {
        m_pOccluderBoxes = &m_OccluderBox;
    } else {
        m_pOwnedOccluderBoxes = std::make_unique<BoundingBox[]>(n);
        m_pOccluderBoxes = m_pOwnedOccluderBoxes.get();
    }
    const Occluder* occluders = model->GetOccluders();
    for (int32_t i = 0; i < n; ++i)
        TransformBox(BoundingBox{occluders[i].m_Min, occluders[i].m_Max}, m_World, m_pOccluderBoxes[i]);
}

bool Brush::InitShadowVolumes(int32_t mode)
{
    Model* model = GetLoadedModel();
    const int32_t n = GetNodeCount();
    if ((m_dwFlags & BRUSH_FOG_VOLUME) || !model || n <= 0)
        return false;
    // Instances of an earlier call go before the new array is made, so a second call starts
    // afresh.
    ReleaseShadowVolumes();
    m_pShadowVolumes = std::make_unique<ShadowVolumeInstance[]>(n);
    for (int32_t i = 0; i < n; ++i) {
        ShadowVolumeInstance& instance = m_pShadowVolumes[i];
        instance.m_iFlags = 0;  // a node without a volume shows none
        Mesh& mesh = *model->GetNode(0, i);
        // A node without faces keeps its place in the array, since instances are indexed by node
        // number.
        if (mesh.m_iFaceCount <= 0)
            continue;
        if (!mesh.m_pShadowVolume) {
            LogMessage("WARNING: Shadow volume not defined for <%s,%s>", model->GetName(), mesh.m_Name.c_str());
            mesh.CreateShadowVolume();
        }
        // Read again after the attempt to create it, which may have left none. Such a node shows
        // no volume, but the brush as a whole still succeeds.
        ShadowVolume* volume = mesh.m_pShadowVolume.get();
        if (!volume || !volume->InitInstance(instance, false, mode != 0, false)) {
            instance.m_iFlags = 0;
            continue;
        }
        // A skinned volume needs the context of its own node, found by mesh index; if several
        // match, the last one is taken.
        if (mesh.m_pSkeleton && volume->IsSkinned()) {
            for (int32_t k = 0; k < GetContextCount(); ++k)
                if (GetContext(k).m_iMeshIndex == i)
                    instance.m_pContext = &GetContext(k);
        }
    }
    return true;
}

void Brush::ReleaseShadowVolumes()
{
    m_pShadowVolumes.reset();
}

void Brush::UpdateShadowVolumes(const Vec3& light, float range, const float* extrusion)
{
    if (!m_pShadowVolumes || !GetLoadedModel())
        return;
    float e;
    if (extrusion) {
        e = *extrusion;
    } else {
        Vec3 d = m_vCentre - light;
        // With range 10, a light 8 from the centre and an extrusion scale of 1 this gives 10 - 4 =
        // 6.
        e = (range - 0.5f * d.Length()) * m_fShadowExtrusion;
    }
    const int32_t n = GetNodeCount();
    for (int32_t i = 0; i < n; ++i) {
        ShadowVolumeInstance& instance = m_pShadowVolumes[i];
        if (!instance.m_pVolume)
            continue;
        // The light is taken into the node's own space, so each node needs a current inverse
        // matrix.
        const Vec3 local = m_pInverseNodes[i].TransformPoint(light);
        if (instance.m_iFlags & SHADOW_INSTANCE_STATIC)
            instance.BuildStatic(local, e);
        else
            instance.Update(local, e);
    }
}

// Must run before the model is unloaded, since the shapes and shadow instances refer to its
// meshes. Each pointer to an owned array is reset along with the array, so none is left dangling.
void Brush::DropModelState()
{
    m_nShapes = 0;
    for (BrushShape& shape : m_aShapes)
        shape = BrushShape{};
    ReleaseShadowVolumes();
    m_pOwnedOccluderBoxes.reset();
    m_pOccluderBoxes = nullptr;
    m_pOwnedInverses.reset();
    m_pInverseNodes = &m_InverseMatrix;
}

// The old model is gone before the new one is tried, so a null name or a failed load leaves the
// brush with none.
bool Brush::LoadOtherModel(const char* name)
{
    DropModelState();
    Unload();
    const bool loaded = name && Load(name, BRUSH_MODEL_LOAD_FLAGS);
    // The animation's key hints follow the new model's tracks.
    if (m_pAnimation)
        m_pAnimation->SetBrush(this);
    if (!loaded)
        m_dwFlags &= ~BRUSH_SHADOW_VOLUMES;
    return loaded;
}

void Brush::AdoptModel(int32_t skin)
{
    RefreshSkins();
    SetSkin(skin, (m_wFlags2 & BRUSH2_SIMPLE) ? 0 : SKIN_APPLY_TEXTURES);
    // Has to come before the collision shapes, which take addresses in the inverse array replaced
    // here.
    Recompute(true);
    BindCollisionShapes();
    UpdateOccluders();
    // The old instances belonged to the old model's volumes.
    if ((m_dwFlags & BRUSH_SHADOW_VOLUMES) && !InitShadowVolumes(1))
        m_dwFlags &= ~BRUSH_SHADOW_VOLUMES;
    // Done last, when the world box is that of the new model. A brush in a room is not updated in
    // the tree.
    if (!IsInArea() && m_Entry.m_pTree)
        m_Entry.m_pTree->Update(&m_Entry);
}

bool Brush::ReplaceModel(const char* name)
{
    // Read before the old model is unloaded, to be applied to the new one.
    const int32_t skin = GetSkin();
    if (!LoadOtherModel(name)) {
        LogMessage("WARNING: Failed to replace model <%s>", name ? name : "");
        return false;
    }
    AdoptModel(skin);
    return true;
}

bool Brush::ApplyExplosionPart(const ExplosionPart& part)
{
    if (part.model.IsEmpty())
        return true;
    const int32_t skin = GetSkin();
    if (!LoadOtherModel(part.model.c_str())) {
        LogMessage("WARNING: Failed to initialize explosion part <%s>", part.model.c_str());
        return false;
    }
    Matrix local;
    part.rotation.ToMatrix(local);
    local.m[12] = part.position.x;
    local.m[13] = part.position.y;
    local.m[14] = part.position.z;
    // The product is written into m_World, so the old transform is copied first. Each part builds
    // on the current matrix: with no rotation, a part at x = 1 in a brush at x = 10 lands at x =
    // 11, and a second such part at 12.
    const Matrix old = m_World;
    Matrix::MultiplyAffine(m_World, local, old);
    AdoptModel(skin);
    return true;
}

bool Brush::InsertIntoTree(QuadTree* tree)
{
    m_Entry.m_pBounds = &m_WorldBox;
    return tree && tree->Insert(&m_Entry, 0);
}

// Takes out the brush's entry only. To remove the shadow as well, call SetShadowInTree(false)
// first, as it needs the tree held by m_Entry.
void Brush::RemoveFromTree()
{
    if (m_Entry.m_pTree)
        m_Entry.m_pTree->Remove(&m_Entry);
}

// The transform setters do not call this; whoever moves the brush does so once the new placement
// is complete.
void Brush::NotifyMoved()
{
    if (!m_pListeners)
        return;
    for (EventListener* listener : *m_pListeners)
        listener->OnEvent(EVENT_BRUSH_MOVED, reinterpret_cast<intptr_t>(this), 0);
}

// Follows the light from the top of the box down to yLow, starting at the side it travels towards.
// With y from 0 to 4, depth 2 and direction (0.6, -0.8, 0), height is 6 and t is 7.5, so the
// shadow reaches 4.5 beyond the box's maximum x. The sign of direction.y plays no part.
void Brush::UpdateShadowBounds(const Vec3& direction)
{
    const BoundingBox& box = m_WorldBox;
    const float xs = direction.x > 0.0f ? box.max.x : box.min.x;
    const float zs = direction.z > 0.0f ? box.max.z : box.min.z;
    const float yLow = box.min.y - m_fShadowDepth;
    const float height = box.max.y - yLow;
    // A light along the ground would cast for ever: it reaches as far as a
    // light from straight above.
    const float dy = std::fabs(direction.y);
    // A very small dy can overflow the division to infinity; the test below then falls back to the
    // height, as for dy = 0.
    float t = dy > 0.0f ? height / dy : height;
    if (!std::isfinite(t))
        t = height;
    const Vec3 corner{xs + direction.x * t, yLow, zs + direction.z * t};
    m_ShadowBox = box;
    m_ShadowBox.min = Vec3{std::fmin(box.min.x, corner.x), std::fmin(box.min.y, corner.y),
                           std::fmin(box.min.z, corner.z)};
    m_ShadowBox.max = Vec3{std::fmax(box.max.x, corner.x), std::fmax(box.max.y, corner.y),
                           std::fmax(box.max.z, corner.z)};
    if (m_ShadowEntry.m_pTree)
        m_ShadowEntry.m_pTree->Update(&m_ShadowEntry);
}

void Brush::SetShadowInTree(bool on)
{
    QuadTree* tree = m_Entry.m_pTree;
    if (!tree)
        return;
    if (on) {
        m_ShadowEntry.m_pBounds = &m_ShadowBox;
        if (!m_ShadowEntry.m_pTree)
            tree->Insert(&m_ShadowEntry, 2);
        m_Entry.m_pLinked = &m_ShadowEntry;
    } else {
        if (m_ShadowEntry.m_pTree)
            m_ShadowEntry.m_pTree->Remove(&m_ShadowEntry);
        // The link is cleared only if it is this shadow entry; another linked entry stays.
        if (m_Entry.m_pLinked == &m_ShadowEntry)
            m_Entry.m_pLinked = nullptr;
    }
}

void Brush::SetWorldBox(const BoundingBox& box)
{
    m_WorldBox = box;
    m_vCentre = BoxCentre(box);
    const Vec3 half{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f, (box.max.z - box.min.z) * 0.5f};
    // A box of 2 x 4 x 4 has half extents 1, 2, 2 and so a radius of 3.
    m_fRadius = half.Length();
}

// Works in squared distances. For radius 100, out[0] is 200 x 200 = 40000 and out[1] is 1 / 50000,
// so (d x d - out[0]) x out[1] runs from 0 at distance 200 to 1 at 300.
void Brush::ComputeDistanceFade(float radius, float out[2])
{
    const float start = (300.0f - radius) * (300.0f - radius);
    out[0] = start;
    // A brush of radius 0 or 600 has no fade range left: it does not fade.
    const float range = 90000.0f - start;
    out[1] = range != 0.0f ? 1.0f / range : 0.0f;
}

void TransformBox(const BoundingBox& box, const Matrix& m, BoundingBox& out)
{
    const Vec3 origin = m.TransformPoint(box.min);
    Vec3 lo = origin;
    Vec3 hi = origin;
    const float extent[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Row r holds what the box's axis r adds to each world axis. With x from 1 to 3 and a
            // mirroring term of -1, the origin is -1 and the term -2, which gives -3 to -1. The
            // indexing below relies on x, y and z lying in sequence in Vec3.
            const float term = m.m[4 * r + c] * extent[r];
            if (term > 0.0f)
                (&hi.x)[c] += term;
            else
                (&lo.x)[c] += term;
        }
    }
    out.min = lo;
    out.max = hi;
}

// ---------------------------------------------------------------------------
// BrushAnimation

void BrushAnimation::Reset()
{
    Free();
    // The links are only cleared and the neighbours not touched, so the animation must already be
    // out of any list.
    m_pNext = m_pPrev = nullptr;
    m_iWord = -1;
    m_fTime = m_fStart = m_fEnd = m_fSpeed = 0.0f;
    m_dwFlags = MANUAL;
    m_pBrush = nullptr;
    m_aiKeyCache[0] = m_aiKeyCache[1] = -1;
}

void BrushAnimation::SetRange(float start, float end, float speed)
{
    m_dwFlags &= ~FINISHED;
    m_fTime = m_fStart = start;
    m_fEnd = end;
    m_fSpeed = speed;
}

// Does not look at PAUSED or FINISHED; that is left to the caller. A time exactly at the end is
// not yet past it and stays.
void BrushAnimation::Advance(float dt)
{
    m_fTime += m_fSpeed * dt;
    if (!(m_fTime > m_fEnd))
        return;
    if (m_dwFlags & HOLD) {
        m_fTime = m_fEnd;
        m_dwFlags |= FINISHED;
        return;
    }
    // A range of no length has nowhere to wrap to: it stays at its start.
    const float length = m_fEnd - m_fStart;
    // The remainder keeps even a long step inside the range: from 4 to 10, a time of 23 is 13 past
    // the end, fmod(13, 6) is 1, and the time becomes 5.
    m_fTime = length > 0.0f ? m_fStart + std::fmod(m_fTime - m_fEnd, length) : m_fStart;
}

void BrushAnimation::SetBrush(Brush* brush)
{
    // Hints belong to one model's tracks, so they are dropped on each binding, also when the same
    // brush is bound again after a change of model.
    Free();
    m_pBrush = brush;
    const int32_t tracks = brush ? brush->CountAnimationTracks() : 0;
    // Twelve tracks still fit inline; thirteen get an array of their own.
    if (tracks > INLINE_TRACKS) {
        m_pOwnedTracks = std::make_unique<uint16_t[]>(tracks);
        m_pTracks = m_pOwnedTracks.get();
    }
    // No key found yet on any track.
    for (int32_t i = 0; i < (tracks > INLINE_TRACKS ? tracks : INLINE_TRACKS); ++i)
        m_pTracks[i] = 0xFFFF;
}

void BrushAnimation::Free()
{
    m_pOwnedTracks.reset();
    // Back to the inline array, so m_pTracks never points at freed memory and is never null.
    m_pTracks = m_awInlineTracks;
}

}  // namespace Vask
