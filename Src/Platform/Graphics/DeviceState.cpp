// Device states: the table of render states the layer carries out, the
// defaults of every state, and the setters and getters. Setters only store
// and mark what changed; the next draw applies it. Between BeginStateBlock
// and EndStateBlock the setters record into the state block instead.
#include "Platform/Graphics/Device.h"

#include "Base/Log.h"

namespace Vask::Gfx {
namespace {

// No bits set: OR-ing this into the device's dirty mask marks nothing, so the value is stored and
// the next draw redoes no work because of it.
constexpr uint32_t NONE = 0;
// Used by the states that switch fog on or pick its mode. These mark the fixed-function stages and
// the shaders besides the common data, while fog colour, start, end and density mark DIRTY_COMMON
// alone.
constexpr uint32_t FOG = DIRTY_FF_VERTEX | DIRTY_FF_PIXEL | DIRTY_SHADERS | DIRTY_COMMON;

// One row of the table below. Rows are copied into StateTable under their state number, so lookups
// do not depend on the row order.
struct StateEntry {
    // Used directly as an array index by StateTable, so it must stay below MAX_RENDER_STATES, and
    // a second row with the same number would overwrite the first.
    DWORD state;
    const char* name;
    // The raw DWORD that Direct3D passes. Float states hold the bits of the float, so 0x3F800000
    // means 1.0f and not a large integer.
    DWORD defaultValue;
    // The groups SetRenderState ORs into m_uDirty when the value changes. A state that affects
    // drawing but lacks its group here would be stored and then not picked up by the next draw.
    uint32_t dirty;
    // Separate from the dirty bits: D3DRS_LASTPIXEL, D3DRS_CLIPPING and D3DRS_LOCALVIEWER are
    // marked supported with NONE, so a change to them is stored with neither a dirty mark nor a
    // warning.
    bool supported;
};

// Every render state of Direct3D 9, in order. Those marked unsupported change
// nothing in the picture; setting one to another value than its default logs
// a warning once.
const StateEntry RENDER_STATES[] = {
    {D3DRS_ZENABLE, "D3DRS_ZENABLE", D3DZB_TRUE, DIRTY_DEPTH, true},
    {D3DRS_FILLMODE, "D3DRS_FILLMODE", D3DFILL_SOLID, DIRTY_RASTER, true},
    {D3DRS_SHADEMODE, "D3DRS_SHADEMODE", D3DSHADE_GOURAUD, DIRTY_FF_VERTEX | DIRTY_FF_PIXEL, true},
    {D3DRS_ZWRITEENABLE, "D3DRS_ZWRITEENABLE", TRUE, DIRTY_DEPTH, true},
    {D3DRS_ALPHATESTENABLE, "D3DRS_ALPHATESTENABLE", FALSE, DIRTY_FF_PIXEL | DIRTY_SHADERS, true},
    {D3DRS_LASTPIXEL, "D3DRS_LASTPIXEL", TRUE, NONE, true},
    {D3DRS_SRCBLEND, "D3DRS_SRCBLEND", D3DBLEND_ONE, DIRTY_BLEND, true},
    {D3DRS_DESTBLEND, "D3DRS_DESTBLEND", D3DBLEND_ZERO, DIRTY_BLEND, true},
    {D3DRS_CULLMODE, "D3DRS_CULLMODE", D3DCULL_CCW, DIRTY_RASTER, true},
    {D3DRS_ZFUNC, "D3DRS_ZFUNC", D3DCMP_LESSEQUAL, DIRTY_DEPTH, true},
    {D3DRS_ALPHAREF, "D3DRS_ALPHAREF", 0, DIRTY_COMMON, true},
    {D3DRS_ALPHAFUNC, "D3DRS_ALPHAFUNC", D3DCMP_ALWAYS, DIRTY_COMMON, true},
    {D3DRS_DITHERENABLE, "D3DRS_DITHERENABLE", FALSE, DIRTY_RASTER, true},
    {D3DRS_ALPHABLENDENABLE, "D3DRS_ALPHABLENDENABLE", FALSE, DIRTY_BLEND, true},
    {D3DRS_FOGENABLE, "D3DRS_FOGENABLE", FALSE, FOG, true},
    {D3DRS_SPECULARENABLE, "D3DRS_SPECULARENABLE", FALSE, DIRTY_FF_PIXEL, true},
    {D3DRS_FOGCOLOR, "D3DRS_FOGCOLOR", 0, DIRTY_COMMON, true},
    {D3DRS_FOGTABLEMODE, "D3DRS_FOGTABLEMODE", D3DFOG_NONE, FOG, true},
    {D3DRS_FOGSTART, "D3DRS_FOGSTART", 0x00000000u, DIRTY_COMMON, true},
    {D3DRS_FOGEND, "D3DRS_FOGEND", 0x3F800000u, DIRTY_COMMON, true},
    {D3DRS_FOGDENSITY, "D3DRS_FOGDENSITY", 0x3F800000u, DIRTY_COMMON, true},
    {D3DRS_RANGEFOGENABLE, "D3DRS_RANGEFOGENABLE", FALSE, DIRTY_FF_VERTEX, true},
    {D3DRS_STENCILENABLE, "D3DRS_STENCILENABLE", FALSE, DIRTY_STENCIL, true},
    {D3DRS_STENCILFAIL, "D3DRS_STENCILFAIL", D3DSTENCILOP_KEEP, DIRTY_STENCIL, true},
    {D3DRS_STENCILZFAIL, "D3DRS_STENCILZFAIL", D3DSTENCILOP_KEEP, DIRTY_STENCIL, true},
    {D3DRS_STENCILPASS, "D3DRS_STENCILPASS", D3DSTENCILOP_KEEP, DIRTY_STENCIL, true},
    {D3DRS_STENCILFUNC, "D3DRS_STENCILFUNC", D3DCMP_ALWAYS, DIRTY_STENCIL, true},
    {D3DRS_STENCILREF, "D3DRS_STENCILREF", 0, DIRTY_STENCIL, true},
    {D3DRS_STENCILMASK, "D3DRS_STENCILMASK", 0xFFFFFFFFu, DIRTY_STENCIL, true},
    {D3DRS_STENCILWRITEMASK, "D3DRS_STENCILWRITEMASK", 0xFFFFFFFFu, DIRTY_STENCIL, true},
    {D3DRS_TEXTUREFACTOR, "D3DRS_TEXTUREFACTOR", 0xFFFFFFFFu, DIRTY_FIXED, true},
    {D3DRS_WRAP0, "D3DRS_WRAP0", 0, NONE, false},
    {D3DRS_WRAP1, "D3DRS_WRAP1", 0, NONE, false},
    {D3DRS_WRAP2, "D3DRS_WRAP2", 0, NONE, false},
    {D3DRS_WRAP3, "D3DRS_WRAP3", 0, NONE, false},
    {D3DRS_WRAP4, "D3DRS_WRAP4", 0, NONE, false},
    {D3DRS_WRAP5, "D3DRS_WRAP5", 0, NONE, false},
    {D3DRS_WRAP6, "D3DRS_WRAP6", 0, NONE, false},
    {D3DRS_WRAP7, "D3DRS_WRAP7", 0, NONE, false},
    {D3DRS_CLIPPING, "D3DRS_CLIPPING", TRUE, NONE, true},
    {D3DRS_LIGHTING, "D3DRS_LIGHTING", TRUE, DIRTY_FF_VERTEX, true},
    {D3DRS_AMBIENT, "D3DRS_AMBIENT", 0, DIRTY_FIXED, true},
    {D3DRS_FOGVERTEXMODE, "D3DRS_FOGVERTEXMODE", D3DFOG_NONE, FOG, true},
    {D3DRS_COLORVERTEX, "D3DRS_COLORVERTEX", TRUE, DIRTY_FF_VERTEX, true},
    {D3DRS_LOCALVIEWER, "D3DRS_LOCALVIEWER", TRUE, NONE, true},
    {D3DRS_NORMALIZENORMALS, "D3DRS_NORMALIZENORMALS", FALSE, DIRTY_FF_VERTEX, true},
    {D3DRS_DIFFUSEMATERIALSOURCE, "D3DRS_DIFFUSEMATERIALSOURCE", D3DMCS_COLOR1, DIRTY_FF_VERTEX, true},
    {D3DRS_SPECULARMATERIALSOURCE, "D3DRS_SPECULARMATERIALSOURCE", D3DMCS_COLOR2, DIRTY_FF_VERTEX, true},
    {D3DRS_AMBIENTMATERIALSOURCE, "D3DRS_AMBIENTMATERIALSOURCE", D3DMCS_MATERIAL, DIRTY_FF_VERTEX, true},
    {D3DRS_EMISSIVEMATERIALSOURCE, "D3DRS_EMISSIVEMATERIALSOURCE", D3DMCS_MATERIAL, DIRTY_FF_VERTEX, true},
    {D3DRS_VERTEXBLEND, "D3DRS_VERTEXBLEND", 0, NONE, false},
    {D3DRS_CLIPPLANEENABLE, "D3DRS_CLIPPLANEENABLE", 0, DIRTY_CLIP | DIRTY_FF_VERTEX | DIRTY_COMMON, true},
    {D3DRS_POINTSIZE, "D3DRS_POINTSIZE", 0x3F800000u, DIRTY_COMMON, true},
    {D3DRS_POINTSIZE_MIN, "D3DRS_POINTSIZE_MIN", 0x3F800000u, DIRTY_COMMON, true},
    {D3DRS_POINTSPRITEENABLE, "D3DRS_POINTSPRITEENABLE", FALSE, DIRTY_FF_PIXEL, true},
    {D3DRS_POINTSCALEENABLE, "D3DRS_POINTSCALEENABLE", FALSE, DIRTY_FF_VERTEX, true},
    {D3DRS_POINTSCALE_A, "D3DRS_POINTSCALE_A", 0x3F800000u, DIRTY_COMMON, true},
    {D3DRS_POINTSCALE_B, "D3DRS_POINTSCALE_B", 0, DIRTY_COMMON, true},
    {D3DRS_POINTSCALE_C, "D3DRS_POINTSCALE_C", 0, DIRTY_COMMON, true},
    {D3DRS_MULTISAMPLEANTIALIAS, "D3DRS_MULTISAMPLEANTIALIAS", TRUE, DIRTY_RASTER, true},
    {D3DRS_MULTISAMPLEMASK, "D3DRS_MULTISAMPLEMASK", 0xFFFFFFFFu, DIRTY_RASTER, true},
    {D3DRS_PATCHEDGESTYLE, "D3DRS_PATCHEDGESTYLE", 0, NONE, false},
    {D3DRS_DEBUGMONITORTOKEN, "D3DRS_DEBUGMONITORTOKEN", 0, NONE, false},
    {D3DRS_POINTSIZE_MAX, "D3DRS_POINTSIZE_MAX", 0x42800000u, DIRTY_COMMON, true},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "D3DRS_INDEXEDVERTEXBLENDENABLE", FALSE, NONE, false},
    {D3DRS_COLORWRITEENABLE, "D3DRS_COLORWRITEENABLE", 0xF, DIRTY_BLEND, true},
    {D3DRS_TWEENFACTOR, "D3DRS_TWEENFACTOR", 0, NONE, false},
    {D3DRS_BLENDOP, "D3DRS_BLENDOP", D3DBLENDOP_ADD, DIRTY_BLEND, true},
    {D3DRS_POSITIONDEGREE, "D3DRS_POSITIONDEGREE", 3, NONE, false},
    {D3DRS_NORMALDEGREE, "D3DRS_NORMALDEGREE", 1, NONE, false},
    {D3DRS_SCISSORTESTENABLE, "D3DRS_SCISSORTESTENABLE", FALSE, DIRTY_SCISSOR, true},
    {D3DRS_SLOPESCALEDEPTHBIAS, "D3DRS_SLOPESCALEDEPTHBIAS", 0, DIRTY_RASTER, true},
    {D3DRS_ANTIALIASEDLINEENABLE, "D3DRS_ANTIALIASEDLINEENABLE", FALSE, DIRTY_RASTER, true},
    {D3DRS_MINTESSELLATIONLEVEL, "D3DRS_MINTESSELLATIONLEVEL", 0x3F800000u, NONE, false},
    {D3DRS_MAXTESSELLATIONLEVEL, "D3DRS_MAXTESSELLATIONLEVEL", 0x3F800000u, NONE, false},
    {D3DRS_ADAPTIVETESS_X, "D3DRS_ADAPTIVETESS_X", 0, NONE, false},
    {D3DRS_ADAPTIVETESS_Y, "D3DRS_ADAPTIVETESS_Y", 0, NONE, false},
    {D3DRS_ADAPTIVETESS_Z, "D3DRS_ADAPTIVETESS_Z", 0x3F800000u, NONE, false},
    {D3DRS_ADAPTIVETESS_W, "D3DRS_ADAPTIVETESS_W", 0, NONE, false},
    {D3DRS_ENABLEADAPTIVETESSELLATION, "D3DRS_ENABLEADAPTIVETESSELLATION", FALSE, NONE, false},
    {D3DRS_TWOSIDEDSTENCILMODE, "D3DRS_TWOSIDEDSTENCILMODE", FALSE, DIRTY_STENCIL, true},
    {D3DRS_CCW_STENCILFAIL, "D3DRS_CCW_STENCILFAIL", D3DSTENCILOP_KEEP, DIRTY_STENCIL, true},
    {D3DRS_CCW_STENCILZFAIL, "D3DRS_CCW_STENCILZFAIL", D3DSTENCILOP_KEEP, DIRTY_STENCIL, true},
    {D3DRS_CCW_STENCILPASS, "D3DRS_CCW_STENCILPASS", D3DSTENCILOP_KEEP, DIRTY_STENCIL, true},
    {D3DRS_CCW_STENCILFUNC, "D3DRS_CCW_STENCILFUNC", D3DCMP_ALWAYS, DIRTY_STENCIL, true},
    {D3DRS_COLORWRITEENABLE1, "D3DRS_COLORWRITEENABLE1", 0xF, DIRTY_BLEND, true},
    {D3DRS_COLORWRITEENABLE2, "D3DRS_COLORWRITEENABLE2", 0xF, DIRTY_BLEND, true},
    {D3DRS_COLORWRITEENABLE3, "D3DRS_COLORWRITEENABLE3", 0xF, DIRTY_BLEND, true},
    {D3DRS_BLENDFACTOR, "D3DRS_BLENDFACTOR", 0xFFFFFFFFu, DIRTY_BLEND, true},
    {D3DRS_SRGBWRITEENABLE, "D3DRS_SRGBWRITEENABLE", FALSE, NONE, false},
    {D3DRS_DEPTHBIAS, "D3DRS_DEPTHBIAS", 0, DIRTY_RASTER, true},
    {D3DRS_WRAP8, "D3DRS_WRAP8", 0, NONE, false},
    {D3DRS_WRAP9, "D3DRS_WRAP9", 0, NONE, false},
    {D3DRS_WRAP10, "D3DRS_WRAP10", 0, NONE, false},
    {D3DRS_WRAP11, "D3DRS_WRAP11", 0, NONE, false},
    {D3DRS_WRAP12, "D3DRS_WRAP12", 0, NONE, false},
    {D3DRS_WRAP13, "D3DRS_WRAP13", 0, NONE, false},
    {D3DRS_WRAP14, "D3DRS_WRAP14", 0, NONE, false},
    {D3DRS_WRAP15, "D3DRS_WRAP15", 0, NONE, false},
    {D3DRS_SEPARATEALPHABLENDENABLE, "D3DRS_SEPARATEALPHABLENDENABLE", FALSE, DIRTY_BLEND, true},
    {D3DRS_SRCBLENDALPHA, "D3DRS_SRCBLENDALPHA", D3DBLEND_ONE, DIRTY_BLEND, true},
    {D3DRS_DESTBLENDALPHA, "D3DRS_DESTBLENDALPHA", D3DBLEND_ZERO, DIRTY_BLEND, true},
    {D3DRS_BLENDOPALPHA, "D3DRS_BLENDOPALPHA", D3DBLENDOP_ADD, DIRTY_BLEND, true},
};

// The rows spread out by state number, so a lookup is one array access instead of a search.
// Direct3D numbers its render states with gaps, for example nothing below D3DRS_ZENABLE, which is
// 7.
struct StateTable {
    RenderStateInfo entries[MAX_RENDER_STATES] = {};
    // Tells a real state from a gap in the numbering. A gap's entry is zero-filled and would
    // otherwise look like an unsupported state with default 0 and no name.
    bool present[MAX_RENDER_STATES] = {};
    StateTable()
    {
        // D3DRS_ZENABLE is 7, so its row lands in entries[7] and sets present[7], while present[0]
        // to present[6] stay false. The highest row, D3DRS_BLENDOPALPHA, is 209, so the arrays
        // need at least 210 places.
        for (const StateEntry& e : RENDER_STATES) {
            entries[e.state] = {e.name, e.defaultValue, e.dirty, e.supported};
            present[e.state] = true;
        }
    }
};

// Gives access to the one shared table. It is built on the first call and is read-only afterwards,
// so pointers into it stay valid for as long as the program runs normally.
const StateTable& Table()
{
    // A function-local static is initialised once, even if several threads make the first call
    // together.
    static const StateTable table;
    return table;
}

// Indexed by the D3DSAMP_ value itself. These start at 1, hence the null in place 0, and the order
// of the strings must follow the enum up to D3DSAMP_DMAPOFFSET, which is 13.
const char* const SAMPLER_NAMES[MAX_SAMPLER_STATES] = {
    nullptr,
    "D3DSAMP_ADDRESSU",
    "D3DSAMP_ADDRESSV",
    "D3DSAMP_ADDRESSW",
    "D3DSAMP_BORDERCOLOR",
    "D3DSAMP_MAGFILTER",
    "D3DSAMP_MINFILTER",
    "D3DSAMP_MIPFILTER",
    "D3DSAMP_MIPMAPLODBIAS",
    "D3DSAMP_MAXMIPLEVEL",
    "D3DSAMP_MAXANISOTROPY",
    "D3DSAMP_SRGBTEXTURE",
    "D3DSAMP_ELEMENTINDEX",
    "D3DSAMP_DMAPOFFSET",
};

// Doubles as the validity test for stage states: SetTextureStageState and GetTextureStageState
// refuse a type for which this returns null. A new stage state must be added here before it can be
// set at all.
const char* StageStateNameOf(DWORD state)
{
    // A switch suits the gaps in the numbering: D3DTSS_TEXCOORDINDEX is 11 and the next value,
    // D3DTSS_BUMPENVLSCALE, is 22.
    switch (state) {
    case D3DTSS_COLOROP: return "D3DTSS_COLOROP";
    case D3DTSS_COLORARG1: return "D3DTSS_COLORARG1";
    case D3DTSS_COLORARG2: return "D3DTSS_COLORARG2";
    case D3DTSS_ALPHAOP: return "D3DTSS_ALPHAOP";
    case D3DTSS_ALPHAARG1: return "D3DTSS_ALPHAARG1";
    case D3DTSS_ALPHAARG2: return "D3DTSS_ALPHAARG2";
    case D3DTSS_BUMPENVMAT00: return "D3DTSS_BUMPENVMAT00";
    case D3DTSS_BUMPENVMAT01: return "D3DTSS_BUMPENVMAT01";
    case D3DTSS_BUMPENVMAT10: return "D3DTSS_BUMPENVMAT10";
    case D3DTSS_BUMPENVMAT11: return "D3DTSS_BUMPENVMAT11";
    case D3DTSS_TEXCOORDINDEX: return "D3DTSS_TEXCOORDINDEX";
    case D3DTSS_BUMPENVLSCALE: return "D3DTSS_BUMPENVLSCALE";
    case D3DTSS_BUMPENVLOFFSET: return "D3DTSS_BUMPENVLOFFSET";
    case D3DTSS_TEXTURETRANSFORMFLAGS: return "D3DTSS_TEXTURETRANSFORMFLAGS";
    case D3DTSS_COLORARG0: return "D3DTSS_COLORARG0";
    case D3DTSS_ALPHAARG0: return "D3DTSS_ALPHAARG0";
    case D3DTSS_RESULTARG: return "D3DTSS_RESULTARG";
    case D3DTSS_CONSTANT: return "D3DTSS_CONSTANT";
    default: return nullptr;
    }
}

// Picks what must be redone after a stage state changed. Callers have already checked the type
// with StageStateNameOf, so the default case stands for known states such as the arguments and the
// alpha operation.
uint32_t StageStateDirty(DWORD state)
{
    switch (state) {
    // These three mark both halves of the fixed-function pipeline, since coordinate selection and
    // transformation belong to vertex processing while the pixel half samples with the result.
    case D3DTSS_COLOROP:
    case D3DTSS_TEXCOORDINDEX:
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        return DIRTY_FF_PIXEL | DIRTY_FF_VERTEX;
    // The stage constant is a value and not a choice of operation, so it marks DIRTY_FIXED, as
    // D3DRS_TEXTUREFACTOR does, and leaves the fixed-function stages alone.
    case D3DTSS_CONSTANT:
        return DIRTY_FIXED;
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
        return NONE;  // only read by the bump-mapping operations, which the layer lacks
    default:
        return DIRTY_FF_PIXEL;
    }
}

// Reduces a binding to a small code: 0 for none, 2 for cube, 3 for volume and 1 for the rest.
// SetTextureSlot compares the codes of the old and new texture, so the numbers matter just for
// being different.
int TextureTypeOf(BaseTexture* texture)
{
    if (!texture)
        return 0;
    switch (texture->Kind()) {
    case D3DRTYPE_CUBETEXTURE: return 2;
    case D3DRTYPE_VOLUMETEXTURE: return 3;
    default: return 1;
    }
}

}  // namespace

