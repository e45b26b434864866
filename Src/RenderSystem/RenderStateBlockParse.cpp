// The statements of a "Pass" block into a RenderStateBlock.
#include "Core/TextScript.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFXIO.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderServerLink.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Shared size of the text buffers. ParseConstant copies the part between '<' and '>' from one
// buffer of this size into another without a length check, so the name buffer there must stay at
// least as large as the value buffer.
constexpr uint32_t VALUE_SIZE = 256;

// Unpacks 8 bits per channel, alpha in the top byte, and scales 0..255 to 0..1. For example
// 0x80FF0000 gives a = 128/255, about 0.502, r = 1, and g = b = 0.
void ColorFromARGB(uint32_t argb, D3DCOLORVALUE& out)
{
    out.a = static_cast<float>((argb >> 24) & 0xFF) / 255.0f;
    out.r = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    out.g = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    out.b = static_cast<float>(argb & 0xFF) / 255.0f;
}

// Splits text at commas into at most max items (blanks kept).
int32_t SplitAtCommas(char* text, char** items, int32_t max)
{
    // Works in place: each comma in text is overwritten with a terminator and the items point into
    // that same buffer, so text must be writable and must outlive the items.
    int32_t count = 0;
    char* p = text;
    for (;;) {
        char* comma = std::strchr(p, ',');
        if (comma)
            *comma = 0;
        // Items past max are counted but not stored, so the caller can tell too many from just
        // enough. "1,2,3,4" returns 4, "1,,3" returns 3 with an empty middle item, and a text
        // without commas returns 1.
        if (count < max)
            items[count] = p;
        ++count;
        if (!comma)
            break;
        p = comma + 1;
    }
    return count;
}

}  // namespace

// The parser of one block; it keeps the line under way for messages.
class RenderStateBlockParser {
public:
    // Keeps references and plain pointers and owns none of them, so the block, the script and both
    // sets must outlive the parser. Parse makes one on its stack for a single run.
    RenderStateBlockParser(RenderStateBlock& block, TextScript& script, TextureArray* textures,
                           ShaderParams* params)
        : m_Block(block), m_Script(script), m_pTextures(textures), m_pParams(params)
    {
    }

    // Returns false only after an error has been reported. Blank lines and the closing brace count
    // as success, so the caller can simply stop at the first false.
    bool ParseLine(uint32_t line);

private:
    const char* File() const { return m_Script.GetFileName(); }
    const char* Line() const
    {
        // Falls back to a literal when the script has no text for the line, so that a "%s" in a
        // message never receives a null pointer.
        const char* text = m_Script.GetLine(m_uLine);
        return text ? text : "";
    }
    // Always returns false, which lets callers report and leave in one statement. The line number
    // comes from m_uLine, so ParseLine must set that before anything can fail.
    bool Error(const char* format, const char* a = nullptr, const char* b = nullptr, const char* c = nullptr)
    {
        EffectScriptError(&m_Script, static_cast<int32_t>(m_uLine), format, a, b, c);
        return false;
    }
    // The value token i read as a state value: bracketed text or the word,
    // with a trailing ';' removed.
    bool ReadValue(int32_t i, char* buffer)
    {
        // Bracketed text is tried first and the bare word is only the fallback. ParseTexture does
        // not use this helper, because it has to know which of the two forms was written.
        if (!m_Script.GetBracketed(i, buffer, VALUE_SIZE) && !m_Script.GetWord(i, buffer, VALUE_SIZE))
            return false;
        RemoveTrailingSemicolon(buffer);
        return true;
    }

    bool ParseState(int32_t family, uint32_t id, int32_t stage);
    bool ParsePassKey(int32_t code, int32_t index);
    bool ParseTexture(int32_t index);
    bool ParseConstant(bool pixel, int32_t index);

    RenderStateBlock& m_Block;
    TextScript& m_Script;
    // Stored in a stage's binding when the texture name is found in m_pParams; global textures do
    // not use it.
    TextureArray* m_pTextures;
    // Parameters tried after GlobalShaderParams. May be null, so each lookup through it is
    // guarded.
    ShaderParams* m_pParams;
    // Line under way, set at the start of ParseLine and read by Line() and Error().
    uint32_t m_uLine = 0;
};

