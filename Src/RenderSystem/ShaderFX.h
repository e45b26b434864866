#pragma once
// ShaderFX: the material effect that meshes, terrain, water and decals are
// drawn with, loaded by name from a ".sha" script or its compiled binary
// file. It bundles rendering passes keyed by their condition mask with a
// default pass, condition effects chosen by render flags, up to three levels
// of detail, eight special passes for shadow and depth rendering, private and
// public parameters, and a common parent effect whose passes it inherits.
// Effects are shared by name through the render server's ShaderFX table.
#include "Core/ConVar.h"
#include "Core/Containers.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "RenderSystem/RefObject.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/Texture.h"

#include <cstdint>
#include <map>

namespace Vask {

class IFileStream;
class ShaderFXRenderPass;
class TextScript;

// Render flags: the keys of the condition effects.
constexpr uint32_t RENDER_FLAG_FOG = 0x1;
constexpr uint32_t RENDER_FLAG_BATCHED = 0x2;
constexpr uint32_t RENDER_FLAG_LIGHTMAPED = 0x4;
constexpr uint32_t RENDER_FLAG_VEGETATION = 0x8;
constexpr uint32_t RENDER_FLAG_LIGHTMAP2X = 0x10;
constexpr uint32_t RENDER_FLAG_BUMPLIGHTMAP = 0x20;
constexpr uint32_t RENDER_FLAG_RIMLIGHT = 0x40;

// Special pass slots.
enum SpecialPass : int32_t {
    SPECIAL_SHADOW_COLOR_BUFFER = 0,
    SPECIAL_SHADOW_MASK,
    SPECIAL_SHADOW_DEPTH_BUFFER,
    SPECIAL_DEPTH_AMBIENT,
    SPECIAL_SHADOW_RECIEVE,
    SPECIAL_SHADOW_COLOR_BUFFER_BIAS,
    SPECIAL_DEPTH_ALPHA,
    SPECIAL_PROJECT_WITH_CLIP,
    SPECIAL_PASS_COUNT
};

// Effect flags.
constexpr uint32_t SHADERFX_USE_ENV_SAMPLES = 0x1;
constexpr uint32_t SHADERFX_USE_REFRACT_TEXTURE = 0x2;

constexpr int32_t MAX_SHADERFX_LODS = 3;

constexpr uint32_t SHADERFX_MAGIC = 0x53534658;  // "XFSS"
constexpr uint32_t SHADERFX_VERSION = 258;

class ShaderFX : public RefObject {
public:
    explicit ShaderFX(const char* name);
    ~ShaderFX() override;

    // Above 0: one holder less. At 0 the effect leaves the table and is
    // deleted; 0.
    int32_t Release() override;

    // Loads the effect from the script of a resolved path.
    bool Load(const char* path);
    // Reads a compiled effect file into an empty effect; path names the
    // stream in messages.
    bool LoadBinary(IFileStream* stream, const char* path);

    // Builds every pass (technique selection and state blocks), the
    // condition effects and LODs; only once unless forced.
    void Compile(bool force);
    void Invalidate();
    void OnLostDevice(int32_t generation);
    void OnResetDevice(int32_t generation);

    // Inserts a pass under its condition word; false when the word is taken
    // (the effect then keeps nothing of it).
    bool AddPass(SharedRef<ShaderFXRenderPass> pass);
    void SetDefaultPass(ShaderFXRenderPass* pass);
    ShaderFXRenderPass* FindPass(const char* name) const;
    // The pass kept under a condition word, null when none.
    ShaderFXRenderPass* GetPass(uint32_t condition) const;
    void ReportMissingCondition(uint32_t condition) const;
    void Dump() const;
    void Inherit(ShaderFX* parent, bool withConditions);
    // Releases everything the effect holds.
    void Clear();

    const String& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }
    ShaderFXRenderPass* GetDefaultPass() const { return m_pDefaultPass.Get(); }
    ShaderFXRenderPass* GetSpecialPass(int32_t slot) const
    {
        return slot >= 0 && slot < SPECIAL_PASS_COUNT ? m_apSpecialPasses[slot].Get() : nullptr;
    }
    const std::map<uint32_t, SharedRef<ShaderFXRenderPass>>& GetPasses() const { return m_Passes; }
    const std::map<uint32_t, SharedRef<ShaderFX>>& GetConditions() const { return m_Conditions; }
    ShaderFX* GetCondition(uint32_t renderFlags) const;
    int32_t GetLodCount() const { return m_iLodCount; }
    ShaderFX* GetLod(int32_t i) const { return i >= 0 && i < m_iLodCount ? m_apLods[i].Get() : nullptr; }
    uint32_t GetEffectFlags() const { return m_dwEffectFlags; }
    bool IsCompiled() const { return m_bCompiled; }
    ShaderFX* GetCommonParent() const { return m_pCommon.Get(); }
    ShaderParams& GetParams() { return m_Params; }
    TextureArray& GetTextures() { return m_Textures; }
    int32_t GetGeneration() const { return m_iGeneration; }

private:
    bool LoadPasses(TextScript& script);
    bool InsertPass(SharedRef<ShaderFXRenderPass> pass, const char* blockName, const char* defaultName, bool shared,
                    const char* file);

    std::map<uint32_t, SharedRef<ShaderFX>> m_Conditions;
    std::map<uint32_t, SharedRef<ShaderFXRenderPass>> m_Passes;
    SharedRef<ShaderFXRenderPass> m_pDefaultPass;
    String m_Name;
    ShaderParams m_Params;
    TextureArray m_Textures;
    SharedRef<ShaderFX> m_apLods[MAX_SHADERFX_LODS];
    int32_t m_iLodCount = 0;
    uint32_t m_dwEffectFlags = 0;
    bool m_bCompiled = false;
    int32_t m_iGeneration = 0;
    SharedRef<ShaderFX> m_pCommon;
    SharedRef<ShaderFXRenderPass> m_apSpecialPasses[SPECIAL_PASS_COUNT];