// The gatekeeper for render states: a null result means the number is not a Direct3D 9 render
// state, and the setter and getter turn that into D3DERR_INVALIDCALL. The returned pointer is into
// the static table and must not be freed.
const RenderStateInfo* FindRenderState(DWORD state)
{
    // The bound has to be tested first, because present[] is read with the caller's number.
    if (state >= MAX_RENDER_STATES || !Table().present[state])
        return nullptr;
    return &Table().entries[state];
}

// Gives the starting value of a sampler state. It does not depend on the sampler and does not
// check the number, so an unknown one also yields 0.
DWORD DefaultSamplerState(DWORD state)
{
    switch (state) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
        return D3DTADDRESS_WRAP;
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
        return D3DTEXF_POINT;
    case D3DSAMP_MAXANISOTROPY:
        return 1;
    // Zero is the Direct3D default for the rest: no mip filter (D3DTEXF_NONE), a transparent black
    // border, no LOD bias and the largest mip level allowed.
    default:
        return 0;
    }
}

// Gives the starting value of a stage state. Three of them depend on the stage: the two operations
// and the texture coordinate index. The stage itself is not range-checked here.
DWORD DefaultStageState(DWORD stage, DWORD state)
{
    switch (state) {
    case D3DTSS_COLOROP:
        // Together with the argument defaults, stage 0 multiplies the texture by the current
        // colour, which at the first stage is the diffuse colour. Later stages start disabled, so
        // the cascade ends after stage 0.
        return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    case D3DTSS_ALPHAOP:
        // Alpha differs from colour: by default stage 0 takes the first argument, the texture's
        // alpha, unmodified.
        return stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    case D3DTSS_COLORARG1:
    case D3DTSS_ALPHAARG1:
        return D3DTA_TEXTURE;
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
        return D3DTA_CURRENT;
    case D3DTSS_TEXCOORDINDEX:
        // Each stage starts with the coordinate set of its own number, so stage 3 reads set 3.
        return stage;
    default:
        return 0;
    }
}

