#pragma once
// The full-screen four-tap blur, drawn with a pixel shader and an offsets
// vertex shader over the render server's screen quad.
#include "RenderSystem/DeviceResource.h"

#include <cstdint>

namespace Vask {

class PixelShader;
class VertexShader;

constexpr uint32_t POST_PROCESS_BLUR = MakeCode("BLUR");

class BlurPostProcess : public PostProcess {
public:
    BlurPostProcess() = default;
    ~BlurPostProcess() override;

    bool Init();
    void SetParams(float radius, int32_t radial);
    void Begin();
    void DrawPass(Texture* source, float width, float height);
    void End();

    bool OnLostDevice() override { return true; }
    bool OnResetDevice(IDirect3DDevice9*) override { return true; }
    int32_t GetPriority() override { return 0; }
    uint32_t GetType() override { return RESOURCE_POST_PROCESS; }
    uint32_t GetId() override { return POST_PROCESS_BLUR; }
    void Apply(Texture* source, float width, float height) override;

    // The source is bound to this many stages, one a tap.
    static constexpr uint32_t SOURCE_STAGES = 4;

    // The four tap offsets of a pass (x, y, 0, 0 each) as DrawPass sets them.
    static void PassOffsets(float radius, int32_t radial, int32_t direction, float width, float height,
                            float out[16]);

    float m_fRadius = 0.5f;
    int32_t m_iRadial = 0;
    int32_t m_iDirection = 0;  // 0 both axes, 1 horizontal, 2 vertical

private:
    void BindSource(Texture* source);
    void SetAddressing(uint32_t mode);

    PixelShader* m_pPixelShader = nullptr;
    VertexShader* m_pVertexShader = nullptr;
};

}  // namespace Vask
