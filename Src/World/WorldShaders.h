#pragma once
// The world's shader sets: quality levels of material shader overrides for
// the world's models. Each quality is a list of pairs of a material name and
// a shader effect name, read from a value tree:
//
//   root {
//       Quality "DX9 Level Cards" {
//           default = true;                       # the default quality
//           shaders {
//               shader = "Wall", "shaders:FX\\LitTextured.sha";
//           }
//       }
//   }
//
// Applying a quality loads its effects through the render server once and
// registers each as the effect of its material name in the mesh system's
// registry, so that models drawn afterwards use them.
#include "Base/Log.h"
#include "Core/SharedRef.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class ShaderFX;

struct ShaderEntry {
    String m_sEffectName;
    String m_sMaterialName;
    SharedRef<ShaderFX> m_pEffect;  // once resolved; null when it cannot be loaded
};

struct ShaderQuality {
    std::unique_ptr<ShaderEntry[]> m_pShaders;
    int32_t m_nShaders = 0;
    int32_t m_iResolved = 0;  // 1 once the effects were loaded
    String m_sName;
};

class WorldShaders {
public:
    WorldShaders();
    ~WorldShaders();
    WorldShaders(const WorldShaders&) = delete;
    WorldShaders& operator=(const WorldShaders&) = delete;

    // Releases the loaded effects and forgets every quality. A name the
    // mesh system still has registered with one of these effects goes from
    // its registry; a name registered since with another effect stays.
    void Clear();
    // False when the file cannot be read or has no "Quality" node.
    bool Load(const char* path);
    // The first quality of that name (without regard to case), or -1.
    int32_t FindQuality(const char* name) const;
    // Resolves the quality's effects (once), sets the mesh system's skin
    // generation to key and registers the quality's effects. An index out
    // of range is a fatal assertion.
    void ApplyQuality(int32_t index, uint32_t key);

    int32_t GetQualityCount() const { return m_nQualities; }
    const ShaderQuality* GetQuality(int32_t index) const
    {
        VASK_DEBUG_ASSERT(index >= 0 && index < m_nQualities);
        return &m_pQualities[index];
    }
    const ShaderQuality* GetDefaultQuality() const { return m_pDefaultQuality; }

private:
    std::unique_ptr<ShaderQuality[]> m_pQualities;
    int32_t m_nQualities = 0;
    ShaderQuality* m_pDefaultQuality = nullptr;
};

}  // namespace Vask
