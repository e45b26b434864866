// Shader objects made from the shader compiler's code blocks (see Graphics.h),
// and the GLSL text every program shares: the uniform block VaskCommon and
// the fixed stages that Direct3D applies around any shader (half-pixel
// offset, user clip planes, fog, alpha test).
#include "Platform/Graphics/Device.h"

#include "Base/Log.h"

#include <string>

namespace Vask::Gfx {

// The text has no #version line, so callers must place it after one. The block uses std140 and
// each member is built from 16-byte vectors, so offsets rise in steps of 16: viewport at 0,
// clipPlanes at 112 to 207, clipMask at 208, 256 bytes in all. The buffer at binding 0 must be
// filled in exactly this order.
const char* CommonBlockSource()
{
    // A fog factor of 1 leaves the colour alone and 0 is full fog. Mode 3 is linear: with
    // fogParams.y = 100, fogParams.w = 0.02 and d = 75 it gives (100 - 75) * 0.02 = 0.5. Modes 1
    // and 2 are exponential and exponential squared with density fogParams.z, and any other mode
    // means no fog.
    return R"(layout(std140, binding = 0) uniform VaskCommon {
    vec4 viewport;
    vec4 halfPixel;
    vec4 fogColor;
    vec4 fogParams;
    ivec4 fogMode;
    vec4 alphaRef;
    ivec4 alphaFunc;
    vec4 clipPlanes[6];
    ivec4 clipMask;
    vec4 pointSize;
    vec4 pointScale;
} vask;
float vask_FogFactor(int mode, float d)
{
    if (mode == 3)
        return clamp((vask.fogParams.y - d) * vask.fogParams.w, 0.0, 1.0);
    if (mode == 1)
        return clamp(exp(-d * vask.fogParams.z), 0.0, 1.0);
    if (mode == 2) {
        float t = d * vask.fogParams.z;
        return clamp(exp(-t * t), 0.0, 1.0);
    }
    return 1.0;
}
)";
}

// Must follow CommonBlockSource in the program text, because it uses the vask block and
// vask_FogFactor.
const char* PixelHelpersSource()
{
    // gl_FragCoord.w holds 1 / w, so its reciprocal gives back the clip-space w as the fog
    // distance; otherwise window depth is used. With no pixel fog mode, the interpolated vertex
    // factor counts. The alpha test rounds alpha to a whole number from 0 to 255 so that the
    // equality cases are exact: 0.5 becomes floor(128.0) = 128, and alphaRef.x must be on the same
    // scale. The case numbers are those of D3DCMPFUNC; 8 (always) passes through the default.
    return R"(float vask_PixelFog(float vertexFog)
{
    if (vask.fogMode.x != 0) {
        float d = vask.fogMode.z != 0 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z;
        return vask_FogFactor(vask.fogMode.x, d);
    }
    return clamp(vertexFog, 0.0, 1.0);
}
void vask_AlphaTest(float alpha)
{
    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
    float r = vask.alphaRef.x;
    bool pass = true;
    switch (vask.alphaFunc.x) {
    case 1: pass = false; break;
    case 2: pass = a < r; break;
    case 3: pass = a == r; break;
    case 4: pass = a <= r; break;
    case 5: pass = a > r; break;
    case 6: pass = a != r; break;
    case 7: pass = a >= r; break;
    default: break;
    }
    if (!pass)
        discard;
}
)";
}

