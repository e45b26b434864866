/*
 * Builds the GLSL around a translated shader stage, checks it with glslang, and draws with it in
 * one hidden SDL window's OpenGL context to read a pixel back. WrapStage and PartnerStage only
 * make text, which BuildStage turns into separable programs that Draw joins in a program pipeline.
 * The uniform block bindings are the contract between the two halves: WrapStage declares 2 and 3
 * for floats and 4 and 5 for integers and booleans, and Upload fills buffers at the same numbers.
 * Create must succeed before anything is built or drawn, which Get sees to.
 */
#include "GlTestContext.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Vask::ShaderTest {

std::string WrapStage(const D3DX::ShaderBlobReader& shader)
{
    const bool pixel = shader.IsPixelShader();
    std::string s = "#version 450 core\n";
    // A shader without float registers gets no float block, since GLSL does not allow an array of
    // size zero. The integer and boolean block has fixed sizes and is declared regardless.
    if (shader.GetFloatRegisters()) {
        s += std::string("layout(std140, binding = ") + (pixel ? "3" : "2") + ") uniform " +
             (pixel ? "PixelFloat" : "VertexFloat") + " { vec4 d3d_c[" +
             std::to_string(shader.GetFloatRegisters()) + "]; };\n";
    }
    s += std::string("layout(std140, binding = ") + (pixel ? "5" : "4") + ") uniform " +
         (pixel ? "PixelIntBool" : "VertexIntBool") + " { ivec4 d3d_i[16]; ivec4 d3d_b[16]; };\n";
    if (pixel) {
        s += "vec4 d3d_oC0, d3d_oC1, d3d_oC2, d3d_oC3;\n";
    } else {
        // A vertex stage in a separable program has to redeclare the built-in outputs it uses.
        s += "out gl_PerVertex { vec4 gl_Position; float gl_PointSize; };\n";
    }
    // The macro turns the shader's own main into d3d_main, so the real main below can do work
    // before and after it. Resetting the line number makes compile errors count from the start of
    // the shader's text, not of this prologue.
    s += "#define main d3d_main\n#line 1\n";
    s += shader.GetGlsl();
    s += "\n#undef main\n";
    if (pixel) {
        const uint32_t targets = shader.GetRenderTargets();
        // Only the targets the shader reports become outputs. With 3 targets, d3d_oC0 to d3d_oC2
        // are copied out and d3d_oC3 stays an unused global.
        for (uint32_t t = 0; t < targets; ++t) {
            s += "layout(location = " + std::to_string(t) + ") out vec4 vask_Target" + std::to_string(t) + ";\n";
        }
        // The colour globals are zeroed first, so a target the shader leaves unwritten, or writes
        // in part, still gives a defined value.
        s += "void main()\n{\n    d3d_oC0 = d3d_oC1 = d3d_oC2 = d3d_oC3 = vec4(0.0);\n    d3d_main();\n";
        for (uint32_t t = 0; t < targets; ++t) {
            s += "    vask_Target" + std::to_string(t) + " = d3d_oC" + std::to_string(t) + ";\n";
        }
        s += "}\n";
    } else {
        // The default point size is set before the call, so a shader that writes its own size
        // overrides it.
        s += "void main()\n{\n    gl_PointSize = 1.0;\n    d3d_main();\n}\n";
    }
    return s;
}

