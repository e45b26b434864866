/*
 * Measures GPU work per labelled stretch of a frame. One set of three queries is open at a time:
 * Mark closes it and opens the next, and EndFrame closes the last, reads them all and starts again
 * at set 0. m_iCount is both the number of closed stretches and the index of the open set. The
 * free functions reach the meter through the device, which creates and destroys it on demand.
 */
#include "Platform/Graphics/WorkMeter.h"

#include "Base/Log.h"
#include "Platform/Graphics/Device.h"

namespace Vask::Gfx {

namespace {

constexpr const char* FRAME_START = "(frame start)";

// The order must match the QUERY_ enum, whose values index both this table and each row of
// m_queries.
constexpr GLenum QUERY_TARGETS[] = {GL_FRAGMENT_SHADER_INVOCATIONS_ARB, GL_SAMPLES_PASSED,
                                    GL_VERTEX_SHADER_INVOCATIONS_ARB};

}  // namespace

WorkMeter::WorkMeter()
{
    // Names made with glGenQueries: Mesa's glCreateQueries refuses the
    // shader-run counters.
    for (auto& stretch : m_queries)
        glGenQueries(QUERY_KINDS, stretch.data());
    m_open.label = FRAME_START;
    Begin();
}

WorkMeter::~WorkMeter()
{
    End();
    for (auto& stretch : m_queries)
        glDeleteQueries(QUERY_KINDS, stretch.data());
}

void WorkMeter::Begin()
{
    for (int kind = 0; kind < QUERY_KINDS; ++kind)
        glBeginQuery(QUERY_TARGETS[kind], m_queries[m_iCount][kind]);
}

void WorkMeter::End()
{
    for (int kind = 0; kind < QUERY_KINDS; ++kind)
        glEndQuery(QUERY_TARGETS[kind]);
}

void WorkMeter::Mark(const char* label)
{
    // The last slot is kept for EndFrame: with 127 stretches closed of 128, a mark is ignored and
    // the open stretch keeps counting.
    if (m_iCount + 1 >= MAX_STRETCHES)
        return;
    End();
    m_frame[m_iCount++] = m_open;
    m_open = PassWork{};
    m_open.label = label;
    Begin();
}

void WorkMeter::EndFrame()
{
    End();
    m_frame[m_iCount++] = m_open;
    for (size_t i = 0; i < m_iCount; ++i) {
        PassWork& work = m_frame[i];
        // GL_QUERY_RESULT blocks until the count is ready, so each query must have been ended
        // before this loop.
        glGetQueryObjectui64v(m_queries[i][QUERY_FRAGMENTS], GL_QUERY_RESULT, &work.fragmentInvocations);
        glGetQueryObjectui64v(m_queries[i][QUERY_SAMPLES], GL_QUERY_RESULT, &work.samplesPassed);
        glGetQueryObjectui64v(m_queries[i][QUERY_VERTICES], GL_QUERY_RESULT, &work.vertexInvocations);
        m_last[i] = work;
    }
    m_iLastCount = m_iCount;
    m_iCount = 0;
    m_open = PassWork{};
    m_open.label = FRAME_START;
    Begin();
}

bool Device::SetWorkMeter(bool on)
{
    if (on == (m_pWorkMeter != nullptr))
        return true;
    // The meter's constructor and destructor both make GL calls, so the context must be current on
    // either path.
    if (m_glContext)
        SDL_GL_MakeCurrent(m_pFocusWindow, m_glContext);
    if (!on) {
        m_pWorkMeter.reset();
        return true;
    }
    if (!epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query") && epoxy_gl_version() < 46) {
        LogMessage("WARNING: Graphics: the driver counts no shader runs; the work meter stays off");
        return false;
    }
    m_pWorkMeter = std::make_unique<WorkMeter>();
    return true;
}

bool SetWorkMeter(IDirect3DDevice9* device, bool on)
{
    return device && ToDevice(device)->SetWorkMeter(on);
}

void MarkPass(IDirect3DDevice9* device, const char* label)
{
    if (WorkMeter* meter = device ? ToDevice(device)->Meter() : nullptr)
        meter->Mark(label);
}

const PassWork* LastFrameWork(IDirect3DDevice9* device, size_t* count)
{
    const WorkMeter* meter = device ? ToDevice(device)->Meter() : nullptr;
    if (!meter) {
        *count = 0;
        return nullptr;
    }
    return meter->LastFrame(count);
}

}  // namespace Vask::Gfx
