// Presenting a 1024 x 768 frame: the device's Clear and Present, against the
// least any presenter does, a clear of a texture, one copy of it into the
// window and the swap, in plain OpenGL. The program prints their ratio. Each
// frame waits for the rasteriser, whose threads count in the process's CPU
// time.
#include "BenchDevice.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

namespace {

constexpr UINT WIDTH = 1024;
constexpr UINT HEIGHT = 768;

// The program's device with its window and back buffer at the frame's
// size, or null when the reset failed.
GfxBench::BenchDevice* Frame()
{
    static GfxBench::BenchDevice* device = GfxBench::Bench().Resize(WIDTH, HEIGHT) ? &GfxBench::Bench() : nullptr;
    return device;
}

void PresentFrame(benchmark::State& state)
{
    if (!Frame()) {
        state.SkipWithError("the device was not reset to 1024 x 768");
        return;
    }
    IDirect3DDevice9* dev = Frame()->device;
    for (auto _ : state) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0);
        dev->Present(nullptr, nullptr, nullptr, nullptr);
        glFinish();
    }
}
BENCHMARK(PresentFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void PresentFrameReference(benchmark::State& state)
{
    if (!Frame()) {
        state.SkipWithError("the device was not reset to 1024 x 768");
        return;
    }
    SDL_Window* window = Frame()->window;
    GLuint texture = 0, framebuffer = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, WIDTH, HEIGHT);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
    const GLfloat color[4] = {0.125f, 0.25f, 0.375f, 1.0f};
    glDisable(GL_SCISSOR_TEST);
    for (auto _ : state) {
        glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, color);
        glBlitNamedFramebuffer(framebuffer, 0, 0, 0, WIDTH, HEIGHT, 0, HEIGHT, WIDTH, 0, GL_COLOR_BUFFER_BIT,
                               GL_NEAREST);
        SDL_GL_SwapWindow(window);
        glFinish();
    }
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
}
BENCHMARK(PresentFrameReference)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

const VaskBench::Comparison s_Present("Presenting a 1024 x 768 frame against one copy in plain OpenGL",
                                      "PresentFrame/process_time", "PresentFrameReference/process_time");

}  // namespace