// Returns null for an unknown state, so a caller that prints the name has to check it first.
const char* RenderStateName(DWORD state)
{
    const RenderStateInfo* info = FindRenderState(state);
    return info ? info->name : nullptr;
}

// Sampler state 0 passes the bound but still gives null, as that place in the table is empty.
const char* SamplerStateName(DWORD state) { return state < MAX_SAMPLER_STATES ? SAMPLER_NAMES[state] : nullptr; }

const char* TextureStageStateName(DWORD state) { return StageStateNameOf(state); }

// Maps the sparse Direct3D transform numbers to the dense index used for m_state.transforms.
// Setter and getter both go through it, so they agree on the place. The result is -1 for anything
// without a place of its own.
int TransformIndexOf(D3DTRANSFORMSTATETYPE state)
{
    if (state == D3DTS_WORLD)
        return TI_WORLD;
    if (state == D3DTS_VIEW)
        return TI_VIEW;
    if (state == D3DTS_PROJECTION)
        return TI_PROJECTION;
    // D3DTS_TEXTURE0 to D3DTS_TEXTURE7 are consecutive, from 16 to 23, so D3DTS_TEXTURE3 (19)
    // gives TI_TEXTURE0 + 3. The TI_ values for textures must be consecutive as well.
    if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
        return TI_TEXTURE0 + static_cast<int>(state - D3DTS_TEXTURE0);
    return -1;
}