// Parses the lines from range.first up to, but not including, range.end. The first bad line ends
// the run with false, before DeriveFlags; statements already parsed stay in the block. An opening
// brace on a line of its own must lie before the range, since ParseLine accepts only the closing
// one.
bool RenderStateBlock::Parse(TextScript& script, const LineRange& range, TextureArray* textures,
                             ShaderParams* params)
{
    // A block that already holds a device state block is reset before new statements are written
    // into it.
    if (m_pStateBlock)
        Reset();
    // Must come before the first ParseLine, which looks its keys up in the state name tables.
    InitStateNameTables();
    RenderStateBlockParser parser(*this, script, textures, params);
    // Clamps the end to the script, so a range that runs past the last line stops there.
    const uint32_t end = range.end < script.GetLineCount() ? range.end : script.GetLineCount();
    for (uint32_t line = range.first; line < end; ++line)
        if (!parser.ParseLine(line))
            return false;
    DeriveFlags();
    return true;
}

// Checks the shape "key[index] = value", then hands the value on according to the key. The order
// of tests is pass keys, texture, shader constants, then the state name tables, so a name known to
// an earlier test never reaches a later one.
bool RenderStateBlockParser::ParseLine(uint32_t line)
{
    m_uLine = line;
    if (!m_Script.ReadLine(line) || m_Script.GetTokenCount() == 0)
        return true;
    char key[VALUE_SIZE];
    if (!m_Script.GetWord(0, key, sizeof(key)))
        return Error("Syntax error in shader<%s>,line<%s> - Invalid parameter", File(), Line());
    // Tested before the token count, because a lone brace has fewer than the three tokens a
    // statement needs.
    if (std::strcmp(key, "}") == 0)
        return true;
    if (m_Script.GetTokenCount() < 3)
        return Error("Syntax error in shader<%s>,line<%s> - Not enough args.", File(), Line());
    char equals[4];
    if (!m_Script.GetWord(1, equals, sizeof(equals)) || std::strcmp(equals, "=") != 0)
        return Error("Syntax error in shader<%s>,line<%s> - Possibly in '='", File(), Line());

    // The key is matched without regard to case by raising it here, which is why the literals
    // compared below are in capitals.
    UpperCaseText(key);
    // -1 stands for "no subscript" from here on. "Texture[2]" becomes key "TEXTURE" with index 2;
    // the index has to be read before the key is cut at the bracket, since the cut overwrites the
    // '['.
    int32_t index = -1;
    if (char* open = std::strchr(key, '[')) {
        index = ParseArrayIndex(open);
        *open = 0;
        if (index < 0)
            return Error("Invalid array index, shader<%s>, line<%s>", File(), Line());
    }

    // Code 0 means the key is not a pass key. ParsePassKey reports nothing itself, so its failures
    // all get the one message below.
    if (const int32_t code = FindPassKey(key)) {
        if (!ParsePassKey(code, index))
            return Error("Syntax error in shader<%s>,line<%s> - Invalid parameter", File(), Line());
        return true;
    }
    if (std::strcmp(key, "TEXTURE") == 0)
        return ParseTexture(index);
    if (std::strcmp(key, "PIXELSHADERCONSTANT") == 0)
        return ParseConstant(true, index);
    if (std::strcmp(key, "VERTEXSHADERCONSTANT") == 0)
        return ParseConstant(false, index);

    uint32_t id;
    // The subscript decides which tables are searched. With one, the key must be a texture stage
    // or sampler state for stages 0 to 7, stage names being tried first; without one, only render
    // states are considered. A sampler state written without a subscript therefore ends as an
    // unknown token.
    if (index >= 0) {
        if (index > 7)
            return Error("Invalid array index, shader<%s>, line<%s>", File(), Line());
        if (TextureStageStateNames().Find(key, id))
            return ParseState(2, id, index);
        if (SamplerStateNames().Find(key, id))
            return ParseState(1, id, index);
    } else if (RenderStateNames().Find(key, id)) {
        return ParseState(0, id, -1);
    }
    return Error("Unknown token <%s>, shader<%s>", key, File());
}

