// Mesh submission: the enabled nodes of a model become instance records with
// their light vectors, and their groups become items in the queue their
// material asks for, with the effect, pass, colour and depth chosen here.
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/WorldRenderServices.h"

#include <algorithm>

namespace Vask {

namespace {

uint32_t WithAlpha(uint32_t color, uint32_t alpha) { return (color & 0x00FFFFFFu) | (alpha << 24); }

// The item colour of blended materials: the material's alpha, scaled by the
// modulated ambient alpha unless that is 255.
uint32_t BlendedColor(uint32_t itemColor, const RenderMaterial* material)
{
    // An alpha of 255 is taken as exactly one, since 255 * 255 / 256 would give 254 and make
    // opaque materials slightly transparent. Otherwise 200 scaled by 128 gives 100.
    const uint32_t a = itemColor >> 24;
    const uint32_t materialAlpha = material->GetColor() >> 24;
    return WithAlpha(itemColor, a == 255 ? materialAlpha : (materialAlpha * a) / 256);
}

// The unit is the byte value that means a factor of one: 128 for colours, which can thus almost
// double, and 255 for alpha. A value of 0.5 with byte 64 and unit 128 gives 63.75, cut to 63.
uint32_t ModulatedChannel(float value, uint32_t byte, float unit)
{
    const float v = value * (static_cast<float>(byte) / unit) * 255.0f;
    // Written as a negation so that NaN also ends as 0 and does not reach the integer cast.
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
}

// Where a group's item goes and with which colour.
struct QueueChoice {
    uint32_t queueBit = QUEUE_OPAQUE;
    int32_t blendKind = -1;  // the blend pass to use, -1 for the pass itself
    uint32_t color;
    bool computeDepth = false;  // sorted back to front by the group's centre
};

// Glowing materials of instances go to the glow queues (when the glow is
// drawn apart); the others by their blend mode, or all blended when the
// submission says so.
QueueChoice ChooseQueue(const RenderMaterial* material, const RenderParams* params, bool glowSplit, uint32_t itemColor)
{
    // The order of the tests matters: glow comes before the blend mode, and the all-blended flag
    // overrides alpha test, both additive modes and opaque alike. Without a material the group is
    // opaque and keeps the item colour.
    QueueChoice choice;
    choice.color = itemColor;
    if (!material)
        return choice;
    const int32_t mode = material->GetBlendMode();
    const uint32_t materialAlpha = material->GetColor() >> 24;
    const bool blendedParams = (params->flags & SUBMIT_ALL_BLENDED) != 0;
    if (glowSplit && (material->GetFlags() & MATERIAL_GLOW_USED)) {
        choice.color = WithAlpha(itemColor, materialAlpha);
        // Both transparent modes share one glow queue and its alpha-test pass, so glowing groups
        // are not depth sorted by their centre.
        if (mode == MATERIAL_ALPHA_TEST || mode == MATERIAL_ALPHA_BLEND) {
            choice.queueBit = QUEUE_GLOW_ALPHA;
            choice.blendKind = BLEND_ALPHA_TEST;
        } else {
            choice.queueBit = QUEUE_GLOW;
        }
    } else if (mode == MATERIAL_ALPHA_TEST && !blendedParams) {
        choice.queueBit = QUEUE_ALPHA_TEST;
        choice.blendKind = BLEND_ALPHA_TEST;
    } else if (mode == MATERIAL_ALPHA_BLEND || blendedParams) {
        choice.queueBit = QUEUE_ALPHA_BLEND;
        choice.blendKind = BLEND_ALPHA_BLEND;
        choice.color = BlendedColor(itemColor, material);
        // With SUBMIT_FIXED_DEPTH the item keeps the depth given in the params, so a whole
        // submission can sort as one.
        choice.computeDepth = !(params->flags & SUBMIT_FIXED_DEPTH);
    } else if (mode == MATERIAL_ADDITIVE_BLEND) {
        choice.queueBit = QUEUE_ALPHA_BLEND;
        choice.blendKind = BLEND_ALPHA_ADDITIVE;
        choice.color = BlendedColor(itemColor, material);
        choice.computeDepth = !(params->flags & SUBMIT_FIXED_DEPTH);
    } else if (mode == MATERIAL_ADDITIVE_BLUR) {
        choice.queueBit = QUEUE_ADDITIVE_BLUR;
        choice.blendKind = BLEND_ALPHA_ADDITIVE;
        choice.color = BlendedColor(itemColor, material);
    } else {
        choice.queueBit = (material->GetFlags() & MATERIAL_USE_REFRACT_TEXTURE) ? QUEUE_REFRACT : QUEUE_OPAQUE;
        // Unblended items carry the material's alpha unless the submission asks to keep the
        // modulated ambient alpha.
        if (!(params->flags & SUBMIT_AMBIENT_ALPHA))
            choice.color = WithAlpha(itemColor, materialAlpha);
    }
    return choice;
}

// The directional and point lights of the list in the node's own space (a
// scaled mesh's points divided by its scale), written from vectors on.
void TransformLights(const Matrix& inv, const RenderMesh& mesh, const LightList* list, int32_t lightCount,
                     float4*& vectors)
{
    // The caller's pointer moves past each vector written, so successive nodes fill one shared
    // reservation. Null lights and other kinds write nothing and leave no gap.
    const float* scale = mesh.GetScale();
    const bool scaled = (mesh.GetFlags() & MESH_SCALED) && scale;
    for (int32_t i = 0; i < lightCount; ++i) {
        const RenderLight* light = list->lights[i];
        if (!light)
            continue;
        const float* v = light->vector;
        // Vectors are rows here: the rotation is applied to every light, while the translation in
        // elements 12 to 14 is added for points alone, because a direction has no position.
        float x = v[0] * inv.m[0] + v[1] * inv.m[4] + v[2] * inv.m[8];
        float y = v[0] * inv.m[1] + v[1] * inv.m[5] + v[2] * inv.m[9];
        float z = v[0] * inv.m[2] + v[1] * inv.m[6] + v[2] * inv.m[10];
        if (light->kind == LIGHT_POINT) {
            x += inv.m[12];
            y += inv.m[13];
            z += inv.m[14];
            if (scaled) {
                // A point at x = 10 seen from a node at x = 4 becomes 6, and 3 with a scale of 2.
                // An axis with scale 0 is left undivided.
                x = scale[0] != 0.0f ? x / scale[0] : x;
                y = scale[1] != 0.0f ? y / scale[1] : y;
                z = scale[2] != 0.0f ? z / scale[2] : z;
            }
        } else if (light->kind != LIGHT_DIRECTIONAL) {
            continue;
        }
        *vectors++ = float4{x, y, z, 1.0f};
    }
}

}  // namespace

// One node of a submission on its way into the queues.
struct RenderManager::SubmitNode {
    // Lives on the stack of Submit for one node; the items take over the pointers to world matrix,
    // record, binding and skin info, which must outlast it.
    const RenderParams* params;
    int32_t lod;
    uint32_t itemColor;
    bool glowSplit;  // an instance's glowing materials go to the glow queues
    const Matrix* world;
    RenderInstance* record;
    RenderSkeletonContext* binding;
    RenderSkinInfo* skinInfo;
};

void RenderManager::ResolvePass(ShaderFX* candidate, const RenderParams* params, int32_t lod, ShaderFX*& effect,
                                ShaderFXRenderPass*& pass)
{
    // The key is the effect before its condition and level variants are applied. A null candidate
    // is excluded because a null key marks the cache as empty.
    if (candidate && candidate == m_pCachedEffect) {
        effect = m_pCachedResolved;
        pass = m_pCachedPass;
        return;
    }
    effect = candidate;
    pass = nullptr;
    if (effect) {
        // The condition variant is chosen first, and the level of detail is then looked up in that
        // variant.
        if (ShaderFX* condition = effect->GetCondition(params->renderFlags))
            effect = condition;
        // Level 0 is the effect itself, so level 1 maps to entry 0. With two entries, level 5 is
        // held at entry 1.
        if (lod > 0 && effect->GetLodCount() > 0)
            effect = effect->GetLod(std::min(lod - 1, effect->GetLodCount() - 1));
    }
    if (effect) {
        if (m_iForcedPass < 0) {
            const uint32_t condition = params->condition;
            pass = effect->GetPass(condition);
            // When the exact condition has no pass, the low four bits are replaced by the
            // multiple-lights bit: 0x23 is tried again as 0x10000020.
            if (!pass && (condition & 0xF))
                pass = effect->GetPass((condition & ~0xFu) | CONDITION_MULTIPLE_LIGHTS_BIT);
            // A light pass adds one light over the lit scene: an effect
            // without a pass for it takes no part. Its default pass would
            // draw the material's own look over the scene unblended and
            // leave the blending off for the items after it, whose light
            // would then replace the scene's instead of adding to it.
            if (!pass && !(condition & CONDITION_LIGHT_PASS))
                pass = effect->GetDefaultPass();
        } else {
            // A forced slot ignores the condition, and an effect without that slot still draws
            // with the renderer's default pass.
            pass = effect->GetSpecialPass(m_iForcedPass);
            if (!pass)
                pass = GetDefaultRenderPass();
        }
    }
    // The pass is stored before any blend variant is picked, so groups with different blend modes
    // can share the entry. A null pass is cached too.
    m_pCachedEffect = candidate;
    m_pCachedResolved = effect;
    m_pCachedPass = pass;
}

void RenderManager::AddMeshPart(const RenderModelInstance* instance, const RenderParams* params,
                                const Matrix* inverseWorlds, int32_t lod)
{
    // Refused submissions are not counted as meshes; those that reach Submit are, even when they
    // yield no items.
    if (!instance || !instance->GetModel() || instance->GetSkin() < 0)
        return;
    Submit(instance->GetModel(), instance->GetNodeMatrices(), instance->GetSkin(), instance, params, inverseWorlds,
           lod);
}

void RenderManager::AddModel(const RenderModel* model, const Matrix* nodeMatrices, int32_t skin,
                             const RenderParams* params, const Matrix* inverseWorlds, int32_t lod)
{
    if (!model || skin < 0)
        return;
    // Without an instance the model has all nodes enabled, no skin bindings and no split of
    // glowing materials.
    Submit(model, nodeMatrices, skin, nullptr, params, inverseWorlds, lod);
}

void RenderManager::ModulateLightColors(const LightList* list, int32_t lightCount, uint32_t modulation,
                                        const float4*& lightColors, uint32_t& itemColor)
{
    // Neutral modulation takes the packed ambient and the list's own colours as they are, without
    // a copy, and leaves the cache alone. The list's colours must therefore live until the frame
    // is drawn.
    itemColor = ambientPacked;
    if (modulation == NEUTRAL_MODULATION) {
        lightColors = list ? reinterpret_cast<const float4*>(list->colors) : nullptr;
        return;
    }
    const uint32_t b = modulation & 0xFF;
    const uint32_t g = (modulation >> 8) & 0xFF;
    const uint32_t r = (modulation >> 16) & 0xFF;
    const uint32_t a = modulation >> 24;
    // The cache compares addresses, not contents: colours rewritten in place during a frame are
    // not noticed under the same list and modulation. A hit saves both the arithmetic and the
    // scratch memory.
    if (m_bColorCached && modulation == m_dwLastModulation && list == m_pLastLightList &&
        (!list || list->colors == m_pLastListColors)) {
        lightColors = m_pLastLightColors;
        itemColor = m_dwLastAmbient == ambientPacked ? m_dwLastColor : 0;
    } else {
        lightColors = nullptr;
        if (lightCount > 0 && list->colors) {
            float4* colors = AllocScratch(lightCount);
            for (int32_t i = 0; i < lightCount; ++i) {
                const float* c = list->colors + 4 * i;
                // A byte of 128 means a factor of one, so 32 turns 0.8 into 0.2. The first
                // component takes the red byte, which is the third from the bottom of the
                // modulation.
                colors[i] = float4{c[0] * r / 128.0f, c[1] * g / 128.0f, c[2] * b / 128.0f, 0.0f};
            }
            lightColors = colors;
        }
        m_bColorCached = true;
        m_dwLastModulation = modulation;
        m_pLastLightList = list;
        m_pLastListColors = list ? list->colors : nullptr;
        m_pLastLightColors = lightColors;
        m_dwLastAmbient = ~ambientPacked;  // forces the colour below
    }
    // Reached after a miss, and after a hit whose ambient has changed since; in that case the
    // light colours are kept and the item colour alone is remade. The test reads ambientPacked, so
    // ambient and ambientPacked must be changed together.
    if (m_dwLastAmbient != ambientPacked) {
        itemColor = (ModulatedChannel(ambient[3], a, 255.0f) << 24) | (ModulatedChannel(ambient[0], r, 128.0f) << 16) |
                    (ModulatedChannel(ambient[1], g, 128.0f) << 8) | ModulatedChannel(ambient[2], b, 128.0f);
        m_dwLastAmbient = ambientPacked;
        m_dwLastColor = itemColor;
    }
}

void RenderManager::KeepPassCache(const RenderParams* params, int32_t lod)
{
    // Runs before the groups of a submission because ResolvePass compares the effect alone. If
    // level, render flags or condition differ from the last submission, the cached choice no
    // longer applies; if they match, it carries over between models.
    if (m_pCachedEffect &&
        (lod != m_iCachedLod || params->renderFlags != m_dwCachedRenderFlags ||
         params->condition != m_dwCachedCondition))
        m_pCachedEffect = nullptr;
    m_iCachedLod = lod;
    m_dwCachedRenderFlags = params->renderFlags;
    m_dwCachedCondition = params->condition;
}

// Fills the fields that NewInstance leaves from earlier frames. A null result means the table is
// full.
RenderInstance* RenderManager::NewNodeInstance(const Matrix* inverseWorld, const RenderParams* params)
{
    RenderInstance* record = NewInstance();
    if (!record)
        return nullptr;
    record->view = view;
    record->projection = projection;
    record->viewProjection = viewProjection;
    record->inverseWorld = inverseWorld;
    record->ldirectmap = params->ldirectmap;
    record->ambientCube = params->ambientCube;
    record->envmap = (params->flags & SUBMIT_ENVMAP) ? params->envmap : nullptr;
    record->shadowMatrix1 = shadowMatrix1;
    record->shadowMatrix2 = shadowMatrix2;
    record->lights = lights;
    // Cleared even when there are no lights, so that a reused record does not keep pointers into
    // old scratch memory.
    record->lightVectors = nullptr;
    record->lightColors = nullptr;
    return record;
}

void RenderManager::AddGroupItem(const SubmitNode& node, const MeshGroup& group, int32_t g, RenderMaterial* material)
{
    // The manager's default effect stands in for a missing material as well as for a material
    // without an effect.
    ShaderFX* candidate = material && material->GetEffect() ? material->GetEffect() : m_pDefaultEffect.Get();
    if (material && (material->GetFlags() & MATERIAL_REFRESH_BINDINGS))
        material->RefreshParams();
    const QueueChoice choice = ChooseQueue(material, node.params, node.glowSplit, node.itemColor);
    // ChooseQueue yields a single known bit, so the queue is not null. The item is taken before
    // the pass is resolved, which spares that work when the queue is full. The pointer holds until
    // the next NewItem or Reserve on this queue, as growing moves the items.
    RenderItem* item = GetQueue(choice.queueBit)->NewItem();
    if (!item)
        return;
    ShaderFX* effect = nullptr;
    ShaderFXRenderPass* pass = nullptr;
    ResolvePass(candidate, node.params, node.lod, effect, pass);
    // The blend variant replaces the pass where one exists; otherwise the group draws with the
    // pass itself.
    if (choice.blendKind >= 0 && pass)
        if (ShaderFXRenderPass* blend = pass->GetBlendPass(choice.blendKind))
            pass = blend;
    float depth = node.params->depth;
    if (choice.computeDepth && view) {
        RenderInstance* record = node.record;
        // The world-view matrix is computed for the node's first depth-sorted group and reused by
        // the others; bit 0x8 marks it as done.
        if (!(record->valid & 0x8)) {
            Matrix::MultiplyAffine(record->worldView, *node.world, *view);
            record->valid |= 0x8;
        }
        const Matrix& wv = record->worldView;
        const float* c = group.centre;
        // Only the view-space z of the centre is needed. A centre at z = 2 in a node lying 5 in
        // front of the view, unrotated, gives 7, and larger values draw first.
        depth = c[0] * wv.m[2] + c[1] * wv.m[6] + c[2] * wv.m[10] + wv.m[14];
    }
    const RenderParams* params = node.params;
    item->color = choice.color;
    item->effect = effect;
    item->pass = pass;
    item->depth = depth;
    item->material = material;
    item->flags = static_cast<uint16_t>(params->flags & 0xFFFF);
    item->skinBinding = node.binding;
    item->skinInfo = node.skinInfo;
    item->group = static_cast<uint16_t>(g);
    item->viewport = currentViewport;
    item->buffer = group.buffer;
    item->world = node.world;
    item->instance = node.record;
    item->lightmap = (params->flags & SUBMIT_LIGHTMAP) ? params->lightmap : nullptr;
    item->vsData = params->vsData;
    item->vsCount = params->vsCount;
    item->psData = params->psData;
    item->psCount = params->psCount;
    item->stateList = stateList;
}

// Turns one model into records and items. The params must not be null, and nodeMatrices needs an
// entry for each node of the model, since items point straight into it.
void RenderManager::Submit(const RenderModel* model, const Matrix* nodeMatrices, int32_t skin,
                           const RenderModelInstance* instance, const RenderParams* params, const Matrix* inverseWorlds,
                           int32_t lod)
{
    const int32_t levels = model->GetLodCount();
    const int32_t nodes = model->GetNodeCount();
    if (levels <= 0 || !nodeMatrices) {
        ++m_iMeshCount;
        return;
    }
    // The mesh level is held within the model's range: with three levels, 5 becomes 2 and -1
    // becomes 0. ResolvePass gets the original number, as effects have their own count of levels.
    const int32_t level = std::max(0, std::min(lod, levels - 1));
    // A skin beyond the model's count leaves no materials, so its groups draw with the default
    // effect.
    const int32_t materialCount = skin < model->GetSkinCount() ? model->GetSkinMaterialCount(skin) : 0;

    // Light colours and the item colour, once per call; light vectors of
    // every node in one reservation.
    const LightList* list = lights;
    // A list may hold more lights than are used; the count is capped once here and applies to both
    // colours and vectors.
    const int32_t lightCount = list ? std::min(list->count, MAX_LIST_LIGHTS) : 0;
    const float4* lightColors = nullptr;
    uint32_t itemColor = 0;
    ModulateLightColors(list, lightCount, params->colorModulation, lightColors, itemColor);
    // Room for the worst case, 40 units for 10 nodes and 4 lights. Skipped nodes and lights leave
    // the tail unused.
    float4* vectors = lightCount > 0 ? AllocScratch(nodes * lightCount) : nullptr;
    KeepPassCache(params, lod);

    const uint32_t enabled = instance ? instance->GetEnabledNodes() : 0xFFFFFFFFu;
    // A skinned node draws with the binding of its own ordinal among the
    // model's skinned nodes (level 0), whatever is enabled or empty.
    int32_t skinned = 0;
    for (int32_t n = 0; n < nodes; ++n) {
        // Counted before the tests below, so a disabled or empty skinned node still takes up its
        // ordinal.
        const RenderMesh* base = model->GetMesh(0, n);
        const int32_t ordinal = base && base->IsSkinned() ? skinned++ : -1;
        const RenderMesh* mesh = model->GetMesh(level, n);
        // The remainder keeps the shift below 32, beyond which it would be undefined.
        if (!mesh || mesh->GetGroupCount() <= 0 || !(enabled & (1u << (n % 32))))
            continue;
        SubmitNode node{params, lod, itemColor, instance && glowSplit, &nodeMatrices[n], nullptr, nullptr, nullptr};
        if (instance && mesh->IsSkinned()) {
            node.binding = ordinal >= 0 ? instance->GetSkinBinding(ordinal) : nullptr;
            node.skinInfo = mesh->GetSkinInfo();
        }
        node.record = NewNodeInstance(inverseWorlds ? &inverseWorlds[n] : nullptr, params);
        // The record table stays full for the rest of the frame, so the remaining nodes would fail
        // too.
        if (!node.record)
            break;
        if (lightCount > 0) {
            RenderInstance* record = node.record;
            // Without a ready inverse from the caller, it is computed into the record itself,
            // which lives as long as the items that point to it.
            if (!record->inverseWorld) {
                node.world->GetInverseRigid(record->inverseWorldStorage);
                record->inverseWorld = &record->inverseWorldStorage;
            }
            record->lightColors = lightColors;
            // The start is stored before TransformLights moves the pointer on to the next node's
            // place.
            record->lightVectors = vectors;
            TransformLights(*record->inverseWorld, *mesh, list, lightCount, vectors);
        }
        // Just the opaque queue is grown ahead, by the mesh's full group count; the other queues
        // grow when NewItem finds them full.
        m_aQueues[0].Reserve(mesh->GetGroupCount());
        for (int32_t g = 0; g < mesh->GetGroupCount(); ++g) {
            const MeshGroup& group = mesh->GetGroup(g);
            if (!group.buffer)
                continue;
            // A material index outside the skin's list gives null rather than reading past it, and
            // the group is still submitted.
            RenderMaterial* material = group.material >= 0 && group.material < materialCount
                                     ? model->GetSkinMaterial(skin, group.material)
                                     : nullptr;
            AddGroupItem(node, group, g, material);
        }
    }
    ++m_iMeshCount;
}

}  // namespace Vask
