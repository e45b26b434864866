#pragma once
// The statement language of the "Pass" blocks of effect scripts: the tables
// of Direct3D 9 state and value names, the literal syntaxes, shader
// references with their define words and the constant functions. The parser
// that fills a RenderStateBlock from the statements (RenderStateBlock::Parse)
// uses them; they are offered to other users too.
#include "RenderSystem/Shader.h"

#include <cstdint>
#include <memory>

namespace Vask {

// Value types packed into the high 16 bits of a state id.
constexpr uint32_t STATE_TYPE_INT = 1;
constexpr uint32_t STATE_TYPE_FLOAT = 2;
constexpr uint32_t STATE_TYPE_COLOR = 3;

inline uint32_t StateIdType(uint32_t id) { return id >> 16; }
inline uint32_t StateIdState(uint32_t id) { return id & 0xFFFF; }

struct StateNameEntry {
    const char* name;
    uint32_t value;
};

// A 16-bucket table of names: bucket = the low 4 bits of the 8-bit sum of
// (upper-case character x its 1-based position); chains keep the table's
// order; names compare without regard to case.
class StateNameTable {
public:
    void Build(const StateNameEntry* entries, int32_t count);
    bool Find(const char* name, uint32_t& value) const;
    bool IsBuilt() const { return m_pEntries != nullptr; }
    int32_t GetCount() const { return m_iCount; }
    const StateNameEntry& GetEntry(int32_t i) const { return m_pEntries[i]; }
    static uint32_t Bucket(const char* name);

private:
    const StateNameEntry* m_pEntries = nullptr;
    int32_t m_iCount = 0;
    int16_t m_aFirst[16] = {};
    std::unique_ptr<int16_t[]> m_pNext;  // per entry, -1 at the end of a chain
};

// Builds the six tables once.
void InitStateNameTables();

// The tables themselves (built by InitStateNameTables).
const StateNameTable& RenderStateNames();
const StateNameTable& TextureStageStateNames();
const StateNameTable& SamplerStateNames();
const StateNameTable& RenderStateValueNames();
const StateNameTable& TextureStageValueNames();
const StateNameTable& SamplerValueNames();

// Packed id (type << 16 | Direct3D state) of a state name, -1 when none.
int32_t FindRenderStateId(const char* name);
int32_t FindTextureStageStateId(const char* name);
int32_t FindSamplerStateId(const char* name);

// A value word of a state family: a value name of the family's table, else
// a literal of the state's type. False when it is neither.
bool ParseRenderStateValue(const char* word, uint32_t type, uint32_t& value);
bool ParseTextureStageStateValue(const char* word, uint32_t type, uint32_t& value);
bool ParseSamplerStateValue(const char* word, uint32_t type, uint32_t& value);
// The literal of a type: integer, float (its bits) or colour.
bool ParseStateValue(const char* word, uint32_t type, uint32_t& value);

// Literals. Integers: decimal, or hexadecimal after "0x"; floats: digits and
// one '.', optionally ended by 'f'. Both may carry a leading '-'.
bool ParseIntValue(const char* text, uint32_t& value);
bool ParseFloatValue(const char* text, float& value);
// "r,g,b[,a]" (decimal runs, each modulo 256, alpha 255 when missing) or an
// integer 0xAARRGGBB.
bool ParseColorValue(const char* text, uint32_t& argb);
bool ParseBoolValue(const char* text, bool& value);
// 0 "NONE"/"POINT", 1 "BILINEAR", 2 "TRILINEAR", 3 "ANISOTROPIC"; -1 else.
int32_t ParseTextureFilter(const char* text);
// Direct3D version code of "vs_2_0", "ps_1_4" ...; 0 for the "_sw"
// versions. False for any other word.
bool ParseShaderVersion(const char* word, uint32_t& version);

constexpr int32_t MAX_SHADER_DEFINES = 32;
constexpr uint32_t SHADER_NAME_SIZE = 256;
constexpr uint32_t SHADER_DEFINE_SIZE = 64;

struct ShaderReference {
    bool none = false;  // "null"
    uint32_t version = 0;
    char file[SHADER_NAME_SIZE] = {};
    int32_t defineCount = 0;
    char defines[MAX_SHADER_DEFINES][SHADER_DEFINE_SIZE] = {};
};

// "null", or VERSION("file"[,define ...]). False for a malformed reference.
bool ParseShaderReference(const char* text, ShaderReference& out);
VertexShaderKey ParseVertexShaderDefines(const ShaderReference& reference);
PixelShaderKey ParsePixelShaderDefines(const ShaderReference& reference);

constexpr int32_t MAX_FX_ARGUMENTS = 4;
constexpr uint32_t FX_NAME_SIZE = 256;

// NAME(a,b,...): the name before the last '(' and up to four decimal
// arguments up to the last ')'. False when the text is no such call.
bool ParseFxFunction(const char* text, char* name, int32_t* args, int32_t& argCount);

enum PassKey : int32_t {
    PASSKEY_NONE = 0,
    PASSKEY_MATERIALDIFFUSE = 1,
    PASSKEY_MATERIALSPECULAR = 2,
    PASSKEY_MATERIALAMBIENT = 3,
    PASSKEY_MATERIALEMISSIVE = 4,
    PASSKEY_MATERIALPOWER = 5,
    PASSKEY_TEXTUREFILTERING = 6,
    PASSKEY_PIXELSHADER = 8,
    PASSKEY_VERTEXSHADER = 9,
    PASSKEY_MULTIPLELIGHTS = 10,
    PASSKEY_SKIPLIGHTS = 11,
    PASSKEY_MULTIPLELIGHTSSTATES = 12,
};
// The code of a pass key (any case), PASSKEY_NONE when the word is none.
int32_t FindPassKey(const char* word);

// Small text helpers.
// The number between '[' and ']' of a word, -1 when there is none.
int32_t ParseArrayIndex(const char* word);
// A trailing "(n)" of a word as a count, -1 when there is none.
int32_t ParseTrailingCount(const char* word);
void RemoveTrailingSemicolon(char* text);
void UpperCaseText(char* text);
bool IsDecimalDigit(char c);
bool IsSpecMaskWord(const char* word);
// Whether the upper-cased text begins with the given upper-case word.
bool MatchPrefixUpper(const char* text, const char* upperWord);
// The n-th (from 1) run of decimal digits of a text, -1 when missing or
// longer than 63 digits (-2 then).
int64_t GetNthNumber(const char* text, int32_t n);

}  // namespace Vask
