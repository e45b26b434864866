// Drawing one render queue: runs of items that share a pass, each block of
// the pass's technique applied once per run, and per item only the constants
// and states that differ from the previous item of the block.
#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderGlobals.h"
#include "RenderSystem/ShaderServerLink.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/WorldRenderServices.h"

namespace Vask {

namespace {

// Bits of RenderInstance::valid. Each says that a value kept in the instance has been computed, so
// the Update functions below return at once while their bit is set. Code that changes an input of
// such a value must clear its bit, or the stale result is drawn.
constexpr uint32_t VALID_TRANSFORMS = 0x1;
constexpr uint32_t VALID_WORLD_VIEW = 0x2;
constexpr uint32_t VALID_CAMERA_POSITION = 0x4;
constexpr uint32_t VALID_WORLD_VIEW_UNTRANSPOSED = 0x8;
constexpr uint32_t VALID_PROJECTION = 0x10;

// Bits of RenderItem::flags. They tell which optional inputs an item uses: the shadow matrices are
// computed and sent, and the lightmap and environment map slots written, only under their bit.
constexpr uint16_t ITEM_LIGHTMAP = 0x1;
constexpr uint16_t ITEM_SHADOW_MAP_1 = 0x2;
constexpr uint16_t ITEM_SHADOW_MAP_2 = 0x4;
constexpr uint16_t ITEM_ENVMAP = 0x20;

// Indices into the shader server's global texture array, which m_ppSlots points to.
constexpr int32_t SLOT_DIFFUSE = 0;
constexpr int32_t SLOT_LIGHTMAP = 1;
constexpr int32_t SLOT_LDIRECTMAP = 4;
constexpr int32_t SLOT_ENVMAP = 7;

// The light-table bits of the state blocks' light constant calls.
constexpr uint32_t LIGHT_BIT_COLORS = 1u << LIGHT_DATA_DIFFUSE;
// Bit n stands for entry n of m_aTables, so the mask 15 passed by DrawExtraLights names all four
// tables.
constexpr uint32_t LIGHT_BIT_VECTORS = 1u << LIGHT_DATA_POSITION;
constexpr uint32_t LIGHT_BIT_EXTRA = 1u << LIGHT_DATA_ATTENUATION;
constexpr uint32_t LIGHT_BIT_SPECULAR = 1u << LIGHT_DATA_SPECULAR;

// The casts copy nothing. They need Matrix to keep the layout of D3DXMATRIX: sixteen floats by
// rows, with the translation in elements 12 to 14.
const D3DXMATRIX* AsD3DX(const Matrix* m) { return reinterpret_cast<const D3DXMATRIX*>(m); }
D3DXMATRIX* AsD3DX(Matrix* m) { return reinterpret_cast<D3DXMATRIX*>(m); }

// A material pointer no item carries.
RenderMaterial* const NO_MATERIAL = reinterpret_cast<RenderMaterial*>(~uintptr_t(0));

// Unpacks a colour stored as ARGB, alpha in the top byte, into r, g, b, a order. With scale 1/255,
// 0x80FF4000 gives about {1.0, 0.251, 0.0, 0.502}. Alpha is scaled like the other channels.
void ColorToFloats(uint32_t color, float scale, float out[4])
{
    out[0] = static_cast<float>((color >> 16) & 0xFF) * scale;
    out[1] = static_cast<float>((color >> 8) & 0xFF) * scale;
    out[2] = static_cast<float>(color & 0xFF) * scale;
    out[3] = static_cast<float>(color >> 24) * scale;
}

// What the previous item set, kept by one QueueDrawer across all blocks and pass groups of a
// queue. State that must start afresh with each block is in BlockState instead.
struct CallState {
    // Null is a legal material for an item, so the start value has to be a pointer that differs
    // from null too. Otherwise a first item without a material would count as unchanged and keep
    // the diffuse texture already in the slot.
    RenderMaterial* lastMaterial = NO_MATERIAL;
    // No reference has been set yet, so the first alpha-tested material with a non-negative
    // reference sends its own.
    int32_t lastAlphaRef = -1;
    uint16_t lastViewport = NO_VIEWPORT;
    const uint32_t* lastStateList = nullptr;
    Texture* lastLightmap = nullptr;
    Texture* lastEnvmap = nullptr;
    // Tracks the destination blend: true for INVSRCALPHA, false for ONE. The start value agrees
    // with what RenderManager::Render sets before each blended queue, and the two must be changed
    // together.
    bool alphaBlending = true;
    // Specular key of the material that the manager's specular table was last built from.
    uint32_t lastSpecularKey = 0;
};

// One block of a pass group while its items draw: what it is, and what the
// previous item set.
struct BlockState {
    RenderStateBlock* block;
    VertexShader* vs;  // the vertex shader bound: the block's, or a member of its skinning family
    PixelShader* ps;
    uint32_t flags;
    // Decided once from the block's own shader key. It stays valid when vs is swapped for another
    // member of the family.
    bool skinning = false;  // the block's vertex shader skins
    RenderInstance* lastInstance = nullptr;
    const float4* lastVS = nullptr;
    const float4* lastPS = nullptr;
    uint32_t lastVSColor = 0;
    uint32_t lastPSColor = 0;
    const LightList* lastList = nullptr;
    const float4* lastVectors = nullptr;
    const float4* lastColors = nullptr;
    // True until the block's first item has gone through ApplyMaterialAndTextures. It forces
    // values out that would otherwise look unchanged, since the other fields start at zero or
    // null.
    bool first = true;
};

// Fills the manager's specular table with each light's colour times the material's strength, and
// the gloss in w. Strength 0.5, gloss 16 and a light of (1.0, 0.8, 0.2) give (0.5, 0.4, 0.1, 16).
// Both list and material must be non-null. Lights beyond MAX_LIST_LIGHTS are left out.
void RebuildSpecular(RenderManager* manager, const LightList* list, RenderMaterial* material, CallState& call)
{
    const float strength = material->GetSpecularStrength();
    const float gloss = material->GetSpecularGloss();
    for (int32_t i = 0; i < list->count && i < MAX_LIST_LIGHTS; ++i) {
        // A null light becomes black but keeps its entry, so the table stays aligned by index with
        // the other light tables.
        const RenderLight* light = list->lights[i];
        const float r = light ? light->color[0] : 0.0f;
        const float g = light ? light->color[1] : 0.0f;
        const float b = light ? light->color[2] : 0.0f;
        manager->specularTable[i] = float4{strength * r, strength * g, strength * b, gloss};
    }
    // SetLightConstants compares this key to skip the rebuild when a new material has the same
    // specular values.
    call.lastSpecularKey = material->GetSpecularKey();
}

// Draws one queue: pass groups (runs of items that share a pass), the blocks
// of each group's technique, and the items of each block.
class QueueDrawer {
public:
    QueueDrawer(RenderManager* manager, IDirect3DDevice9* device)
        : m_pManager(manager), m_pDevice(device), m_ppSlots(ShaderServer::GlobalTextures())
    {
        // The slot may already hold a texture from before this queue, so tracking starts from its
        // real content.
        if (m_ppSlots)
            m_call.lastEnvmap = m_ppSlots[SLOT_ENVMAP];
    }