std::string PartnerStage(const D3DX::ShaderBlobReader& shader)
{
    std::string s = "#version 450\n";
    // Separable stages meet by location, and the types must agree there too. Fog is therefore a
    // single float on both sides, while the other interpolators are vec4.
    auto declare = [&](const D3DX::ShaderBlobSignature& v, const char* direction) {
        s += "layout(location = " + std::to_string(v.location) + ") " + direction +
             (v.usage == D3DX::USAGE_FOG ? " float vask_v_" : " vec4 vask_v_") +
             D3DX::SemanticName(v.usage, v.usageIndex) + ";\n";
    };
    if (!shader.IsPixelShader()) {
        bool texcoord0 = false;
        for (uint32_t i = 0; i < shader.GetOutputCount(); ++i) {
            const D3DX::ShaderBlobSignature o = shader.GetOutput(i);
            // Built-ins such as the position have no location and cannot be declared as an input.
            if (o.location == D3DX::SHADER_BLOB_BUILTIN) {
                continue;
            }
            declare(o, "in");
            // The body may name vask_v_TEXCOORD0 only if it was declared above, so white is the
            // fallback.
            texcoord0 = texcoord0 || (o.usage == D3DX::USAGE_TEXCOORD && o.usageIndex == 0);
        }
        s += "layout(location = 0) out vec4 color;\nvoid main()\n{\n";
        s += texcoord0 ? "    color = vask_v_TEXCOORD0;\n" : "    color = vec4(1.0);\n";
        return s + "}\n";
    }
    s += "out gl_PerVertex { vec4 gl_Position; };\nlayout(location = 0) in vec4 position;\n";
    for (uint32_t i = 0; i < shader.GetInputCount(); ++i) {
        declare(shader.GetInput(i), "out");
    }
    s += "void main()\n{\n    gl_Position = position;\n";
    for (uint32_t i = 0; i < shader.GetInputCount(); ++i) {
        const D3DX::ShaderBlobSignature in = shader.GetInput(i);
        s += "    vask_v_" + D3DX::SemanticName(in.usage, in.usageIndex) +
             (in.usage == D3DX::USAGE_FOG ? " = 0.25;\n" : " = vec4(0.25, 0.5, 0.75, 1.0);\n");
    }
    return s + "}\n";
}

bool ValidateGlsl(const std::string& glsl, bool pixel, std::string& log)
{
    // glslang needs its process-wide setup once, before the first TShader is made.
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
    const EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    const char* text = glsl.c_str();
    shader.setStrings(&text, 1);
    // No client and no target selects plain OpenGL GLSL rules, without those for Vulkan or SPIR-V.
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientNone, 0);
    shader.setEnvClient(glslang::EShClientNone, glslang::EShTargetClientVersion(0));
    shader.setEnvTarget(glslang::EShTargetNone, glslang::EShTargetLanguageVersion(0));
    const bool ok = shader.parse(GetDefaultResources(), 450, ECoreProfile, false, false, EShMsgDefault);
    log = shader.getInfoLog();
    return ok;
}

GlTestContext* GlTestContext::Get()
{
    // The lambda runs once, on the first call. A failure is kept as null, so later calls return
    // null at once and do not try again.
    static GlTestContext* s_pContext = [] {
        auto* context = new GlTestContext;
        if (!context->Create()) {
            delete context;
            return static_cast<GlTestContext*>(nullptr);
        }
        return context;
    }();
    return s_pContext;
}

