/*
 * Stores an effect's named parameters in one array per type and fills them from three sources:
 * script declarations, value trees and binary records. Every loader ends in the Add methods, which
 * append an entry and return its index, while the Find methods turn a name back into that index.
 * Numeric entries keep a current value beside a declared one; the setters change both, and
 * RestoreDeclaredValues copies the declared one back. SaveBinary and LoadBinary must agree on the
 * order and width of each field, since the record holds no tags between its sections.
 */
#include "RenderSystem/ShaderParams.h"

#include "Core/TextScript.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/ShaderFXIO.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

// The position of a texture entry here is also its global texture slot, so the order in which
// textures are added matters.
ShaderParams GlobalShaderParams;

namespace {

// Size of the buffers for names and for value texts alike; LoadKind copies whole buffers between
// them, so they must stay equal in size.
constexpr uint32_t NAME_SIZE = 256;

// Used as an index into g_KindKeywords, so both lists must keep the same order. A vector4
// declaration without brackets ends up among the colours.
enum ParamKind { KIND_TEXTURE = 0, KIND_FLOAT, KIND_VECTOR, KIND_VECTOR4, KIND_INT, KIND_COUNT };

const char* const g_KindKeywords[KIND_COUNT] = {"texture", "float", "vector", "vector4", "int"};

// Linear search that ignores case. The first match wins, so with duplicate names the later entries
// can be reached only by index. A null name gives -1.
template <typename T>
int32_t FindByName(const GrowArray<T>& array, const char* name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < array.Count(); ++i)
        if (array[i].name.EqualsNoCase(name))
            return i;
    return -1;
}

// Splits text at commas into at most max parts; empty parts are skipped.
// Returns the number of parts found (which may exceed max: the rest are not
// stored).
int32_t SplitCommas(char* text, char** parts, int32_t max)
{
    // Works in place: text is cut up and parts point into it. For example "1,,2" becomes "1" and
    // "2" and returns 2.
    int32_t count = 0;
    char* p = text;
    while (*p) {
        while (*p == ',')
            ++p;
        if (!*p)
            break;
        char* start = p;
        while (*p && *p != ',')
            ++p;
        // The comma becomes the terminator of this part, and the scan resumes just behind it.
        if (*p)
            *p++ = 0;
        if (count < max)
            parts[count] = start;
        // Counted even when not stored, so that a caller can tell that there were too many parts.
        ++count;
    }
    return count;
}

// Text that does not start with a number counts as 0 instead of being an error.
float ScanFloat(const char* text)
{
    float value = 0.0f;
    if (std::sscanf(text, "%f", &value) != 1)
        return 0.0f;
    return value;
}

// Fails only when the number of components differs from count, which may be at most 4. "1,2,3"
// passes for 3; "1,2,3,4,5" gives 5 and fails for 4. The text is modified by the split.
bool ReadFloats(char* text, float* out, int32_t count)
{
    char* parts[4];
    if (SplitCommas(text, parts, 4) != count)
        return false;
    for (int32_t i = 0; i < count; ++i)
        out[i] = ScanFloat(parts[i]);
    return true;
}

}  // namespace

ShaderParams::ShaderParams() = default;

// Indices obtained earlier from Find or Add are no longer valid after this.
void ShaderParams::Clear()
{
    m_aTextures.Clear();
    m_aFloats.Clear();
    m_aVectors.Clear();
    m_aColors.Clear();
    m_aInts.Clear();
    m_aArrays.Clear();
    // No entry is left that could need restoring.
    m_bValuesWritten = false;
}

// Undoes temporary changes of the numeric parameters. Texture files and array data have no
// declared copy here and stay as they are.
void ShaderParams::RestoreDeclaredValues()
{
    if (!m_bValuesWritten)
        return;
    // Lowered before the copying, so further calls return at once until the flag is raised again.
    m_bValuesWritten = false;
    for (int32_t i = 0; i < m_aFloats.Count(); ++i)
        m_aFloats[i].value = m_aFloats[i].declared;
    for (int32_t i = 0; i < m_aVectors.Count(); ++i)
        std::memcpy(m_aVectors[i].value, m_aVectors[i].declared, sizeof(m_aVectors[i].value));
    for (int32_t i = 0; i < m_aColors.Count(); ++i)
        std::memcpy(m_aColors[i].value, m_aColors[i].declared, sizeof(m_aColors[i].value));
    for (int32_t i = 0; i < m_aInts.Count(); ++i)
        m_aInts[i].value = m_aInts[i].declared;
}

