/*
 * Turns the words of effect statements into Direct3D state ids, state values, shader references
 * and pass keys. State names and their value words go through six small hash tables, built on
 * first use; a value word missing from its table is then read as a literal of the state's type.
 * Shader references are split in two steps: ParseShaderReference cuts out version, file and define
 * words, and the vertex and pixel define parsers turn those words into keys. The parsers report
 * unusable text through their return value, so callers need to check it before using an output.
 */
#include "RenderSystem/EffectStatements.h"

#include "Base/Log.h"
#include "Platform/Graphics/D3D9.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// State table values carry the literal type in the upper 16 bits and the Direct3D state id in the
// lower 16. ZENABLE, whose id is 7, is stored as (STATE_TYPE_INT << 16) | 7.
constexpr uint32_t I = STATE_TYPE_INT << 16;
constexpr uint32_t F = STATE_TYPE_FLOAT << 16;
constexpr uint32_t C = STATE_TYPE_COLOR << 16;

// The type decides how a literal is read: F marks states whose DWORD holds the bits of a float, C
// those that accept a colour. A wrong letter still parses but hands the device a different bit
// pattern.
const StateNameEntry g_RenderStates[] = {
    {"ZENABLE", I | D3DRS_ZENABLE},
    {"FILLMODE", I | D3DRS_FILLMODE},
    {"SHADEMODE", I | D3DRS_SHADEMODE},
    {"ZWRITEENABLE", I | D3DRS_ZWRITEENABLE},
    {"ALPHATESTENABLE", I | D3DRS_ALPHATESTENABLE},
    {"LASTPIXEL", I | D3DRS_LASTPIXEL},
    {"SRCBLEND", I | D3DRS_SRCBLEND},
    {"DESTBLEND", I | D3DRS_DESTBLEND},
    {"CULLMODE", I | D3DRS_CULLMODE},
    {"ZFUNC", I | D3DRS_ZFUNC},
    {"ALPHAREF", I | D3DRS_ALPHAREF},
    {"ALPHAFUNC", I | D3DRS_ALPHAFUNC},
    {"DITHERENABLE", I | D3DRS_DITHERENABLE},
    {"ALPHABLENDENABLE", I | D3DRS_ALPHABLENDENABLE},
    {"FOGENABLE", I | D3DRS_FOGENABLE},
    {"SPECULARENABLE", I | D3DRS_SPECULARENABLE},
    {"FOGCOLOR", C | D3DRS_FOGCOLOR},
    {"FOGTABLEMODE", I | D3DRS_FOGTABLEMODE},
    {"FOGSTART", F | D3DRS_FOGSTART},
    {"FOGEND", F | D3DRS_FOGEND},
    {"FOGDENSITY", F | D3DRS_FOGDENSITY},
    {"RANGEFOGENABLE", I | D3DRS_RANGEFOGENABLE},
    {"STENCILENABLE", I | D3DRS_STENCILENABLE},
    {"STENCILFAIL", I | D3DRS_STENCILFAIL},
    {"STENCILZFAIL", I | D3DRS_STENCILZFAIL},
    {"STENCILPASS", I | D3DRS_STENCILPASS},
    {"STENCILFUNC", I | D3DRS_STENCILFUNC},
    {"STENCILREF", I | D3DRS_STENCILREF},
    {"STENCILMASK", I | D3DRS_STENCILMASK},
    {"STENCILWRITEMASK", I | D3DRS_STENCILWRITEMASK},
    {"TEXTUREFACTOR", C | D3DRS_TEXTUREFACTOR},
    {"WRAP0", I | D3DRS_WRAP0},
    {"WRAP1", I | D3DRS_WRAP1},
    {"WRAP2", I | D3DRS_WRAP2},
    {"WRAP3", I | D3DRS_WRAP3},
    {"WRAP4", I | D3DRS_WRAP4},
    {"WRAP5", I | D3DRS_WRAP5},
    {"WRAP6", I | D3DRS_WRAP6},
    {"WRAP7", I | D3DRS_WRAP7},
    {"CLIPPING", I | D3DRS_CLIPPING},
    {"LIGHTING", I | D3DRS_LIGHTING},
    {"AMBIENT", C | D3DRS_AMBIENT},
    {"FOGVERTEXMODE", I | D3DRS_FOGVERTEXMODE},
    {"COLORVERTEX", I | D3DRS_COLORVERTEX},
    {"LOCALVIEWER", I | D3DRS_LOCALVIEWER},
    {"NORMALIZENORMALS", I | D3DRS_NORMALIZENORMALS},
    {"DIFFUSEMATERIALSOURCE", I | D3DRS_DIFFUSEMATERIALSOURCE},
    {"SPECULARMATERIALSOURCE", I | D3DRS_SPECULARMATERIALSOURCE},
    {"AMBIENTMATERIALSOURCE", I | D3DRS_AMBIENTMATERIALSOURCE},
    {"EMISSIVEMATERIALSOURCE", I | D3DRS_EMISSIVEMATERIALSOURCE},
    {"VERTEXBLEND", I | D3DRS_VERTEXBLEND},
    {"CLIPPLANEENABLE", I | D3DRS_CLIPPLANEENABLE},
    {"POINTSIZE", F | D3DRS_POINTSIZE},
    {"POINTSIZE_MIN", F | D3DRS_POINTSIZE_MIN},
    {"POINTSPRITEENABLE", I | D3DRS_POINTSPRITEENABLE},
    {"POINTSCALEENABLE", I | D3DRS_POINTSCALEENABLE},
    {"POINTSCALE_A", F | D3DRS_POINTSCALE_A},
    {"POINTSCALE_B", F | D3DRS_POINTSCALE_B},
    {"POINTSCALE_C", F | D3DRS_POINTSCALE_C},
    {"MULTISAMPLEANTIALIAS", I | D3DRS_MULTISAMPLEANTIALIAS},
    {"MULTISAMPLEMASK", I | D3DRS_MULTISAMPLEMASK},
    {"PATCHEDGESTYLE", I | D3DRS_PATCHEDGESTYLE},
    {"DEBUGMONITORTOKEN", I | D3DRS_DEBUGMONITORTOKEN},
    {"POINTSIZE_MAX", F | D3DRS_POINTSIZE_MAX},
    {"INDEXEDVERTEXBLENDENABLE", I | D3DRS_INDEXEDVERTEXBLENDENABLE},
    {"COLORWRITEENABLE", I | D3DRS_COLORWRITEENABLE},
    {"TWEENFACTOR", F | D3DRS_TWEENFACTOR},
    {"BLENDOP", I | D3DRS_BLENDOP},
    {"POSITIONDEGREE", I | D3DRS_POSITIONDEGREE},
    {"NORMALDEGREE", I | D3DRS_NORMALDEGREE},
    {"SCISSORTESTENABLE", I | D3DRS_SCISSORTESTENABLE},
    {"SLOPESCALEDEPTHBIAS", F | D3DRS_SLOPESCALEDEPTHBIAS},
    {"ANTIALIASEDLINEENABLE", I | D3DRS_ANTIALIASEDLINEENABLE},
    {"MINTESSELLATIONLEVEL", F | D3DRS_MINTESSELLATIONLEVEL},
    {"MAXTESSELLATIONLEVEL", F | D3DRS_MAXTESSELLATIONLEVEL},
    {"ADAPTIVETESS_X", F | D3DRS_ADAPTIVETESS_X},
    {"ADAPTIVETESS_Y", F | D3DRS_ADAPTIVETESS_Y},
    {"ADAPTIVETESS_Z", F | D3DRS_ADAPTIVETESS_Z},
    {"ADAPTIVETESS_W", F | D3DRS_ADAPTIVETESS_W},
    {"ENABLEADAPTIVETESSELLATION", I | D3DRS_ENABLEADAPTIVETESSELLATION},
    {"TWOSIDEDSTENCILMODE", I | D3DRS_TWOSIDEDSTENCILMODE},
    {"CCW_STENCILFAIL", I | D3DRS_CCW_STENCILFAIL},
    {"CCW_STENCILZFAIL", I | D3DRS_CCW_STENCILZFAIL},
    {"CCW_STENCILPASS", I | D3DRS_CCW_STENCILPASS},
    {"CCW_STENCILFUNC", I | D3DRS_CCW_STENCILFUNC},
    {"COLORWRITEENABLE1", I | D3DRS_COLORWRITEENABLE1},
    {"COLORWRITEENABLE2", I | D3DRS_COLORWRITEENABLE2},
    {"COLORWRITEENABLE3", I | D3DRS_COLORWRITEENABLE3},
    {"BLENDFACTOR", C | D3DRS_BLENDFACTOR},
    {"SRGBWRITEENABLE", I | D3DRS_SRGBWRITEENABLE},
    {"DEPTHBIAS", F | D3DRS_DEPTHBIAS},
    {"WRAP8", I | D3DRS_WRAP8},
    {"WRAP9", I | D3DRS_WRAP9},
    {"WRAP10", I | D3DRS_WRAP10},
    {"WRAP11", I | D3DRS_WRAP11},
    {"WRAP12", I | D3DRS_WRAP12},
    {"WRAP13", I | D3DRS_WRAP13},
    {"WRAP14", I | D3DRS_WRAP14},
    {"WRAP15", I | D3DRS_WRAP15},
    {"SEPARATEALPHABLENDENABLE", I | D3DRS_SEPARATEALPHABLENDENABLE},
    {"SRCBLENDALPHA", I | D3DRS_SRCBLENDALPHA},
    {"DESTBLENDALPHA", I | D3DRS_DESTBLENDALPHA},
    {"BLENDOPALPHA", I | D3DRS_BLENDOPALPHA},
};