bool GlTestContext::Create()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    // SDL reads these attributes when the window and context are created, so they have to be set
    // first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("d3dx-test", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        return false;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        SDL_DestroyWindow(window);
        return false;
    }
    m_pWindow = window;
    m_pContext = context;
    // epoxy reports 4.5 as 45. The query needs a current context, which SDL_GL_CreateContext has
    // just made.
    if (epoxy_gl_version() < 45) {
        return false;
    }
    // Follows Direct3D's clip space, with depth from 0 to 1 and the origin at the upper left.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glGenTextures(1, &m_dwTexture);
    glBindTexture(GL_TEXTURE_2D, m_dwTexture);
    // A float format keeps results above 1 or below 0 unclamped, so tests can compare values such
    // as 5.0 exactly.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 4, 4);
    glGenFramebuffers(1, &m_dwFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_dwFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_dwTexture, 0);
    glGenVertexArrays(1, &m_dwVertexArray);
    glBindVertexArray(m_dwVertexArray);
    const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    glGenBuffers(1, &m_dwBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_dwBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glGenProgramPipelines(1, &m_dwPipeline);
    // One uniform buffer for each of the bindings 2 to 5, found at index binding - 2.
    glGenBuffers(4, m_aBlocks);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

uint32_t GlTestContext::BuildStage(bool pixel, const std::string& glsl, std::string& log)
{
    log.clear();
    const char* source = glsl.c_str();
    // This call compiles and links in one step. A compile error shows as a failed link, with the
    // compiler's text in the program log.
    const GLuint program = glCreateShaderProgramv(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, 1, &source);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetProgramInfoLog(program, sizeof(buffer) - 1, nullptr, buffer);
        log = buffer;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void GlTestContext::DeleteProgram(uint32_t program)
{
    glDeleteProgram(program);
}

// Fills and binds the two blocks of one stage. Both bindings must lie in 2 to 5, and floatCount
// must not exceed the 256 registers that RegisterFiles holds.
void GlTestContext::Upload(uint32_t binding, uint32_t intBinding, uint32_t floatCount, const RegisterFiles& registers)
{
    const GLuint floatBlock = m_aBlocks[binding - 2];
    glBindBuffer(GL_UNIFORM_BUFFER, floatBlock);
    // A register is 16 bytes, so 24 registers upload 384. At least one is uploaded, so the buffer
    // has storage even when the shader declares no float block.
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(sizeof(float) * 4 * std::max(floatCount, 1u)),
                 registers.f, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, floatBlock);
    // Matches the std140 layout of d3d_i[16] followed by d3d_b[16]: 32 ivec4 without gaps, the
    // booleans starting at element 16.
    int ints[32][4];
    std::memcpy(ints, registers.i, sizeof(registers.i));
    std::memcpy(ints + 16, registers.b, sizeof(registers.b));
    const GLuint intBlock = m_aBlocks[intBinding - 2];
    glBindBuffer(GL_UNIFORM_BUFFER, intBlock);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ints), ints, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, intBinding, intBlock);
}

void GlTestContext::BindUnitTextures()
{
    if (m_aUnitTextures.empty()) {
        m_aUnitTextures.resize(20);
        glGenTextures(20, m_aUnitTextures.data());
        for (GLuint u = 0; u < 20; ++u) {
            const float texel[4] = {static_cast<float>(u) / 32.0f, 0.5f, 0.25f, 1.0f};
            glActiveTexture(GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, m_aUnitTextures[u]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, texel);
            // The default minifying filter wants mipmaps, and with level 0 alone the texture would
            // be incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
    }
    for (GLuint u = 0; u < 20; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, m_aUnitTextures[u]);
    }
    glActiveTexture(GL_TEXTURE0);
}

void GlTestContext::Draw(uint32_t vertexProgram, uint32_t pixelProgram, const D3DX::ShaderBlobReader& vs,
                         const D3DX::ShaderBlobReader& ps, const RegisterFiles& vsRegisters,
                         const RegisterFiles& psRegisters, float out[4])
{
    Upload(2, 4, vs.GetFloatRegisters(), vsRegisters);
    Upload(3, 5, ps.GetFloatRegisters(), psRegisters);
    BindUnitTextures();
    glBindFramebuffer(GL_FRAMEBUFFER, m_dwFramebuffer);
    glViewport(0, 0, 4, 4);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // A program made current with glUseProgram takes precedence over a bound pipeline, so it is
    // cleared first.
    glUseProgram(0);
    glUseProgramStages(m_dwPipeline, GL_VERTEX_SHADER_BIT, vertexProgram);
    glUseProgramStages(m_dwPipeline, GL_FRAGMENT_SHADER_BIT, pixelProgram);
    glBindProgramPipeline(m_dwPipeline);
    glBindVertexArray(m_dwVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_dwBuffer);
    // Attributes other than the position read the constant (0, 0, 0, 1), whatever the vertex
    // shader declares at those locations.
    for (GLuint i = 0; i < 16; ++i) {
        glDisableVertexAttribArray(i);
        glVertexAttrib4f(i, 0, 0, 0, 1);
    }
    glEnableVertexAttribArray(0);
    // The pointer captures the buffer bound to GL_ARRAY_BUFFER at this moment, so the bind above
    // must come first.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, out);
    glBindProgramPipeline(0);
}

}  // namespace Vask::ShaderTest