int32_t ShaderParams::FindTexture(const char* name) const { return FindByName(m_aTextures, name); }
int32_t ShaderParams::FindFloat(const char* name) const { return FindByName(m_aFloats, name); }
int32_t ShaderParams::FindVector(const char* name) const { return FindByName(m_aVectors, name); }
int32_t ShaderParams::FindColor(const char* name) const { return FindByName(m_aColors, name); }
int32_t ShaderParams::FindInt(const char* name) const { return FindByName(m_aInts, name); }
// Searches the arrays, of floats as well as of vector4 elements; a single vector4 is found by
// FindColor.
int32_t ShaderParams::FindVector4(const char* name) const { return FindByName(m_aArrays, name); }

// A null file is stored as an empty name, meaning that the parameter has no texture file. As in
// the other Add methods, duplicates are not checked; callers that want unique names call Find
// first.
int32_t ShaderParams::AddTexture(const char* name, const char* file)
{
    ShaderTextureParam param;
    param.name = name;
    param.file = file ? file : "";
    m_aTextures.Add(param);
    return m_aTextures.Count() - 1;
}

// The initial value also becomes the declared one, so a restore brings the parameter back to it.
int32_t ShaderParams::AddFloat(const char* name, float value)
{
    ShaderFloatParam param;
    param.name = name;
    param.value = param.declared = value;
    m_aFloats.Add(param);
    return m_aFloats.Count() - 1;
}

int32_t ShaderParams::AddVector(const char* name, float x, float y, float z)
{
    ShaderVectorParam param;
    param.name = name;
    param.value[0] = x;
    param.value[1] = y;
    param.value[2] = z;
    std::memcpy(param.declared, param.value, sizeof(param.value));
    m_aVectors.Add(param);
    return m_aVectors.Count() - 1;
}

int32_t ShaderParams::AddColor(const char* name, float r, float g, float b, float a)
{
    ShaderColorParam param;
    param.name = name;
    param.value[0] = r;
    param.value[1] = g;
    param.value[2] = b;
    param.value[3] = a;
    std::memcpy(param.declared, param.value, sizeof(param.value));
    m_aColors.Add(param);
    return m_aColors.Count() - 1;
}

int32_t ShaderParams::AddInt(const char* name, int32_t value)
{
    ShaderIntParam param;
    param.name = name;
    param.value = param.declared = value;
    m_aInts.Add(param);
    return m_aInts.Count() - 1;
}

// The loaders here pass null data, because a declaration gives only name, kind and size; SetArray
// supplies the pointer later.
int32_t ShaderParams::AddArray(const char* name, uint16_t kind, uint16_t count, float* data)
{
    ShaderArrayParam param;
    param.name = name;
    param.kind = kind;
    param.count = count;
    param.data = data;
    m_aArrays.Add(param);
    return m_aArrays.Count() - 1;
}

// An unknown name is ignored without a message, here and in the other setters; none of them
// creates a parameter.
void ShaderParams::SetTextureFile(const char* name, const char* file)
{
    const int32_t i = FindTexture(name);
    if (i >= 0)
        m_aTextures[i].file = file ? file : "";
}

// Replaces the declared value too, so the new number survives RestoreDeclaredValues.
void ShaderParams::SetFloat(const char* name, float value)
{
    const int32_t i = FindFloat(name);
    if (i >= 0)
        m_aFloats[i].value = m_aFloats[i].declared = value;
}

void ShaderParams::SetVector(const char* name, float x, float y, float z)
{
    const int32_t i = FindVector(name);
    if (i >= 0) {
        m_aVectors[i].value[0] = x;
        m_aVectors[i].value[1] = y;
        m_aVectors[i].value[2] = z;
        std::memcpy(m_aVectors[i].declared, m_aVectors[i].value, sizeof(m_aVectors[i].value));
    }
}

