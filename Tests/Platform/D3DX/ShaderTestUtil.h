/*
 * Turns HLSL or assembly text into a Shader that holds the code block, the messages and a reader
 * opened on that block, and gives the tests ways to check it. Both builders fill a request, run
 * the translator and then open the reader, so ok means that translation and opening both
 * succeeded. The checks wrap the reader's GLSL into a full stage, validate it and, when an OpenGL
 * context exists, build it or draw with it. An include handler backed by a table stands in for
 * files on disk.
 */
#pragma once
// Shared helpers of the shader translator tests.

#include "GlTestContext.h"
#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Graphics/D3DX/HlslCompiler.h"
#include "Platform/Graphics/D3DX/ShaderAsm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Vask::ShaderTest {

// A translated shader: its code block and messages.
struct Shader {
    Shader() = default;
    // A copied vector would have its own buffer while the copied reader still pointed into the
    // source's block. A moved vector hands its buffer over, so moving is fine. Shader has no
    // assignment either, as declaring these constructors suppresses it.
    Shader(const Shader&) = delete;
    Shader(Shader&&) = default;  // the reader keeps pointing into the moved block

    bool ok = false;
    // Must not be resized or replaced once OpenShader has run, because the reader points into this
    // buffer.
    std::vector<uint8_t> code;
    std::string messages;
    D3DX::ShaderBlobReader reader;

    const char* Glsl() const { return reader.GetGlsl(); }

    // The constant of that name, or null.
    bool FindConstant(const char* name, D3DX::ShaderBlobConstant& out) const
    {
        // Linear search by name; the first match wins, and out keeps its old value when nothing
        // matches.
        for (uint32_t i = 0; i < reader.GetConstantCount(); ++i) {
            const D3DX::ShaderBlobConstant c = reader.GetConstant(i);
            if (std::strcmp(reader.GetString(c.name), name) == 0) {
                out = c;
                return true;
            }
        }
        return false;
    }
};

// Leaves the reader closed after a failed translation and lowers ok when the block cannot be
// opened, so callers test a single flag.
inline void OpenShader(Shader& s)
{
    if (s.ok) {
        s.ok = s.reader.Open(s.code.data(), s.code.size());
    }
}

inline Shader CompileHlslShader(const std::string& source, const char* profile, const char* entry,
                                const std::vector<std::pair<std::string, std::string>>& defines = {},
                                D3DX::HlslIncludeHandler* include = nullptr, uint32_t flags = 0)
{
    Shader s;
    D3DX::HlslCompileRequest request;
    // The request borrows the text by pointer; source outlives the call, so nothing is copied
    // here.
    request.source = source.c_str();
    request.length = source.size();
    request.entryPoint = entry;
    request.profile = profile;
    request.defines = defines;
    request.include = include;
    request.flags = flags;
    s.ok = D3DX::CompileHlsl(request, s.code, s.messages);
    OpenShader(s);
    return s;
}

inline Shader AssembleShaderText(const std::string& source, D3DX::HlslIncludeHandler* include = nullptr,
                                 const std::vector<std::pair<std::string, std::string>>& defines = {})
{
    Shader s;
    D3DX::ShaderAsmRequest request;
    request.source = source.c_str();
    request.length = source.size();
    request.include = include;
    request.defines = defines;
    s.ok = D3DX::AssembleShader(request, s.code, s.messages);
    OpenShader(s);
    return s;
}

// The wrapped GLSL passes glslang's GLSL front end and, with a context,
// builds and meets a partner stage.
inline void ExpectValidGlsl(const Shader& s, const std::string& what)
{
    // Uses EXPECT throughout, so one run reports front end, stage and partner failures together.
    const bool pixel = s.reader.IsPixelShader();
    const std::string wrapped = WrapStage(s.reader);
    std::string log;
    EXPECT_TRUE(ValidateGlsl(wrapped, pixel, log)) << what << "\n" << log << "\n" << wrapped;
    if (GlTestContext* gl = GlTestContext::Get()) {
        const uint32_t stage = gl->BuildStage(pixel, wrapped, log);
        EXPECT_NE(stage, 0u) << what << "\n" << log << "\n" << wrapped;
        // Builds the opposite stage from the text that PartnerStage derives from this shader's
        // reader.
        const uint32_t partner = gl->BuildStage(!pixel, PartnerStage(s.reader), log);
        EXPECT_NE(partner, 0u) << what << "\n" << log << "\n" << PartnerStage(s.reader);
        gl->DeleteProgram(stage);
        gl->DeleteProgram(partner);
    }
}

// Draws the full-target quad with a vertex and a pixel shader and the given
// registers; false when no context exists.
inline bool DrawWith(const Shader& vs, const Shader& ps, const RegisterFiles& vsRegisters,
                     const RegisterFiles& psRegisters, float out[4])
{
    // Reports failure by its result, and out is then not written: callers must assert the result
    // before reading the values.
    GlTestContext* gl = GlTestContext::Get();
    if (gl == nullptr) {
        return false;
    }
    std::string log;
    const std::string vsText = WrapStage(vs.reader);
    const std::string psText = WrapStage(ps.reader);
    const uint32_t vertex = gl->BuildStage(false, vsText, log);
    EXPECT_NE(vertex, 0u) << log << "\n" << vsText;
    const uint32_t pixel = gl->BuildStage(true, psText, log);
    EXPECT_NE(pixel, 0u) << log << "\n" << psText;
    // Reached after both builds were tried, so the log shows the errors of both stages. A failed
    // stage also makes the function return false.
    if (vertex == 0 || pixel == 0) {
        gl->DeleteProgram(vertex);
        gl->DeleteProgram(pixel);
        return false;
    }
    gl->Draw(vertex, pixel, vs.reader, ps.reader, vsRegisters, psRegisters, out);
    gl->DeleteProgram(vertex);
    gl->DeleteProgram(pixel);
    return true;
}

// An include handler over a table of files; remembers what it was asked.
class TableInclude : public D3DX::HlslIncludeHandler {
public:
    // Open hands out pointers into these strings, so an entry must not change while an assembly
    // that uses it is running.
    std::map<std::string, std::string> files;
    std::vector<std::string> opened;
    std::vector<const void*> parents;
    int closed = 0;

    bool Open(bool, const char* name, const void* parentData, const void** data, uint32_t* bytes) override
    {
        auto it = files.find(name);
        // Recorded before the result is known, so names that are not in the table are listed too.
        opened.push_back(name);
        parents.push_back(parentData);
        if (it == files.end()) {
            return false;
        }
        *data = it->second.data();
        *bytes = static_cast<uint32_t>(it->second.size());
        return true;
    }

    // The table owns the data, so there is nothing to release; the count lets a test match closes
    // against opens.
    void Close(const void*) override { ++closed; }
};

}  // namespace Vask::ShaderTest