// Folds pixel and vertex samplers into one range, 0 to 19, which indexes both the sampler states
// and the textures and numbers the bits of their dirty masks.
int SamplerSlot(DWORD sampler)
{
    if (sampler < 16)
        return static_cast<int>(sampler);
    // The vertex samplers are 257 to 260, so D3DVERTEXTEXTURESAMPLER1 (258) becomes slot 17. The
    // displacement map sampler, 256, lies between the two ranges and gives -1.
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
        return 16 + static_cast<int>(sampler - D3DVERTEXTEXTURESAMPLER0);
    return -1;
}

// ---------------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value)
{
    // Counted on entry, so refused, recorded and redundant calls are included. The other counters
    // in these setters work the same way.
    ++m_calls.setRenderState;
    const RenderStateInfo* info = FindRenderState(State);
    if (!info)
        return D3DERR_INVALIDCALL;
    // Recording comes before the comparison with the current value: a block must hold the state
    // even if the device already has that value, since it may differ when the block is applied.
    // The device's own state stays untouched.
    if (m_pRecording) {
        m_pRecording->RecordRenderState(State, Value);
        return D3D_OK;
    }
    DWORD& slot = m_state.renderStates[State];
    // A repeated value costs nothing: no dirty bit is set and the next draw has nothing to redo
    // for it. It also means the warning below is considered just when the value changes.
    if (slot == Value)
        return D3D_OK;
    slot = Value;
    m_uDirty |= info->dirty;
    // The value is stored in any case, so GetRenderState returns what was set and the call
    // succeeds. Going back to the default is not worth a warning, as the layer then behaves as
    // asked.
    if (!info->supported && Value != info->defaultValue)
        WarnOnce(info->name, "WARNING: Graphics: %s is not supported (value 0x%X)", info->name, Value);
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue)
{
    // The getters read the live state, so during recording they do not see values that went into
    // the block.
    if (!pValue || !FindRenderState(State))
        return D3DERR_INVALIDCALL;
    *pValue = m_state.renderStates[State];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value)
{
    ++m_calls.setSamplerState;
    const int slot = SamplerSlot(Sampler);
    // Type must be checked before it is used as an index below, for both samplerStates and
    // SAMPLER_NAMES. The range excludes 0, which is not a sampler state.
    if (slot < 0 || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_DMAPOFFSET)
        return D3DERR_INVALIDCALL;
    if (m_pRecording) {
        m_pRecording->RecordSamplerState(slot, Type, Value);
        return D3D_OK;
    }
    DWORD& value = m_state.samplerStates[slot][Type];
    if (value == Value)
        return D3D_OK;
    value = Value;
    // Two levels of marking: the mask says which slot changed and DIRTY_SAMPLERS says that the
    // mask has to be looked at. For slot 17 the bit is 0x20000. Both must be set together.
    m_uSamplerDirty |= 1u << slot;
    m_uDirty |= DIRTY_SAMPLERS;
    // These three have the default 0, so any other value asks for something the layer does not do.
    // The value is kept nevertheless and can be read back.
    if ((Type == D3DSAMP_SRGBTEXTURE || Type == D3DSAMP_ELEMENTINDEX || Type == D3DSAMP_DMAPOFFSET) && Value != 0)
        WarnOnce(SAMPLER_NAMES[Type], "WARNING: Graphics: %s is not supported (value 0x%X)", SAMPLER_NAMES[Type],
                 Value);
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue)
{
    const int slot = SamplerSlot(Sampler);
    if (slot < 0 || !pValue || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_DMAPOFFSET)
        return D3DERR_INVALIDCALL;
    *pValue = m_state.samplerStates[slot][Type];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value)
{
    // The stage is limited to the fixed-function stages, and the name lookup rejects the gaps
    // between the D3DTSS_ numbers, so both indices below are known ones.
    if (Stage >= MAX_STAGES || !StageStateNameOf(Type))
        return D3DERR_INVALIDCALL;
    if (m_pRecording) {
        m_pRecording->RecordStageState(Stage, Type, Value);
        return D3D_OK;
    }
    DWORD& value = m_state.stageStates[Stage][Type];
    if (value == Value)
        return D3D_OK;
    value = Value;
    // Can add nothing: for the bump-mapping states the mask is NONE, and the value is merely kept
    // for reading back.
    m_uDirty |= StageStateDirty(Type);
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue)
{
    if (Stage >= MAX_STAGES || !pValue || !StageStateNameOf(Type))
        return D3DERR_INVALIDCALL;
    *pValue = m_state.stageStates[Stage][Type];
    return D3D_OK;
}