    // Items [start, end) of the queue's order, which share one pass.
    void DrawPassGroup(RenderQueue& queue, int32_t start, int32_t end)
    {
        // The first item speaks for the whole group, because RenderQueue::Render ends a group
        // where the pass changes. With no pass or no technique the block count is 0 and nothing of
        // the group is drawn.
        ShaderFXRenderPass* pass = queue.GetOrdered(start).pass;
        ShaderFXTechnique* technique = pass ? pass->GetCurrentTechnique() : nullptr;
        const int32_t blocks = technique ? technique->GetPassCount() : 0;
        for (int32_t k = 0; k < blocks; ++k) {
            if (RenderStateBlock* block = technique->GetPass(k)) {
                pass->SetCurrentPass(block);
                DrawBlock(queue, block, start, end);
            }
        }
        // The restore block runs once, after the last block of the group, and not between blocks.
        if (pass) {
            if (RenderStateBlock* restore = pass->GetRestorePass())
                restore->Apply();
        }
    }

    // The light tables and global constants the items set are cleared.
    static void Finish()
    {
        // CurrentLightData points at m_aTables inside a drawer, and the constant tables point at
        // data of the items. Both must be let go before the drawer is destroyed, or the globals
        // would dangle.
        CurrentLightData = nullptr;
        CurrentLightCount = 0;
        GlobalVSConstants = ShaderConstantTable();
        GlobalPSConstants = ShaderConstantTable();
    }

private:
    void DrawBlock(RenderQueue& queue, RenderStateBlock* block, int32_t start, int32_t end)
    {
        // The block is applied first, so the states and constants set per item afterwards are laid
        // over it.
        block->Apply();
        // A new BlockState for each block forgets what the previous block's items sent: another
        // block can have other shaders, with the same constants in other registers.
        BlockState state{block, block->GetVertexShader(), block->GetPixelShader(), block->GetFlags()};
        state.skinning = state.vs && (block->GetVertexShaderKey().flags & VSKEY_SKINNED);
        if (state.vs)
            SetBlockVertexConstants(state.vs);
        for (int32_t n = start; n < end; ++n)
            DrawItem(queue.GetOrdered(n), state);
    }