void ShaderParams::SetColor(const char* name, float r, float g, float b, float a)
{
    const int32_t i = FindColor(name);
    if (i >= 0) {
        float* v = m_aColors[i].value;
        v[0] = r;
        v[1] = g;
        v[2] = b;
        v[3] = a;
        std::memcpy(m_aColors[i].declared, v, sizeof(m_aColors[i].value));
    }
}

void ShaderParams::SetInt(const char* name, int32_t value)
{
    const int32_t i = FindInt(name);
    if (i >= 0)
        m_aInts[i].value = m_aInts[i].declared = value;
}

// Changes only the pointer. The element count stays as declared, so data has to match that count
// and kind.
void ShaderParams::SetArray(const char* name, float* data)
{
    const int32_t i = FindVector4(name);
    if (i >= 0)
        m_aArrays[i].data = data;
}

// ---------------------------------------------------------------------------
// ".sha" declarations

bool ShaderParams::LoadText(TextScript& script, const LineRange* range, bool report)
{
    LineRange saved;
    script.GetKeyRange(saved);
    // One pass over the range per kind, so entries are grouped by type and keep their line order
    // within it. Parameters added before a failing line remain.
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        // LoadKind moves the key range forward as it searches, so each kind has to start again
        // from the full range.
        script.SetKeyRange(range);
        if (!LoadKind(script, kind, report))
            return false;
    }
    script.SetKeyRange(&saved);
    return true;
}