// family: 0 render state, 1 sampler state, 2 texture stage state.
bool RenderStateBlockParser::ParseState(int32_t family, uint32_t id, int32_t stage)
{
    // The same word may stand for different numbers in different families, so the value names are
    // looked up in the family's own table.
    const StateNameTable& values = family == 0   ? RenderStateValueNames()
                                   : family == 1 ? SamplerValueNames()
                                                 : TextureStageValueNames();
    // The id found by name carries two things: the state number to set and the value type that
    // tells ParseStateValue how to read a literal.
    const uint32_t state = StateIdState(id);
    const uint32_t type = StateIdType(id);
    uint32_t result = 0;
    const int32_t tokens = m_Script.GetTokenCount();
    // Values sit at tokens 2, 4, 6 and so on, with a separator between them that is skipped
    // unchecked. For "KEY = A | B" the loop reads A at 2 and B at 4 and ORs them together; for
    // "KEY = A ;" it stops after A, since token 3 is stepped over.
    for (int32_t i = 2; i < tokens; i += 2) {
        char word[VALUE_SIZE];
        if (!ReadValue(i, word))
            return Error("Syntax error in shader<%s>,line<%s> - Invalid parameter", File(), Line());
        UpperCaseText(word);
        uint32_t value;
        // Named values win over literals, and both win over parameters, so a parameter whose name
        // is also a value name can't be reached from here.
        if (values.Find(word, value) || ParseStateValue(word, type, value)) {
            result |= value;
            continue;
        }
        // A parameter feeds the state at draw time.
        ParameterBinding binding;
        ShaderParams* set = nullptr;
        int32_t found;
        // Global parameters are searched before the pass's own, and ints before floats within each
        // set. The first hit fixes both the set and the binding kind, as found is only meaningful
        // as an index into that one list.
        if ((found = GlobalShaderParams.FindInt(word)) >= 0) {
            set = &GlobalShaderParams;
            binding.kind = BINDING_INT;
        } else if ((found = GlobalShaderParams.FindFloat(word)) >= 0) {
            set = &GlobalShaderParams;
            binding.kind = BINDING_FLOAT;
        } else if (m_pParams && (found = m_pParams->FindInt(word)) >= 0) {
            set = m_pParams;
            binding.kind = BINDING_INT;
        } else if (m_pParams && (found = m_pParams->FindFloat(word)) >= 0) {
            set = m_pParams;
            binding.kind = BINDING_FLOAT;
        } else {
            return Error("Syntax error in shader<%s>, line<%s>, unknown value type", File(), Line());
        }
        binding.params = set;
        binding.index = static_cast<uint16_t>(found);
        // The meaning of a and b depends on the target: a render state keeps its state number in
        // a, while the other two keep the stage in a and the state number in b. Whoever applies
        // the binding must read them the same way.
        if (family == 0) {
            binding.target = TARGET_RENDER_STATE;
            binding.a = static_cast<uint16_t>(state);
        } else {
            binding.target = family == 1 ? TARGET_SAMPLER_STATE : TARGET_STAGE_STATE;
            binding.a = static_cast<uint16_t>(stage);
            binding.b = static_cast<uint16_t>(state);
        }
        m_Block.m_aDynamicBindings.Add(binding);
        return true;
    }
    // Reached only when all the values were constants; the combined value is then stored in the
    // block directly and no binding is made.
    if (family == 0)
        m_Block.SetRenderState(state, result);
    else if (family == 1)
        m_Block.SetSamplerState(stage, state, result);
    else
        m_Block.SetTextureStageState(stage, state, result);
    return true;
}

