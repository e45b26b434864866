// Explosions and brush damage: a breakable brush collects damage until it
// turns into its first part (the other parts fly off as new dynamic brushes)
// or goes; parts are pushed and removed by their own forces; explosions
// damage the breakable brushes and push the physics brushes in their reach.
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "Core/EventListener.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "EffectSystem/GlassBreakEffect.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Vask {

namespace {

constexpr int32_t DAMAGE_SKIP = 0x534B4950;  // 'SKIP': the brush went, or broke into glass
constexpr int32_t DAMAGE_PUSH = 0x50555348;  // 'PUSH': a part was pushed
constexpr uint32_t EVENT_EXTRA_SOUND = 0x45585453;  // 'EXTS' (extra value, brush) to the world listener

// flags2 of a brush that shows its first part.
constexpr uint16_t BRUSH2_BROKEN = 0x4080;
// A new part brush is a dynamic brush without the source's shadow records.
constexpr uint32_t PART_BRUSH_FLAGS_OFF = BRUSH_BOUNDED_SHADOW | BRUSH_SHADOW_RECORD;
constexpr uint32_t PART_BRUSH_FLAGS_ON = BRUSH_RENDER_OUT_OF_DATE;

// Both the size of the buffer in Explode and the limit handed to the gathering, so the two cannot
// drift apart. Brushes beyond the first 32 gathered get no push.
constexpr int32_t EXPLOSION_PUSHED_BRUSHES = 32;
// Upper bound for damage * 2.5 / mass in Explode, which keeps very light bodies from being thrown
// off at extreme speed.
constexpr float EXPLOSION_SPEED_LIMIT = 4000.0f;
constexpr float PUSH_SPEED_LIMIT = 25000.0f;
// Below this push force (and without a remove force) a part takes no more
// damage.
constexpr float PART_INERT_PUSH = 0.001f;

// Both conditions must hold: a part with a remove force of 1 can still be worn down, and a push
// force of exactly 0.001 already counts as pushable. ReleasePart and DamageBrush use this to
// decide whether the brush keeps its definition.
bool IsInert(const ExplosionPart& part)
{
    return part.removeForce == 0 && part.pushForce < PART_INERT_PUSH;
}

// The part a brush shows, or null when it shows none or its definition no
// longer has that part.
const ExplosionPart* ShownPart(const Brush* brush)
{
    // The index is tested against the current part count because the brush stores a plain number.
    // An unbroken brush has -1 and so gets null here.
    const ExplosionObjectDef* def = brush->m_pExplosion;
    const int32_t i = brush->m_iExplosionPart;
    if (!def || i < 0 || i >= def->m_nParts || !def->m_pParts)
        return nullptr;
    return &def->m_pParts[i];
}

// A vector turned by the matrix's rotation rows.
Vec3 Turned(const Matrix& m, const Vec3& v)
{
    return m.TransformVector(v);
}

uint8_t ColourByte(float value)
{
    // The clamp comes before the cast, since converting an out of range float to a byte is
    // undefined. The fraction is cut, not rounded: 0.5 gives 127.5 and so 127.
    const float v = std::clamp(value * 255.0f, 0.0f, 255.0f);
    return static_cast<uint8_t>(v);
}

// The pane of a model node: its vertices with their first texture channel
// and its faces with absolute indices.
bool BuildPane(const Mesh& node, std::vector<GlassVertex>& vertices, std::vector<uint16_t>& indices, GlassPane& out)
{
    // The pane points into the two vectors of the caller, so they must outlive it and must not be
    // resized while it is in use. When the result is false, out may be untouched and must not be
    // read.
    if (!node.m_pPositions || node.m_iVertexCount <= 0 || !node.m_pFaces || !node.m_pGroups)
        return false;
    // Without a texture channel the vertices get 0, 0 as coordinates, so an untextured node still
    // gives a pane.
    const float* uv = node.m_iChannelCount > 0 ? node.m_apChannels[0].get() : nullptr;
    vertices.resize(static_cast<size_t>(node.m_iVertexCount));
    for (int32_t i = 0; i < node.m_iVertexCount; ++i)
        vertices[i] = GlassVertex{node.m_pPositions[i], uv ? uv[2 * i] : 0.0f, uv ? uv[2 * i + 1] : 0.0f};
    indices.clear();
    for (int32_t g = 0; g < node.m_iGroupCount; ++g) {
        const MeshGroup& group = node.m_pGroups[g];
        // The second bound stops a group that claims more faces than the node has from reading
        // past the face array.
        for (int32_t f = group.firstFace; f < group.firstFace + group.faceCount && f < node.m_iFaceCount; ++f) {
            for (int32_t k = 0; k < 3; ++k) {
                // Face indices count from the first vertex of their group. With firstVertex 100 a
                // stored index of 3 becomes 103. One index beyond the vertex count rejects the
                // whole pane, not just that triangle.
                const int32_t index = group.firstVertex + node.m_pFaces[3 * f + k];
                if (index >= node.m_iVertexCount)
                    return false;
                indices.push_back(static_cast<uint16_t>(index));
            }
        }
    }
    out = GlassPane{vertices.data(), node.m_iVertexCount, indices.data(), static_cast<int32_t>(indices.size() / 3)};
    return out.triangleCount > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

ExplosionObjectDef* TerrainWorld::FindModelExplosionDef(const Model* model)
{
    const char* name = model ? model->GetName() : nullptr;
    // Only the last dot counts: "crate.old.mesh" looks for "crate.old.vaskvs". A name without a
    // dot has no definition and gives null, as does a null model.
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (!dot)
        return nullptr;
    const std::string file = std::string(name, static_cast<size_t>(dot - name)) + ".vaskvs";
    return ExplosionObjectDef::FindOrLoad(ResolvePath(file.c_str()));
}

ExplosionObjectDef* TerrainWorld::LoadModelExplosionDef(const Model* model)
{
    HoldSharedCaches();
    return FindModelExplosionDef(model);
}

ExplosionObjectDef* TerrainWorld::LoadExplosionDef(const char* fileName)
{
    HoldSharedCaches();
    return ExplosionObjectDef::FindOrLoad(fileName);
}

// Picks the ambient light by place: the brush's area comes first, then the ready packed sun
// ambient for a brush flagged as without sun, and otherwise the float channels are packed here. An
// ambient of 1, 0.5, 0 packs to 0xFFFF7F00.
uint32_t TerrainWorld::BrushAmbientColour(const Brush* brush) const
{
    if (const VisArea* area = brush->GetArea())
        return area->m_dwAmbient;
    if (brush->m_dwFlags & BRUSH_NO_SUN)
        return m_sun.ambientPacked;
    return 0xFF000000u | (static_cast<uint32_t>(ColourByte(m_sun.ambient[0])) << 16) |
           (static_cast<uint32_t>(ColourByte(m_sun.ambient[1])) << 8) | ColourByte(m_sun.ambient[2]);
}

// Starts the glass effect from the model the brush has loaded at this moment, so callers must run
// it before they unload or replace that model. Without a loaded model nothing happens, not even
// the event to the listener.
void TerrainWorld::BreakGlass(Brush* brush, const ExplosionObjectDef& def)
{
    const Model* model = brush->GetLoadedModel();
    if (!model || model->GetNodeCount() <= 0)
        return;
    // Only the first node is used as the pane, and only its first group chooses the material.
    const Mesh& node = *model->GetNode(0, 0);
    std::vector<GlassVertex> vertices;
    std::vector<uint16_t> indices;
    GlassPane pane;
    if (BuildPane(node, vertices, indices, pane)) {
        const int32_t materialIndex = node.m_iGroupCount > 0 ? node.m_pGroups[0].material : 0;
        const RenderMaterial* material = model->GetSkinMaterial(brush->GetSkin(), materialIndex);
        EffectSource source;
        source.transform = &brush->GetWorldMatrices()[0];
        source.pane = &pane;
        source.texture = material ? material->GetFirstTexture() : nullptr;
        const uint32_t alpha = material ? (material->GetColor() & 0xFF000000u) : 0xFF000000u;
        // Light comes from the surroundings and opacity from the material: ambient 0xFF204060 with
        // a material colour of 0x80FFFFFF gives 0x80204060. Without a material the glass is
        // opaque.
        source.colour = (BrushAmbientColour(brush) & 0x00FFFFFFu) | alpha;
        CreateEffect(EFFECT_KIND_GLASS, def.m_iGlass, 0, EFFECT_MODE_ALWAYS, &source);
    }
    // Sent even when no pane could be built, so the extra value does not depend on the shape of
    // the mesh.
    if (EventListener* listener = GetEventListener(); listener && def.m_iExtra != 0)
        listener->OnEvent(EVENT_EXTRA_SOUND, def.m_iExtra, reinterpret_cast<intptr_t>(brush));
}

// Gives a brush that has just become a part its body, first force and effects. The body must come
// first, because both the force and the attached fire need it. DamageBrush uses it for the first
// part and MakePartBrush for each new brush.
void TerrainWorld::ReleasePart(Brush* brush, const ExplosionPart& part, const Vec3* direction)
{
    if ((part.flags & EXPLOSION_PART_PHYSICS) && brush->CreatePhysicsFromPart(part))
        AddPhysicsObject(brush->m_pPhysics);
    if (part.forceStrength > 0.0f && brush->m_pPhysics) {
        // The caller's direction counts only for parts that allow it. Otherwise the part's own
        // force vector is used, turned from the brush's space into the world, so pieces fly apart
        // the same way relative to the brush however it stands.
        const Vec3 force = direction && (part.flags & EXPLOSION_PART_CAN_BE_FORCED)
                               ? *direction * part.forceStrength
                               : Turned(brush->m_World, part.force) * part.forceStrength;
        brush->m_pPhysics->m_Body.SetForce(force);
    }
    EffectSource source;
    source.transform = &brush->m_World;
    if (part.explosionEffect != -1)
        CreateEffect(static_cast<uint32_t>(part.explosionEffect), 0, 0, EFFECT_MODE_ALWAYS, &source);
    if (part.fireEffect != -1) {
        // Unlike the explosion effect, the fire is attached to the body so that it moves along
        // with the piece. Without a body it stays where it was created.
        SceneObject* fire = CreateEffect(static_cast<uint32_t>(part.fireEffect), 0, 0, 0, &source);
        if (fire && brush->m_pPhysics)
            brush->m_pPhysics->Attach(fire);
    }
    // Dropping the definition ends all further damage, because DamageBrush and DamagePart both
    // stop without one. The part reference stays usable, as it belongs to the definition and not
    // to the brush.
    if (IsInert(part))
        brush->m_pExplosion = nullptr;
}

// Builds, places and releases one part as a brush of its own, owned by m_aDynamicBrushes. The
// index must be valid for def, as it is not checked here. With a source the new brush takes over
// its look and distances; without one it keeps its defaults.
Brush* TerrainWorld::MakePartBrush(ExplosionObjectDef* def, int32_t index, const Matrix& parent, const Brush* source,
                                   uint32_t flagsOff, int32_t skin, const Vec3* direction)
{
    const ExplosionPart& part = def->m_pParts[index];
    auto made = std::make_unique<Brush>();
    Brush* brush = made.get();
    if (source) {
        brush->m_dwFlags = source->m_dwFlags;
        brush->m_dwColour = source->m_dwColour;
        brush->m_fDistanceA = source->m_fDistanceA;
        brush->m_fCullDistance = source->m_fCullDistance;
        brush->m_fViewDistance = source->m_fViewDistance;
        brush->m_afFade[0] = source->m_afFade[0];
        brush->m_afFade[1] = source->m_afFade[1];
        brush->m_fFadeFraction = source->m_fFadeFraction;
        brush->m_iRenderGroup = source->m_iRenderGroup;
        std::copy(std::begin(source->m_apRenderTextures), std::end(source->m_apRenderTextures),
                  std::begin(brush->m_apRenderTextures));
        brush->m_nRenderTextures = source->m_nRenderTextures;
    }
    brush->m_pExplosion = def;
    brush->m_iExplosionPart = index;
    brush->m_dwFlags = (brush->m_dwFlags & ~flagsOff) | PART_BRUSH_FLAGS_ON;
    // Loading comes before placement and before the list takes the brush, so a failure only
    // destroys the new object and leaves nothing behind in the world. Callers must expect null.
    if (!brush->Load(part.model.c_str(), BRUSH_MODEL_LOAD_FLAGS)) {
        LogMessage("WARNING: Failed to initialize model <%s>", part.model.c_str());
        return nullptr;
    }
    brush->RefreshSkins();
    brush->SetSkin(skin, SKIN_APPLY_TEXTURES);
    Matrix local;
    part.rotation.ToMatrix(local);
    // The part's place is relative to the parent, so local is applied first and parent second. A
    // part at 0, 10, 0 under an unrotated parent at 100, 0, 0 ends up at 100, 10, 0.
    local.m[12] = part.position.x;
    local.m[13] = part.position.y;
    local.m[14] = part.position.z;
    Matrix world;
    Matrix::MultiplyAffine(world, local, parent);
    brush->SetMatrix(world);
    brush->BindCollisionShapes();
    brush->UpdateOccluders();
    PlaceBrush(brush, true);
    ReleasePart(brush, part, direction);
    // The list takes ownership of the same object, so the raw pointer stays valid for the return
    // value until DestroyDynamicBrush removes it.
    m_aDynamicBrushes.Add(std::move(made));
    return brush;
}

// A linear search by address. The result also tells whether the world owns the brush as a dynamic
// one: -1 means it does not.
int32_t TerrainWorld::FindDynamicBrush(const Brush* brush) const
{
    for (int32_t i = 0; i < m_aDynamicBrushes.Count(); ++i)
        if (m_aDynamicBrushes[i].get() == brush)
            return i;
    return -1;
}

// Deletes a dynamic brush and ignores any other. It does not call UnplaceBrush itself; DamagePart
// does that beforehand.
void TerrainWorld::DestroyDynamicBrush(Brush* brush)
{
    const int32_t i = FindDynamicBrush(brush);
    if (i < 0)
        return;
    // The local owner keeps the brush alive until the end of the method, because its shadow record
    // and animation still have to be given back after it has left the list.
    const std::unique_ptr<Brush> gone = std::move(m_aDynamicBrushes[i]);
    m_aDynamicBrushes.RemoveAt(i);
    if (brush->m_pShadow)
        ReturnShadowRecord(brush->m_pShadow);
    if (brush->m_pAnimation)
        SetBrushAnimation(brush, false, 0.0f, 0.0f, 0.0f, true, 0.0f, true);
}

// ---------------------------------------------------------------------------
// The operations

int32_t TerrainWorld::DamageBrush(Brush* brush, int32_t damage, const Vec3* direction)
{
    // Damage adds up until it reaches the explode force. Returns 0 while the brush holds, the
    // definition's id when it now shows its first part, or DAMAGE_SKIP when it went. A brush
    // already showing a part is passed on to DamagePart.
    ExplosionObjectDef* def = brush ? brush->m_pExplosion : nullptr;
    if (!def || !brush->GetLoadedModel())
        return 0;
    if (brush->m_iExplosionPart != -1)
        return DamagePart(brush, damage, direction);
    brush->m_iDamage += damage;
    if (brush->m_iDamage < def->m_iExplodeForce)
        return 0;

    // The pieces are placed in the brush as it stood before it broke.
    const Matrix parent = brush->m_World;
    // Read now, because the brush may be unloaded or changed below, while the other parts still
    // need the original skin.
    const int32_t skin = brush->GetSkin();
    const ExplosionPart* first = def->m_nParts > 0 && def->m_pParts ? &def->m_pParts[0] : nullptr;
    int32_t result;
    // Survival is judged by this single hit, not by the collected damage. With an explode force of
    // 100 and a destroy force of 50, hits of 60 and 50 break the brush and keep the part, while 60
    // and 51 destroy it.
    if (first && first->destroyForce >= damage) {
        if (def->m_iGlass != -1 && (def->m_dwFlags & EXPLOSION_DEF_INLINE))
            BreakGlass(brush, *def);
        brush->ApplyExplosionPart(*first);
        brush->m_wFlags2 |= BRUSH2_BROKEN;
        brush->m_iExplosionPart = 0;
        result = static_cast<int32_t>(def->m_dwUniqueId);
        ReleasePart(brush, *first, direction);
    } else {
        UnplaceBrush(brush);
        // Must precede Unload, since the glass is built from the loaded model.
        if (def->m_iGlass != -1)
            BreakGlass(brush, *def);
        result = DAMAGE_SKIP;
        brush->Unload();
    }
    // Starts at 1 because part 0 is the brush itself. Parts whose destroy force is below the hit
    // are never created.
    for (int32_t i = 1; i < def->m_nParts; ++i)
        if (def->m_pParts[i].destroyForce >= damage)
            MakePartBrush(def, i, parent, brush, PART_BRUSH_FLAGS_OFF, skin, direction);
    if (!first || IsInert(*first))
        brush->m_pExplosion = nullptr;
    return result;
}

// Handles a hit on a brush that already shows a part: first wear and removal, then a push. The
// brush may be deleted in here, so a caller must not use the pointer afterwards unless it knows
// the brush still exists.
int32_t TerrainWorld::DamagePart(Brush* brush, int32_t damage, const Vec3* direction)
{
    const ExplosionPart* shown = brush ? ShownPart(brush) : nullptr;
    if (!shown)
        return 0;
    const ExplosionPart& part = *shown;
    const ExplosionObjectDef& def = *brush->m_pExplosion;
    int32_t result = 0;
    if (part.removeForce >= 1) {
        brush->m_iDamage += damage;
        if (def.m_iGlass != -1) {
            BreakGlass(brush, def);
            result = DAMAGE_SKIP;
        }
        if (brush->m_iDamage >= part.removeForce) {
            UnplaceBrush(brush);
            // A flown off piece in the dynamic list is deleted outright, so nothing may touch the
            // brush after this. A brush showing part 0 is only taken out of placement and loses
            // its definition.
            if (brush->m_iExplosionPart != 0 && FindDynamicBrush(brush) >= 0) {
                DestroyDynamicBrush(brush);
                return 0;
            }
            brush->m_pExplosion = nullptr;
            return result;
        }
    }
    // The threshold is strict: with a minPushForce of 10, a hit of 10 does nothing and 11 pushes.
    // The strength of the push is the part's own and does not grow with the damage.
    if ((part.flags & EXPLOSION_PART_PHYSICS) && part.pushForce > 0.0f &&
        static_cast<float>(part.minPushForce) < static_cast<float>(damage)) {
        if (!brush->m_pPhysics && !brush->CreatePhysicsFromPart(part))
            return 0;
        AddPhysicsObject(brush->m_pPhysics);
        const Vec3 force = direction ? *direction * part.pushForce
                                     : Turned(brush->m_World, part.force) * part.pushForce;
        brush->m_pPhysics->m_Body.SetForce(force);
        result = DAMAGE_PUSH;
    }
    return result;
}

int32_t TerrainWorld::BreakBrush(Brush* brush, const Vec3* direction)
{
    if (!brush)
        return 0;
    if (!brush->m_pExplosion) {
        if (!brush->GetLoadedModel())
            return 0;
        // The definition found by model name stays on the brush, so later hits find it without
        // another lookup.
        brush->m_pExplosion = LoadModelExplosionDef(brush->GetLoadedModel());
        if (!brush->m_pExplosion)
            return 0;
    }
    // A single point of damage: the brush breaks only if its total thereby reaches the explode
    // force, but almost no part is destroyed by so weak a hit.
    return DamageBrush(brush, 1, direction);
}

// Throws out all parts at the node's place, part 0 included, and leaves the node itself alone.
// Without a definition, a model node falls back on the one named after its model. The id is
// returned even if some parts failed to load.
int32_t TerrainWorld::SpawnExplosionParts(Node* node, ExplosionObjectDef* def, const Vec3* direction)
{
    if (!node)
        return 0;
    ModelNode* modelNode = node->m_iKind == NODE_KIND_MODEL ? static_cast<ModelNode*>(node) : nullptr;
    if (!def && modelNode)
        def = LoadModelExplosionDef(modelNode->m_Model.GetLoadedModel());
    if (!def)
        return 0;
    // A node that is not a model node has no shadow setting and counts as casting shadows. Each
    // part must then also carry its own shadow flag.
    const bool shadows = !modelNode || modelNode->m_dwShadowMode != 0;
    const Matrix parent = node->GetWorldMatrix();
    for (int32_t i = 0; i < def->m_nParts; ++i) {
        Brush* brush = MakePartBrush(def, i, parent, nullptr, BRUSH_BOUNDED_SHADOW, 0, direction);
        if (brush && shadows && (def->m_pParts[i].flags & EXPLOSION_PART_CAST_SHADOW)) {
            brush->m_dwFlags |= BRUSH_SHADOW_RECORD;
            MakeBrushShadow(brush);
        }
    }
    return static_cast<int32_t>(def->m_dwUniqueId);
}

void TerrainWorld::Explode(const Vec3* centre, float radius, int32_t damage)
{
    if (!m_opQuadTree || !centre)
        return;
    const BoundingBox box{{centre->x - radius, centre->y - radius, centre->z - radius},
                          {centre->x + radius, centre->y + radius, centre->z + radius}};

    // The gathering's buffer is the world's shared one, which the placement
    // of broken brushes and their parts writes again: walk a copy.
    Brush* breakable[MAX_QUERY_RESULTS];
    const int32_t count = GatherBreakableBrushesInBox(&box, centre);
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        QuadTreeObject* entry = m_physics.m_apQueryResults[i];
        if (entry->m_iKind == BRUSH_ENTRY_KIND)
            breakable[n++] = static_cast<Brush*>(entry->m_pOwner);
    }
    for (int32_t i = 0; i < n; ++i) {
        Brush* brush = breakable[i];
        Vec3 d = brush->m_vCentre - *centre;
        d.Normalize();
        if (brush->m_iExplosionPart == -1)
            DamageBrush(brush, damage, &d);
        else
            DamagePart(brush, damage, &d);
    }

    Brush* pushed[EXPLOSION_PUSHED_BRUSHES];
    // Gathered only after the damage pass, which may delete brushes, so this list cannot hold
    // pointers to ones already gone.
    const int32_t m = GatherPhysicsBrushesInBox(&box, pushed, EXPLOSION_PUSHED_BRUSHES);
    for (int32_t i = 0; i < m; ++i) {
        Brush* brush = pushed[i];
        const PhysicsTemplate* word = brush->m_StaticRef.physicsTemplate;
        if (!word || !(*word & PHYSICS_TEMPLATE_EXPLOSION_DYNAMICS))
            break;
        if (!CreateBrushBody(brush))
            break;
        PhysicsBody& body = brush->m_pPhysics->m_Body;
        const Vec3 h = (brush->m_WorldBox.max - brush->m_WorldBox.min) * 0.5f;
        float o[3];
        const float extent[3] = {h.x, h.y, h.z};
        // Shifts the point of attack by up to a fifth of the half extent on each axis, so bodies
        // also start to spin. The difference of two random values lies between -1 and 1 and
        // favours the middle; a half extent of 50 gives at most 10 either way.
        for (int32_t k = 0; k < 3; ++k) {
            const float a = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
            const float b = static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
            o[k] = (a - b) * extent[k] * 0.2f;
        }
        const Vec3 q = body.GetPosition() + Vec3{o[0], o[1], o[2]};
        Vec3 u = q - *centre;
        u.Normalize();
        const float mass = body.GetMass().mass;
        // Written as a negation so that a NaN mass is skipped as well.
        if (!(mass > 0.0f))
            continue;
        // Damage 100 on mass 5 gives k = 50, so a force of 250 away from the centre plus 62.5
        // upwards. Below the limit the mass cancels out; damage 1000 on mass 0.5 would give 5000
        // and is held at 4000.
        const float k = std::min(static_cast<float>(damage) * 2.5f / mass, EXPLOSION_SPEED_LIMIT);
        body.AddForceAtPos(u * (mass * k) + Vec3{0.0f, mass * k * 0.25f, 0.0f}, q);
    }
}

// Pushes one brush at a point, provided its template allows bullet dynamics; the body is requested
// through CreateBrushBody first. The direction is not normalized here, so its length scales the
// force.
void TerrainWorld::PushBrush(Brush* brush, const Vec3* at, const Vec3* direction, float strength)
{
    if (!brush || !at || !direction || !brush->GetLoadedModel())
        return;
    const PhysicsTemplate* word = brush->m_StaticRef.physicsTemplate;
    if (!word || !(*word & PHYSICS_TEMPLATE_BULLET_DYNAMICS))
        return;
    if (!CreateBrushBody(brush))
        return;
    PhysicsBody& body = brush->m_pPhysics->m_Body;
    const float mass = body.GetMass().mass;
    if (!(mass > 0.0f))
        return;
    // The limit applies to strength / mass. With mass 2, a strength of 40000 passes unchanged,
    // while 60000 would mean 30000 and is held at 25000, which leaves a force of 50000.
    body.AddForceAtPos(*direction * (mass * std::min(strength / mass, PUSH_SPEED_LIMIT)), *at);
}

}  // namespace Vask