// Binds a texture, or null to unbind, in the live state. It keeps one bind reference per filled
// slot. The slot must already be valid, as from SamplerSlot, because it is not checked here.
void Device::SetTextureSlot(int slot, BaseTexture* texture)
{
    // A reference to the pointer in the array, so the assignment to current below changes the slot
    // itself.
    BaseTexture*& current = m_state.textures[slot];
    if (current == texture)
        return;
    // The fixed-function pixel stage depends on the kind of texture and not on which one it is.
    // Swapping one 2D texture for another (1 and 1) leaves it alone; going from 2D to cube (1 to
    // 2) or from none to 2D (0 to 1) marks it. Slots past the stages do not matter to it.
    if (slot < MAX_STAGES && TextureTypeOf(current) != TextureTypeOf(texture))
        m_uDirty |= DIRTY_FF_PIXEL;
    if (texture)
        texture->BindAddRef();
    // The slot gets its new value before the old texture is released, so it does not point at a
    // texture whose bind reference has been given up, whatever the release sets off.
    BaseTexture* old = current;
    current = texture;
    if (old)
        old->BindRelease();
    m_uTextureDirty |= 1u << slot;
    m_uDirty |= DIRTY_TEXTURES;
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture)
{
    ++m_calls.setTexture;
    const int slot = SamplerSlot(Stage);
    if (slot < 0)
        return D3DERR_INVALIDCALL;
    BaseTexture* texture = ToTexture(pTexture);
    // Tested before the recording branch, so such a texture cannot get into a state block either.
    if (texture && !texture->IsGpu())
        return D3DERR_INVALIDCALL;  // system-memory textures cannot be drawn with
    if (m_pRecording) {
        m_pRecording->RecordTexture(slot, texture);
        return D3D_OK;
    }
    SetTextureSlot(slot, texture);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture)
{
    const int slot = SamplerSlot(Stage);
    if (slot < 0 || !ppTexture)
        return D3DERR_INVALIDCALL;
    BaseTexture* texture = m_state.textures[slot];
    *ppTexture = texture ? texture->Interface() : nullptr;
    // By COM convention the caller receives a reference of its own and must release it. That is
    // the public count, separate from the bind reference the slot holds.
    if (texture)
        texture->PublicAddRef();
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix)
{
    ++m_calls.setTransform;
    if (!pMatrix)
        return D3DERR_INVALIDCALL;
    const int index = TransformIndexOf(State);
    if (index < 0) {
        // Direct3D reserves 256 world matrices starting at D3DTS_WORLD. Numbers 1 to 255 past it
        // are accepted without being stored, so a program that sets them keeps running;
        // GetTransform has no place for them and refuses. Numbers beyond that are invalid.
        if (State > D3DTS_WORLD && State < D3DTS_WORLD + 256) {
            WarnOnce("worldmatrix", "WARNING: Graphics: world matrices beyond D3DTS_WORLD (vertex blending) are not "
                                    "supported");
            return D3D_OK;
        }
        return D3DERR_INVALIDCALL;
    }
    if (m_pRecording) {
        m_pRecording->RecordTransform(index, *pMatrix);
        return D3D_OK;
    }
    // Matrices are not compared with the old ones, so setting the same matrix again still marks
    // it.
    m_state.transforms[index] = *pMatrix;
    // The projection also marks DIRTY_COMMON, which the other transforms leave alone. The cast
    // gives both arms of the conditional the same type.
    m_uDirty |= DIRTY_TRANSFORMS | DIRTY_FIXED | (index == TI_PROJECTION ? static_cast<uint32_t>(DIRTY_COMMON) : 0u);
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix)
{
    const int index = TransformIndexOf(State);
    if (!pMatrix || index < 0)
        return D3DERR_INVALIDCALL;
    *pMatrix = m_state.transforms[index];
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport)
{
    ++m_calls.setViewport;
    if (!pViewport)
        return D3DERR_INVALIDCALL;
    // The viewport is checked against the first render target as it is now, also while recording,
    // so a target must be bound and its size at this moment decides.
    const D3DSURFACE_DESC& target = m_renderTargets[0]->Desc();
    // The sums are made in 64 bits because X + Width could wrap in 32: 0xFFFFFFFF + 2 would become
    // 1 and pass. On a target 1280 wide, X 1000 with Width 280 fits exactly and 281 is refused. An
    // equal MinZ and MaxZ is allowed.
    if (pViewport->Width == 0 || pViewport->Height == 0 ||
        static_cast<uint64_t>(pViewport->X) + pViewport->Width > target.Width ||
        static_cast<uint64_t>(pViewport->Y) + pViewport->Height > target.Height || pViewport->MinZ < 0.0f ||
        pViewport->MaxZ > 1.0f || pViewport->MinZ > pViewport->MaxZ)
        return D3DERR_INVALIDCALL;
    if (m_pRecording) {
        m_pRecording->RecordViewport(*pViewport);
        return D3D_OK;
    }
    m_state.viewport = *pViewport;
    // DIRTY_COMMON goes with it, so the common data is brought up to date along with the viewport
    // itself.
    m_uDirty |= DIRTY_VIEWPORT | DIRTY_COMMON;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport)
{
    if (!pViewport)
        return D3DERR_INVALIDCALL;
    *pViewport = m_state.viewport;
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* pRect)
{
    if (!pRect)
        return D3DERR_INVALIDCALL;
    if (m_pRecording) {
        m_pRecording->RecordScissor(*pRect);
        return D3D_OK;
    }
    m_state.scissor = *pRect;
    // The same bit as D3DRS_SCISSORTESTENABLE, so a change of the rectangle or of the switch leads
    // to the same update. The rectangle is kept even while the test is off.
    m_uDirty |= DIRTY_SCISSOR;
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect)
{
    if (!pRect)
        return D3DERR_INVALIDCALL;
    *pRect = m_state.scissor;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* pMaterial)
{
    if (!pMaterial)
        return D3DERR_INVALIDCALL;
    if (m_pRecording) {
        m_pRecording->RecordMaterial(*pMaterial);
        return D3D_OK;
    }
    m_state.material = *pMaterial;
    // Shared with D3DRS_AMBIENT and D3DRS_TEXTUREFACTOR: a material changes values and not the
    // choice of fixed-function stages.
    m_uDirty |= DIRTY_FIXED;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* pMaterial)
{
    if (!pMaterial)
        return D3DERR_INVALIDCALL;
    *pMaterial = m_state.material;
    return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD Index, const float* pPlane)
{
    if (Index >= MAX_CLIP_PLANES || !pPlane)
        return D3DERR_INVALIDCALL;
    if (m_pRecording) {
        m_pRecording->RecordClipPlane(Index, pPlane);
        return D3D_OK;
    }
    // pPlane must point at four floats, the plane's coefficients. Storing a plane does not switch
    // it on; that is up to D3DRS_CLIPPLANEENABLE.
    std::memcpy(m_state.clipPlanes[Index], pPlane, sizeof(float) * 4);
    m_uDirty |= DIRTY_COMMON;
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD Index, float* pPlane)
{
    if (Index >= MAX_CLIP_PLANES || !pPlane)
        return D3DERR_INVALIDCALL;
    std::memcpy(pPlane, m_state.clipPlanes[Index], sizeof(float) * 4);
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl)
{
    ++m_calls.setVertexDeclaration;
    // The cast is unchecked, so the object must be one of this layer's own. Null stays null and
    // unbinds the declaration.
    auto* declaration = static_cast<VertexDeclaration*>(pDecl);
    if (m_pRecording) {
        m_pRecording->RecordDeclaration(declaration);
        return D3D_OK;
    }
    if (m_state.declaration == declaration)
        return D3D_OK;
    // The new declaration is referenced before the old one is released, and the pointer and its
    // bind reference move together. The index buffer and shader setters below follow the same
    // pattern.
    if (declaration)
        declaration->BindAddRef();
    if (m_state.declaration)
        m_state.declaration->BindRelease();
    m_state.declaration = declaration;
    m_uDirty |= DIRTY_VERTEX_INPUT | DIRTY_FF_VERTEX;
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl)
{
    if (!ppDecl)
        return D3DERR_INVALIDCALL;
    *ppDecl = m_state.declaration;
    // The caller gets its own public reference, as in GetTexture. With nothing bound the call
    // still succeeds and hands out null.
    if (m_state.declaration)
        m_state.declaration->PublicAddRef();
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride)
{
    ++m_calls.setStreamSource;
    if (StreamNumber >= MAX_STREAMS)
        return D3DERR_INVALIDCALL;
    auto* buffer = static_cast<VertexBuffer*>(pStreamData);
    if (m_pRecording) {
        m_pRecording->RecordStream(StreamNumber, buffer, OffsetInBytes, Stride);
        return D3D_OK;
    }
    StreamSource& stream = m_state.streams[StreamNumber];
    // All three values have to match. Moving the offset within the same buffer is a real change
    // and must reach the next draw.
    if (stream.buffer == buffer && stream.offset == OffsetInBytes && stream.stride == Stride)
        return D3D_OK;
    // The order matters when just the offset or stride changes, as buffer and stream.buffer are
    // then the same object. Adding first takes its bind count from 1 to 2 and back to 1; releasing
    // first would let it touch 0.
    if (buffer)
        buffer->BindAddRef();
    if (stream.buffer)
        stream.buffer->BindRelease();
    stream = {buffer, OffsetInBytes, Stride};
    m_uDirty |= DIRTY_VERTEX_INPUT;
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                UINT* pStride)
{
    if (StreamNumber >= MAX_STREAMS || !ppStreamData || !pOffsetInBytes || !pStride)
        return D3DERR_INVALIDCALL;
    const StreamSource& stream = m_state.streams[StreamNumber];
    *ppStreamData = stream.buffer;
    if (stream.buffer)
        stream.buffer->PublicAddRef();
    *pOffsetInBytes = stream.offset;
    *pStride = stream.stride;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData)
{
    ++m_calls.setIndices;
    auto* indices = static_cast<IndexBuffer*>(pIndexData);
    if (m_pRecording) {
        m_pRecording->RecordIndices(indices);
        return D3D_OK;
    }
    // Binding the same buffer again is skipped, so its bind count is not touched and the vertex
    // input stays clean.
    if (m_state.indices == indices)
        return D3D_OK;
    if (indices)
        indices->BindAddRef();
    if (m_state.indices)
        m_state.indices->BindRelease();
    m_state.indices = indices;
    m_uDirty |= DIRTY_VERTEX_INPUT;
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData)
{
    if (!ppIndexData)
        return D3DERR_INVALIDCALL;
    *ppIndexData = m_state.indices;
    if (m_state.indices)
        m_state.indices->PublicAddRef();
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader)
{
    ++m_calls.setVertexShader;
    auto* shader = static_cast<VertexShader*>(pShader);
    if (m_pRecording) {
        m_pRecording->RecordVertexShader(shader);
        return D3D_OK;
    }
    if (m_state.vertexShader == shader)
        return D3D_OK;
    if (shader)
        shader->BindAddRef();
    if (m_state.vertexShader)
        m_state.vertexShader->BindRelease();
    m_state.vertexShader = shader;
    // The constants are marked although no register changed, so they are applied again for the new
    // shader. The fixed-function bits are included because setting null goes back to
    // fixed-function vertex processing.
    m_uDirty |= DIRTY_SHADERS | DIRTY_VS_FLOAT | DIRTY_VS_INTBOOL | DIRTY_FF_VERTEX | DIRTY_FIXED;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader)
{
    if (!ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = m_state.vertexShader;
    if (m_state.vertexShader)
        m_state.vertexShader->PublicAddRef();
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader)
{
    ++m_calls.setPixelShader;
    auto* shader = static_cast<PixelShader*>(pShader);
    if (m_pRecording) {
        m_pRecording->RecordPixelShader(shader);
        return D3D_OK;
    }
    if (m_state.pixelShader == shader)
        return D3D_OK;
    if (shader)
        shader->BindAddRef();
    if (m_state.pixelShader)
        m_state.pixelShader->BindRelease();
    m_state.pixelShader = shader;
    // Unlike SetVertexShader this marks both fixed-function halves, vertex and pixel, so the
    // vertex side is looked at again too when the pixel shader changes.
    m_uDirty |= DIRTY_SHADERS | DIRTY_PS_FLOAT | DIRTY_PS_INTBOOL | DIRTY_FF_VERTEX | DIRTY_FF_PIXEL | DIRTY_FIXED;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader)
{
    if (!ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = m_state.pixelShader;
    if (m_state.pixelShader)
        m_state.pixelShader->PublicAddRef();
    return D3D_OK;
}

// ---- constant registers

namespace {

// True if the range does not fit the register file. With a limit of 256, start 250 and count 6 end
// exactly at 256 and pass, while count 7 is refused.
bool BadRegisters(const void* data, UINT start, UINT count, UINT limit)
{
    // The last test catches start equal to limit with a count of 0, which the sum alone would let
    // through. A count of 0 at a valid start is accepted and copies nothing, but the data pointer
    // must still not be null.
    return !data || start + count > limit || start >= limit;
}

// Get*ShaderConstant*: `count` registers of `width` values each out of the
// file of `limit` registers.
template <typename T>
HRESULT GetConstants(const T* file, UINT limit, UINT width, UINT start, T* data, UINT count)
{
    if (BadRegisters(data, start, count, limit))
        return D3DERR_INVALIDCALL;
    // The file is treated as one flat array. For float registers of width 4, start 5 and count 2
    // copy 8 floats from element 20 on, 32 bytes in all.
    std::memcpy(data, file + start * width, count * width * sizeof(T));
    return D3D_OK;
}

}  // namespace

// The common path of the six constant setters below. T must come out the same from the register
// file, the data and the recording method, which keeps a float setter from being paired with an
// integer recorder.
template <typename T>
HRESULT Device::SetConstants(T* file, UINT limit, UINT width, UINT start, const T* data, UINT count,
                             void (StateBlock::*record)(UINT, const T*, UINT), uint32_t dirty)
{
    if (BadRegisters(data, start, count, limit))
        return D3DERR_INVALIDCALL;
    // The recorder gets the data in the caller's order of start, data and count, and has to know
    // its own register file and width, as neither is passed on.
    if (m_pRecording) {
        (m_pRecording->*record)(start, data, count);
        return D3D_OK;
    }
    std::memcpy(file + start * width, data, count * width * sizeof(T));
    // Values are not compared with the old ones, so a successful call outside recording marks the
    // file even if nothing differs.
    m_uDirty |= dirty;
    return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount)
{
    // Taking the address of the first component turns the two-dimensional register array into the
    // flat one SetConstants expects, with 4 floats to a register.
    return SetConstants(&m_state.vsFloat[0][0], VS_FLOAT_REGISTERS, 4, StartRegister, pConstantData, Vector4fCount,
                        &StateBlock::RecordVsFloat, DIRTY_VS_FLOAT);
}

HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount)
{
    return GetConstants(&m_state.vsFloat[0][0], VS_FLOAT_REGISTERS, 4, StartRegister, pConstantData, Vector4fCount);
}

HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount)
{
    // Integer and boolean registers share one dirty bit, so a change in either has both looked at
    // by the next draw.
    return SetConstants(&m_state.vsInt[0][0], INT_REGISTERS, 4, StartRegister, pConstantData, Vector4iCount,
                        &StateBlock::RecordVsInt, DIRTY_VS_INTBOOL);
}