    // Fog and the camera's world position, once per block.
    void SetBlockVertexConstants(VertexShader* vs)
    {
        // SHADER_NO_REGISTER means that the shader has no place for the constant, so there is
        // nothing to send. The same test guards the other register lookups.
        const uint16_t fogReg = vs->GetRegister(VSREG_FOG_PARAMETERS);
        if (fogReg != SHADER_NO_REGISTER)
            m_pDevice->SetVertexShaderConstantF(fogReg, m_pManager->GetFog(), 1);
        const uint16_t eyeReg = vs->GetRegister(VSREG_CAMERA_WORLD_POS);
        if (eyeReg != SHADER_NO_REGISTER && m_pManager->eyePosition) {
            const Vec3* eyePosition = m_pManager->eyePosition;
            // w is 1 because this is a point, which a matrix with a translation must move.
            const float eye[4] = {eyePosition->x, eyePosition->y, eyePosition->z, 1.0f};
            m_pDevice->SetVertexShaderConstantF(eyeReg, eye, 1);
        }
    }

    void DrawItem(RenderItem& item, BlockState& state)
    {
        RenderInstance* record = item.instance;
        // This comes before the vertex constants, because their registers are looked up in
        // state.vs, which this call may replace.
        if (state.skinning && item.buffer)
            BindSkinningShader(*item.buffer, state);
        // Taken before ApplyMaterialAndTextures overwrites lastMaterial, since the pixel
        // constants, the textures and the lights all need the same answer.
        const bool materialChanged = item.material != m_call.lastMaterial;
        // Without a vertex shader the fixed pipeline transforms the vertices, so the world matrix
        // goes in through SetTransform instead of constants.
        if (state.vs && record)
            SetItemVertexConstants(item, record, state);
        else if (!state.vs && item.world)
            m_pDevice->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(item.world));
        if (state.ps)
            SetItemPixelConstants(item, materialChanged, state);
        // Must follow the vertex and pixel constants: it clears state.first, which both of them
        // still read.
        ApplyMaterialAndTextures(item, record, materialChanged, state);
        ApplyItemStates(item);
        if (state.flags & RSB_LIGHTS)
            SetLightConstants(item, record, materialChanged, state);
        // An item without a buffer draws nothing, but its states have been set and recorded, so
        // the comparisons for the next item still hold.
        if (item.buffer) {
            item.buffer->Draw();
            DrawExtraLights(item, state);
        }
    }

    // A skinning block draws each buffer with the member of its shader's
    // family that reads the blend weights the buffer's vertices carry.
    static void BindSkinningShader(const RenderableBuffer& buffer, BlockState& state)
    {
        // A buffer without a format counts as having no blend weights.
        const int32_t weights = buffer.m_pFormat ? buffer.m_pFormat->GetBlendWeightCount() : 0;
        VertexShader* vs = state.block->GetVertexShaderFor(weights);
        if (vs != state.vs) {
            ShaderServer::BindVertexShader(vs);
            state.vs = vs;
        }
    }

    // The instance's transforms, its constants when the instance changed,
    // the item's constant data, colour and bone palette.
    void SetItemVertexConstants(RenderItem& item, RenderInstance* record, BlockState& state)
    {
        VertexShader* vs = state.vs;
        // Runs before SetInstanceConstants, which sends the world-view-projection and shadow
        // matrices computed here.
        UpdateTransforms(item, record);
        // Neighbouring items of one instance share its transforms, so these are sent once for the
        // run.
        if (record != state.lastInstance) {
            SetInstanceConstants(item, record, vs);
            state.lastInstance = record;
        }
        // Data is compared by address, not by content: a caller that rewrites the same array
        // between two neighbouring items would not get it sent again.
        if (item.vsData != state.lastVS) {
            GlobalVSConstants.data = item.vsData ? &item.vsData->x : nullptr;
            GlobalVSConstants.count = item.vsCount;
            if (state.flags & RSB_GLOBAL_VS_CONSTANTS)
                state.block->SetGlobalVSConstants();
            state.lastVS = item.vsData;
        }
        const uint16_t colorReg = vs->GetRegister(VSREG_AMBIENT_COLOR);
        // The test on first is needed because lastVSColor starts at 0, which is also a valid
        // colour: a first item with colour 0 would otherwise send nothing.
        if (colorReg != SHADER_NO_REGISTER && (state.first || item.color != state.lastVSColor)) {
            float color[4];
            ColorToFloats(item.color, 1.0f / 255.0f, color);
            m_pDevice->SetVertexShaderConstantF(colorReg, color, 1);
            state.lastVSColor = item.color;
        }
        // The palette depends on the item's group, so it is sent for each skinned item without
        // comparing it to the previous one.
        if (item.skinInfo)
            item.skinInfo->SetBoneConstants(vs->GetRegister(VSREG_BONES_PALETTE), item.group, m_pDevice,
                                            item.skinBinding);
    }