// Adds every declaration of one kind, either a name alone or NAME = VALUE. If the name already
// exists for that kind, the line is still checked but the existing entry keeps its value. Returns
// true when the search finds no further line, false at the first malformed one.
bool ShaderParams::LoadKind(TextScript& script, int kind, bool report)
{
    const char* keyword = g_KindKeywords[kind];
    const char* file = script.GetFileName();
    for (;;) {
        // The start of the range before and after the search tells the end of the declarations
        // from a keyword without a name: both report not found, but only the latter moves the
        // start.
        LineRange before;
        script.GetKeyRange(before);
        const bool found = script.FindNextKey(keyword);
        LineRange after;
        script.GetKeyRange(after);
        if (!found && after.first == before.first)
            return true;  // no further line of this kind

        // Taken now for the messages.
        const int32_t lineIndex = script.GetTokenLine();
        const char* line = script.GetLine(static_cast<uint32_t>(lineIndex));
        if (!line)
            line = "";
        // Returns false so that an error exit fits in one return statement. With report off the
        // line is rejected silently. Formats with two placeholders get null as their last
        // argument.
        auto fail = [&](const char* format, const char* a, const char* b, const char* c) {
            if (report)
                EffectScriptError(&script, lineIndex, format, a, b, c);
            return false;
        };

        char name[NAME_SIZE];
        if (!found) {
            // The keyword alone on its line.
            return fail("Invalid parameter 1 <%s>,line<%s>", file, line, nullptr);
        }

        const int32_t tokens = script.GetTokenCount();
        if (tokens == 1) {
            // A name alone: a parameter with its default value.
            if (!script.GetWord(0, name, sizeof(name)))
                return fail("Invalid parameter 1 <%s>,line<%s>", file, line, nullptr);
            // Done before the bracket search, so that "name;" and "name" give the same parameter.
            RemoveTrailingSemicolon(name);
            // Only these two kinds can form arrays; for the others a bracket remains part of the
            // name.
            if (kind == KIND_FLOAT || kind == KIND_VECTOR4) {
                char* open = std::strrchr(name, '[');
                if (open) {
                    char* close = std::strchr(open, ']');
                    if (!close)
                        return fail("Syntax error, <%s>, line<%s>", file, line, nullptr);
                    *close = 0;
                    // For "weights[12]" the size is 12 and the name is cut to "weights". Text that
                    // is no number gives 0 and is refused by the range check, whose upper limit is
                    // what the 16-bit count can hold.
                    const long size = std::atol(open + 1);
                    if (size < 1 || size > 65535)
                        return fail("Syntax error, invalid array index, <%s>, line<%s>", file, line, nullptr);
                    *open = 0;
                    // Compared with other arrays only, so an array and a single float may share a
                    // name.
                    if (FindVector4(name) < 0)
                        AddArray(name, kind == KIND_FLOAT ? SHADER_ARRAY_FLOAT : SHADER_ARRAY_VECTOR4,
                                 static_cast<uint16_t>(size), nullptr);
                    continue;
                }
            }
            switch (kind) {
            case KIND_TEXTURE:
                if (FindTexture(name) < 0)
                    AddTexture(name, nullptr);
                break;
            case KIND_FLOAT:
                if (FindFloat(name) < 0)
                    AddFloat(name, 0.0f);
                break;
            case KIND_VECTOR:
                if (FindVector(name) < 0)
                    AddVector(name, 0.0f, 0.0f, 0.0f);
                break;
            case KIND_VECTOR4:
                if (FindColor(name) < 0)
                    AddColor(name, 0.0f, 0.0f, 0.0f, 0.0f);
                break;
            default:
                if (FindInt(name) < 0)
                    AddInt(name, 0);
                break;
            }
            continue;
        }

        // NAME = VALUE
        if (tokens < 3)
            return fail("Invalid parameter count <%s>,line<%s>", file, line, nullptr);
        // From here on the tokens are the name, the equals sign and the value, at positions 0, 1
        // and 2.
        if (!script.GetWord(0, name, sizeof(name)))
            return fail("Invalid parameter 1 <%s>,line<%s>", file, line, nullptr);
        char equals[4];
        if (!script.GetWord(1, equals, sizeof(equals)) || std::strcmp(equals, "=") != 0)
            return fail("Invalid parameter 2 <%s>,line<%s>", file, line, nullptr);
        char value[NAME_SIZE];
        bool quoted = false;
        // Vector kinds need their components in brackets; the other kinds take a quoted text or,
        // failing that, a plain word.
        if (kind == KIND_VECTOR || kind == KIND_VECTOR4) {
            if (!script.GetBracketed(2, value, sizeof(value)))
                return fail("Invalid parameter 3 <%s>,line<%s>", file, line, nullptr);
        } else if (script.GetQuoted(2, value, sizeof(value))) {
            // Remembered because a semicolon inside quotes belongs to the file name and must not
            // be stripped.
            quoted = true;
        } else if (!script.GetWord(2, value, sizeof(value))) {
            return fail("Invalid parameter 3 <%s>,line<%s>", file, line, nullptr);
        }

        switch (kind) {
        case KIND_TEXTURE: {
            if (!quoted)
                RemoveTrailingSemicolon(value);
            // Both spellings declare a texture without a file, quoted or not; "null" is matched in
            // any case.
            const bool none = strcasecmp(value, "null") == 0 || std::strcmp(value, "0") == 0;
            if (FindTexture(name) < 0)
                AddTexture(name, none ? nullptr : value);
            break;
        }
        case KIND_FLOAT: {
            RemoveTrailingSemicolon(value);
            float f;
            // Only the start of the text has to be a number: "0.5f" is read as 0.5.
            if (std::sscanf(value, "%f", &f) != 1)
                return fail("Invalid parameter <%s>,file<%s>,line<%s>", value, file, line);
            if (FindFloat(name) < 0)
                AddFloat(name, f);
            break;
        }
        case KIND_VECTOR: {
            // ReadFloats writes terminators into its input, so it works on a copy and the error
            // message can still show the whole value.
            char copy[NAME_SIZE];
            std::memcpy(copy, value, sizeof(copy));
            float v[3];
            if (!ReadFloats(copy, v, 3))
                return fail("Invalid parameter <%s>,file<%s>,line<%s>", value, file, line);
            if (FindVector(name) < 0)
                AddVector(name, v[0], v[1], v[2]);
            break;
        }
        case KIND_VECTOR4: {
            // Copied for the same reason as for a vector, but exactly four components are
            // required.
            char copy[NAME_SIZE];
            std::memcpy(copy, value, sizeof(copy));
            float v[4];
            if (!ReadFloats(copy, v, 4))
                return fail("Invalid parameter <%s>,file<%s>,line<%s>", value, file, line);
            if (FindColor(name) < 0)
                AddColor(name, v[0], v[1], v[2], v[3]);
            break;
        }
        default: {
            int32_t i = 0;
            bool ok;
            // An x as second character selects hexadecimal: "0xFF" skips two characters and gives
            // 255. Reading as unsigned lets all 32 bits be used, so "0xFFFFFFFF" becomes -1.
            if (value[0] && (value[1] == 'x' || value[1] == 'X')) {
                unsigned int u = 0;
                ok = std::sscanf(value + 2, "%x", &u) == 1;
                i = static_cast<int32_t>(u);
            } else {
                // Reading stops at the first character that is no digit, so "16;" gives 16 and no
                // semicolon has to be removed.
                ok = std::sscanf(value, "%d", &i) == 1;
            }
            if (!ok)
                return fail("Invalid parameter <%s>,file<%s>,line<%s>", value, file, line);
            if (FindInt(name) < 0)
                AddInt(name, i);
            break;
        }
        }
    }
}

