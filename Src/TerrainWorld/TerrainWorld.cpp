// The terrain world itself: construction, the world's start work (Init),
// the release of a level's content (Clear), destruction, its console
// variables and command, the creator the world server registers, and the
// plain accessors of its slot table.
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/TerrainWorldCreator.h"

#include "Base/Log.h"
#include "EffectSystem/ParticleRenderer.h"
#include "MeshSystem/Model.h"
#include "Physics/ExplosionObjectDef.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/TextureAtlas.h"
#include "World/ModelNode.h"
#include "World/WorldServer.h"

#include <cmath>
#include <cstring>

namespace Vask {

ConVar r_refltexsize("r_refltexsize", 512);
ConVar r_refrtexsize("r_refrtexsize", 0);
ConVar r_vfogtexsize("r_vfogtexsize", 512);
// The answer of GetVisAreaByte2 when it is asked about no room.
ConVar r_wfloor2("r_wfloor2", 0);
ConVar r_maxdecalskinnedfaces("r_maxdecalskinnedfaces", 2048);
ConVar r_glow("r_glow", false);
ConVar r_glow_r("r_glow_r", 8.0f);
ConVar r_glow_g("r_glow_g", 1.1f);
ConVar r_glow_b("r_glow_b", 255);
ConVar r_glowstrength("r_glowstrength", 1.0f);
ConVar r_motionblur("r_motionblur", 0.0f);

namespace {

// Room reserved up front in m_queryLists by the constructor.
constexpr int32_t QUERY_LIST_CAPACITY = 2048;

// The creator of the terrain worlds.
class TerrainWorldCreator : public WorldCreator {
public:
    World* Create() override { return new TerrainWorld; }
    const char* GetName() const override { return "TerrainWorld"; }
    // Sets the variables by name, because of these only r_motionblur is defined here. They are
    // global, so values set during one world would otherwise carry over to the next.
    void ResetGlobals() override
    {
        SetConVarFloat("r_motionblur", 0.0f);
        SetConVarFloat("r_rimsunlightfactor", 0.0f);
        SetConVarInt("r_dofsky", 255);
        SetConVarFloat("r_rimsunlightpower", 10.0f);
        SetConVarFloat("r_lodfactor", 1.0f);
        SetConVarFloat("r_fogfactor", 1.0f);
        SetConVarFloat("r_shadowbrightness", 1.0f);
        SetConVarInt("r_shadowmaplimit", 0);
    }
};

class TerrainWorldCreatorSource : public WorldCreatorSource {
public:
    WorldCreator* MakeCreator() override { return new TerrainWorldCreator; }
};

// Installed by address, so it needs static storage to outlive the installation.
TerrainWorldCreatorSource s_TerrainWorldCreatorSource;

// A model node's shadow settings are its own; a node of the model kind that
// is no model node has none.
class ModelNodeShadowReader : public NodeShadowReader {
public:
    bool Read(const Node* node, NodeShadowSettings* out) override
    {
        // The node's kind alone is not proof of its class, so the cast is checked; on failure out
        // is left untouched.
        const auto* model = dynamic_cast<const ModelNode*>(node);
        if (!model)
            return false;
        out->mode = static_cast<int32_t>(model->m_dwShadowMode);
        out->id = model->m_iShadowId;
        out->length = model->m_fShadowLength;
        // The name stays empty until the node's model is loaded, while the other settings are
        // given either way.
        const Model* loaded = model->m_Model.GetLoadedModel();
        out->name = loaded ? loaded->GetName() : "";
        return true;
    }
};

ModelNodeShadowReader s_ModelNodeShadowReader;

}  // namespace

// Hooks the two static objects above into their global slots; the world server can make a terrain
// world only after this has run.
void InstallTerrainWorldCreator()
{
    g_WorldCreatorSource.Install(&s_TerrainWorldCreatorSource);
    g_NodeShadowReader.Install(&s_ModelNodeShadowReader);
}

// ---------------------------------------------------------------------------
// Construction and destruction

TerrainWorld::TerrainWorld() : m_physics(this)
{
    // Without a render server the world is still built, and m_opRenderManager keeps its default.
    if (RenderServer* server = GetRenderServer())
        m_opRenderManager = server->GetRenderManager();
    m_queryLists.Reserve(QUERY_LIST_CAPACITY);
    // The query object reaches the quad tree and the physics through this pointer; its sweeps
    // treat a null one as an empty world.
    m_worldQuery.m_opWorld = this;
}

// Clear must come before the pools are emptied: it returns lights, animations and shadow records
// to their pools and walks the node records.
TerrainWorld::~TerrainWorld()
{
    Clear();
    m_opParticleRender.reset();
    // Mode 0 means the shadow texture's resources are already let go, so only another mode has to
    // be switched off.
    if (m_sunShadow.m_iBlendMode != 0)
        SetShadowBlend(0);
    m_effectDataPool.Clear();
    m_shadowDataPool.Clear();
    m_visSlotPool.Clear();
    m_nodeDataPool.Clear();
    m_brushAnimPool.Clear();
    m_spritePool.Clear();
    m_shaders.Clear();
}

// ---------------------------------------------------------------------------
// Init

void TerrainWorld::HoldSharedCaches()
{
    // The flag limits a world to one hold on the shared cache however often this is called, and
    // Clear gives back exactly that one.
    if (!m_bHoldsCaches) {
        ExplosionObjectDef::AcquireCache();
        m_bHoldsCaches = true;
    }
}

// Returns true even when a step fails: a missing particle buffer or physics script is only logged,
// and the world runs on without it.
bool TerrainWorld::Init()
{
    // 1. The shared caches stay while the world holds its level.
    HoldSharedCaches();
    RenderServer* server = GetRenderServer();

    // 2. to 5. Shadow blend, glow, water and refraction targets.
    m_sunShadow.m_iBlendMode = -1;
    // Has to run before the glow and refraction steps, which are handed m_opShadowBlendTarget and
    // may share it. The mode is put to -1 first, the value for a mode not yet set.
    SetShadowBlend(2);
    m_post.MakeGlowResources(m_sunShadow.m_opShadowBlendTarget);
    m_reflections.MakeWaterResources();
    m_reflections.MakeRefractionTarget(m_sunShadow.m_opShadowBlendTarget);
    if (!m_volumeFog.m_pVolumeFog)
        m_volumeFog.MakeVolumeFog();

    // 6. Decal ranges.
    m_decals.MakeDrawRanges(server);

    // 7. Shadow-volume ranges and their vertex declaration.
    m_shadowLights.MakeDrawRanges(server);

    // 8. The particle renderer.
    if (!m_opParticleRender) {
        // The renderer is kept even if its buffer cannot be made, so a repeated Init does not try
        // again.
        m_opParticleRender = std::make_unique<ParticleRenderer>();
        m_opParticleRender->SetCapacity(512);
        if (!server || !m_opParticleRender->CreateBuffer())
            LogMessage("WARNING: Failed to initialize particle render");
    }

    // 9. The world's shader set.
    if (m_shaders.Load("shaders:TerrainShaders.vaskvs")) {
        // A negative index means the set has no such quality; it then stays loaded with none
        // applied.
        const int32_t quality = m_shaders.FindQuality("DX9 Level Cards");
        if (quality >= 0)
            m_shaders.ApplyQuality(quality, 0x54455257);  // 'TERW'
    }

    // 10. Blur.
    m_post.FindBlurEffect(server);

    // 11. Engine-wide shader parameters.
    m_sunShadow.PublishShaderParams();
    m_post.PublishShaderParams();

    // 12. The console command.
    m_envSamples.RegisterCommand();

    // 13. The static physics configuration.
    if (!m_physics.m_staticPhysics.Load("scripts:StaticPhysics.vaskvs"))
        LogMessage("WARNING: Failed to load static physics properties");

    // 14. Post effects 8 and 11 off.
    SetPostEffect(8, nullptr);
    SetPostEffect(11, nullptr);
    m_post.m_settings.renderByte = false;
    return true;
}

// ---------------------------------------------------------------------------
// Clear

void TerrainWorld::ReleaseBrushBodies()
{
    // A brush body must not stay registered once its brush is gone.
    while (WorldBodyLink* link = m_physics.m_lWorldBodies.Head()) {
        // The loop reads the head anew each time, so it ends only because the two calls below take
        // the link off the list. The brush is read from the object after the removal, which
        // therefore must not destroy it.
        BrushPhysicsObject* object = static_cast<BrushPhysicsObject*>(link->m_pOwner);
        RemovePhysicsObject(object);
        ReleaseBrushPhysics(object->m_pBrush);
    }
    // Catches brushes that have a body which was not in the list of registered ones.
    ForEachBrush([this](Brush* brush) {
        if (brush->m_pPhysics)
            ReleaseBrushPhysics(brush);
    });
}

// Bodies, animations and shadow records point at brushes or are pointed at by them, so they go
// before the brush arrays are freed.
void TerrainWorld::DestroyBrushes()
{
    ReleaseBrushBodies();
    // Running animations belong to the brushes.
    while (BrushAnimation* animation = m_lBrushAnimations.Head()) {
        // Unlinked first, as a pooled record must not stay in the running list; the brush's
        // pointer is cleared too, so that it does not refer to a record another brush may get.
        m_lBrushAnimations.Remove(animation);
        if (animation->m_pBrush)
            animation->m_pBrush->m_pAnimation = nullptr;
        animation->Reset();
        m_brushAnimPool.Return(animation);
    }
    // Shadow records come from the world's pool and are not freed with the brush, so they are
    // handed back here.
    ForEachBrush([this](Brush* brush) {
        if (brush->m_pShadow)
            ReturnShadowRecord(brush->m_pShadow);
    });
    m_aBrushes.reset();
    m_nBrushes = 0;
    m_aDynamicBrushes.Reset();
}

namespace {

// Deletes every node of a list that owns its nodes.
template <typename T>
void DeleteAll(IntrusiveList<T>& list)
{
    // Takes the node off before deleting it, because the links lie inside the node itself.
    while (T* node = list.Head()) {
        list.Remove(node);
        // The node links itself into the list by raw pointer; the list owns it.
        delete node;
    }
}

// Unregisters and releases every effect of a chain (each destroys itself).
void ReleaseEffects(TerrainWorld& world, EffectChain& chain)
{
    // UnregisterEffect has to unlink the effect, or the loop would meet the same head again. The
    // owner is read first because the link may go with it.
    while (EffectLink* link = chain.Head()) {
        SceneObject* effect = link->m_pOwner;
        world.UnregisterEffect(effect);
        effect->Release();
    }
}

// Null entries are allowed and skipped; the array is emptied so that no released pointer remains
// in it.
template <typename T>
void ReleaseAll(GrowArray<T*>& references)
{
    for (T* reference : references)
        if (reference)
            reference->Release();
    references.Reset();
}

// Nulls the caller's own pointer, so a second call does nothing.
template <typename T>
void ReleaseOne(T*& reference)
{
    if (reference)
        reference->Release();
    reference = nullptr;
}

// The count drops to zero together with the array, so loops bounded by it do not touch freed
// memory.
template <typename T>
void FreeArray(std::unique_ptr<T[]>& array, int32_t& count)
{
    array.reset();
    count = 0;
}

}  // namespace

// Also run by the destructor, so it can meet a world that has been cleared already. Counts, lists
// and references are reset as they are let go, which leaves a second run nothing to release twice.
void TerrainWorld::Clear()
{
    // What links into the rooms, the quad tree or the physics worlds leaves
    // them first: effects, projectors, decals, brushes, then the rooms' own
    // lists, the occluders and the lights. The rest may go in any order.
    m_envSamples.UnregisterCommand();

    ReleaseEffects(*this, m_lAlwaysEffects);
    m_nAlwaysEffects = 0;
    for (EffectChain* chain : {&m_lUnplacedEffects, &m_lUpdatedEffects, &m_lPlacedEffects})
        ReleaseEffects(*this, *chain);

    // The projectors the world made go once the list is empty.
    while (ProjectorPlacement* projector = m_lProjectors.Head()) {
        // Placement is undone while the rooms and the tree still exist; only then does the
        // projector leave the world's list.
        UnplaceProjector(projector);
        m_lProjectors.Remove(projector);
    }
    m_nProjectors = 0;
    m_aMadeProjectors.clear();

    m_decals.ReleaseAllDecals();
    ReleaseAll(m_decals.m_aDecalTextures);
    ReleaseBrushStore(*this);
    DestroyBrushes();

    // Nodes that stay registered keep no link into a room that goes.
    for (int32_t i = 0; i < m_nVisAreas; ++i) {
        VisArea& area = m_aVisAreas[i];
        for (AreaChain* chain :
             {&area.m_lNodes, &area.m_lShadows, &area.m_lSprites, &area.m_lEffects, &area.m_lProjectors}) {
            // The link lives in the object it belongs to, which may outlast the room, so its room
            // pointer is cleared as well as the chain.
            while (AreaLink* link = chain->Head()) {
                chain->Remove(link);
                link->m_pArea = nullptr;
            }
        }
    }
    // Covers the pool's whole capacity, records not in use included, since just one pointer is
    // written.
    for (int32_t i = 0; i < m_nodeDataPool.Capacity(); ++i)
        m_nodeDataPool.At(i)->m_pArea = nullptr;

    // An entry with a null m_pTree is not in a tree and needs no removal.
    for (int32_t i = 0; i < m_nOccluders; ++i)
        if (m_aOccluders[i].m_Entry.m_pTree)
            m_aOccluders[i].m_Entry.m_pTree->Remove(&m_aOccluders[i].m_Entry);
    // The light's lists are emptied before it goes back to the pool, so that the next user of the
    // record does not inherit them. m_apLights is cleared only after the loop that walks it.
    for (Light* light : m_apLights) {
        if (light->m_Entry.m_pTree)
            light->m_Entry.m_pTree->Remove(&light->m_Entry);
        m_shadowLights.ReleaseShadowLightLinks(light, true);
        light->m_aStaticCasters.Clear();
        light->m_aLitBrushes.Clear();
        light->m_aLitNodes.Clear();
        m_lightPool.Return(light);
    }
    m_apLights.Clear();

    m_opSkybox.reset();
    if (m_opVegetation) {
        m_opVegetation->Release();  // a second world of the file may still hold it
        m_opVegetation = nullptr;
    }
    if (m_opTerrain) {
        m_opTerrain->Release();  // a second world of the file may still hold it
        m_opTerrain = nullptr;
    }
    // Entries hold a pointer to their tree, so it goes after the occluders and lights above have
    // left it.
    m_opQuadTree.reset();
    m_opLandscape.reset();

    // Safe in this place because DestroyBrushes has already unregistered the brush bodies.
    m_physics.DestroyWorlds();
    m_shadowLights.ReleaseLightManager();

    FreeArray(m_aProjectorLights, m_nProjectorLights);
    FreeArray(m_aVisAreas, m_nVisAreas);
    m_pReachTable.reset();
    FreeArray(m_aVisAreaTextParams, m_nVisAreaTextParams);
    FreeArray(m_aVisAreaValueParams, m_nVisAreaValueParams);
    FreeArray(m_aPortals, m_nPortals);
    FreeArray(m_aOccluders, m_nOccluders);
    FreeArray(m_aLightmaps, m_nLightmaps);
    m_envSamples.ReleaseSamples();

    // The screen filters a level switches on when it loads go with it: their
    // shaders and the copy of the frame they read (made again when a filter
    // or a post effect next wants them) and the tables on show.
    m_post.ReleaseLevelFilters();

    DeleteAll(m_lWeather);
    DeleteAll(m_lSpriteMaterials);
    DeleteAll(m_lInlineExplosionDefs);

    // The shared textures and caches live while another world holds them.
    m_pLightmapTextures.Reset();
    m_colorMap.Release();
    // Matches the single hold taken by HoldSharedCaches; without the flag a world that never ran
    // Init would release a hold it does not have.
    if (m_bHoldsCaches) {
        ExplosionObjectDef::ReleaseCache();
        m_bHoldsCaches = false;
    }
    // AddRenderBox numbers from 0 again for the next level.
    m_nRenderBoxes = 0;
    UnregisterLoadedWorld(this);
    m_levelFile.Clear();
    m_sLevelFile = "";
}

// ---------------------------------------------------------------------------
// Small slots

void TerrainWorld::SetRenderFlag(int32_t which, bool on)
{
    // Flag 0 is the one kept; other numbers are ignored here and read back as false.
    if (which == 0)
        m_bRenderFlag = on;
}

bool TerrainWorld::GetRenderFlag(int32_t which)
{
    return which == 0 && m_bRenderFlag;
}

void TerrainWorld::SetLightParams(Light* light, const LightParams* params)
{
    // The two handles are marker values and not real lights, so they must be refused before the
    // pointer is followed. The sun's settings cannot be changed through this call.
    if (!light || light == WorldHandle<Light>(WORLD_HANDLE_NONE) || light == WorldHandle<Light>(WORLD_HANDLE_SUN) ||
        !params)
        return;
    // The flag bits say which fields the caller filled in; the light keeps its values for the
    // rest.
    if (params->m_dwFlags & LIGHT_PARAM_COLOUR)
        std::memcpy(light->m_afColourA, params->m_afColour, sizeof(light->m_afColourA));
    if (params->m_dwFlags & LIGHT_PARAM_SECOND_COLOUR)
        std::memcpy(light->m_afColourB, params->m_afSecondColour, sizeof(light->m_afColourB));
    if (params->m_dwFlags & LIGHT_PARAM_ON) {
        const uint32_t flags = params->m_bOn ? (light->m_dwFlags | LIGHT_ON) : (light->m_dwFlags & ~LIGHT_ON);
        // Lit brushes are marked only on a real change: switching on a light that is already on
        // gives equal flags and costs nothing. Brushes with BRUSH2_SIMPLE are passed over.
        if (flags != light->m_dwFlags) {
            for (Brush* brush : light->m_aLitBrushes)
                if (!(brush->m_wFlags2 & BRUSH2_SIMPLE))
                    brush->m_dwFlags |= BRUSH_RENDER_OUT_OF_DATE;
        }
        light->m_dwFlags = flags;
    }
}

// The caller sets m_dwFlags beforehand to choose what is filled in; fields not asked for stay as
// they were.
void TerrainWorld::GetLightParams(Light* light, LightParams* params)
{
    if (!light || light == WorldHandle<Light>(WORLD_HANDLE_NONE) || !params)
        return;
    // The sun has no Light record, so its colour comes from the world's own sun. It is written
    // whatever the flags say, with the fourth component set to 1, and the other fields stay
    // untouched.
    if (light == WorldHandle<Light>(WORLD_HANDLE_SUN)) {
        std::memcpy(params->m_afColour, m_sun.colour, sizeof(params->m_afColour));
        params->m_afColour[3] = 1.0f;
        return;
    }
    if (params->m_dwFlags & LIGHT_PARAM_COLOUR)
        std::memcpy(params->m_afColour, light->m_afColourA, sizeof(params->m_afColour));
    if (params->m_dwFlags & LIGHT_PARAM_SECOND_COLOUR)
        std::memcpy(params->m_afSecondColour, light->m_afColourB, sizeof(params->m_afSecondColour));
    if (params->m_dwFlags & LIGHT_PARAM_ON)
        params->m_bOn = (light->m_dwFlags & LIGHT_ON) != 0;
}

// A miss gives the NONE handle and not null, unlike FindLightOfOwner, so callers have to compare
// with the handle.
Light* TerrainWorld::FindLight(int32_t id)
{
    for (Light* light : m_apLights)
        if (light->m_dwSearchId == static_cast<uint32_t>(id))
            return light;
    return WorldHandle<Light>(WORLD_HANDLE_NONE);
}

// Fails before a level has built its quad tree and after Clear has dropped it; lights of other
// kinds are not placed in the tree.
bool TerrainWorld::InsertLight(Light* light)
{
    if (!m_opQuadTree || !light || light->m_iKind != LIGHT_KIND_POINT)
        return false;
    return m_opQuadTree->Insert(&light->m_Entry, TREE_LEVEL_LIGHTS);
}

Light* TerrainWorld::FindLightOfOwner(const void* owner)
{
    for (Light* light : m_apLights)
        if (light->m_Entry.m_pOwner == owner)
            return light;
    return nullptr;
}

// Each brush holds pairs of a key and a lightmap index. Choosing a key switches the brush to the
// index paired with it, and a brush without that key keeps its present lightmap.
void TerrainWorld::SelectLightmap(int32_t key, Brush* brush)
{
    auto select = [key, this](Brush* b) {
        // Bounded by the table's size as well as the stored count, so a count that is too large
        // cannot read past the pairs.
        for (int32_t i = 0; i < b->m_nLightmaps && i < BRUSH_MAX_LIGHTMAPS; ++i) {
            if (static_cast<int32_t>(b->m_adwLightmaps[i][0]) != key)
                continue;
            // Only a pair that names one of the level's lightmap records.
            const uint32_t lightmap = b->m_adwLightmaps[i][1];
            // The unsigned comparison refuses negative indices too: -1 becomes 4294967295. A
            // refused pair leaves the old lightmap in place.
            if (lightmap < static_cast<uint32_t>(m_nLightmaps))
                b->m_iLightmap = static_cast<int32_t>(lightmap);
            else
                LogMessage("WARNING: Lightmap %u of key %d is not one of the %d lightmaps", lightmap, key,
                           m_nLightmaps);
            // The first pair with the key decides, even when its index was refused.
            return;
        }
    };
    // The NONE handle stands for the level's whole brush array, dynamic brushes not included; a
    // null brush does nothing.
    if (brush == WorldHandle<Brush>(WORLD_HANDLE_NONE)) {
        for (int32_t i = 0; i < m_nBrushes; ++i)
            select(&m_aBrushes[i]);
    } else if (brush) {
        select(brush);
    }
}

int32_t TerrainWorld::AddRenderBox(int32_t kind, const BoundingBox* box)
{
    if (kind != 0 || !box)
        return -1;
    // Only the low 16 bits are handed out, so the numbers run from 0 to 65535 and then start at 0
    // again.
    return m_nRenderBoxes++ & 0xFFFF;
}

// With a loaded model, the definition's id counts only if the brush has an explosion part;
// otherwise the result is 1 for a brush that breaks and 0 for one that does not.
int32_t TerrainWorld::GetBrushExplosionId(Brush* brush)
{
    const ExplosionObjectDef* definition = brush->m_pExplosion;
    if (brush->GetLoadedModel()) {
        if (definition && brush->m_iExplosionPart != -1)
            return static_cast<int32_t>(definition->m_dwUniqueId);
        return (brush->m_wFlags2 & BRUSH2_BREAKS) ? 1 : 0;
    }
    if (!definition)
        return 1;
    // An id of 0 is raised to 1, so a brush without a loaded model does not report 0.
    return definition->m_dwUniqueId != 0 ? static_cast<int32_t>(definition->m_dwUniqueId) : 1;
}

// Searches the level's own brushes only and returns null on a miss.
Brush* TerrainWorld::FindBrushById(int32_t id)
{
    for (int32_t i = 0; i < m_nBrushes; ++i)
        if (m_aBrushes[i].m_iId == id)
            return &m_aBrushes[i];
    return nullptr;
}

// The level's brushes come before the dynamic ones, so they win when a tag is used twice. A miss
// gives the NONE handle, while FindBrushById gives null.
Brush* TerrainWorld::FindBrushByTag(int32_t tag)
{
    for (int32_t i = 0; i < m_nBrushes; ++i)
        if (m_aBrushes[i].m_iTag == tag)
            return &m_aBrushes[i];
    for (const std::unique_ptr<Brush>& brush : m_aDynamicBrushes)
        if (brush->m_iTag == tag)
            return brush.get();
    return WorldHandle<Brush>(WORLD_HANDLE_NONE);
}

// Each output is optional, and a null pointer skips it.
void TerrainWorld::GetBrushTransform(Brush* brush, Vec3* position, Vec3* scale, Matrix* rotation)
{
    const Matrix& m = brush->m_World;
    if (position)
        *position = m.GetTranslation();
    if (scale)
        *scale = brush->m_vScale;
    if (rotation) {
        *rotation = m;
        // Elements 12 to 14 hold the translation, which is reported separately.
        rotation->m[12] = rotation->m[13] = rotation->m[14] = 0.0f;
        // Column c carries scale component c.
        if (brush->m_dwFlags & BRUSH_SCALED) {
            const float s[3] = {brush->m_vScale.x, brush->m_vScale.y, brush->m_vScale.z};
            // Divides the scale out again: with an x scale of 2, elements 0, 4 and 8 are halved. A
            // column whose scale is 0 is left alone, which avoids a division by zero.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    if (s[c] != 0.0f)
                        rotation->m[4 * r + c] /= s[c];
        }
    }
}

void TerrainWorld::GetBrushBox(Brush* brush, BoundingBox* out, bool world)
{
    // The world box is the brush's stored one; the other is the model's own, unplaced box, or an
    // empty box at the origin while no model is loaded.
    if (world) {
        *out = brush->m_WorldBox;
    } else if (const Model* model = brush->GetLoadedModel()) {
        *out = model->m_Box;
    } else {
        *out = BoundingBox{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    }
}

float TerrainWorld::GetBrushAnimationTime(Brush* brush)
{
    // A brush that is not animated gives 0, the same as an animation at its very start.
    return brush->m_pAnimation ? brush->m_pAnimation->m_fTime : 0.0f;
}

void TerrainWorld::AddBrushListener(Brush* brush, EventListener* listener)
{
    // The list is made with the first listener, so a null pointer means the brush has none. Adding
    // a listener twice lists it twice.
    if (!brush->m_pListeners)
        brush->m_pListeners = std::make_unique<GrowArray<EventListener*>>(32);
    brush->m_pListeners->Add(listener);
}

void TerrainWorld::RemoveBrushListener(Brush* brush, EventListener* listener)
{
    GrowArray<EventListener*>* listeners = brush->m_pListeners.get();
    if (!listeners)
        return;
    for (int32_t i = 0; i < listeners->Count(); ++i) {
        // The last entry fills the gap, so the order is not kept: taking A from {A, B, C} leaves
        // {C, B}. Only one occurrence goes per call.
        if ((*listeners)[i] == listener) {
            (*listeners)[i] = (*listeners)[listeners->Count() - 1];
            listeners->RemoveAt(listeners->Count() - 1);
            break;
        }
    }
    // Frees the empty list, which restores the rule that no list means no listeners.
    if (listeners->Count() == 0)
        brush->m_pListeners.reset();
}

// ---------------------------------------------------------------------------
// Rooms and portals

namespace {

// The room calls below accept null and the NONE handle alike as no room; the handle is a marker
// and must not be followed.
bool IsArea(const VisArea* area)
{
    return area && area != WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

}  // namespace

void TerrainWorld::GetVisAreaBox(VisArea* area, BoundingBox* out)
{
    // Without a room, out keeps what the caller put there.
    if (IsArea(area))
        *out = area->m_Bounds;
}

int32_t TerrainWorld::GetVisAreaByte1(VisArea* area)
{
    return IsArea(area) ? area->m_byByte1 : 0;
}

int32_t TerrainWorld::GetVisAreaByte2(VisArea* area)
{
    return IsArea(area) ? area->m_byByte2 : r_wfloor2.GetInt();
}

int32_t TerrainWorld::GetVisAreaValue(VisArea* area)
{
    return IsArea(area) ? static_cast<int32_t>(area->m_dwValue) : 0;
}

bool TerrainWorld::IsPointInVisArea(VisArea* area, const Vec3* point)
{
    return IsArea(area) && area->Contains(*point);
}

VisArea* TerrainWorld::GetVisAreaAtPoint(const Vec3* point)
{
    // Turns the null of a failed search into the NONE handle, which the other room calls accept.
    VisArea* area = FindVisAreaAtPoint(*point, 96);
    return area ? area : WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

uint32_t TerrainWorld::GetVisAreaAmbient(VisArea* area)
{
    // Outside the rooms the sun's ambient colour applies.
    return IsArea(area) ? area->m_dwAmbient : m_sun.ambientPacked;
}

VisArea* TerrainWorld::FindVisAreaById(int32_t id)
{
    for (int32_t i = 0; i < m_nVisAreas; ++i)
        if (static_cast<int32_t>(m_aVisAreas[i].m_dwId) == id)
            return &m_aVisAreas[i];
    return WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

int32_t TerrainWorld::GetVisAreaId(VisArea* area)
{
    return IsArea(area) ? static_cast<int32_t>(area->m_dwId) : -1;
}

int32_t TerrainWorld::GetVisAreaGroup(VisArea* area)
{
    return IsArea(area) ? area->m_iGroup : -1;
}

VisArea* TerrainWorld::FindVisAreaByGroup(int32_t group)
{
    // Several rooms may share a group; the first in the level's order is returned.
    for (int32_t i = 0; i < m_nVisAreas; ++i)
        if (m_aVisAreas[i].m_iGroup == group)
            return &m_aVisAreas[i];
    return WorldHandle<VisArea>(WORLD_HANDLE_NONE);
}

bool TerrainWorld::IsVisAreaOpen(VisArea* area)
{
    // Being in no room counts as open, so just a room with the closed flag gives false.
    return !IsArea(area) || !(area->m_dwFlags & VISAREA_CLOSED);
}

const char* TerrainWorld::GetVisAreaString(VisArea* area, int32_t key)
{
    // Falls back to an empty string and not null, so a missing key looks the same as an empty
    // text. The pointer belongs to the room's parameters and ends with them in Clear.
    if (IsArea(area))
        for (int32_t i = 0; i < area->m_nTextParams; ++i)
            if (area->m_pTextParams[i].key == key)
                return area->m_pTextParams[i].text.c_str();
    return "";
}

// The return value tells a missing key from a stored 0; out is written only when the key is found.
bool TerrainWorld::GetVisAreaParam(VisArea* area, int32_t key, int32_t* out)
{
    if (IsArea(area)) {
        for (int32_t i = 0; i < area->m_nValueParams; ++i) {
            if (area->m_pValueParams[i].key == key) {
                *out = area->m_pValueParams[i].value;
                return true;
            }
        }
    }
    return false;
}

Portal* TerrainWorld::FindPortalById(int32_t id)
{
    for (int32_t i = 0; i < m_nPortals; ++i)
        if (m_aPortals[i].m_iId == id)
            return &m_aPortals[i];
    return nullptr;
}

void TerrainWorld::SetPortalOpen(Portal* portal, bool open)
{
    // Setting the state a portal already has stops here, so no light gathers its lists again for
    // nothing.
    if (!portal || portal->IsOpen() == open)
        return;
    if (open)
        portal->m_dwFlags |= PORTAL_OPEN;
    else
        portal->m_dwFlags &= ~PORTAL_OPEN;
    // A shadow light's lit brushes and casters were gathered through the
    // portals open then: a door opened or shut in its reach has them
    // gathered again at the light's next pass, so that its light no longer
    // comes through a shut door, and comes through one opened.
    for (Light* light : m_apLights)
        if ((light->m_dwFlags & LIGHT_CASTS) && !(light->m_dwFlags & LIGHT_OWN_ROOM_ONLY) &&
            BoxesTouch(light->m_Box, portal->m_Bounds))
            light->m_dwFlags |= LIGHT_ROOMS_OUT_OF_DATE;
}

bool TerrainWorld::IsPortalOpen(Portal* portal)
{
    return portal && portal->IsOpen();
}

// Fills at most max pointers and returns how many were written, so a full result may hide further
// portals. With which at 0 it lists the room's portals, with 1 its exits.
int32_t TerrainWorld::GetVisAreaPortals(VisArea* area, Portal** out, int32_t max, int32_t which, int32_t openOnly)
{
    if (!IsArea(area) || (which != 0 && which != 1))
        return 0;
    const uint16_t* indices = which == 0 ? area->GetPortals() : area->GetExits();
    const int32_t n = which == 0 ? area->GetPortalCount() : area->GetExitCount();
    int32_t count = 0;
    for (int32_t i = 0; i < n && count < max; ++i) {
        Portal* portal = GetPortal(indices[i]);
        // Bit 0 of openOnly leaves out shut portals; an index that names no portal is skipped.
        if (portal && (!(openOnly & 0x1) || portal->IsOpen()))
            out[count++] = portal;
    }
    return count;
}

// Unlike the other portal calls this one does not accept null.
bool TerrainWorld::GetPortalGeometry(Portal* portal, PortalGeometry* out)
{
    out->centre = portal->m_vCentre;
    out->normal = portal->m_vNormal;
    out->valueK = portal->m_dwValueK;
    out->point = portal->m_vPoint;
    return true;
}

// ---------------------------------------------------------------------------
// Colour map and explosion definitions

int32_t WorldColorMap::Cell(float coordinate, float extent, int32_t cells)
{
    // Floor, not truncation: the cells left of the centre are not folded
    // onto the centre cell. A coordinate far off the map stays off it.
    const float cell = std::floor(coordinate / (extent / static_cast<float>(cells)));
    // Written so that NaN fails as well, as it does for a map of no extent. It also keeps the
    // conversion to an integer below within range.
    if (!(cell > -1.0e9f && cell < 1.0e9f))
        return -1;
    // Moves cell 0 from the world's origin to the map's edge. With an extent of 512 over 256
    // cells, -1 falls in cell -1 and gives 127, while +1 gives 128. The caller checks the upper
    // and lower bounds.
    return static_cast<int32_t>(cell) + cells / 2;
}

// White with false means there is no map, and white with true means the point lies off it. When
// the texture is not a 2D one or has no pixels, the colours are left unwritten and false is
// returned.
bool WorldColorMap::Lookup(const Vec3& p, int32_t* r, int32_t* g, int32_t* b) const
{
    if (!texture) {
        *r = *g = *b = 255;
        return false;
    }
    // The cast below is valid for this kind alone.
    if (texture->GetKind() != TEXTURE_KIND_2D)
        return false;
    const uint8_t* pixels = static_cast<Texture2D*>(texture)->GetPixels();
    if (!pixels)
        return false;
    const int32_t columns = texture->GetWidth();
    const int32_t rows = texture->GetHeight();
    // World x runs along the columns and world z along the rows; height plays no part.
    const int32_t column = Cell(p.x, width, columns);
    const int32_t row = Cell(p.z, length, rows);
    if (column < 0 || column >= columns || row < 0 || row >= rows) {
        *r = *g = *b = 255;
        return true;
    }
    uint32_t texel;
    // Rows are taken as packed, four bytes a texel. The copy avoids reading the bytes through a
    // wrongly typed pointer; a texel of 0xFF804020 gives 128, 64 and 32.
    std::memcpy(&texel, pixels + (static_cast<size_t>(row) * static_cast<size_t>(columns) + column) * 4, 4);
    *r = static_cast<int32_t>((texel >> 16) & 0xFF);
    *g = static_cast<int32_t>((texel >> 8) & 0xFF);
    *b = static_cast<int32_t>(texel & 0xFF);
    return true;
}

void WorldColorMap::Release()
{
    ReleaseOne(texture);
}

// Equal settings share one definition, so asking again returns the same pointer. The world's list
// owns it until Clear deletes it, and callers must neither delete it nor keep it longer.
ExplosionObjectDef* TerrainWorld::FindInlineExplosionDef(int32_t explodeForce, int32_t glass, uint32_t uniqueId,
                                                         int32_t extra)
{
    for (ExplosionObjectDef* d = m_lInlineExplosionDefs.Head(); d; d = d->m_pNext)
        if (d->m_iExplodeForce == explodeForce && d->m_iGlass == glass && d->m_dwUniqueId == uniqueId &&
            d->m_iExtra == extra)
            return d;
    // Listed only after its values are set, as the search above compares them on later calls.
    ExplosionObjectDef* definition = new ExplosionObjectDef;
    definition->SetInline(explodeForce, glass, uniqueId, true, extra);
    m_lInlineExplosionDefs.PushBack(definition);
    return definition;
}

}  // namespace Vask