    // World-view-projection and the shadow-map transforms, once per frame.
    static void UpdateTransforms(const RenderItem& item, RenderInstance* record)
    {
        if (record->valid & VALID_TRANSFORMS)
            return;
        // The product is stored transposed, so each constant register holds one column of it and
        // the shader gets each output component with one dot product.
        D3DXMatrixMultiplyTranspose(AsD3DX(&record->worldViewProjectionT), AsD3DX(item.world),
                                    AsD3DX(record->viewProjection));
        // The shadow matrices share the VALID_TRANSFORMS bit, so they are computed only in the
        // call that sets it, under the flags of the item passed then.
        if ((item.flags & ITEM_SHADOW_MAP_1) && record->shadowMatrix1)
            D3DXMatrixMultiplyTranspose(AsD3DX(&record->shadowMap1T), AsD3DX(item.world),
                                        AsD3DX(record->shadowMatrix1));
        if ((item.flags & ITEM_SHADOW_MAP_2) && record->shadowMatrix2)
            D3DXMatrixMultiplyTranspose(AsD3DX(&record->shadowMap2T), AsD3DX(item.world),
                                        AsD3DX(record->shadowMatrix2));
        record->valid |= VALID_TRANSFORMS;
    }

    // The constants of an instance the shader asks for; those computed on
    // demand are kept in the instance for the rest of the frame.
    void SetInstanceConstants(const RenderItem& item, RenderInstance* record, VertexShader* vs)
    {
        uint16_t reg = vs->GetRegister(VSREG_WORLD_VIEW);
        if (reg != SHADER_NO_REGISTER && record->view) {
            if (!(record->valid & VALID_WORLD_VIEW)) {
                // With the untransposed bit set, worldView already holds the product and only the
                // transpose is left to do.
                if (!(record->valid & VALID_WORLD_VIEW_UNTRANSPOSED))
                    Matrix::MultiplyAffine(record->worldView, *item.world, *record->view);
                // The transpose is done in place, so the bit must be set right after it: a second
                // pass through here would turn the matrix back.
                record->worldView.Transpose();
                record->valid |= VALID_WORLD_VIEW;
            }
            // Three registers are enough for an affine matrix: once transposed, its fourth row is
            // 0, 0, 0, 1. The projective matrices below need all four.
            m_pDevice->SetVertexShaderConstantF(reg, record->worldView.m, 3);
        }
        reg = vs->GetRegister(VSREG_SHADOW_MAP_1);
        // Tested against the same item flag under which UpdateTransforms computes the matrix.
        if ((item.flags & ITEM_SHADOW_MAP_1) && reg != SHADER_NO_REGISTER)
            m_pDevice->SetVertexShaderConstantF(reg, record->shadowMap1T.m, 4);
        reg = vs->GetRegister(VSREG_SHADOW_MAP_2);
        if ((item.flags & ITEM_SHADOW_MAP_2) && reg != SHADER_NO_REGISTER)
            m_pDevice->SetVertexShaderConstantF(reg, record->shadowMap2T.m, 4);
        reg = vs->GetRegister(VSREG_PROJECTION);
        if (reg != SHADER_NO_REGISTER) {
            UpdateScreenProjection(item, record, m_pManager->textureProjection);
            m_pDevice->SetVertexShaderConstantF(reg, record->projectionT.m, 4);
        }
        reg = vs->GetRegister(VSREG_CAMERA_POSITION);
        // UpdateLocalCameraPosition reads the eye position without a test of its own, so the check
        // has to stay here.
        if (reg != SHADER_NO_REGISTER && m_pManager->eyePosition) {
            UpdateLocalCameraPosition(item, record);
            m_pDevice->SetVertexShaderConstantF(reg, &record->cameraPosition.x, 1);
        }
        reg = vs->GetRegister(VSREG_WORLD_VIEW_PROJECTION);
        if (reg != SHADER_NO_REGISTER)
            m_pDevice->SetVertexShaderConstantF(reg, record->worldViewProjectionT.m, 4);
        reg = vs->GetRegister(VSREG_WORLD);
        if (reg != SHADER_NO_REGISTER) {
            // Transposed into a local copy, because item.world is still needed untransposed by
            // other computations.
            Matrix world;
            item.world->GetTranspose(world);
            m_pDevice->SetVertexShaderConstantF(reg, world.m, 3);
        }
        reg = vs->GetRegister(VSREG_AMBIENT_CUBE);
        // Six registers, so ambientCube must point at six consecutive float4 values.
        if (reg != SHADER_NO_REGISTER && record->ambientCube)
            m_pDevice->SetVertexShaderConstantF(reg, &record->ambientCube->x, 6);
    }