// Builds a program holding a single stage. On failure it logs the GL message under the name in
// what, deletes what it made and returns 0, which callers use as their failure test.
GLuint CompileProgram(GLenum stage, const char* const* sources, int count, const char* what)
{
    const GLuint shader = glCreateShader(stage);
    // The null length array makes GL read each string up to its terminator and join them in order,
    // so every piece must be null-terminated.
    glShaderSource(shader, count, sources, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        LogMessage("WARNING: Graphics: %s did not compile: %s", what, log);
        glDeleteShader(shader);
        return 0;
    }
    const GLuint program = glCreateProgram();
    // This flag only takes effect at link time, so it has to be set before glLinkProgram.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The linked program no longer needs the shader object. Without the detach, deletion would be
    // put off until the program itself goes.
    glDetachShader(program, shader);
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        LogMessage("WARNING: Graphics: %s did not link: %s", what, log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

namespace {

// Checks a code block; returns its header, or null.
const ShaderCodeHeader* ReadHeader(const DWORD* code, bool pixel)
{
    if (!code)
        return nullptr;
    const auto* header = reinterpret_cast<const ShaderCodeHeader*>(code);
    if (header->magic != SHADER_CODE_MAGIC || header->headerVersion != SHADER_CODE_HEADER_VERSION) {
        LogMessage("WARNING: Graphics: shader code of an unknown kind");
        return nullptr;
    }
    // The high word of a Direct3D version token tells the stage: 0xFFFE0300 is a vertex shader
    // 3.0, 0xFFFF0200 a pixel shader 2.0.
    const DWORD kind = header->shaderVersion & 0xFFFF0000u;
    if (kind != (pixel ? 0xFFFF0000u : 0xFFFE0000u)) {
        LogMessage("WARNING: Graphics: %s shader code given for a %s shader", pixel ? "vertex" : "pixel",
                   pixel ? "pixel" : "vertex");
        return nullptr;
    }
    const UINT limit = pixel ? PS_FLOAT_REGISTERS : VS_FLOAT_REGISTERS;
    // totalSize may exceed header plus text, which leaves room for padding, but must be whole
    // DWORDs because Create copies totalSize / 4 of them. A sourceSize of 0 is refused since the
    // terminator check below reads the byte at sourceSize - 1.
    if (header->totalSize < sizeof(ShaderCodeHeader) + header->sourceSize || header->sourceSize == 0 ||
        header->floatRegisters > limit || (header->totalSize & 3) != 0 ||
        (pixel && (header->renderTargets < 1 || header->renderTargets > MAX_RENDER_TARGETS))) {
        LogMessage("WARNING: Graphics: damaged shader code header");
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(header + 1);
    if (text[header->sourceSize - 1] != '\0') {
        LogMessage("WARNING: Graphics: shader code text is not terminated");
        return nullptr;
    }
    return header;
}

// A null data pointer asks for the size alone: code of 25 DWORDs reports 100 bytes. A buffer that
// is too small fails and leaves *size as it was.
HRESULT CopyFunction(const std::vector<DWORD>& code, void* data, UINT* size)
{
    if (!size)
        return D3DERR_INVALIDCALL;
    const UINT bytes = static_cast<UINT>(code.size() * sizeof(DWORD));
    if (data) {
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, code.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// VertexShader

VertexShader::~VertexShader()
{
    if (m_program) {
        // The device is told while the name is still valid; once deleted, GL may give the same
        // number to a new program.
        m_pDevice->ForgetProgram(m_program);
        glDeleteProgram(m_program);
    }
}

HRESULT VertexShader::Create(const DWORD* code)
{
    const ShaderCodeHeader* header = ReadHeader(code, false);
    if (!header)
        return D3DERR_INVALIDCALL;
    // The whole block is kept, header included, so GetFunction can hand it back unchanged.
    m_code.assign(code, code + header->totalSize / 4);
    m_uFloatRegisters = header->floatRegisters;
    std::string prelude = "#version 450 core\n";
    prelude += CommonBlockSource();
    // GLSL has no zero-length arrays, so a shader without float registers gets no block at all.
    if (m_uFloatRegisters)
        prelude += "layout(std140, binding = 2) uniform VaskVertexFloat { vec4 d3d_c[" +
                   std::to_string(m_uFloatRegisters) + "]; };\n";
    prelude += "layout(std140, binding = 4) uniform VaskVertexIntBool { ivec4 d3d_i[16]; ivec4 d3d_b[16]; };\n"
               "out gl_PerVertex { vec4 gl_Position; float gl_PointSize; float gl_ClipDistance[6]; };\n"
               "#define main d3d_main\n#line 1\n";
    // The #undef comes first, or this main would be renamed too. The point size is preset for
    // shaders that write none, then clamped. A disabled plane gets distance 1.0, which clips
    // nothing; clipMask 5 enables planes 0 and 2. Clip distances are taken before the half-pixel
    // shift, so they use the unshifted position. The shift is scaled by w to cancel the
    // perspective divide: 0.001 at w = 4 adds 0.004, which divides back to 0.001.
    const char* epilogue = R"(
#undef main
void main()
{
    gl_PointSize = vask.pointSize.x;
    d3d_main();
    gl_PointSize = clamp(gl_PointSize, vask.pointSize.y, vask.pointSize.z);
    for (int i = 0; i < 6; ++i)
        gl_ClipDistance[i] = (vask.clipMask.x & (1 << i)) != 0 ? dot(vask.clipPlanes[i], gl_Position) : 1.0;
    gl_Position.xy += vask.halfPixel.xy * gl_Position.w;
}
)";
    const char* sources[] = {prelude.c_str(), reinterpret_cast<const char*>(header + 1), epilogue};
    m_program = CompileProgram(GL_VERTEX_SHADER, sources, 3, "vertex shader");
    return m_program ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT VertexShader::GetFunction(void* pData, UINT* pSizeOfData) { return CopyFunction(m_code, pData, pSizeOfData); }

// ---------------------------------------------------------------------------
// PixelShader

PixelShader::~PixelShader()
{
    for (GLuint program : m_variants) {
        if (program) {
            m_pDevice->ForgetProgram(program);
            glDeleteProgram(program);
        }
    }
}

HRESULT PixelShader::Create(const DWORD* code)
{
    const ShaderCodeHeader* header = ReadHeader(code, true);
    if (!header)
        return D3DERR_INVALIDCALL;
    m_code.assign(code, code + header->totalSize / 4);
    m_uFloatRegisters = header->floatRegisters;
    // The plain variant is built now, so that broken code fails here; the
    // others a draw can ask for (with the alpha test, with fog where the
    // shader takes it) too, so that no draw builds one in play.
    if (!Program(false, false))
        return D3DERR_INVALIDCALL;
    // These results are ignored: a failure here is logged and remembered in m_bFailed, but the
    // shader is still created.
    Program(true, false);
    if (AppliesFog()) {
        Program(false, true);
        Program(true, true);
    }
    return D3D_OK;
}

// Reads the kept copy of the header, so m_code must be filled first. From shader model 3 on, pixel
// shaders do their own fog; version 2.0 returns true and 3.0 false.
bool PixelShader::AppliesFog() const
{
    const auto* header = reinterpret_cast<const ShaderCodeHeader*>(m_code.data());
    return D3DSHADER_VERSION_MAJOR(header->shaderVersion) < 3;
}

GLuint PixelShader::Program(bool alphaTest, bool fog)
{
    // Bit 0 is the alpha test and bit 1 is fog, so both together select variant 3.
    const int variant = (alphaTest ? 1 : 0) | (fog ? 2 : 0);
    // A failed variant returns its stored 0 here, which keeps later calls from compiling and
    // logging it again.
    if (m_variants[variant] || m_bFailed[variant])
        return m_variants[variant];
    const auto* header = reinterpret_cast<const ShaderCodeHeader*>(m_code.data());
    std::string prelude = "#version 450 core\n";
    prelude += CommonBlockSource();
    prelude += PixelHelpersSource();
    if (m_uFloatRegisters)
        prelude += "layout(std140, binding = 3) uniform VaskPixelFloat { vec4 d3d_c[" +
                   std::to_string(m_uFloatRegisters) + "]; };\n";
    // Uniform buffer bindings are shared by all stages, so the pixel blocks use 3 and 5 where the
    // vertex blocks use 2 and 4.
    prelude += "layout(std140, binding = 5) uniform VaskPixelIntBool { ivec4 d3d_i[16]; ivec4 d3d_b[16]; };\n"
               "vec4 d3d_oC0, d3d_oC1, d3d_oC2, d3d_oC3;\n";
    if (fog)
        prelude += "layout(location = 10) in float vask_FogIn;\n";
    prelude += "#define main d3d_main\n#line 1\n";
    std::string epilogue = "\n#undef main\n";
    const DWORD targets = header->renderTargets;
    // Only the targets named in the header become outputs: a count of 2 declares vask_Target0 and
    // vask_Target1, fed from d3d_oC0 and d3d_oC1.
    for (DWORD t = 0; t < targets; ++t)
        epilogue += "layout(location = " + std::to_string(t) + ") out vec4 vask_Target" + std::to_string(t) + ";\n";
    // The colours are zeroed first so that one the shader never writes still has a defined value.
    epilogue += "void main()\n{\n    d3d_oC0 = vec4(0.0);\n    d3d_oC1 = vec4(0.0);\n    d3d_oC2 = vec4(0.0);\n"
                "    d3d_oC3 = vec4(0.0);\n    d3d_main();\n    vec4 c = d3d_oC0;\n";
    // Fog changes rgb only, so the alpha tested next is the shader's own.
    if (fog)
        epilogue += "    c.rgb = mix(vask.fogColor.rgb, c.rgb, vask_PixelFog(vask_FogIn));\n";
    // Target 0's alpha decides for the whole pixel, since discard drops the output to every
    // target.
    if (alphaTest)
        epilogue += "    vask_AlphaTest(c.a);\n";
    epilogue += "    vask_Target0 = c;\n";
    for (DWORD t = 1; t < targets; ++t)
        epilogue += "    vask_Target" + std::to_string(t) + " = d3d_oC" + std::to_string(t) + ";\n";
    epilogue += "}\n";
    const char* sources[] = {prelude.c_str(), reinterpret_cast<const char*>(header + 1), epilogue.c_str()};
    m_variants[variant] = CompileProgram(GL_FRAGMENT_SHADER, sources, 3, "pixel shader");
    m_bFailed[variant] = m_variants[variant] == 0;
    return m_variants[variant];
}

HRESULT PixelShader::GetFunction(void* pData, UINT* pSizeOfData) { return CopyFunction(m_code, pData, pSizeOfData); }

// ---------------------------------------------------------------------------

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader)
{
    if (!ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    return FinishCreate(new VertexShader(this), ppShader, pFunction);
}

HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader)
{
    if (!ppShader)
        return D3DERR_INVALIDCALL;
    *ppShader = nullptr;
    return FinishCreate(new PixelShader(this), ppShader, pFunction);
}

}  // namespace Vask::Gfx