// Handles the keys found by FindPassKey. Returning false leaves the report to ParseLine. The index
// matters only for texture filtering; the other keys ignore it.
bool RenderStateBlockParser::ParsePassKey(int32_t code, int32_t index)
{
    char value[VALUE_SIZE];
    if (!ReadValue(2, value))
        return false;
    switch (code) {
    case PASSKEY_MATERIALDIFFUSE:
    case PASSKEY_MATERIALSPECULAR:
    case PASSKEY_MATERIALAMBIENT:
    case PASSKEY_MATERIALEMISSIVE: {
        D3DMATERIAL9& material = m_Block.m_Material;
        // Indexed by the distance of code from PASSKEY_MATERIALDIFFUSE. The four key codes must
        // stay consecutive in the order diffuse, specular, ambient, emissive, and the targets
        // table below must keep that order too.
        D3DCOLORVALUE* colors[4] = {&material.Diffuse, &material.Specular, &material.Ambient, &material.Emissive};
        static const uint8_t targets[4] = {TARGET_MATERIAL_DIFFUSE, TARGET_MATERIAL_SPECULAR,
                                           TARGET_MATERIAL_AMBIENT, TARGET_MATERIAL_EMISSIVE};
        D3DCOLORVALUE& out = *colors[code - PASSKEY_MATERIALDIFFUSE];
        uint32_t argb;
        if (ParseColorValue(value, argb)) {
            ColorFromARGB(argb, out);
        } else {
            // Not a literal colour, so the value must name a colour parameter, global ones first.
            // A name in neither set fails the statement.
            ShaderParams* set = &GlobalShaderParams;
            int32_t found = set->FindColor(value);
            if (found < 0 && m_pParams) {
                set = m_pParams;
                found = set->FindColor(value);
            }
            if (found < 0)
                return false;
            ParameterBinding binding;
            binding.kind = BINDING_COLOR;
            binding.target = targets[code - PASSKEY_MATERIALDIFFUSE];
            binding.index = static_cast<uint16_t>(found);
            binding.params = set;
            m_Block.m_aDynamicBindings.Add(binding);
            // Besides the binding, the parameter's present colour is copied, so the material holds
            // a usable value before the binding is first applied.
            const float* c = set->GetColor(found).value;
            out.r = c[0];
            out.g = c[1];
            out.b = c[2];
            out.a = c[3];
        }
        m_Block.m_dwFlags |= RSB_MATERIAL | RSB_DIRTY;
        return true;
    }
    case PASSKEY_MATERIALPOWER: {
        float power;
        // Same scheme as for the colours: a literal is stored directly, while a float parameter
        // gets a binding and also lends its present value as the starting power.
        if (!ParseFloatValue(value, power)) {
            ShaderParams* set = &GlobalShaderParams;
            int32_t found = set->FindFloat(value);
            if (found < 0 && m_pParams) {
                set = m_pParams;
                found = set->FindFloat(value);
            }
            if (found < 0)
                return false;
            ParameterBinding binding;
            binding.kind = BINDING_FLOAT;
            binding.target = TARGET_MATERIAL_POWER;
            binding.index = static_cast<uint16_t>(found);
            binding.params = set;
            m_Block.m_aDynamicBindings.Add(binding);
            power = set->GetFloat(found).value;
        }
        m_Block.m_Material.Power = power;
        m_Block.m_dwFlags |= RSB_MATERIAL | RSB_DIRTY;
        return true;
    }
    case PASSKEY_TEXTUREFILTERING: {
        const int32_t level = ParseTextureFilter(value);
        // The stage must be given and lie in 0 to 7, and a negative level means the filter name
        // was not recognised.
        if (index < 0 || index > 7 || level < 0)
            return false;
        m_Block.SetTextureFilter(index, level);
        return true;
    }
    case PASSKEY_PIXELSHADER:
    case PASSKEY_VERTEXSHADER: {
        ShaderReference reference;
        if (!ParseShaderReference(value, reference))
            return false;
        // A reference marked none has no defines to parse, so it gets a default key and version 0
        // in place of the file's own. Both shader kinds follow the same path with their own key
        // type.
        if (code == PASSKEY_PIXELSHADER) {
            const PixelShaderKey key = reference.none ? PixelShaderKey() : ParsePixelShaderDefines(reference);
            m_Block.SetPixelShader(reference.none ? "" : reference.file, reference.none ? 0 : reference.version,
                                   &key);
        } else {
            const VertexShaderKey key = reference.none ? VertexShaderKey() : ParseVertexShaderDefines(reference);
            m_Block.SetVertexShader(reference.none ? "" : reference.file, reference.none ? 0 : reference.version,
                                    &key);
        }
        return true;
    }
    case PASSKEY_MULTIPLELIGHTS: {
        bool on;
        if (!ParseBoolValue(value, on))
            return false;
        // Only a true value changes anything. A false does not clear a flag set by an earlier
        // line.
        if (on)
            m_Block.m_dwFlags |= RSB_MULTIPLE_LIGHTS;
        return true;
    }
    case PASSKEY_MULTIPLELIGHTSSTATES: {
        bool on;
        if (!ParseBoolValue(value, on))
            return false;
        // The flag is stored in the negative: the states are on unless a false value turns them
        // off, and a later true does not turn them on again.
        if (!on)
            m_Block.m_dwFlags |= RSB_NO_MULTIPLE_LIGHT_STATES;
        return true;
    }
    case PASSKEY_SKIPLIGHTS: {
        uint32_t count;
        if (!ParseIntValue(value, count))
            return false;
        m_Block.m_iSkipLights = static_cast<int32_t>(count);
        return true;
    }
    default:
        return false;
    }
}