    // World to texture coordinates of the screen (0..1, y down), or through
    // the manager's texture projection when one is bound.
    static void UpdateScreenProjection(const RenderItem& item, RenderInstance* record, const Matrix* projection)
    {
        if (record->valid & VALID_PROJECTION)
            return;
        // With a texture projection bound, that matrix takes the place of both the view-projection
        // and the bias.
        if (projection) {
            D3DXMatrixMultiplyTranspose(AsD3DX(&record->projectionT), AsD3DX(item.world), AsD3DX(projection));
            record->valid |= VALID_PROJECTION;
            return;
        }
        // Maps clip space to texture space: x becomes 0.5x + 0.5w and y becomes -0.5y + 0.5w.
        // After the divide by w, the point (0.5, 0.5) lands at (0.75, 0.25), and the top left
        // corner (-1, 1) at (0, 0). Depth is also halved and shifted, from 0..1 to 0.5..1.
        Matrix bias = MATRIX_IDENTITY;
        bias.m[0] = 0.5f;
        bias.m[5] = -0.5f;
        bias.m[10] = 0.5f;
        bias.m[12] = bias.m[13] = bias.m[14] = 0.5f;
        Matrix screen;
        record->viewProjection->Multiply(screen, bias);
        D3DXMatrixMultiplyTranspose(AsD3DX(&record->projectionT), AsD3DX(item.world), AsD3DX(&screen));
        record->valid |= VALID_PROJECTION;
    }

    // The camera in the item's own space.
    void UpdateLocalCameraPosition(const RenderItem& item, RenderInstance* record)
    {
        if (record->valid & VALID_CAMERA_POSITION)
            return;
        // An inverse already supplied through the pointer is used as it is. Otherwise it is
        // computed into the instance's own storage, and the pointer is set so that later users
        // find it.
        if (!record->inverseWorld) {
            D3DXMatrixInverse(AsD3DX(&record->inverseWorldStorage), nullptr, AsD3DX(item.world));
            record->inverseWorld = &record->inverseWorldStorage;
        }
        const Vec3* eyePosition = m_pManager->eyePosition;
        const D3DXVECTOR3 eye(eyePosition->x, eyePosition->y, eyePosition->z);
        D3DXVECTOR3 local;
        // TransformCoord treats the eye as a point with w of 1, so the translation of the inverse
        // applies.
        D3DXVec3TransformCoord(&local, &eye, AsD3DX(record->inverseWorld));
        record->cameraPosition = float4{local.x, local.y, local.z, 0.0f};
        record->valid |= VALID_CAMERA_POSITION;
    }

    void SetItemPixelConstants(const RenderItem& item, bool materialChanged, BlockState& state)
    {
        PixelShader* ps = state.ps;
        if (item.psData != state.lastPS) {
            GlobalPSConstants.data = item.psData ? &item.psData->x : nullptr;
            GlobalPSConstants.count = item.psCount;
            // The global table is updated for every block, but only a block with this flag sends
            // it to the device.
            if (state.flags & RSB_GLOBAL_PS_CONSTANTS)
                state.block->SetGlobalPSConstants();
            state.lastPS = item.psData;
        }
        const uint16_t colorReg = ps->GetRegister(2);  // "AmbientColor"
        if (colorReg != SHADER_NO_REGISTER && (state.first || item.color != state.lastPSColor)) {
            float color[4];
            // The scale comes from the manager here, whereas the vertex shader's copy of the same
            // colour is always scaled to 0..1.
            ColorToFloats(item.color, m_pManager->GetColorScale(), color);
            m_pDevice->SetPixelShaderConstantF(colorReg, color, 1);
            state.lastPSColor = item.color;
        }
        const uint16_t specularReg = ps->GetRegister(3);  // "MatSpecular"
        if (specularReg != SHADER_NO_REGISTER && materialChanged && item.material) {
            // Layout of the constant: strength in x, gloss in y, and w fixed at 1.
            const float specular[4] = {item.material->GetSpecularStrength(), item.material->GetSpecularGloss(), 0.0f,
                                       1.0f};
            m_pDevice->SetPixelShaderConstantF(specularReg, specular, 1);
        }
    }