    friend bool ReadShaderFXBinary(ShaderFX* fx, IFileStream* stream, const char* path);
};

// ---------------------------------------------------------------------------
// The effect table and loading

// The shared effect of a name (an alias path is resolved); the caller holds
// one reference. A script that cannot be read gives null; a script with a
// malformed line, a shader that does not compile or a missing include gives
// the default effect instead (logged with the file and line).
ShaderFX* LoadShaderFX(const char* name, bool compile = true);
// An empty effect entered in the table under the name as given; fatal when
// the name is taken.
ShaderFX* CreateEmptyShaderFX(const char* name);
// Takes an effect out of the table (its first entry of that name).
void RemoveShaderFX(ShaderFX* fx);
ShaderFX* FindShaderFX(const char* name);
// Invalidates and compiles every effect of the table (a shader switch
// changed).
void RecompileShaderFX();
// Device loss and reset sweeps over the table with the server's generation.
void LostDeviceShaderFX(int32_t generation);
void ResetDeviceShaderFX(int32_t generation);
// Deletes every effect of the table whatever its count (the render server's
// destruction).
void ReleaseShaderFXTable();
// Calls fn for every effect of the table.
template <typename Fn>
void ForEachShaderFX(Fn fn);
int32_t CountShaderFX();

// Builds the render server's default effect "_defaultShader": one pass
// "default" with one technique "default" whose block draws stage 0 from
// global texture slot 0 modulated with the current colour, no shaders and no
// blending. Registers the standard global texture parameters first, enters
// the effect in the table, compiles it, and makes it the default effect and
// its pass the global default pass. The caller holds the effect.
ShaderFX* BuildDefaultShaderFX();

// The default effect that a failed load falls back to, and the global default
// pass that an effect without passes uses. The render server sets both when
// it builds its default effect.
void SetDefaultShaderFX(ShaderFX* fx);
ShaderFX* GetDefaultShaderFX();
void SetDefaultRenderPass(ShaderFXRenderPass* pass);
ShaderFXRenderPass* GetDefaultRenderPass();

// The effects whose loading is under way.
void PushShaderFXLoad(const char* name);
void PopShaderFXLoad();
bool IsShaderFXLoading(const char* name);
const char* LastShaderFXLoad();
// The last common effect loaded through "include_common" (no reference of
// its own; cleared when that effect is destroyed).
ShaderFX* GetCommonShaderFX();
void SetCommonShaderFX(ShaderFX* fx);
// The reader of compiled effect files (ShaderFX::LoadBinary).
bool ReadShaderFXBinary(ShaderFX* fx, IFileStream* stream, const char* path);

// ---------------------------------------------------------------------------
// Shared passes

// A pass file (resolved path) shared by every effect that names it.
ShaderFXRenderPass* LoadSharedPass(const char* path);
// A shared pass leaves the list when it is destroyed.
void ReleaseSharedPass(ShaderFXRenderPass* pass);

// ---------------------------------------------------------------------------
// Shader switches, global texture parameters, names

void SetShaderSwitch(const char* name, int32_t value);
bool GetShaderSwitch(const char* name);
void ClearShaderSwitches();
// Appends the ten standard texture parameters to GlobalShaderParams.
void RegisterStandardTextureParams();

uint32_t RenderFlagOfName(const char* name);
// "a|b|c" into a mask; -1 (all bits) when a name is not a render flag. The
// text is cut in place.
uint32_t ParseRenderFlags(char* text);
int32_t SpecialPassOfName(const char* name);
extern const char* const g_SpecialPassNames[SPECIAL_PASS_COUNT];

// The compiled file of a script or pass file (resolved path): the same
// relative name with "bin" appended, under the "shadercache" folder.
String ShaderFXBinaryPath(const char* resolved);
// A plain file for writing; missing folders are made. Null on failure.
FILE* OpenPlainFileForWriting(const char* path);

// ---------------------------------------------------------------------------
// The compiler of binary files

bool CompileShaderFX(const char* name, const char* output);
bool CompileReferencedShaderFX(const char* name);
bool CompileSharedPass(const char* file);
bool WriteShaderFXBinary(const char* script, const char* output);
// Forgets which files were compiled in this run.
void ResetCompiledShaderFXLists();

extern ConVar r_shadercache;
extern ConVar r_shaderusecache;
extern ConVar r_shfxusecache;
extern ConVar r_shader_print_notfound;

// ---------------------------------------------------------------------------

namespace ShaderFXTableDetail {
struct Node {
    Node* prev = nullptr;
    Node* next = nullptr;
    ShaderFX* fx = nullptr;
    String name;
};
// A bucket owns its name records (not the effects).
using Bucket = OwningList<Node, &Node::next, &Node::prev>;
Bucket* Buckets();
}  // namespace ShaderFXTableDetail

template <typename Fn>
void ForEachShaderFX(Fn fn)
{
    ShaderFXTableDetail::Bucket* buckets = ShaderFXTableDetail::Buckets();
    for (int32_t i = 0; i < 16; ++i) {
        for (ShaderFXTableDetail::Node* node = buckets[i].Head(); node;) {
            ShaderFXTableDetail::Node* next = node->next;
            fn(node->fx);
            node = next;
        }
    }
}

}  // namespace Vask