// Accepts a bracketed parameter name, or a bare 0 or null to clear the stage. Any other bare word
// is an error.
bool RenderStateBlockParser::ParseTexture(int32_t index)
{
    if (index < 0 || index > 7)
        return Error("Invalid texture stage index, shader<%s>, line<%s>", File(), Line());
    char value[VALUE_SIZE];
    if (m_Script.GetBracketed(2, value, sizeof(value))) {
        // Trim blanks on both sides.
        char* name = value;
        while (*name == ' ' || *name == '\t')
            ++name;
        // length always tracks the terminator, so a name of blanks only shrinks to nothing and is
        // rejected below instead of being searched for.
        size_t length = std::strlen(name);
        while (length && (name[length - 1] == ' ' || name[length - 1] == '\t'))
            name[--length] = 0;
        if (!*name)
            return Error("Unknown parameter value, shader<%s>,line<%s>", File(), Line());
        // Global textures hide the pass's own ones of the same name.
        int32_t found = GlobalShaderParams.FindTexture(name);
        if (found >= 0) {
            m_Block.SetTexture(index, found, nullptr);
            return true;
        }
        if (m_pParams && (found = m_pParams->FindTexture(name)) >= 0) {
            // Without a texture array the stage binds nothing.
            m_Block.SetTexture(index, found, nullptr);
            // found is an index into m_pParams here, not into the global set, so the stage must be
            // marked as local and given its array. Both fields are written after SetTexture so
            // that the call can't overwrite them.
            m_Block.m_aTextures[index].global = false;
            m_Block.m_aTextures[index].array = m_pTextures;
            return true;
        }
        return Error("Unknown parameter value <%s>, shader<%s>, line<%s>", name, File(), Line());
    }
    if (!m_Script.GetWord(2, value, sizeof(value)))
        return Error("Syntax error in shader<%s>,line<%s> - Invalid parameter", File(), Line());
    RemoveTrailingSemicolon(value);
    if (std::strcmp(value, "0") != 0 && strcasecmp(value, "null") != 0)
        return Error("Syntax error in shader<%s>,line<%s> - Unknown token", File(), Line());
    m_Block.SetTexture(index, STAGE_NO_TEXTURE, nullptr);
    return true;
}