    // A new material, lightmap or environment map (or the block's first
    // item): blend states, the material, the global texture slots and the
    // block's textures.
    void ApplyMaterialAndTextures(const RenderItem& item, const RenderInstance* record, bool materialChanged,
                                  BlockState& state)
    {
        // An environment map counts only if the item asks for it and has an instance. Otherwise it
        // is null, which matches the null recorded in lastEnvmap below.
        Texture* envmap = record && (item.flags & ITEM_ENVMAP) ? record->envmap : nullptr;
        // The test on first makes each block bind its textures at least once, even if the material
        // is the one the previous block ended with.
        if (!materialChanged && item.lightmap == m_call.lastLightmap && envmap == m_call.lastEnvmap && !state.first)
            return;
        // The diffuse slot is the new material's alone: an item without a
        // material, or one whose material has no diffuse texture, draws
        // untextured rather than with the texture of whatever the queue's
        // order happened to draw before it.
        if (materialChanged && m_ppSlots)
            m_ppSlots[SLOT_DIFFUSE] = nullptr;
        if (materialChanged && item.material) {
            ApplyBlendMode(item.material);
            item.material->Apply();
        } else if (materialChanged) {
            // Nor does it keep the values the material before it wrote.
            GlobalShaderParams.RestoreDeclaredValues();
            if (item.effect)
                item.effect->GetParams().RestoreDeclaredValues();
        }
        if ((item.flags & ITEM_LIGHTMAP) && m_ppSlots) {
            m_ppSlots[SLOT_LIGHTMAP] = item.lightmap;
            m_ppSlots[SLOT_LDIRECTMAP] = record ? record->ldirectmap : nullptr;
            m_call.lastLightmap = item.lightmap;
        }
        if (item.flags & ITEM_ENVMAP) {
            if (m_ppSlots)
                m_ppSlots[SLOT_ENVMAP] = envmap;
            m_call.lastEnvmap = envmap;
        } else {
            m_call.lastEnvmap = nullptr;
        }
        // Called after the slots are written, so whatever the block takes from them belongs to
        // this item.
        state.block->BindTextures(materialChanged);
        m_call.lastMaterial = item.material;
        state.first = false;
    }