// ---------------------------------------------------------------------------
// Value trees

bool ShaderParams::LoadValueTree(const VScriptNode* node)
{
    // No tree means no parameters, which counts as success.
    if (!node)
        return true;
    // Shared by the loops below, which is possible because each one finishes before the next
    // restarts it with FindFirstAttribute.
    VScriptIterator it;
    // Value 0 of an attribute is the parameter's name and the data starts at value 1. A missing
    // name becomes an empty text.
    auto name = [](const VScriptAttribute* a) -> const char* {
        const VScriptValue* v = a->GetValue(0);
        return v ? v->text.c_str() : "";
    };
    auto number = [](const VScriptAttribute* a, int i) -> float {
        const VScriptValue* v = a->GetValue(i);
        return v ? v->GetFloat() : 0.0f;
    };

    // Unlike the script loader, this one adds every attribute without looking for an existing
    // name; a lookup by name then returns the earlier entry.
    for (const VScriptAttribute* a = node->FindFirstAttribute("texture", it); a; a = node->FindNextAttribute(it)) {
        const VScriptValue* file = a->GetValue(1);
        // Same convention as in the script declarations, with a missing value also meaning no
        // file.
        const bool none = !file || strcasecmp(file->text.c_str(), "null") == 0 || file->text == "0";
        AddTexture(name(a), none ? nullptr : file->text.c_str());
    }
    for (const VScriptAttribute* a = node->FindFirstAttribute("float", it); a; a = node->FindNextAttribute(it))
        AddFloat(name(a), number(a, 1));
    for (const VScriptAttribute* a = node->FindFirstAttribute("vector", it); a; a = node->FindNextAttribute(it))
        AddVector(name(a), number(a, 1), number(a, 2), number(a, 3));
    for (const VScriptAttribute* a = node->FindFirstAttribute("color", it); a; a = node->FindNextAttribute(it)) {
        // Missing components stay 1, whereas those of a vector become 0. A colour given only 0.5
        // is therefore (0.5, 1, 1, 1).
        float v[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int i = 0; i < 4; ++i)
            if (a->GetValue(i + 1))
                v[i] = number(a, i + 1);
        AddColor(name(a), v[0], v[1], v[2], v[3]);
    }
    for (const VScriptAttribute* a = node->FindFirstAttribute("int", it); a; a = node->FindNextAttribute(it)) {
        const VScriptValue* v = a->GetValue(1);
        AddInt(name(a), v ? v->GetInt() : 0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// "MRPS"

bool ShaderParams::SaveBinary(FILE* file) const
{
    // Once a write fails, ok stays false and short-circuits every later write, so the result
    // covers the whole record.
    bool ok = FileWriteU32(file, SHADER_PARAMS_MAGIC) && FileWriteU32(file, SHADER_PARAMS_VERSION);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_aTextures.Count()));
    for (const auto& p : m_aTextures)
        ok = ok && FileWriteString(file, p.name) && FileWriteString(file, p.file);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_aFloats.Count()));
    // The current value is written, not the declared one; on loading it becomes both.
    for (const auto& p : m_aFloats)
        ok = ok && FileWriteString(file, p.name) && FileWriteF32(file, p.value);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_aVectors.Count()));
    for (const auto& p : m_aVectors)
        ok = ok && FileWriteString(file, p.name) && FileWriteF32(file, p.value[0]) &&
             FileWriteF32(file, p.value[1]) && FileWriteF32(file, p.value[2]);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_aColors.Count()));
    for (const auto& p : m_aColors)
        ok = ok && FileWriteString(file, p.name) && FileWriteF32(file, p.value[0]) &&
             FileWriteF32(file, p.value[1]) && FileWriteF32(file, p.value[2]) && FileWriteF32(file, p.value[3]);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_aInts.Count()));
    for (const auto& p : m_aInts)
        ok = ok && FileWriteString(file, p.name) && FileWriteI32(file, p.value);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_aArrays.Count()));
    // The count goes before the kind, the reverse of AddArray's parameters. The array data is not
    // saved.
    for (const auto& p : m_aArrays)
        ok = ok && FileWriteString(file, p.name) && FileWriteU16(file, p.count) && FileWriteU16(file, p.kind);
    return ok;
}