HRESULT Device::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount)
{
    return GetConstants(&m_state.vsInt[0][0], INT_REGISTERS, 4, StartRegister, pConstantData, Vector4iCount);
}

HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount)
{
    // Width is 1 because a boolean register is a single BOOL, so the array is passed as it is and
    // BoolCount counts single values.
    return SetConstants(m_state.vsBool, BOOL_REGISTERS, 1, StartRegister, pConstantData, BoolCount,
                        &StateBlock::RecordVsBool, DIRTY_VS_INTBOOL);
}

HRESULT Device::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount)
{
    return GetConstants(m_state.vsBool, BOOL_REGISTERS, 1, StartRegister, pConstantData, BoolCount);
}

HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount)
{
    // Pixel shaders have their own float limit, so a range valid for the vertex shader may be
    // refused here.
    return SetConstants(&m_state.psFloat[0][0], PS_FLOAT_REGISTERS, 4, StartRegister, pConstantData, Vector4fCount,
                        &StateBlock::RecordPsFloat, DIRTY_PS_FLOAT);
}

HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount)
{
    return GetConstants(&m_state.psFloat[0][0], PS_FLOAT_REGISTERS, 4, StartRegister, pConstantData, Vector4fCount);
}

HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount)
{
    return SetConstants(&m_state.psInt[0][0], INT_REGISTERS, 4, StartRegister, pConstantData, Vector4iCount,
                        &StateBlock::RecordPsInt, DIRTY_PS_INTBOOL);
}