    // Alpha reference and destination blend by the material's blend mode.
    void ApplyBlendMode(RenderMaterial* material)
    {
        // Only changes reach the device. From the start state, the sequence blend, additive,
        // additive, blend sets the destination blend twice: to ONE at the second material and back
        // to INVSRCALPHA at the fourth. Modes not listed touch neither state.
        switch (material->GetBlendMode()) {
        case MATERIAL_ALPHA_TEST:
            if (material->GetAlphaRef() != m_call.lastAlphaRef) {
                m_call.lastAlphaRef = material->GetAlphaRef();
                m_pDevice->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m_call.lastAlphaRef));
            }
            break;
        case MATERIAL_ALPHA_BLEND:
            if (!m_call.alphaBlending) {
                // Under an override the device keeps its destination blend, but the flag still
                // follows the materials.
                if (!m_pManager->blendOverride)
                    m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                m_call.alphaBlending = true;
            }
            break;
        case MATERIAL_ADDITIVE_BLEND:
        case MATERIAL_ADDITIVE_BLUR:
            if (m_call.alphaBlending) {
                if (!m_pManager->blendOverride)
                    m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
                m_call.alphaBlending = false;
            }
            break;
        default:
            break;
        }
    }

    // Software skinning, the viewport and the item's own render states.
    void ApplyItemStates(const RenderItem& item)
    {
        // Only for a binding without skinInfo; with skinInfo, SetItemVertexConstants sends a bone
        // palette instead. It must run before the draw, as it works on the item's buffer.
        if (item.skinBinding && !item.skinInfo)
            item.skinBinding->SkinGroup(item.buffer, item.group);
        if (item.viewport != m_call.lastViewport) {
            // An index for which the manager has no viewport leaves the device's viewport as it
            // was. It is still recorded, so a run of such items looks it up once.
            if (const D3DVIEWPORT9* viewport = m_pManager->GetViewport(item.viewport))
                m_pDevice->SetViewport(viewport);
            m_call.lastViewport = item.viewport;
        }
        if (item.stateList != m_call.lastStateList) {
            // The list holds pairs of state and value and ends at a state of 0. A value of 0 does
            // not end it: {a, 1, b, 0, 0} sets a to 1 and b to 0. A null list sets nothing.
            for (const uint32_t* pair = item.stateList; pair && pair[0] != 0; pair += 2)
                m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(pair[0]), pair[1]);
            m_call.lastStateList = item.stateList;
        }
    }

    // The light tables of the instance's light list; the block sets the
    // constants of the tables that changed.
    void SetLightConstants(const RenderItem& item, const RenderInstance* record, bool materialChanged,
                           BlockState& state)
    {
        const uint32_t blockFlags = state.flags;
        const LightList* list = record ? record->lights : nullptr;
        uint32_t changed = 0;
        // The vectors belong to the instance and not to the list, so two instances that share a
        // list can still differ here.
        if (record && record->lightVectors != state.lastVectors) {
            m_aTables[LIGHT_DATA_POSITION] = record->lightVectors ? &record->lightVectors->x : nullptr;
            state.lastVectors = record->lightVectors;
            changed |= LIGHT_BIT_VECTORS;
        }
        if (list == state.lastList) {
            if (record && record->lightColors != state.lastColors) {
                m_aTables[LIGHT_DATA_DIFFUSE] = record->lightColors ? &record->lightColors->x : nullptr;
                state.lastColors = record->lightColors;
                changed |= LIGHT_BIT_COLORS;
            }
            // With the list unchanged, a new material can only affect the specular table, and only
            // if its key differs from the one the table was built with.
            if ((blockFlags & RSB_LIGHT_SPECULAR) && materialChanged && list && item.material &&
                item.material->GetSpecularKey() != m_call.lastSpecularKey) {
                RebuildSpecular(m_pManager, list, item.material, m_call);
                changed |= LIGHT_BIT_SPECULAR;
            }
        } else {
            state.lastList = list;
            if (list) {
                // A non-null list can only have come from a record, so record needs no test in
                // this branch.
                state.lastColors = record->lightColors;
                m_aTables[LIGHT_DATA_DIFFUSE] = record->lightColors ? &record->lightColors->x : nullptr;
                m_aTables[LIGHT_DATA_ATTENUATION] = list->extra;
                // This address never changes, only the contents behind it, so the change has to be
                // reported through the bit and cannot be seen from the pointer.
                m_aTables[LIGHT_DATA_SPECULAR] = &m_pManager->specularTable[0].x;
                if ((blockFlags & RSB_LIGHT_SPECULAR) && item.material)
                    RebuildSpecular(m_pManager, list, item.material, m_call);
                CurrentLightData = m_aTables;
                CurrentLightCount = list->count;
                // The vector bit is not added here: the comparison at the top has already set it
                // if the vectors differ.
                changed |= LIGHT_BIT_COLORS | LIGHT_BIT_EXTRA | LIGHT_BIT_SPECULAR;
            } else {
                changed = 0;
            }
        }
        if (changed) {
            state.block->SetLightPSConstants(changed);
            state.block->SetLightVSConstants(changed);
        }
    }

    // A block that takes one light per draw draws the item again, added,
    // for each further light of its list.
    void DrawExtraLights(const RenderItem& item, BlockState& state)
    {
        RenderStateBlock* block = state.block;
        const uint32_t blockFlags = state.flags;
        // lastList is set only by SetLightConstants, so it stays null for a block without
        // RSB_LIGHTS. DrawItem has already checked that the item has a buffer.
        if (!(blockFlags & RSB_MULTIPLE_LIGHTS) || !state.lastList || state.lastList->count <= 1)
            return;
        const bool ownStates = (blockFlags & RSB_NO_MULTIPLE_LIGHT_STATES) == 0;
        if (ownStates) {
            // Further lights are added onto the colour already drawn. Depth is not written again,
            // and LESSEQUAL lets the same surface pass at equal depth.
            m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            m_pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
            m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        }
        const float* saved[4] = {m_aTables[0], m_aTables[1], m_aTables[2], m_aTables[3]};
        // Each round moves the tables on by one float4, that is one light, and draws again. With 4
        // lights and none skipped, i runs over 0, 1, 2: three more draws, for lights 1, 2 and 3.
        // Light 0 was drawn by DrawItem.
        for (int32_t i = block->GetSkipLights(); i < state.lastList->count - 1; ++i) {
            for (const float*& table : m_aTables)
                if (table)
                    table += 4;
            block->SetLightPSConstants(15);
            block->SetLightVSConstants(15);
            item.buffer->Draw();
        }
        for (int t = 0; t < 4; ++t)
            m_aTables[t] = saved[t];
        if (ownStates) {
            m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        }
        // The registers now hold the values of the last light drawn. Forgetting the list and the
        // vectors makes the next item with lights send its tables again, even if it shares this
        // list.
        state.lastList = nullptr;
        state.lastVectors = nullptr;
    }

    RenderManager* m_pManager;
    IDirect3DDevice9* m_pDevice;
    Texture** m_ppSlots;  // the shader server's global textures, null when there are none
    CallState m_call;
    // Indexed by LIGHT_DATA_*. CurrentLightData points straight at this array, so moving the
    // entries in DrawExtraLights changes what the blocks read.
    const float* m_aTables[4] = {};  // the light tables the blocks read
};

}  // namespace

