#include "GlTestContext.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <mutex>

namespace Vask::ShaderTest {

bool ValidateGlsl(const std::string& glsl, bool pixel, std::string& log)
{
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
    const EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    const char* text = glsl.c_str();
    shader.setStrings(&text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientNone, 0);
    shader.setEnvClient(glslang::EShClientNone, glslang::EShTargetClientVersion(0));
    shader.setEnvTarget(glslang::EShTargetNone, glslang::EShTargetLanguageVersion(0));
    const bool ok = shader.parse(GetDefaultResources(), 450, ECoreProfile, false, false, EShMsgDefault);
    log = shader.getInfoLog();
    return ok;
}

GlTestContext* GlTestContext::Get()
{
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
    if (epoxy_gl_version() < 45) {
        return false;
    }
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glGenTextures(1, &m_dwTexture);
    glBindTexture(GL_TEXTURE_2D, m_dwTexture);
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
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

namespace {

GLuint CompileStage(GLenum kind, const std::string& text, std::string& log)
{
    GLuint shader = glCreateShader(kind);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
        log += buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

uint32_t GlTestContext::Link(const std::string& vertexGlsl, const std::string& pixelGlsl, std::string& log)
{
    log.clear();
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexGlsl, log);
    GLuint ps = CompileStage(GL_FRAGMENT_SHADER, pixelGlsl, log);
    if (vs == 0 || ps == 0) {
        glDeleteShader(vs);
        glDeleteShader(ps);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetProgramInfoLog(program, sizeof(buffer) - 1, nullptr, buffer);
        log += buffer;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void GlTestContext::DrawQuad(uint32_t program, float out[4])
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_dwFramebuffer);
    glViewport(0, 0, 4, 4);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glBindVertexArray(m_dwVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_dwBuffer);
    for (GLuint i = 0; i < 16; ++i) {
        glDisableVertexAttribArray(i);
        glVertexAttrib4f(i, 0, 0, 0, 1);
    }
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, out);
    glUseProgram(0);
}

void GlTestContext::DeleteProgram(uint32_t program)
{
    glDeleteProgram(program);
}

void GlTestContext::Upload(uint32_t program, const D3DX::ShaderBlobReader& shader, const RegisterFiles& registers)
{
    glUseProgram(program);
    for (uint32_t r = 0; r < shader.GetRangeCount(); ++r) {
        const D3DX::ShaderBlobRange range = shader.GetRange(r);
        const GLint location = glGetUniformLocation(program, shader.GetString(range.name));
        if (location < 0) {
            continue;
        }
        if (range.registerSet == D3DX::REGSET_FLOAT4) {
            glUniform4fv(location, static_cast<GLsizei>(range.count), registers.f[range.first]);
        } else if (range.registerSet == D3DX::REGSET_INT4) {
            glUniform4iv(location, static_cast<GLsizei>(range.count), registers.i[range.first]);
        } else {
            glUniform1iv(location, static_cast<GLsizei>(range.count), registers.b + range.first);
        }
    }
    glUseProgram(0);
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
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    for (GLuint u = 0; u < 20; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, m_aUnitTextures[u]);
    }
    glActiveTexture(GL_TEXTURE0);
}

std::string PartnerStage(const D3DX::ShaderBlobReader& shader)
{
    std::string s = "#version 450\n";
    if (!shader.IsPixelShader()) {
        bool texcoord0 = false;
        for (uint32_t i = 0; i < shader.GetOutputCount(); ++i) {
            const D3DX::ShaderBlobSignature o = shader.GetOutput(i);
            if (o.location == D3DX::SHADER_BLOB_BUILTIN) {
                continue;
            }
            s += "layout(location = " + std::to_string(o.location) + ") in vec4 vask_v_" +
                 D3DX::SemanticName(o.usage, o.usageIndex) + ";\n";
            texcoord0 = texcoord0 || (o.usage == D3DX::USAGE_TEXCOORD && o.usageIndex == 0);
        }
        s += "layout(location = 0) out vec4 color;\nvoid main()\n{\n";
        s += texcoord0 ? "    color = vask_v_TEXCOORD0;\n" : "    color = vec4(1.0);\n";
        return s + "}\n";
    }
    s += "layout(location = 0) in vec4 position;\n";
    for (uint32_t i = 0; i < shader.GetInputCount(); ++i) {
        const D3DX::ShaderBlobSignature in = shader.GetInput(i);
        s += "layout(location = " + std::to_string(in.location) + ") out vec4 vask_v_" +
             D3DX::SemanticName(in.usage, in.usageIndex) + ";\n";
    }
    s += "void main()\n{\n    gl_Position = position;\n";
    for (uint32_t i = 0; i < shader.GetInputCount(); ++i) {
        const D3DX::ShaderBlobSignature in = shader.GetInput(i);
        s += "    vask_v_" + D3DX::SemanticName(in.usage, in.usageIndex) + " = vec4(0.25, 0.5, 0.75, 1.0);\n";
    }
    return s + "}\n";
}

}  // namespace Vask::ShaderTest
