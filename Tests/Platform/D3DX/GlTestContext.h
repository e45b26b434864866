#pragma once
// Checks GLSL made by the shader translators: with glslang's GLSL front end
// always, and by compiling and linking it in a real OpenGL 4.5 core context
// (SDL's offscreen driver on Mesa) when one can be made.

#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::ShaderTest {

// A stage that links with the given one: a pixel shader that outputs the
// vertex shader's TEXCOORD0 (or white), or a vertex shader that passes the
// quad's position and writes (0.25, 0.5, 0.75, 1) to every interpolator the
// pixel shader reads.
std::string PartnerStage(const D3DX::ShaderBlobReader& shader);

// Register files as a device keeps them.
struct RegisterFiles {
    float f[256][4] = {};
    int i[16][4] = {};
    int b[16] = {};
};

// glslang's GLSL front end (OpenGL 4.50 rules); false with the log on errors.
bool ValidateGlsl(const std::string& glsl, bool pixel, std::string& log);

class GlTestContext {
public:
    // The shared context of the test program, made on first use; null when
    // no OpenGL 4.5 context can be made here.
    static GlTestContext* Get();

    // Compiles both stages and links them into one program; 0 with the log
    // on failure. The caller deletes the program.
    uint32_t Link(const std::string& vertexGlsl, const std::string& pixelGlsl, std::string& log);

    // Draws one full-target quad of four vertices with positions (x, y, 0, 1)
    // in attribute 0 (any other attribute reads (0, 0, 0, 1)) into a 4 x 4
    // RGBA32F target and returns the pixel at (1, 1).
    void DrawQuad(uint32_t program, float out[4]);

    void DeleteProgram(uint32_t program);

    // Uploads the register ranges of a shader into a linked program the way
    // the device does before a draw.
    void Upload(uint32_t program, const D3DX::ShaderBlobReader& shader, const RegisterFiles& registers);

    // Binds to every texture unit u (0 .. 19) a 1 x 1 2-D texture holding
    // (u / 32, 0.5, 0.25, 1).
    void BindUnitTextures();

private:
    GlTestContext() = default;
    bool Create();

    void* m_pWindow = nullptr;
    void* m_pContext = nullptr;
    uint32_t m_dwFramebuffer = 0;
    uint32_t m_dwTexture = 0;
    uint32_t m_dwVertexArray = 0;
    uint32_t m_dwBuffer = 0;
    std::vector<uint32_t> m_aUnitTextures;
};

}  // namespace Vask::ShaderTest
