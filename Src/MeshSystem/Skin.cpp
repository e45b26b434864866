/*
 * Loads a model's materials from script, sums up their properties as skin flags and sorts the
 * shadow receivers into a few groups. Load replaces the materials and computes the flags that
 * script alone decides. Refresh resolves the effects, computes the flags read after that and marks
 * the groups stale. BuildGroups works only on stale groups, so it has an effect only after a
 * Refresh. BindTextures and ResetTextures are a pair that share one flag, which makes repeated
 * calls harmless.
 */
#include "MeshSystem/Skin.h"

#include "Core/Containers.h"
#include "Core/VScript.h"

#include <strings.h>

namespace Vask {

namespace {

// The grouping's working records, shared by all skins (main thread only).
GrowArray<SkinShadowGroup>& Scratch()
{
    static GrowArray<SkinShadowGroup> scratch(4);
    return scratch;
}

}  // namespace

bool Skin::Load(const VScriptNode* node)
{
    Free();
    const int count = node ? node->CountChildren("material") : 0;
    if (count <= 0)
        return true;
    m_pMaterials = std::make_unique<Material[]>(count);
    m_iMaterialCount = count;
    m_iFlags = 0;
    VScriptIterator it;
    int32_t i = 0;
    for (const VScriptNode* child = node->FindFirstChild("material", it); child && i < count;
         child = node->FindNextChild(it)) {
        Material& material = m_pMaterials[i++];
        material.Load(child);
        const uint32_t flags = material.GetFlags();
        if (flags & MATERIAL_RAY_PIXEL)
            m_iFlags |= SKIN_RAY_PIXEL;
        m_iFlags |= material.GetBlendMode() != MATERIAL_OPAQUE ? SKIN_BLENDED : SKIN_OPAQUE;
        if (flags & MATERIAL_USE_ENV_SAMPLES)
            m_iFlags |= SKIN_ENV_SAMPLES_READ;
    }
    return true;
}

void Skin::Refresh()
{
    // The refraction flag starts set and the first material without a refraction texture clears
    // it; the other two start clear and one material is enough to set them.
    m_iFlags = (m_iFlags & ~(SKIN_EFFECT_LODS | SKIN_ENV_SAMPLES)) | SKIN_ALL_REFRACT;
    for (int32_t i = 0; i < m_iMaterialCount; ++i) {
        Material& material = m_pMaterials[i];
        material.ResolveEffect();
        if (!(m_iFlags & SKIN_EFFECT_LODS) && material.HasEffectLods())
            m_iFlags |= SKIN_EFFECT_LODS;
        if (material.GetFlags() & MATERIAL_USE_ENV_SAMPLES)
            m_iFlags |= SKIN_ENV_SAMPLES;
        if (!(material.GetFlags() & MATERIAL_USE_REFRACT_TEXTURE))
            m_iFlags &= ~SKIN_ALL_REFRACT;
    }
    // Zeroing the count here matters to BuildGroups, which leaves it untouched when there are too
    // many groups.
    m_iFlags |= SKIN_GROUPS_STALE;
    m_iGroupCount = 0;
}

void Skin::BindTextures()
{
    if (m_iFlags & SKIN_TEXTURES_BOUND)
        return;
    for (int32_t i = 0; i < m_iMaterialCount; ++i)
        m_pMaterials[i].BindTextures();
    m_iFlags |= SKIN_TEXTURES_BOUND;
}

void Skin::ResetTextures()
{
    if (!(m_iFlags & SKIN_TEXTURES_BOUND))
        return;
    for (int32_t i = 0; i < m_iMaterialCount; ++i)
        m_pMaterials[i].ResetTextures();
    m_iFlags &= ~SKIN_TEXTURES_BOUND;
}

void Skin::BuildGroups()
{
    if (!(m_iFlags & SKIN_GROUPS_STALE))
        return;
    GrowArray<SkinShadowGroup>& scratch = Scratch();
    scratch.Reset();
    // The group number (record index + 1) of each material during the
    // grouping; no material keeps a reference from an earlier grouping.
    GrowArray<int32_t> numbers(8);
    for (int32_t i = 0; i < m_iMaterialCount; ++i) {
        Material& material = m_pMaterials[i];
        material.SetShadowGroup(nullptr);
        const int32_t mode = material.GetBlendMode();
        ShaderFXRenderPass* pass = material.GetShadowPass();
        if (!(material.GetFlags() & MATERIAL_RECEIVE_SHADOWS) || !pass || mode == MATERIAL_ALPHA_BLEND) {
            numbers.Add(0);
            continue;
        }
        const int32_t diffuse = material.GetDiffuseIndex();
        // A material that is not opaque needs its own diffuse texture during the shadow pass, so
        // it never joins an existing record.
        const bool needsTexture =
            mode != MATERIAL_OPAQUE && diffuse != -1 && material.GetTextures().Get(diffuse) != nullptr;
        int32_t number = 0;
        // With opaque A, textured B and opaque C on one pass, A opens record 1, B opens record 2,
        // and C finds record 1 again.
        if (!needsTexture)
            for (int32_t j = 0; j < scratch.Count() && number == 0; ++j)
                if (scratch[j].pass == pass)
                    number = j + 1;
        if (number == 0) {
            SkinShadowGroup record;
            record.pass = pass;
            record.material = needsTexture ? &material : nullptr;
            record.blendMode = needsTexture ? mode : 0;
            scratch.Add(record);
            number = scratch.Count();
        }
        numbers.Add(number);
    }
    // Beyond the limit no group is stored: the materials keep the null group set above and the
    // skin reports none.
    if (scratch.Count() <= SKIN_MAX_SHADOW_GROUPS) {
        for (int32_t j = 0; j < scratch.Count(); ++j) {
            // Copied field by field, so the user values of the slot survive a regrouping.
            m_aGroups[j].pass = scratch[j].pass;
            m_aGroups[j].material = scratch[j].material;
            m_aGroups[j].blendMode = scratch[j].blendMode;
        }
        m_iGroupCount = scratch.Count();
        for (int32_t i = 0; i < m_iMaterialCount; ++i)
            if (numbers[i] > 0)
                m_pMaterials[i].SetShadowGroup(&m_aGroups[numbers[i] - 1]);
    }
    m_iFlags &= ~SKIN_GROUPS_STALE;
}

int32_t Skin::FindMaterial(const char* name) const
{
    // strcasecmp needs a real string, hence the replacement for a null name.
    for (int32_t i = 0; i < m_iMaterialCount; ++i)
        if (strcasecmp(m_pMaterials[i].GetName(), name ? name : "") == 0)
            return i;
    return -1;
}

bool Skin::HasPassObjects() const
{
    for (int32_t i = 0; i < m_iMaterialCount; ++i)
        if (m_pMaterials[i].GetPassObjectCount() > 0)
            return true;
    return false;
}

void Skin::Free()
{
    m_pMaterials.reset();
    m_iMaterialCount = 0;
    // The group records are not cleared, so an index into them is valid only below this count.
    m_iGroupCount = 0;
}

}  // namespace Vask
