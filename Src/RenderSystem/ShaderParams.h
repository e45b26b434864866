#pragma once
// A set of named shader parameters of six kinds: textures, floats, vectors
// (three floats), colours (four floats), integers and vector4 arrays, whose
// memory some other part of the engine supplies. Effects declare them in
// ".sha" text, materials in value trees, compiled effects store them in an
// "MRPS" record. Render-state blocks look parameters up by name and read them
// by index at draw time; indices stay valid until the set is cleared, since
// records are only ever appended.
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>
#include <cstdio>

namespace Vask {

class IFileStream;
class TextScript;
struct LineRange;
struct VScriptNode;

struct ShaderTextureParam {
    String name;
    String file;  // empty: no file
};

// Value records keep the value they were appended with beside the current
// one: materials write the current value before each draw, and what one
// material wrote goes back to the declared value before the next one draws.
struct ShaderFloatParam {
    String name;
    float value = 0.0f;
    float declared = 0.0f;
};

struct ShaderVectorParam {
    String name;
    float value[3] = {};
    float declared[3] = {};
};

struct ShaderColorParam {
    String name;
    float value[4] = {};
    float declared[4] = {};
};

struct ShaderIntParam {
    String name;
    int32_t value = 0;
    int32_t declared = 0;
};

// Element kinds of a vector4 array.
constexpr uint16_t SHADER_ARRAY_FLOAT = 0;    // one float per element
constexpr uint16_t SHADER_ARRAY_VECTOR4 = 4;  // four floats per element

struct ShaderArrayParam {
    String name;
    float* data = nullptr;  // not owned; null until an owner sets it
    uint16_t count = 0;     // elements
    uint16_t kind = SHADER_ARRAY_FLOAT;
};

constexpr uint32_t SHADER_PARAMS_MAGIC = 0x5350524D;  // "MRPS"
constexpr uint32_t SHADER_PARAMS_VERSION = 256;

class ShaderParams {
public:
    ShaderParams();
    void Clear();

    int32_t FindTexture(const char* name) const;
    int32_t FindFloat(const char* name) const;
    int32_t FindVector(const char* name) const;
    int32_t FindColor(const char* name) const;
    int32_t FindInt(const char* name) const;
    int32_t FindVector4(const char* name) const;

    // Appends a record and returns its index; an existing name is not looked
    // for.
    int32_t AddTexture(const char* name, const char* file);
    int32_t AddFloat(const char* name, float value);
    int32_t AddVector(const char* name, float x, float y, float z);
    int32_t AddColor(const char* name, float r, float g, float b, float a);
    int32_t AddInt(const char* name, int32_t value);
    int32_t AddArray(const char* name, uint16_t kind, uint16_t count, float* data);

    // Change the first record of the name (its declared value too); nothing
    // when there is none.
    void SetTextureFile(const char* name, const char* file);
    void SetFloat(const char* name, float value);
    void SetVector(const char* name, float x, float y, float z);
    void SetColor(const char* name, float r, float g, float b, float a);
    void SetInt(const char* name, int32_t value);
    void SetArray(const char* name, float* data);

    // Reads the parameter declarations of a ".sha" block (null range: the
    // whole script) kind by kind; a name already present in its kind is
    // skipped. A malformed declaration stops the reading with false; with
    // report set it is also logged with the file and line.
    bool LoadText(TextScript& script, const LineRange* range, bool report);
    // Appends the "texture", "float", "vector", "color" and "int" attributes
    // of a value-tree node; always true.
    bool LoadValueTree(const VScriptNode* node);

    // The "MRPS" record. With unique set, a record whose name is already
    // present in its kind is read and dropped.
    bool SaveBinary(FILE* file) const;
    bool LoadBinary(IFileStream* stream, bool unique);

    // A material wrote values into the set for its draw.
    void MarkValuesWritten() { m_bValuesWritten = true; }
    bool ValuesWritten() const { return m_bValuesWritten; }
    // After a material's draw: every float, vector, colour and int goes back
    // to the value it was appended with (nothing when no material wrote).
    void RestoreDeclaredValues();

    int32_t GetTextureCount() const { return m_aTextures.Count(); }
    int32_t GetFloatCount() const { return m_aFloats.Count(); }
    int32_t GetVectorCount() const { return m_aVectors.Count(); }
    int32_t GetColorCount() const { return m_aColors.Count(); }
    int32_t GetIntCount() const { return m_aInts.Count(); }
    int32_t GetArrayCount() const { return m_aArrays.Count(); }

    ShaderTextureParam& GetTexture(int32_t i) { return m_aTextures[i]; }
    ShaderFloatParam& GetFloat(int32_t i) { return m_aFloats[i]; }
    ShaderVectorParam& GetVector(int32_t i) { return m_aVectors[i]; }
    ShaderColorParam& GetColor(int32_t i) { return m_aColors[i]; }
    ShaderIntParam& GetInt(int32_t i) { return m_aInts[i]; }
    ShaderArrayParam& GetArray(int32_t i) { return m_aArrays[i]; }
    const ShaderTextureParam& GetTexture(int32_t i) const { return m_aTextures[i]; }
    const ShaderFloatParam& GetFloat(int32_t i) const { return m_aFloats[i]; }
    const ShaderVectorParam& GetVector(int32_t i) const { return m_aVectors[i]; }
    const ShaderColorParam& GetColor(int32_t i) const { return m_aColors[i]; }
    const ShaderIntParam& GetInt(int32_t i) const { return m_aInts[i]; }
    const ShaderArrayParam& GetArray(int32_t i) const { return m_aArrays[i]; }

private:
    bool LoadKind(TextScript& script, int kind, bool report);

    GrowArray<ShaderTextureParam> m_aTextures{4};
    GrowArray<ShaderFloatParam> m_aFloats{3};
    GrowArray<ShaderVectorParam> m_aVectors{3};
    GrowArray<ShaderColorParam> m_aColors{3};
    GrowArray<ShaderIntParam> m_aInts{3};
    GrowArray<ShaderArrayParam> m_aArrays{3};
    bool m_bValuesWritten = false;
};

// The engine-wide parameter set; it lives for the whole run.
extern ShaderParams GlobalShaderParams;

}  // namespace Vask
