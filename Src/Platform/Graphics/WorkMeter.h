#pragma once
// The device's work meter: three counting queries (fragment and vertex shader
// runs, samples passed) open over each labelled stretch of a frame, read back
// when the frame is presented.
#include "Platform/Graphics/Graphics.h"

#include <epoxy/gl.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Vask::Gfx {

class WorkMeter {
public:
    // Stretches a frame can hold; later marks add to the last one.
    static constexpr size_t MAX_STRETCHES = 128;

    WorkMeter();
    ~WorkMeter();
    WorkMeter(const WorkMeter&) = delete;
    WorkMeter& operator=(const WorkMeter&) = delete;

    // The open stretch ends and one named `label` begins.
    void Mark(const char* label);
    void CountDraw() { ++m_open.draws; }
    void CountCleared(uint64_t pixels) { m_open.clearedPixels += pixels; }
    void CountCopied(uint64_t pixels) { m_open.copiedPixels += pixels; }
    // The frame's stretches are read back (waiting for the rasteriser); the
    // next frame begins with an unnamed stretch.
    void EndFrame();
    const PassWork* LastFrame(size_t* count) const
    {
        *count = m_iLastCount;
        return m_last.data();
    }

private:
    enum { QUERY_FRAGMENTS, QUERY_SAMPLES, QUERY_VERTICES, QUERY_KINDS };
    void Begin();
    void End();

    std::array<std::array<GLuint, QUERY_KINDS>, MAX_STRETCHES> m_queries{};
    std::array<PassWork, MAX_STRETCHES> m_frame{};  // the stretches of the frame in hand
    std::array<PassWork, MAX_STRETCHES> m_last{};   // those of the frame last presented
    size_t m_iCount = 0;                             // closed stretches of the frame in hand
    size_t m_iLastCount = 0;
    PassWork m_open;                                 // the stretch open now
};

}  // namespace Vask::Gfx