// Appends the record's parameters to those already present. With unique set, a name that exists
// for its type keeps its entry and the stored one is skipped. After a failure, entries read up to
// that point remain.
bool ShaderParams::LoadBinary(IFileStream* stream, bool unique)
{
    uint32_t magic = 0;
    uint32_t version = 0;
    if (!stream || !StreamReadU32(stream, magic) || !StreamReadU32(stream, version) ||
        magic != SHADER_PARAMS_MAGIC || version != SHADER_PARAMS_VERSION)
        return false;

    // A damaged count cannot make the reader loop past the stream: every
    // record takes at least four bytes.
    auto readCount = [stream](uint32_t& count) {
        // With 40 bytes left, a count of 10 is accepted and 11 is refused.
        return StreamReadU32(stream, count) && count <= StreamRemaining(stream) / 4;
    };
    uint32_t count;
    String name;
    if (!readCount(count))
        return false;
    // The sections follow in SaveBinary's order: textures, floats, vectors, colours, ints, arrays.
    for (uint32_t i = 0; i < count; ++i) {
        String file;
        if (!StreamReadString(stream, name) || !StreamReadString(stream, file))
            return false;
        // The record is read completely before this test, so a skipped entry still leaves the
        // stream at the next one.
        if (!unique || FindTexture(name) < 0)
            AddTexture(name, file);
    }
    if (!readCount(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        float v;
        if (!StreamReadString(stream, name) || !StreamReadF32(stream, v))
            return false;
        if (!unique || FindFloat(name) < 0)
            AddFloat(name, v);
    }
    if (!readCount(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        float v[3];
        if (!StreamReadString(stream, name) || !StreamReadF32(stream, v[0]) || !StreamReadF32(stream, v[1]) ||
            !StreamReadF32(stream, v[2]))
            return false;
        if (!unique || FindVector(name) < 0)
            AddVector(name, v[0], v[1], v[2]);
    }
    if (!readCount(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        float v[4];
        if (!StreamReadString(stream, name) || !StreamReadF32(stream, v[0]) || !StreamReadF32(stream, v[1]) ||
            !StreamReadF32(stream, v[2]) || !StreamReadF32(stream, v[3]))
            return false;
        if (!unique || FindColor(name) < 0)
            AddColor(name, v[0], v[1], v[2], v[3]);
    }
    if (!readCount(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t v;
        if (!StreamReadString(stream, name) || !StreamReadI32(stream, v))
            return false;
        if (!unique || FindInt(name) < 0)
            AddInt(name, v);
    }
    if (!readCount(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t elements;
        uint16_t kind;
        if (!StreamReadString(stream, name) || !StreamReadU16(stream, elements) || !StreamReadU16(stream, kind))
            return false;
        // Null data, since the record carries none; the caller has to provide it through SetArray.
        if (!unique || FindVector4(name) < 0)
            AddArray(name, kind, elements, nullptr);
    }
    return true;
}

}  // namespace Vask