// Tries three forms in turn: a constant function, a parameter name in angle brackets, and a
// literal row of four numbers. The first two add references or bindings to the block, and the last
// stores the row itself.
bool RenderStateBlockParser::ParseConstant(bool pixel, int32_t index)
{
    const char* statement = pixel ? "PixelShaderConstant" : "VertexShaderConstant";
    // A register number is required; -1 means the key had no subscript.
    if (index < 0) {
        return Error(pixel ? "Array index not specified in PixelShaderConstant, shader<%s>"
                           : "Array index not specified in VertexShaderConstant, shader<%s>",
                     File());
    }
    if (index > 256) {
        return Error(pixel ? "Invalid array index in PixelShaderConstant, shader<%s>"
                           : "Invalid array index in VertexShaderConstant, shader<%s>",
                     File());
    }
    char value[VALUE_SIZE];
    if (!m_Script.GetWord(2, value, 255))
        return Error("Invalid parameter for %s, line<%s>, shader<%s>", statement, Line(), File());

    // Constant functions.
    char function[FX_NAME_SIZE];
    int32_t args[MAX_FX_ARGUMENTS];
    int32_t argCount = 0;
    // A word that parses as a function but matches none of the names below falls through to the
    // bracket form, where it fails if it has no '<' and '>'.
    if (ParseFxFunction(value, function, args, argCount)) {
        const char* own = pixel ? "fx_ps_constantsF" : "fx_vs_constantsF";
        const char* other = pixel ? "fx_vs_constantsF" : "fx_ps_constantsF";
        static const char* const lights[4] = {"LightDiffuse", "LightPosition", "LightAttenuation", "LightSpecular"};
        if (strcasecmp(function, own) == 0) {
            if (argCount != 2)
                return Error("Invalid parameters count for fx function, must be (2), line<%s>, shader<%s>", Line(),
                             File());
            // The two arguments are the first global constant and the number of constants. With
            // index 10 and arguments 8 and 4, four constants starting at global 8 go to registers
            // from 10 on.
            GlobalConstantRef ref;
            ref.reg = static_cast<uint8_t>(index);
            ref.count = static_cast<uint8_t>(args[1]);
            ref.first = static_cast<uint16_t>(args[0]);
            (pixel ? m_Block.m_aGlobalPS : m_Block.m_aGlobalVS).Add(ref);
            return true;
        }
        // kind is the position in the lights table, so "LightSpecular" is stored as 3. Reordering
        // the table changes what is stored.
        for (int32_t kind = 0; kind < 4; ++kind) {
            if (strcasecmp(function, lights[kind]) != 0)
                continue;
            if (argCount < 1)
                return Error("Invalid parameters count for LightStream function, must be at least 1, line <%s>, "
                             "shader<%s>",
                             Line(), File());
            LightConstantRef ref;
            ref.reg = static_cast<uint8_t>(index);
            ref.kind = static_cast<uint8_t>(kind);
            // One argument is a count starting at light 0; two are the first light and the count.
            // So (2) means lights 0 and 1, while (1,2) means lights 1 and 2.
            if (argCount == 1) {
                ref.count = static_cast<uint8_t>(args[0]);
                ref.firstLight = 0;
            } else {
                ref.firstLight = static_cast<uint8_t>(args[0]);
                ref.count = static_cast<uint8_t>(args[1]);
            }
            (pixel ? m_Block.m_aLightPS : m_Block.m_aLightVS).Add(ref);
            return true;
        }
        // Naming the other shader kind's function gets its own message instead of the general one
        // for a bad parameter.
        if (strcasecmp(function, other) == 0)
            return Error(pixel ? "Unsupported ps fx function: %s, line<%s>, shader<%s>"
                               : "Unsupported vs fx function: %s, line<%s>, shader<%s>",
                         function, Line(), File());
    }

    // [static]<name>[(n)] or <x,y,z,w>
    const char* p = value;
    while (*p == ' ')
        ++p;
    // Selects the list the finished binding joins, static or dynamic. It has no effect on a
    // literal row.
    bool isStatic = false;
    if (strncasecmp(p, "static", 6) == 0) {
        isStatic = true;
        p += 6;
    }
    // -1 means no row limit was written. A limit is taken only if a digit follows '(' directly and
    // a ')' comes later.
    int32_t limit = -1;
    if (const char* open = std::strchr(p, '(')) {
        const char* close = std::strchr(open, ')');
        if (close && IsDecimalDigit(open[1]))
            limit = std::atoi(open + 1);
    }
    while (*p == ' ')
        ++p;
    // The search for '>' starts after the '<', so gt always lies beyond lt and the length computed
    // below can't go negative.
    const char* lt = std::strchr(p, '<');
    const char* gt = lt ? std::strchr(lt + 1, '>') : nullptr;
    if (!lt || !gt)
        return Error(pixel ? "Invalid parameter for PixelShaderConstant, line<%s>, shader<%s>"
                           : "Invalid parameter for VertexShaderConstant, line<%s>, shader<%s>",
                     Line(), File());
    char name[VALUE_SIZE];
    const size_t nameLength = static_cast<size_t>(gt - lt - 1);
    std::memcpy(name, lt + 1, nameLength);
    name[nameLength] = 0;

    ShaderParams* set = nullptr;
    int32_t found = -1;
    bool isArray = false;
    // Colours are tried before arrays and global parameters before the pass's own. A name that
    // matches nothing is not an error yet, as the text may be a literal row.
    if ((found = GlobalShaderParams.FindColor(name)) >= 0) {
        set = &GlobalShaderParams;
    } else if ((found = GlobalShaderParams.FindVector4(name)) >= 0) {
        set = &GlobalShaderParams;
        isArray = true;
    } else if (m_pParams && (found = m_pParams->FindColor(name)) >= 0) {
        set = m_pParams;
    } else if (m_pParams && (found = m_pParams->FindVector4(name)) >= 0) {
        set = m_pParams;
        isArray = true;
    }
    if (set) {
        ParameterBinding binding;
        binding.target = pixel ? TARGET_PS_CONSTANT : TARGET_VS_CONSTANT;
        binding.index = static_cast<uint16_t>(found);
        binding.a = static_cast<uint16_t>(index);
        binding.params = set;
        if (!isArray) {
            binding.kind = BINDING_COLOR;
        } else {
            const ShaderArrayParam& array = set->GetArray(found);
            int32_t rows;
            if (array.kind == SHADER_ARRAY_FLOAT) {
                // A register holds four floats, so a float array must fill whole rows: 8 floats
                // give 2 rows, while 6 are refused.
                if (array.count % 4 != 0)
                    return Error(pixel ? "Invalid parameter for PixelShaderConstant, float arrays must be 4 aligned, "
                                         "line<%s>, shader<%s>"
                                       : "Invalid parameter for VertexShaderConstant, float arrays must be 4 "
                                         "aligned,line<%s>, shader<%s>",
                                 Line(), File());
                rows = array.count / 4;
            } else if (array.kind == SHADER_ARRAY_VECTOR4) {
                rows = array.count;
            } else {
                return Error(pixel ? "Invalid parameter for PixelShaderConstant, arrays can be only of type FLOAT "
                                     "and VECTOR4, line<%s>, shader<%s>"
                                   : "Invalid parameter for VertexShaderConstant, arrays can be only of type FLOAT "
                                     "and VECTOR4,line<%s>, shader<%s>",
                             Line(), File());
            }
            // The limit can only shorten the upload. With 4 rows, "(2)" binds 2 and "(9)" still
            // binds 4.
            if (limit >= 0 && limit < rows)
                rows = limit;
            binding.kind = BINDING_VECTOR4;
            binding.b = static_cast<uint16_t>(rows);
        }
        (isStatic ? m_Block.m_aStaticBindings : m_Block.m_aDynamicBindings).Add(binding);
        return true;
    }

    // A literal row.
    char* items[15];
    // Room for more than four items is harmless, because the returned count has to be exactly 4
    // before any item is used.
    if (SplitAtCommas(name, items, 15) != 4)
        return Error(pixel ? "Invalid constants count in PixelShaderConstant, must be 4, line<%s>, shader<%s>"
                           : "Invalid constants count in VertexShaderConstant, must be 4,line<%s>, shader<%s>",
                     Line(), File());
    float row[4];
    // An item that does not start with a number counts as 0, so "1,x,0.5,1" becomes 1, 0, 0.5, 1.
    // Without the fallback row[i] would be left uninitialised.
    for (int32_t i = 0; i < 4; ++i)
        if (std::sscanf(items[i], "%f", &row[i]) != 1)
            row[i] = 0.0f;
    if (pixel)
        m_Block.AddPixelShaderConstant(static_cast<uint32_t>(index), row[0], row[1], row[2], row[3]);
    else
        m_Block.AddVertexShaderConstant(static_cast<uint32_t>(index), row[0], row[1], row[2], row[3]);
    return true;
}

}  // namespace Vask