const StateNameEntry g_TextureStageStates[] = {
    {"COLOROP", I | D3DTSS_COLOROP},
    {"COLORARG1", I | D3DTSS_COLORARG1},
    {"COLORARG2", I | D3DTSS_COLORARG2},
    {"ALPHAOP", I | D3DTSS_ALPHAOP},
    {"ALPHAARG1", I | D3DTSS_ALPHAARG1},
    {"ALPHAARG2", I | D3DTSS_ALPHAARG2},
    {"BUMPENVMAT00", F | D3DTSS_BUMPENVMAT00},
    {"BUMPENVMAT01", F | D3DTSS_BUMPENVMAT01},
    {"BUMPENVMAT10", F | D3DTSS_BUMPENVMAT10},
    {"BUMPENVMAT11", F | D3DTSS_BUMPENVMAT11},
    {"TEXCOORDINDEX", I | D3DTSS_TEXCOORDINDEX},
    {"BUMPENVLSCALE", F | D3DTSS_BUMPENVLSCALE},
    {"BUMPENVLOFFSET", F | D3DTSS_BUMPENVLOFFSET},
    {"TEXTURETRANSFORMFLAGS", I | D3DTSS_TEXTURETRANSFORMFLAGS},
    {"COLORARG0", I | D3DTSS_COLORARG0},
    {"ALPHAARG0", I | D3DTSS_ALPHAARG0},
    {"RESULTARG", I | D3DTSS_RESULTARG},
    {"CONSTANT", C | D3DTSS_CONSTANT},
};