HRESULT Device::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount)
{
    return GetConstants(&m_state.psInt[0][0], INT_REGISTERS, 4, StartRegister, pConstantData, Vector4iCount);
}

HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount)
{
    return SetConstants(m_state.psBool, BOOL_REGISTERS, 1, StartRegister, pConstantData, BoolCount,
                        &StateBlock::RecordPsBool, DIRTY_PS_INTBOOL);
}

HRESULT Device::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount)
{
    return GetConstants(m_state.psBool, BOOL_REGISTERS, 1, StartRegister, pConstantData, BoolCount);
}

// ---- state blocks

HRESULT Device::BeginStateBlock()
{
    // Recordings do not nest. A second call fails and leaves the running recording as it was.
    if (m_pRecording)
        return D3DERR_INVALIDCALL;
    // From here on m_pRecording being non-null is what sends the setters to the block, until
    // EndStateBlock clears it.
    m_pRecording = new StateBlock(this);
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** ppSB)
{
    // A null ppSB fails without ending the recording, so the caller can try again with a valid
    // pointer.
    if (!ppSB || !m_pRecording)
        return D3DERR_INVALIDCALL;
    StateBlock* block = m_pRecording;
    // Cleared before the block is handed out, so later setters act on the device again and cannot
    // alter the finished block.
    m_pRecording = nullptr;
    // This reference belongs to the caller, who gives it back with Release. The device keeps no
    // pointer to the block in m_pRecording.
    block->PublicAddRef();
    *ppSB = block;
    return D3D_OK;
}

}  // namespace Vask::Gfx
