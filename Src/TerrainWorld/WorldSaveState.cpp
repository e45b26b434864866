// The world's part of a saved game: what changed since the level file was
// read. Static decals ('DECL', projected again on load), brushes that
// changed and brushes made at run time ('OBJT'), and the decals on skinned
// models ('SKDL', bound to their models after the load).
#include "TerrainWorld/TerrainWorld.h"

#include "Animation/MeshGeometry.h"
#include "Base/Log.h"
#include "Core/Clock.h"
#include "Core/RecordArchive.h"
#include "Core/RootServer.h"
#include "Core/Stream.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "World/ModelNode.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unordered_map>

namespace Vask {

namespace {

constexpr uint32_t CHUNK_DECALS = 0x4445434C;          // 'DECL'
constexpr uint32_t CHUNK_BRUSHES = 0x4F424A54;         // 'OBJT'
constexpr uint32_t CHUNK_SKINNED_DECALS = 0x534B444C;  // 'SKDL'

// A timed decal saved after its end gets this long again.
constexpr float DECAL_RESTORED_LIFETIME = 3.0f;

// The most damage a restored brush takes over: half the integer range, so
// that the shots still to come add up without overflowing.
constexpr uint32_t BRUSH_RESTORED_DAMAGE_MAX = 0x3FFFFFFF;

// Brush state bits kept in saves.
constexpr uint16_t BRUSH2_CHANGED = BRUSH2_MOVED;

// The path as a name under the alias ("textures", "models").
String AliasName(const char* path, const char* alias)
{
    String out;
    if (!path || !*path)
        return out;
    if (RootServer* root = GetRootServer())
        root->MakeAliasPath(path, alias, &out);
    else
        out = path;
    return out;
}

String Resolved(const String& name)
{
    String out;
    if (GetRootServer())
        ResolvePathString(name.c_str(), &out);
    else
        out = name;
    return out;
}

const char* ModelName(const Brush& brush)
{
    const Model* model = brush.GetLoadedModel();
    return model ? model->GetName() : "";
}

const char* TextureName(const Texture* texture)
{
    return texture ? texture->GetName().c_str() : "";
}

// A timed decal's record: its place, its settings, the lifetime it has
// left and its texture's name.
void SerializeDecal(RecordArchive& archive, DecalDesc& d, String& texture)
{
    archive.Value(d.position);
    archive.Value(d.direction);
    archive.Value(d.threshold);
    archive.ValueAs<int32_t>(d.flags);
    archive.Number(d.lifetime);
    archive.Value(d.width);
    archive.Value(d.height);
    archive.Value(texture);
}

// A skinned decal's record: its mesh check, faces, vertices and bones, its
// age and lifetime, its mesh and node and its texture's name. A reader grows
// the decal's arrays to the counts it reads and refuses another version or
// a count out of range.
void SerializeSkinnedDecal(RecordArchive& archive, SkinnedDecal& decal, float& age, int32_t& node, String& texture)
{
    const bool reading = archive.IsReading();
    archive.Check(archive.Computed(SKINNED_DECAL_SAVE_VERSION) == SKINNED_DECAL_SAVE_VERSION);
    archive.Value(decal.check);
    const int16_t faces = archive.Computed(static_cast<int16_t>(decal.faceCount));
    archive.Check(faces >= 0);
    uint16_t* faceData = !reading ? decal.faces : archive.Ok() ? decal.AddFaces(faces) : nullptr;
    archive.Check(faceData != nullptr);
    archive.Bytes(faceData, 6 * faces);
    const int16_t vertices = archive.Computed(static_cast<int16_t>(decal.vertexCount));
    archive.Check(vertices >= 0);
    SkinnedDecalVertex* vertexData = !reading ? decal.vertices : archive.Ok() ? decal.AddVertices(vertices) : nullptr;
    archive.Check(vertexData != nullptr);
    archive.Bytes(vertexData, 32 * vertices);
    const uint32_t bones = archive.Computed(static_cast<uint32_t>(decal.boneCount));
    archive.Check(bones <= static_cast<uint32_t>(SKINNED_DECAL_MAX_BONES));
    archive.Bytes(decal.bones, static_cast<int32_t>(bones));
    archive.Value(decal.value);
    archive.Raw(age);
    archive.Raw(decal.lifetime);
    archive.ValueAs<int16_t>(decal.meshIndex);
    archive.Value(node);
    archive.Value(texture);
    if (!reading || !archive.Ok())
        return;
    decal.boneCount = static_cast<int32_t>(bones);
    decal.savedNode = static_cast<uint32_t>(node);
    decal.manager.NumFaces = static_cast<uint16_t>(faces);
    decal.manager.NumVertices = static_cast<uint16_t>(vertices);
}

}  // namespace

// The value a skinned decal keeps of the mesh it was made on: its counts,
// its index and its first weights, so that a decal never binds to a mesh
// that changed.
int32_t SkinnedDecalCheck(const MeshGeometry* mesh, int32_t meshIndex)
{
    if (!mesh)
        return -1;
    uint32_t h = 2166136261u;
    auto mix = [&h](uint32_t word) {
        for (int k = 0; k < 4; ++k) {
            h ^= (word >> (8 * k)) & 0xFF;
            h *= 16777619u;
        }
    };
    mix(static_cast<uint32_t>(mesh->m_iVertexCount));
    mix(static_cast<uint32_t>(mesh->m_iFaceCount));
    mix(static_cast<uint32_t>(meshIndex));
    const int32_t weights = mesh->m_pSkin ? std::min(mesh->m_iVertexCount, 100) : 0;
    for (int32_t i = 0; i < weights; ++i)
        for (float w : mesh->m_pSkin[i].weights) {
            uint32_t bits;
            std::memcpy(&bits, &w, sizeof(bits));
            mix(bits);
        }
    const int32_t value = static_cast<int32_t>(h);
    return value == -1 ? 99 : value;
}

// ---------------------------------------------------------------------------
// The world's chunks

namespace {

// A record whose damage costs only itself (marks on walls and bodies): a
// reader that cannot read it drops what is left of it with a warning, and the
// load goes on with the next chunk. A writer that cannot write it fails the
// save.
template <typename Inside>
void SerializeExpendable(RecordArchive& archive, const char* what, Inside&& inside)
{
    if (archive.IsWriting()) {
        inside(archive);
        return;
    }
    RecordArchive own(archive.Reader());
    inside(own);
    if (!own.Ok())
        LogMessage("WARNING: Damaged %s in saved game; the rest of them dropped", what);
}

// The skinned decals a save keeps: recorded ones, and of the timed ones
// those not yet run out.
bool KeptSkinnedDecal(const SkinnedDecal* decal, float now)
{
    return (decal->flags & DECAL_RECORDED) && (!(decal->flags & DECAL_TIMED) || decal->start + decal->lifetime > now);
}

uint32_t KeptSkinnedDecals(const SkinnedDecal* decal, float now)
{
    uint32_t count = 0;
    for (; decal; decal = decal->m_pNext)
        count += KeptSkinnedDecal(decal, now) ? 1 : 0;
    return count;
}

}  // namespace

// The world's chunks, each of its tag: a writer writes them in this order,
// each the world has something to keep in; a reader takes them in the order
// they come and passes a chunk of a tag it does not know.
struct TerrainWorld::SavedChunk {
    uint32_t tag;
    bool (*kept)(const TerrainWorld& world);
    void (TerrainWorld::*serialize)(RecordArchive& archive);
};

const TerrainWorld::SavedChunk TerrainWorld::SAVED_CHUNKS[] = {
    {CHUNK_DECALS, [](const TerrainWorld&) { return true; }, &TerrainWorld::SerializeTimedDecals},
    {CHUNK_BRUSHES, [](const TerrainWorld&) { return true; }, &TerrainWorld::SerializeChangedBrushes},
    {CHUNK_SKINNED_DECALS,
     [](const TerrainWorld& world) { return KeptSkinnedDecals(world.m_decals.m_lSkinnedDecals.Head(), GetTime()) > 0; },
     &TerrainWorld::SerializeSkinnedDecals},
};

bool TerrainWorld::Save(StreamWriter* stream) { return SerializeOver(*this, stream); }

bool TerrainWorld::Load(StreamReader* stream) { return SerializeOver(*this, stream); }

void TerrainWorld::Serialize(RecordArchive& archive)
{
    if (archive.IsWriting()) {
        m_decals.ExpireTimedDecals();
        for (const SavedChunk& chunk : SAVED_CHUNKS)
            if (chunk.kept(*this))
                archive.Chunk(chunk.tag, [&] { (this->*chunk.serialize)(archive); });
        return;
    }
    m_decals.m_aTimedDecals.Clear();
    StreamReader* reader = archive.Reader();
    while (archive.Ok() && reader->BeginChunk()) {
        for (const SavedChunk& chunk : SAVED_CHUNKS)
            if (chunk.tag == reader->ChunkTag())
                (this->*chunk.serialize)(archive);
        reader->EndChunk();
    }
}

// The timed decals with the time they have left (one saved at its end gets
// a little again), projected again on load; one whose texture the loading
// world cannot have is dropped.
void TerrainWorld::SerializeTimedDecals(RecordArchive& saveArchive)
{
    SerializeExpendable(saveArchive, "decals", [this](RecordArchive& archive) {
        const bool reading = archive.IsReading();
        const float now = GetTime();
        uint32_t count = reading ? 0 : static_cast<uint32_t>(m_decals.m_aTimedDecals.Count());
        archive.Value(count);
        for (uint32_t i = 0; archive.Ok() && i < count; ++i) {
            DecalDesc d;
            String texture;
            if (!reading) {
                const TimedDecal& decal = m_decals.m_aTimedDecals[static_cast<int32_t>(i)];
                d = decal.desc;
                if (d.flags & DECAL_TIMED) {
                    d.lifetime = std::min(decal.endTime - now, decal.desc.lifetime);
                    if (d.lifetime <= 0.0f)
                        d.lifetime = DECAL_RESTORED_LIFETIME;
                }
                texture = AliasName(TextureName(decal.desc.texture), "textures");
            }
            SerializeDecal(archive, d, texture);
            if (!reading || !archive.Ok())
                continue;
            d.flags |= DECAL_RESTORED;
            d.texture = m_decals.FindDecalTexture(Resolved(texture).c_str());
            if (d.texture)
                m_decals.ProjectDecal(&d, nullptr);
        }
    });
}

// The level's brushes that changed, each after its save identifier (a
// reader finds the brush by it, or reads the record into none), then the
// brushes made at run time, each after its identifier. A record that cannot
// be read fails the load.
void TerrainWorld::SerializeChangedBrushes(RecordArchive& archive)
{
    const bool reading = archive.IsReading();
    std::unordered_map<int32_t, Brush*> bySaveId;
    uint32_t changed = 0;
    for (int32_t i = 0; i < m_nBrushes; ++i) {
        Brush& brush = m_aBrushes[i];
        if (reading && brush.m_iTag != -1)
            bySaveId[brush.m_iTag] = &brush;
        changed += !reading && (brush.m_wFlags2 & BRUSH2_CHANGED) ? 1 : 0;
    }
    archive.Value(changed);
    for (int32_t next = 0, i = 0; archive.Ok() && static_cast<uint32_t>(i) < changed; ++i) {
        Brush* brush = nullptr;
        if (!reading) {
            while (!(m_aBrushes[next].m_wFlags2 & BRUSH2_CHANGED))
                ++next;
            brush = &m_aBrushes[next++];
        }
        int32_t id = brush ? brush->m_iTag : -1;
        archive.Value(id);
        if (reading && id != -1)
            if (const auto found = bySaveId.find(id); found != bySaveId.end())
                brush = found->second;
        if (archive.Ok())
            SerializeBrushRecord(archive, brush, false);
    }
    uint32_t dynamic = reading ? 0 : static_cast<uint32_t>(m_aDynamicBrushes.Count());
    archive.Value(dynamic);
    for (uint32_t i = 0; archive.Ok() && i < dynamic; ++i) {
        std::unique_ptr<Brush> made = reading ? std::make_unique<Brush>() : nullptr;
        Brush* brush = reading ? made.get() : m_aDynamicBrushes[static_cast<int32_t>(i)].get();
        archive.Value(brush->m_iTag);
        if (archive.Ok())
            SerializeBrushRecord(archive, brush, true);
        if (!reading)
            continue;
        if (archive.Ok())
            m_aDynamicBrushes.Add(std::move(made));
        else
            UnplaceBrush(brush);
    }
    if (reading && !archive.Ok())
        LogMessage("WARNING: Failed to read brush record of saved game");
}

// The skinned decals with their age, bound to their models after the load
// (PostLoad); one whose texture the loading world cannot have is dropped.
void TerrainWorld::SerializeSkinnedDecals(RecordArchive& saveArchive)
{
    SerializeExpendable(saveArchive, "skinned decals", [this](RecordArchive& archive) {
        const bool reading = archive.IsReading();
        const float now = GetTime();
        SkinnedDecal* next = reading ? nullptr : m_decals.m_lSkinnedDecals.Head();
        uint32_t count = KeptSkinnedDecals(next, now);
        archive.Value(count);
        for (uint32_t i = 0; archive.Ok() && i < count; ++i) {
            if (!reading) {
                while (!KeptSkinnedDecal(next, now))
                    next = next->m_pNext;
                SkinnedDecal* decal = next;
                next = next->m_pNext;
                float age = now - decal->start;
                int32_t node = static_cast<int32_t>(decal->node ? SaveIdOf(decal->node) : decal->savedNode);
                String texture = AliasName(TextureName(decal->manager.texture), "textures");
                SerializeSkinnedDecal(archive, *decal, age, node, texture);
                continue;
            }
            SkinnedDecal* decal = m_decals.TakeSkinnedDecal();
            int32_t node = 0;
            String texture;
            SerializeSkinnedDecal(archive, *decal, decal->start, node, texture);
            if (!archive.Ok()) {
                decal->manager.Release();
                break;
            }
            // The start holds the age until RebaseDecalTimes turns it into
            // a time; a decal with a lifetime expires.
            decal->aged = true;
            decal->flags = DECAL_RECORDED | (decal->lifetime > 0.0f ? DECAL_TIMED : 0);
            decal->manager.texture = m_decals.FindDecalTexture(Resolved(texture).c_str());
            if (!decal->manager.texture) {
                decal->manager.Release();
                continue;
            }
            m_decals.m_lSkinnedDecals.PushBack(decal);
            decal->linked = true;
        }
    });
}

// ---------------------------------------------------------------------------
// A brush's record

void TerrainWorld::SerializeBrushRecord(RecordArchive& archive, Brush* brush, bool dynamic)
{
    const bool reading = archive.IsReading();
    int16_t state = reading ? 0 : static_cast<int16_t>(brush->m_wFlags2);
    uint32_t wordX = reading ? 0 : brush->m_dwStoredWord;
    uint32_t part = reading ? 0 : static_cast<uint32_t>(brush->m_iExplosionPart);
    String explosionName =
        reading ? String() : AliasName(brush->m_pExplosion ? brush->m_pExplosion->m_sName.c_str() : "", "models");
    String model = reading ? String() : AliasName(ModelName(*brush), "models");
    archive.Value(state);
    archive.Value(wordX);
    archive.Value(part);
    archive.Value(explosionName);
    if (!archive.Ok())
        return;
    int32_t partIndex = static_cast<int32_t>(part);
    ExplosionObjectDef* explosion = nullptr;
    if (reading) {
        if (!explosionName.IsEmpty()) {
            explosion = LoadExplosionDef(Resolved(explosionName).c_str());
            if (explosion && partIndex >= explosion->m_nParts)
                partIndex = explosion->m_nParts - 1;
        }
        if (brush) {
            brush->m_wFlags2 = static_cast<uint16_t>(state);
            brush->m_dwStoredWord = wordX;
            brush->m_iExplosionPart = partIndex;
            if (explosion)
                brush->m_pExplosion = explosion;
        }
    }

    if (dynamic) {
        archive.Value(model);
        if (!archive.Ok())
            return;
        // The model is loaded before the fields that follow are read into
        // the brush. One that cannot be had leaves the brush without one; its
        // fields are still read so the next record stays in step.
        if (reading && brush) {
            if (brush->Load(Resolved(model).c_str(), BRUSH_MODEL_LOAD_FLAGS))
                brush->SetSkin(0, SKIN_APPLY_TEXTURES);
            else
                LogMessage("WARNING: Failed to initialize model <%s>", model.c_str());
        }
        Brush scratch;
        Brush& b = brush ? *brush : scratch;
        archive.ValueAs<int32_t>(b.m_dwFlags);
        archive.Raw(b.m_fShadowDepth);
        archive.Raw(b.m_fDistanceA);
        archive.Raw(b.m_fCullDistance);
        archive.Raw(b.m_fViewDistance);
        archive.ValueAs<int32_t>(b.m_dwColour);
        archive.Raw(b.m_afFade[0]);
        archive.Raw(b.m_afFade[1]);
        archive.Raw(b.m_fFadeFraction);
        archive.Value(b.m_iPortalLink);
        archive.Value(b.m_iForcedArea);
        archive.Value(b.m_dwFlags3);
        archive.Raw(b.m_fShadowExtrusion);
        for (float* plane : b.m_aafPlanes)
            archive.Values(plane, 4);
        archive.Value(b.m_vBodyOffset);
        archive.Value(b.m_iId);
    } else if (static_cast<int32_t>(part) != -1 && explosionName.IsEmpty()) {
        archive.Value(model);
        if (reading && archive.Ok() && brush && !model.IsEmpty())
            brush->ReplaceModel(Resolved(model).c_str());
    }

    Matrix matrix = reading ? Matrix{} : brush->m_World;
    archive.Bytes(matrix.m, 64);
    uint32_t value = reading ? 0 : static_cast<uint32_t>(brush->m_iDamage);
    archive.Value(value);
    bool physics = !reading && brush->m_pPhysics != nullptr;
    archive.Value(physics);
    if (!archive.Ok())
        return;

    if (reading) {
        // A matrix with a NaN or a flat rotation would give the brush's body
        // a rotation the physics library cannot normalise: the brush keeps
        // its own.
        bool matrixUsable = true;
        for (float f : matrix.m)
            matrixUsable = matrixUsable && std::isfinite(f);
        const float determinant = matrixUsable ? matrix.Determinant3() : 0.0f;
        if (!std::isfinite(determinant) || determinant == 0.0f) {
            LogMessage("WARNING: Saved matrix of brush %d is damaged; not restored", brush ? brush->m_iTag : -1);
            matrixUsable = false;
        }
        if (value > BRUSH_RESTORED_DAMAGE_MAX) {
            // A negative damage (its sign bit set) is no damage.
            const uint32_t kept = value > static_cast<uint32_t>(INT32_MAX) ? 0 : BRUSH_RESTORED_DAMAGE_MAX;
            LogMessage("WARNING: Saved damage %d of brush %d out of range; %u kept", static_cast<int32_t>(value),
                       brush ? brush->m_iTag : -1, kept);
            value = kept;
        }
        if (brush) {
            brush->m_iDamage = static_cast<int32_t>(value);
            if (matrixUsable && !(brush->m_wFlags2 & BRUSH2_UNPLACED)) {
                // Re-registered where the save found it: a placement, not a
                // move, so the state word read above comes back as it was
                // saved.
                brush->SetMatrix(matrix);
                PlaceBrush(brush, false);
            }
        }
    }
    if (physics) {
        // A reader builds the brush's body first; a brush that is gone, or
        // whose body cannot be made, reads the record into one dropped after.
        PhysicsObject discarded;
        PhysicsObject* body = !reading ? brush->m_pPhysics : brush ? RestoreBrushBody(brush) : nullptr;
        (body ? body : &discarded)->Serialize(archive);
    }
    if (!reading || !archive.Ok())
        return;

    if (brush && (brush->m_wFlags2 & BRUSH2_UNPLACED))
        UnplaceBrush(brush);
    if (brush && !dynamic && explosion && partIndex == 0 && explosion->m_nParts > 0) {
        const String& first = explosion->m_pParts[0].model;
        if (!first.IsEmpty() && strcasecmp(first.c_str(), ModelName(*brush)) != 0)
            brush->ReplaceModel(first.c_str());
    }
}

// A restored brush's body is built from the explosion part it shows, else
// from the first part of its model's own definition, else from its model.
BrushPhysicsObject* TerrainWorld::RestoreBrushBody(Brush* brush)
{
    if (!brush->m_pPhysics) {
        const ExplosionObjectDef* def = brush->m_pExplosion;
        int32_t part = brush->m_iExplosionPart;
        if (!def || part < 0 || part >= def->m_nParts) {
            def = LoadModelExplosionDef(brush->GetLoadedModel());
            part = 0;
        }
        const bool made = def && part < def->m_nParts ? brush->CreatePhysicsFromPart(def->m_pParts[part])
                                                      : brush->CreatePhysics();
        if (!made)
            return nullptr;
    }
    AddPhysicsObject(brush->m_pPhysics);
    return brush->m_pPhysics;
}

void TerrainWorld::PostLoad()
{
    // The wind's table is drawn at random, from the game's own generator,
    // once, at the trees' first sight; the game that was saved had seen
    // them (its opening shows the land), and the loaded one, which may
    // first see them much later, makes its table now, among the load's own
    // draws, which the saved random state then replaces. Its game draws
    // after the load are those of the game that went on.
    if (Vegetation* vegetation = m_opVegetation)
        vegetation->PrepareWind();
    SkinnedDecal* decal = m_decals.m_lSkinnedDecals.Head();
    while (decal) {
        SkinnedDecal* next = decal->m_pNext;
        if (decal->node) {
            decal = next;
            continue;
        }
        auto* node = decal->check != -1 ? static_cast<Node*>(FindLoadedPointer(decal->savedNode)) : nullptr;
        const MeshGeometry* mesh = nullptr;
        ModelInstance* instance = nullptr;
        if (node && node->m_iKind == NODE_KIND_MODEL) {
            instance = &static_cast<ModelNode*>(node)->m_Model;
            for (int32_t k = 0; k < instance->GetContextCount() && !mesh; ++k)
                if (instance->GetContext(k).m_iMeshIndex == decal->meshIndex)
                    mesh = instance->GetContext(k).m_pMesh;
        }
        if (!mesh || !instance->GetWorldMatrices() || SkinnedDecalCheck(mesh, decal->meshIndex) != decal->check) {
            decal->manager.Release();
            decal = next;
            continue;
        }
        decal->node = node;
        decal->manager.ownerIndex = decal->meshIndex;
        decal->manager.Transform = &instance->GetWorldMatrices()[decal->meshIndex];
        instance->GetDecalManagers().Add(&decal->manager);
        decal->counted = true;
        m_decals.m_nSkinnedDecalVertices += decal->vertexCount;
        decal = next;
    }
    if (!m_decals.m_lSkinnedDecals.IsEmpty())
        m_decals.EnsureDecalShaders();
}

void TerrainWorld::OnLevelLoaded()
{
    // The render links of the world's own records (vegetation, shader
    // parameters, the terrain's leaves) belong to the frame render and the
    // landscape; the shadow bias is the sun's shadow pass's.
    m_sunShadow.ResetShadowBias();
}

}  // namespace Vask