const StateNameEntry g_SamplerStates[] = {
    {"ADDRESSU", I | D3DSAMP_ADDRESSU},
    {"ADDRESSV", I | D3DSAMP_ADDRESSV},
    {"ADDRESSW", I | D3DSAMP_ADDRESSW},
    {"BORDERCOLOR", C | D3DSAMP_BORDERCOLOR},
    {"MAGFILTER", I | D3DSAMP_MAGFILTER},
    {"MINFILTER", I | D3DSAMP_MINFILTER},
    {"MIPFILTER", I | D3DSAMP_MIPFILTER},
    {"MIPMAPLODBIAS", I | D3DSAMP_MIPMAPLODBIAS},
    {"MAXMIPLEVEL", I | D3DSAMP_MAXMIPLEVEL},
    {"MAXANISOTROPY", I | D3DSAMP_MAXANISOTROPY},
    {"SRGBTEXTURE", I | D3DSAMP_SRGBTEXTURE},
    {"ELEMENTINDEX", I | D3DSAMP_ELEMENTINDEX},
    {"DMAPOFFSET", I | D3DSAMP_DMAPOFFSET},
};

// Plain values without a type, shared by the whole family of render states, so one word can have
// one number only. Prefixes keep clashing words apart: NONE is 1 for culling while FOG_NONE is 0,
// and ZERO is 1 for blending while STENCILOP_ZERO is 2. Words are matched whole, so a mix of flags
// has to be written as a number, such as 15 for the four ENABLE_ channels.
const StateNameEntry g_RenderStateValues[] = {
    {"FALSE", 0}, {"TRUE", 1}, {"USEW", 2},
    {"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3},
    {"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4}, {"SRCALPHA", 5}, {"INVSRCALPHA", 6},
    {"DESTALPHA", 7}, {"INVDESTALPHA", 8}, {"DESTCOLOR", 9}, {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11},
    {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15},
    {"NONE", 1}, {"CW", 2}, {"CCW", 3},
    {"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4}, {"GREATER", 5}, {"NOTEQUAL", 6},
    {"GREATEREQUAL", 7}, {"ALWAYS", 8},
    {"FOG_NONE", 0}, {"FOG_EXP", 1}, {"FOG_EXP2", 2}, {"FOG_LINEAR", 3},
    {"STENCILOP_KEEP", 1}, {"STENCILOP_ZERO", 2}, {"STENCILOP_REPLACE", 3}, {"STENCILOP_INCRSAT", 4},
    {"STENCILOP_DECRSAT", 5}, {"STENCILOP_INVERT", 6}, {"STENCILOP_INCR", 7}, {"STENCILOP_DECR", 8},
    {"WRAP_U", 1}, {"WRAP_V", 2}, {"WRAP_W", 4},
    {"WRAPCOORD_0", 1}, {"WRAPCOORD_1", 2}, {"WRAPCOORD_2", 4}, {"WRAPCOORD_3", 8},
    {"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2},
    {"VBF_DISABLE", 0}, {"VBF_1WEIGHTS", 1}, {"VBF_2WEIGHTS", 2}, {"VBF_3WEIGHTS", 3}, {"VBF_TWEENING", 255},
    {"VBF_0WEIGHTS", 256},
    {"CLIPPLANE0", 1}, {"CLIPPLANE1", 2}, {"CLIPPLANE2", 4}, {"CLIPPLANE3", 8}, {"CLIPPLANE4", 16},
    {"CLIPPLANE5", 32},
    {"DISCRETE", 0}, {"CONTINUOUS", 1},
    {"ENABLE_RED", 1}, {"ENABLE_GREEN", 2}, {"ENABLE_BLUE", 4}, {"ENABLE_ALPHA", 8},
    {"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5},
    {"DEGREE_LINEAR", 1}, {"DEGREE_QUADRATIC", 2}, {"DEGREE_CUBIC", 3}, {"DEGREE_QUINTIC", 5},
};

// Operations, arguments, coordinate sources and transform flags share this table. DISABLE is the
// operation (1), so the transform flag of value 0 needs its own word, TF_DISABLE.
const StateNameEntry g_TextureStageValues[] = {
    {"FALSE", 0}, {"TRUE", 1},
    {"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
    {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
    {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},
    {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17},
    {"MODULATEALPHA_ADDCOLOR", 18}, {"MODULATECOLOR_ADDALPHA", 19}, {"MODULATEINVALPHA_ADDCOLOR", 20},
    {"MODULATEINVCOLOR_ADDALPHA", 21}, {"BUMPENVMAP", 22}, {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24},
    {"MULTIPLYADD", 25}, {"LERP", 26},
    {"SELECTMASK", 15}, {"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3}, {"SPECULAR", 4},
    {"TEMP", 5}, {"CONSTANT", 6}, {"COMPLEMENT", 16}, {"ALPHAREPLICATE", 32},
    {"PASSTHRU", 0}, {"CAMERASPACENORMAL", 65536}, {"CAMERASPACEPOSITION", 131072},
    {"CAMERASPACEREFLECTIONVECTOR", 196608}, {"SPHEREMAP", 262144},
    {"TF_DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3}, {"COUNT4", 4}, {"PROJECTED", 256},
};

// Kept apart from the render state values because the same word can differ: NONE is 0 as a filter
// but 1 as a cull mode.
const StateNameEntry g_SamplerValues[] = {
    {"FALSE", 0}, {"TRUE", 1}, {"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5},
    {"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}, {"PYRAMIDALQUAD", 6}, {"GAUSSIANQUAD", 7},
};

struct PassKeyEntry {
    const char* name;
    int32_t code;
};

const PassKeyEntry g_PassKeys[] = {
    {"MATERIALDIFFUSE", PASSKEY_MATERIALDIFFUSE},
    {"MATERIALSPECULAR", PASSKEY_MATERIALSPECULAR},
    {"MATERIALAMBIENT", PASSKEY_MATERIALAMBIENT},
    {"MATERIALEMISSIVE", PASSKEY_MATERIALEMISSIVE},
    {"MATERIALPOWER", PASSKEY_MATERIALPOWER},
    {"TEXTUREFILTERING", PASSKEY_TEXTUREFILTERING},
    {"PIXELSHADER", PASSKEY_PIXELSHADER},
    {"VERTEXSHADER", PASSKEY_VERTEXSHADER},
    {"MULTIPLELIGHTS", PASSKEY_MULTIPLELIGHTS},
    {"SKIPLIGHTS", PASSKEY_SKIPLIGHTS},
    {"MULTIPLELIGHTSSTATES", PASSKEY_MULTIPLELIGHTSSTATES},
};

struct VersionEntry {
    const char* name;
    uint32_t version;
};

// The upper half tells vertex (0xFFFE) from pixel (0xFFFF) shaders, the lower half holds major and
// minor version, so vs_1_1 is 0xFFFE0101. The _sw words carry 0 and are still valid entries.
const VersionEntry g_Versions[] = {
    {"vs_1_0", 0xFFFE0100}, {"vs_1_1", 0xFFFE0101}, {"vs_2_0", 0xFFFE0200}, {"vs_2_0_sw", 0},
    {"vs_3_0", 0xFFFE0300}, {"vs_3_0_sw", 0},       {"ps_1_1", 0xFFFF0101}, {"ps_1_2", 0xFFFF0102},
    {"ps_1_3", 0xFFFF0103}, {"ps_1_4", 0xFFFF0104}, {"ps_2_0", 0xFFFF0200}, {"ps_2_0_sw", 0},
    {"ps_3_0", 0xFFFF0300}, {"ps_3_0_sw", 0},
};

struct DefineFlag {
    const char* word;
    uint32_t flag;
};

// Words that stand alone in a define list; those with a number, such as dirlights=2, are handled
// in ParseVertexShaderDefines.
const DefineFlag g_VertexDefineFlags[] = {
    {"fog", VSKEY_FOG},
    {"lighting", VSKEY_LIGHTING},
    {"vcolors", VSKEY_VERTEX_COLORS},
    {"specular", VSKEY_SPECULAR},
    {"batched", VSKEY_BATCHING},
    {"skinned2", VSKEY_SKINNED_2},
    {"skinned3", VSKEY_SKINNED_3},
    {"skinned4", VSKEY_SKINNED_4},
    {"deform", VSKEY_DEFORM},
    {"intensity", VSKEY_INTENSITY},
    {"noambient", VSKEY_NO_AMBIENT},
    {"ambientcube", VSKEY_AMBIENT_CUBE},
    {"sharmonics", VSKEY_SPHERICAL_HARMONICS},
};

// Empty until InitStateNameTables runs; the lookups in this file call it first.
StateNameTable g_RenderStateTable;
StateNameTable g_TextureStageTable;
StateNameTable g_SamplerTable;
StateNameTable g_RenderValueTable;
StateNameTable g_TextureStageValueTable;
StateNameTable g_SamplerValueTable;

template <size_t N>
constexpr int32_t CountOf(const StateNameEntry (&)[N])
{
    return static_cast<int32_t>(N);
}

// Returns the whole table value, so the caller has to split the type in the upper half from the
// state id in the lower. An unknown name gives -1.
int32_t FindId(const StateNameTable& table, const char* name)
{
    InitStateNameTables();
    uint32_t value;
    if (!table.Find(name, value))
        return -1;
    return static_cast<int32_t>(value);
}

// Named words win over literals, and the type has no say in them: TRUE gives the integer 1 even
// for a float state. The value stays as it was when both readings fail.
bool ParseFamilyValue(const StateNameTable& table, const char* word, uint32_t type, uint32_t& value)
{
    InitStateNameTables();
    if (table.Find(word, value))
        return true;
    return ParseStateValue(word, type, value);
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t StateNameTable::Bucket(const char* name)
{
    // Letters are weighted by position and folded to upper case, so spellings that strcasecmp
    // treats as equal land in the same bucket. For "cw" the sum is 67 * 1 + 87 * 2 = 241, and 241
    // & 15 is bucket 1. Wrapping at 256 does not disturb the low four bits.
    uint8_t sum = 0;
    for (uint32_t i = 0; name[i]; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(name[i]))) *
                                             (i + 1));
    return sum & 15;
}

// Keeps a pointer to the entries instead of copying them, so the array must outlive the table.
// Each bucket is a chain of indices ending in -1.
void StateNameTable::Build(const StateNameEntry* entries, int32_t count)
{
    // Entries are chained by 16-bit indices.
    VASK_DEBUG_ASSERT(count >= 0 && count <= INT16_MAX);
    m_pEntries = entries;
    m_iCount = count;
    m_pNext = std::make_unique<int16_t[]>(static_cast<size_t>(count));
    // The tail of each chain. Appending there keeps array order, so of two entries with the same
    // name the earlier one is found.
    int16_t last[16];
    for (int i = 0; i < 16; ++i) {
        m_aFirst[i] = -1;
        last[i] = -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t bucket = Bucket(entries[i].name);
        m_pNext[i] = -1;
        if (last[bucket] < 0)
            m_aFirst[bucket] = static_cast<int16_t>(i);
        else
            m_pNext[last[bucket]] = static_cast<int16_t>(i);
        last[bucket] = static_cast<int16_t>(i);
    }
}

// An unbuilt table or a null name simply finds nothing. The value is written only on a match,
// which lets ParseFamilyValue go on to the literal.
bool StateNameTable::Find(const char* name, uint32_t& value) const
{
    if (!m_pEntries || !name)
        return false;
    for (int32_t i = m_aFirst[Bucket(name)]; i >= 0; i = m_pNext[i]) {
        VASK_DEBUG_ASSERT(i < m_iCount);
        if (strcasecmp(m_pEntries[i].name, name) == 0) {
            value = m_pEntries[i].value;
            return true;
        }
    }
    return false;
}

void InitStateNameTables()
{
    // The render state table stands for all six, since they are built together.
    if (g_RenderStateTable.IsBuilt())
        return;
    g_RenderStateTable.Build(g_RenderStates, CountOf(g_RenderStates));
    g_TextureStageTable.Build(g_TextureStageStates, CountOf(g_TextureStageStates));
    g_SamplerTable.Build(g_SamplerStates, CountOf(g_SamplerStates));
    g_RenderValueTable.Build(g_RenderStateValues, CountOf(g_RenderStateValues));
    g_TextureStageValueTable.Build(g_TextureStageValues, CountOf(g_TextureStageValues));
    g_SamplerValueTable.Build(g_SamplerValues, CountOf(g_SamplerValues));
}

// These accessors build the tables on demand, so callers need no set-up call.
const StateNameTable& RenderStateNames() { InitStateNameTables(); return g_RenderStateTable; }
const StateNameTable& TextureStageStateNames() { InitStateNameTables(); return g_TextureStageTable; }
const StateNameTable& SamplerStateNames() { InitStateNameTables(); return g_SamplerTable; }
const StateNameTable& RenderStateValueNames() { InitStateNameTables(); return g_RenderValueTable; }
const StateNameTable& TextureStageValueNames() { InitStateNameTables(); return g_TextureStageValueTable; }
const StateNameTable& SamplerValueNames() { InitStateNameTables(); return g_SamplerValueTable; }

// The three lookups return type and state id packed together, or -1 for a name that is not in the
// table.
int32_t FindRenderStateId(const char* name) { return FindId(g_RenderStateTable, name); }
int32_t FindTextureStageStateId(const char* name) { return FindId(g_TextureStageTable, name); }
int32_t FindSamplerStateId(const char* name) { return FindId(g_SamplerTable, name); }

bool ParseRenderStateValue(const char* word, uint32_t type, uint32_t& value)
{
    return ParseFamilyValue(g_RenderValueTable, word, type, value);
}

bool ParseTextureStageStateValue(const char* word, uint32_t type, uint32_t& value)
{
    return ParseFamilyValue(g_TextureStageValueTable, word, type, value);
}

bool ParseSamplerStateValue(const char* word, uint32_t type, uint32_t& value)
{
    return ParseFamilyValue(g_SamplerValueTable, word, type, value);
}

// Reads a literal in the form its state type asks for and delivers it as the DWORD the device
// takes. An unknown type fails, and on failure the value is untouched.
bool ParseStateValue(const char* word, uint32_t type, uint32_t& value)
{
    switch (type) {
    case STATE_TYPE_INT:
        return ParseIntValue(word, value);
    case STATE_TYPE_FLOAT: {
        float f;
        if (!ParseFloatValue(word, f))
            return false;
        // Copies the bits and does not convert: "1.0" becomes 0x3F800000, where a cast would give
        // 1.
        std::memcpy(&value, &f, 4);
        return true;
    }
    case STATE_TYPE_COLOR:
        return ParseColorValue(word, value);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Literals

bool IsDecimalDigit(char c)
{
    // Takes plain char values, negative ones included, which std::isdigit does not allow without a
    // cast.
    return c >= '0' && c <= '9';
}

// Reads a decimal or 0x number at the start of the text and ignores what follows, so "12abc" gives
// 12. Numbers too large for 32 bits wrap around instead of failing.
bool ParseIntValue(const char* text, uint32_t& value)
{
    if (!text)
        return false;
    bool negative = false;
    // A minus counts only with a digit right behind it; "-" or "-x" is refused by the next test.
    if (text[0] == '-' && IsDecimalDigit(text[1])) {
        negative = true;
        ++text;
    }
    if (!IsDecimalDigit(text[0]))
        return false;
    uint32_t result = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (const char* p = text + 2; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
            // Letters continue after 9: 'b' becomes 'B' - 'A' + 10 = 11.
            const int digit = IsDecimalDigit(*p) ? *p - '0' : (std::toupper(static_cast<unsigned char>(*p)) - 'A' + 10);
            result = result * 16 + static_cast<uint32_t>(digit);
        }
    } else {
        for (const char* p = text; IsDecimalDigit(*p); ++p)
            result = result * 10 + static_cast<uint32_t>(*p - '0');
    }
    // Negation in unsigned arithmetic gives the two's complement pattern, so "-1" becomes
    // 0xFFFFFFFF.
    value = negative ? 0u - result : result;
    return true;
}

// Stricter than ParseIntValue: up to an optional f, characters other than digits and points make
// it fail, so "1.5f" is 1.5 but "1.5e3" is refused. The number is copied into a local buffer and
// tidied before strtof reads it.
bool ParseFloatValue(const char* text, float& value)
{
    if (!text)
        return false;
    bool negative = false;
    if (text[0] == '-') {
        negative = true;
        ++text;
    }
    char number[64];
    uint32_t n = 0;
    // Set once a digit is seen. It rejects "", "." and "f", and it guarantees that number[n - 1]
    // below exists.
    bool digits = false;
    const char* p = text;
    for (; *p; ++p) {
        if (*p == 'f' || *p == 'F')
            break;
        if (!IsDecimalDigit(*p) && *p != '.')
            return false;
        if (IsDecimalDigit(*p))
            digits = true;
        // Leaves room for what is added later: at most 61 characters leave the loop, then a
        // closing '0' and the terminator still fit in 64.
        if (n >= 61)
            return false;
        // Completes a bare point at the start, as the test after the loop does at the end: ".5" is
        // read as "0.5" and "5." as "5.0".
        if (n == 0 && *p == '.')
            number[n++] = '0';
        number[n++] = *p;
    }
    if (!digits)
        return false;
    if (number[n - 1] == '.')
        number[n++] = '0';
    number[n] = 0;
    const float f = std::strtof(number, nullptr);
    value = negative ? -f : f;
    return true;
}

// Finds the n-th run of digits, counting from 1, with anything else as a separator; a minus sign
// is therefore skipped and "1.5" holds two numbers. Returns -1 when there are fewer runs and -2
// when the run is longer than 63 digits.
int64_t GetNthNumber(const char* text, int32_t n)
{
    int32_t run = 0;
    const char* p = text;
    while (*p) {
        if (!IsDecimalDigit(*p)) {
            ++p;
            continue;
        }
        const char* start = p;
        while (IsDecimalDigit(*p))
            ++p;
        if (++run == n) {
            if (p - start > 63)
                return -2;
            int64_t value = 0;
            // Keeping the last twelve digits prevents overflow of the 64-bit value. Since 10^12 is
            // a multiple of 256, the low byte that ParseColorValue takes is still that of the full
            // number.
            for (const char* q = start; q < p; ++q)
                value = (value * 10 + (*q - '0')) % 1000000000000LL;
            return value;
        }
    }
    return -1;
}

// A text with a comma is red, green, blue and an optional alpha in decimal; without one it is a
// single packed ARGB number, whose alpha is taken as written. "255,128,0" gives 0xFFFF8000, while
// "0xFF8000" keeps an alpha of 0.
bool ParseColorValue(const char* text, uint32_t& argb)
{
    if (!text)
        return false;
    if (!std::strchr(text, ','))
        return ParseIntValue(text, argb);
    int64_t parts[4];
    for (int32_t i = 0; i < 4; ++i) {
        parts[i] = GetNthNumber(text, i + 1);
        // An overlong number fails even in the alpha place, whereas a missing alpha (-1) is
        // allowed.
        if (parts[i] == -2)
            return false;
    }
    if (parts[0] < 0 || parts[1] < 0 || parts[2] < 0)
        return false;
    // A missing alpha means opaque. Components wrap and are not clamped, so 256 becomes 0.
    const uint32_t a = parts[3] < 0 ? 255u : static_cast<uint32_t>(parts[3] % 256);
    argb = (a << 24) | (static_cast<uint32_t>(parts[0] % 256) << 16) | (static_cast<uint32_t>(parts[1] % 256) << 8) |
           static_cast<uint32_t>(parts[2] % 256);
    return true;
}

// Looks only at the start of the text: "1", "10" and "TRUE;" are all true. Other words fail and
// leave the value as it was.
bool ParseBoolValue(const char* text, bool& value)
{
    if (!text)
        return false;
    if (text[0] == '0') {
        value = false;
        return true;
    }
    if (text[0] == '1') {
        value = true;
        return true;
    }
    if (strncasecmp(text, "FALSE", 5) == 0) {
        value = false;
        return true;
    }
    if (strncasecmp(text, "TRUE", 4) == 0) {
        value = true;
        return true;
    }
    return false;
}

// Grades the filters from 0 to 3 in rising quality, with NONE and POINT sharing 0. These are not
// the Direct3D filter values of g_SamplerValues; an unknown or null text gives -1.
int32_t ParseTextureFilter(const char* text)
{
    if (!text)
        return -1;
    if (strcasecmp(text, "NONE") == 0 || strcasecmp(text, "POINT") == 0)
        return 0;
    if (strcasecmp(text, "BILINEAR") == 0)
        return 1;
    if (strcasecmp(text, "TRILINEAR") == 0)
        return 2;
    if (strcasecmp(text, "ANISOTROPIC") == 0)
        return 3;
    return -1;
}

// Success is told by the return value alone, because the _sw words give a version of 0. The word
// must not be null.
bool ParseShaderVersion(const char* word, uint32_t& version)
{
    for (const VersionEntry& entry : g_Versions) {
        if (strcasecmp(entry.name, word) == 0) {
            version = entry.version;
            return true;
        }
    }
    return false;
}

// Accepts null, or a version word with a quoted file and optional defines.
// vs_1_1("a.vsh",fog,dirlights=2) gives version 0xFFFE0101, file a.vsh and the defines "fog" and
// "dirlights=2". The output is reset first but can be partly filled when a later step fails, so it
// counts only on true.
bool ParseShaderReference(const char* text, ShaderReference& out)
{
    out = ShaderReference();
    if (!text)
        return false;
    if (strcasecmp(text, "null") == 0) {
        out.none = true;
        return true;
    }
    const char* open = std::strchr(text, '(');
    if (!open || open[1] != '"')
        return false;
    char word[32];
    // The version word is the text before the bracket; it is copied because ParseShaderVersion
    // compares a terminated string.
    const size_t wordLength = static_cast<size_t>(open - text);
    if (wordLength >= sizeof(word))
        return false;
    std::memcpy(word, text, wordLength);
    word[wordLength] = 0;
    if (!ParseShaderVersion(word, out.version))
        return false;

    const char* nameStart = open + 2;
    // The name runs to the last quote in the text. With a single quote that is the opening one,
    // which lies before nameStart and is refused.
    const char* closeQuote = std::strrchr(text, '"');
    if (!closeQuote || closeQuote < nameStart)
        return false;
    // A file name that does not fit is refused, because a shortened one would name another file.
    const size_t nameLength = static_cast<size_t>(closeQuote - nameStart);
    if (nameLength >= SHADER_NAME_SIZE)
        return false;
    std::memcpy(out.file, nameStart, nameLength);
    out.file[nameLength] = 0;

    const char* rest = closeQuote + 1;
    // Without a comma the reference is complete, and the rest of the text is not examined.
    if (*rest != ',')
        return true;
    ++rest;
    // A comma promises defines, so an empty list or a missing closing bracket is an error.
    const char* closeParen = std::strrchr(rest, ')');
    if (*rest == 0 || *rest == ')' || !closeParen)
        return false;
    // Define words between the commas, as they stand.
    const char* p = rest;
    while (p < closeParen) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(closeParen - p)));
        const char* end = comma ? comma : closeParen;
        // Empty words between commas are skipped and words beyond MAX_SHADER_DEFINES are dropped.
        // An overlong word is cut to fit, unlike the file name.
        if (end > p && out.defineCount < MAX_SHADER_DEFINES) {
            size_t length = static_cast<size_t>(end - p);
            if (length >= SHADER_DEFINE_SIZE)
                length = SHADER_DEFINE_SIZE - 1;
            std::memcpy(out.defines[out.defineCount], p, length);
            out.defines[out.defineCount][length] = 0;
            ++out.defineCount;
        }
        p = end + 1;
    }
    return true;
}

// Words with an equals sign set light counts or coordinate counts; bare words set flags. Unknown
// words of both kinds are passed over without an error.
VertexShaderKey ParseVertexShaderDefines(const ShaderReference& reference)
{
    VertexShaderKey key;
    for (int32_t i = 0; i < reference.defineCount; ++i) {
        const char* word = reference.defines[i];
        const char* equals = std::strrchr(word, '=');
        if (equals) {
            // atoi gives 0 when no number follows the sign, so "dirlights=" asks for no lights.
            const int32_t number = std::atoi(equals + 1);
            const size_t nameLength = static_cast<size_t>(std::strchr(word, '=') - word);
            // Compares the length as well, so that a mere beginning such as "point" is not taken
            // for "pointlights".
            auto named = [&](const char* name) {
                return std::strlen(name) == nameLength && strncasecmp(word, name, nameLength) == 0;
            };
            // texCoords packs two counts: texcoords in the low byte and projectors in the one
            // above. Each assignment clears its own byte only, so the order of the words does not
            // matter; texcoords=2 with projectors=1 gives 0x0102 in the low 16 bits.
            if (named("pointlights"))
                key.pointLights = number;
            else if (named("dirlights"))
                key.directionalLights = number;
            else if (named("texcoords"))
                key.texCoords = (key.texCoords & ~0xFFu) | (static_cast<uint32_t>(number) & 0xFF);
            else if (named("projectors"))
                key.texCoords = (key.texCoords & ~0xFF00u) | ((static_cast<uint32_t>(number) & 0xFF) << 8);
            // A word with an equals sign is not tried as a flag, so "fog=1" sets nothing.
            continue;
        }
        for (const DefineFlag& flag : g_VertexDefineFlags) {
            if (strcasecmp(flag.word, word) == 0) {
                key.flags |= flag.flag;
                break;
            }
        }
    }
    // Any light count switches lighting on, so the defines need not name "lighting" as well.
    if (key.pointLights > 0 || key.directionalLights > 0)
        key.flags |= VSKEY_LIGHTING;
    return key;
}

// The specmask word alone affects the key; other defines are ignored here.
PixelShaderKey ParsePixelShaderDefines(const ShaderReference& reference)
{
    PixelShaderKey key;
    for (int32_t i = 0; i < reference.defineCount; ++i)
        if (IsSpecMaskWord(reference.defines[i]))
            key.flags = 1;
    return key;
}

// Splits name(integers): "wave(3, -7)" gives the name "wave" and the arguments 3 and -7. The
// caller provides FX_NAME_SIZE characters for the name and MAX_FX_ARGUMENTS integers. Empty
// brackets are valid and give a count of 0; text after the closing bracket is ignored. Name and
// arguments may already be written when the result is false.
bool ParseFxFunction(const char* text, char* name, int32_t* args, int32_t& argCount)
{
    argCount = 0;
    if (!text)
        return false;
    const char* open = std::strrchr(text, '(');
    const char* close = std::strrchr(text, ')');
    if (!open || !close || close < open)
        return false;
    const size_t nameLength = static_cast<size_t>(open - text);
    if (nameLength == 0 || nameLength >= FX_NAME_SIZE)
        return false;
    std::memcpy(name, text, nameLength);
    name[nameLength] = 0;
    const char* p = open + 1;
    while (p < close) {
        while (p < close && *p == ' ')
            ++p;
        const char* start = p;
        if (p < close && *p == '-')
            ++p;
        // Demands a digit where an argument begins, so words, a lone minus or brackets holding
        // just spaces fail.
        if (p >= close || !IsDecimalDigit(*p))
            return false;
        while (p < close && IsDecimalDigit(*p))
            ++p;
        // Arguments beyond the limit are still checked for form but not stored, which keeps the
        // caller's array within bounds.
        if (argCount < MAX_FX_ARGUMENTS)
            args[argCount++] = std::atoi(start);
        while (p < close && *p == ' ')
            ++p;
        if (p < close) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return true;
}

// A null or unknown word gives PASSKEY_NONE, so callers can treat both as "not a pass key".
int32_t FindPassKey(const char* word)
{
    if (!word)
        return PASSKEY_NONE;
    for (const PassKeyEntry& entry : g_PassKeys)
        if (strcasecmp(entry.name, word) == 0)
            return entry.code;
    return PASSKEY_NONE;
}

// ---------------------------------------------------------------------------
// Text helpers

int32_t ParseArrayIndex(const char* word)
{
    // Reads the number in the first pair of square brackets: "Tex[12]" gives 12. No brackets,
    // empty ones or anything but digits between them give -1, which no valid index can be since a
    // minus sign is refused.
    const char* open = word ? std::strchr(word, '[') : nullptr;
    if (!open)
        return -1;
    const char* close = std::strchr(open, ']');
    if (!close || close == open + 1)
        return -1;
    for (const char* p = open + 1; p < close; ++p)
        if (!IsDecimalDigit(*p))
            return -1;
    return std::atoi(open + 1);
}

// Takes the number after the last opening bracket: "Light(4)" gives 4. Digits must follow the
// bracket directly and be followed by the closing one, so "( 4)" and "(4" give -1.
int32_t ParseTrailingCount(const char* word)
{
    const char* open = word ? std::strrchr(word, '(') : nullptr;
    if (!open)
        return -1;
    const char* p = open + 1;
    if (!IsDecimalDigit(*p))
        return -1;
    const int32_t value = std::atoi(p);
    while (IsDecimalDigit(*p))
        ++p;
    return *p == ')' ? value : -1;
}

void RemoveTrailingSemicolon(char* text)
{
    const size_t length = std::strlen(text);
    // The length test comes first because an empty text has no last character. One semicolon is
    // removed, not a row of them.
    if (length && text[length - 1] == ';')
        text[length - 1] = 0;
}

// Works in place, so the text must be writable and terminated.
void UpperCaseText(char* text)
{
    for (; *text; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

bool IsSpecMaskWord(const char* word)
{
    return word && strcasecmp(word, "specmask") == 0;
}

// Tests whether the text begins with upperWord, ignoring the case of the text only; upperWord
// itself must be in capitals. A text that is too short fails at its terminator, so the loop does
// not read past it.
bool MatchPrefixUpper(const char* text, const char* upperWord)
{
    for (; *upperWord; ++text, ++upperWord)
        if (std::toupper(static_cast<unsigned char>(*text)) != *upperWord)
            return false;
    return true;
}

}  // namespace Vask
