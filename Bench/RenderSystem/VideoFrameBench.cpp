// A 640 x 480 video frame through the texture renderer: the decoding
// thread's copy into a frame buffer (with and without the luminance
// measure), and the copy followed by the main thread's upload into the
// texture (24-bit rows turned into 32-bit texels), on a real device.
#include "SharedDevice.h"
#include "RenderSystem/VideoPlayer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

class Frame : public IMediaSample {
public:
    Frame() : bytes(static_cast<size_t>(Vask::VideoSourcePitch(WIDTH)) * HEIGHT)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
    }
    HRESULT GetPointer(BYTE** buffer) override
    {
        *buffer = bytes.data();
        return S_OK;
    }
    LONG GetActualDataLength() override { return static_cast<LONG>(bytes.size()); }
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    std::vector<uint8_t> bytes;
};

Vask::VideoTextureRenderer* MakeRenderer()
{
    auto* renderer = new Vask::VideoTextureRenderer();
    VIDEOINFOHEADER info;
    CMediaType type;
    MakeRGB24MediaType(WIDTH, HEIGHT, 0, &info, &type);
    if (FAILED(renderer->SetMediaType(&type))) {
        renderer->Release();
        return nullptr;
    }
    return renderer;
}

void BM_VideoFrameCopy(benchmark::State& state)
{
    Vask::VideoTextureRenderer* renderer = MakeRenderer();
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    renderer->SetLuminanceMeasure(static_cast<int32_t>(state.range(0)));
    Frame frame;
    for (auto _ : state)
        renderer->DoRenderSample(&frame);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.bytes.size()));
    renderer->Release();
}
BENCHMARK(BM_VideoFrameCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_VideoFrameUpload(benchmark::State& state)
{
    Vask::VideoTextureRenderer* renderer = MakeRenderer();
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    Frame frame;
    for (auto _ : state) {
        renderer->DoRenderSample(&frame);
        renderer->Upload();
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
    renderer->Release();
}
BENCHMARK(BM_VideoFrameUpload)->Unit(benchmark::kMicrosecond);

}  // namespace