// Splits the queue into runs of neighbouring items with one pass. Only neighbours are joined: the
// passes A A B A give the groups [0,2), [2,3) and [3,4), so the order of the queue decides how
// often techniques are applied.
void RenderQueue::Render(IDirect3DDevice9* device)
{
    if (m_iCount == 0 || !device)
        return;
    QueueDrawer drawer(m_pOwner, device);
    int32_t start = 0;
    while (start < m_iCount) {
        ShaderFXRenderPass* pass = GetOrdered(start).pass;
        int32_t end = start + 1;
        while (end < m_iCount && GetOrdered(end).pass == pass)
            ++end;
        drawer.DrawPassGroup(*this, start, end);
        start = end;
    }
    // Must come while drawer still exists, because the globals point into it.
    QueueDrawer::Finish();
}

// Draws the queues chosen by flags in a fixed order: first those that need no alpha states, then
// the alpha-tested ones, and last the blended ones, which are laid over what is already there. The
// order comes from the lists below, not from the values of the bits.
void RenderManager::Render(uint32_t flags)
{
    if (m_iMeshCount == 0 || flags == 0)
        return;
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (!device)
        return;
    if (!m_bGlobalsLookedUp)
        LookupGlobalParams();
    if (Texture** slots = ShaderServer::GlobalTextures()) {
        // An index outside the array, such as a negative one, leaves the slots alone.
        if (m_iShadowmap1Index >= 0 && m_iShadowmap1Index < ShaderServer::GLOBAL_TEXTURE_COUNT)
            slots[m_iShadowmap1Index] = m_pShadowTexture1;
        if (m_iShadowmap2Index >= 0 && m_iShadowmap2Index < ShaderServer::GLOBAL_TEXTURE_COUNT)
            slots[m_iShadowmap2Index] = m_pShadowTexture2;
    }
    for (uint32_t bit : {QUEUE_OPAQUE, QUEUE_GLOW, QUEUE_REFRACT})
        if (flags & bit)
            GetQueue(bit)->Render(device);
    for (uint32_t bit : {QUEUE_ALPHA_TEST, QUEUE_GLOW_ALPHA}) {
        RenderQueue* queue = GetQueue(bit);
        // An empty queue is skipped before any state is touched, which saves the changes made
        // around it.
        if (!(flags & bit) || queue->GetCount() == 0)
            continue;
        device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        // A pixel passes if its alpha is above the reference, which ApplyBlendMode sets from each
        // alpha-tested material.
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        queue->Render(device);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    }
    for (uint32_t bit : {QUEUE_ALPHA_BLEND, QUEUE_ADDITIVE_BLUR}) {
        RenderQueue* queue = GetQueue(bit);
        if (!(flags & bit) || queue->GetCount() == 0)
            continue;
        // Blended surfaces are tested against depth but do not write it, so they do not hide
        // blended surfaces drawn after them. Writing is turned on again after each queue.
        server->SetZWrite(false);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        // Drops nearly transparent pixels: those with alpha 16 of 255 or less, about 6 percent,
        // are not blended.
        device->SetRenderState(D3DRS_ALPHAREF, 16);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        // Set again for each queue, because additive materials of the previous one may have left
        // ONE. The new drawer's CallState assumes exactly this value.
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        queue->Render(device);
        server->SetZWrite(true);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    }
}

}  // namespace Vask
