#pragma once
// Checks the GLSL made by the shader translators: with glslang's GLSL front
// end always, and in a real OpenGL 4.5 core context (SDL's offscreen driver on
// Mesa) when one can be made. Each stage is wrapped the way the device wraps
// it (register blocks, the colour globals, a renamed main) and built as a
// separable program, so stages meet by interpolator location.

#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::ShaderTest {

// Register files as a device keeps them.
struct RegisterFiles {
    float f[256][4] = {};
    int i[16][4] = {};
    int b[16][4] = {};  // x holds the boolean
};

// The whole GLSL of a stage as the device builds it around the shader's text.
std::string WrapStage(const D3DX::ShaderBlobReader& shader);

// A stage that meets the given one: a pixel shader that outputs the vertex
// shader's TEXCOORD0 (or white), or a vertex shader that passes the quad's
// position and writes (0.25, 0.5, 0.75, 1) to every interpolator the pixel
// shader reads. Complete GLSL.
std::string PartnerStage(const D3DX::ShaderBlobReader& shader);

// glslang's GLSL front end (OpenGL 4.50 rules); false with the log on errors.
bool ValidateGlsl(const std::string& glsl, bool pixel, std::string& log);

class GlTestContext {
public:
    // The shared context of the test program, made on first use; null when
    // no OpenGL 4.5 context can be made here.
    static GlTestContext* Get();

    // A separable program of one stage from complete GLSL; 0 with the log on
    // failure.
    uint32_t BuildStage(bool pixel, const std::string& glsl, std::string& log);
    void DeleteProgram(uint32_t program);

    // Draws one full-target quad of four vertices with positions (x, y, 0, 1)
    // in attribute 0 into a 4 x 4 RGBA32F target with the two stages and
    // their register files, every texture unit u (0 .. 19) holding a 1 x 1
    // texture of (u / 32, 0.5, 0.25, 1); returns the pixel at (1, 1).
    void Draw(uint32_t vertexProgram, uint32_t pixelProgram, const D3DX::ShaderBlobReader& vs,
              const D3DX::ShaderBlobReader& ps, const RegisterFiles& vsRegisters, const RegisterFiles& psRegisters,
              float out[4]);

private:
    GlTestContext() = default;
    bool Create();
    void Upload(uint32_t binding, uint32_t intBinding, uint32_t floatCount, const RegisterFiles& registers);
    void BindUnitTextures();

    void* m_pWindow = nullptr;
    void* m_pContext = nullptr;
    uint32_t m_dwFramebuffer = 0;
    uint32_t m_dwTexture = 0;
    uint32_t m_dwVertexArray = 0;
    uint32_t m_dwBuffer = 0;
    uint32_t m_dwPipeline = 0;
    uint32_t m_aBlocks[4] = {};
    std::vector<uint32_t> m_aUnitTextures;
};

}  // namespace Vask::ShaderTest
