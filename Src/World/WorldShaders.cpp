/*
 * Reads named sets of shader overrides from a script file and switches the mesh system between
 * them. Load replaces the whole table and picks a default; FindQuality turns a name into the index
 * that ApplyQuality takes. The effects are loaded when a quality is first applied. The table holds
 * the references, while the mesh system's registry is handed bare pointers, so Clear, which also
 * runs on a reload and on destruction, withdraws the names before it lets the effects go.
 */
#include "World/WorldShaders.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "MeshSystem/NamedEffects.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderFX.h"

#include <strings.h>

namespace Vask {

void WorldShaders::Clear()
{
    for (int32_t q = 0; q < m_nQualities; ++q) {
        ShaderQuality& quality = m_pQualities[q];
        for (int32_t i = 0; i < quality.m_nShaders; ++i) {
            ShaderEntry& entry = quality.m_pShaders[i];
            if (!entry.m_pEffect)
                continue;
            // A name still registered with an effect released here would
            // give the next material to load a freed effect.
            if (FindNamedEffect(entry.m_sMaterialName.c_str()) == entry.m_pEffect.Get())
                RegisterNamedEffect(entry.m_sMaterialName.c_str(), nullptr);
            // Has to follow the lookup above: once reset, Get() no longer gives the pointer to
            // compare with.
            entry.m_pEffect.Reset();
        }
    }
    m_pQualities.reset();
    m_nQualities = 0;
    // It pointed into the array just freed.
    m_pDefaultQuality = nullptr;
}

WorldShaders::WorldShaders() = default;

WorldShaders::~WorldShaders()
{
    Clear();
}

bool WorldShaders::Load(const char* path)
{
    // The old table goes before the file is read, so a failed load leaves the object empty.
    if (m_nQualities > 0)
        Clear();
    VScript tree;
    if (!tree.Load(ResolvePath(path)))
        return false;
    const int32_t count = tree.CountChildren("Quality");
    if (count <= 0)
        return false;

    m_pQualities = std::make_unique<ShaderQuality[]>(count);
    m_nQualities = count;
    VScriptIterator it;
    int32_t q = 0;
    for (const VScriptNode* node = tree.FindFirstChild("Quality", it); node && q < count;
         node = tree.FindNextChild(it), ++q) {
        ShaderQuality& quality = m_pQualities[q];
        quality.m_sName = node->value;
        const VScriptNode* shaders = node->FindChild("shaders");
        const int32_t entries = shaders ? shaders->CountAttributes("shader") : 0;
        if (entries > 0) {
            quality.m_pShaders = std::make_unique<ShaderEntry[]>(entries);
            quality.m_nShaders = entries;
            VScriptIterator at;
            int32_t i = 0;
            for (const VScriptAttribute* shader = shaders->FindFirstAttribute("shader", at); shader && i < entries;
                 shader = shaders->FindNextAttribute(at), ++i) {
                const VScriptValue* material = shader->GetValue(0);
                const VScriptValue* effect = shader->GetValue(1);
                // A missing or non-text value leaves its name empty; with an empty effect name the
                // entry is skipped when the quality is applied.
                if (material && material->IsText())
                    quality.m_pShaders[i].m_sMaterialName = material->text;
                if (effect && effect->IsText())
                    quality.m_pShaders[i].m_sEffectName = effect->text;
            }
        }
        // The last quality marked wins.
        const VScriptAttribute* marked = node->GetAttribute("default");
        const VScriptValue* first = marked ? marked->GetValue(0) : nullptr;
        // A float is tested by value, other types by their raw word.
        if (first && (first->type == VSCRIPT_FLOAT ? first->GetFloat() != 0.0f : first->HasWord() && first->word != 0))
            m_pDefaultQuality = &quality;
    }
    // The count was checked above, so element 0 exists.
    if (!m_pDefaultQuality)
        m_pDefaultQuality = &m_pQualities[0];
    return true;
}

int32_t WorldShaders::FindQuality(const char* name) const
{
    for (int32_t q = 0; q < m_nQualities; ++q)
        if (name && strcasecmp(m_pQualities[q].m_sName.c_str(), name) == 0)
            return q;
    return -1;
}

void WorldShaders::ApplyQuality(int32_t index, uint32_t key)
{
    if (index < 0 || index >= m_nQualities)
        AssertionFailed("0 && \"Not implemented\"", __FILE__, __LINE__);
    // The quality asked for is the one applied.
    ShaderQuality& quality = m_pQualities[index];
    if (!quality.m_iResolved) {
        RenderServer* server = GetRenderServer();
        for (int32_t i = 0; i < quality.m_nShaders; ++i) {
            ShaderEntry& entry = quality.m_pShaders[i];
            if (server && !entry.m_sEffectName.IsEmpty())
                entry.m_pEffect = SharedRef<ShaderFX>::Adopt(server->LoadShaderFX(entry.m_sEffectName.c_str(), true));
        }
        // Set even if an effect failed to load, so later applications do not try it again.
        quality.m_iResolved = 1;
    }
    SetSkinGeneration(key);
    // Runs on each application, since another quality may have taken over the same material names
    // meanwhile.
    for (int32_t i = 0; i < quality.m_nShaders; ++i) {
        const ShaderEntry& entry = quality.m_pShaders[i];
        if (entry.m_pEffect)
            RegisterNamedEffect(entry.m_sMaterialName.c_str(), entry.m_pEffect.Get());
    }
}

}  // namespace Vask
