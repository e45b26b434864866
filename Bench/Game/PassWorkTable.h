// The work meter's counts (Gfx::SetWorkMeter) of a run's frames, summed per
// pass (the stretches Gfx::MarkPass names) and printed per frame, largest
// first.
#pragma once

#include "Platform/Graphics/Graphics.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace VaskBench {

// Adds the counts only; the label of the row added to stays as it was.
inline void AddWork(Vask::Gfx::PassWork& into, const Vask::Gfx::PassWork& work)
{
    into.draws += work.draws;
    into.vertexInvocations += work.vertexInvocations;
    into.fragmentInvocations += work.fragmentInvocations;
    into.samplesPassed += work.samplesPassed;
    into.clearedPixels += work.clearedPixels;
    into.copiedPixels += work.copiedPixels;
}

// The work meter's counts of a run's frames, summed per pass.
class PassWorkTable {
public:
    // To be called once a frame with all its stretches, since each call counts as one frame, even
    // with none. Stretches of the same label within a frame add up in one row.
    void Add(const Vask::Gfx::PassWork* stretches, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            AddWork(Row(stretches[i].label), stretches[i]);
        ++m_frames;
    }
    // The table, per frame, by fragment shader runs.
    void Print(const char* what, int width, int height)
    {
        // Without a frame the averages below would divide by zero.
        if (m_frames == 0)
            return;
        // Sorts only the rows in use, in place; the unused ones behind them have no label yet. Row
        // searches by label, so a new order does not disturb it.
        std::sort(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(m_count),
                  [](const auto& a, const auto& b) { return a.fragmentInvocations > b.fragmentInvocations; });
        Vask::Gfx::PassWork total;
        for (size_t i = 0; i < m_count; ++i)
            AddWork(total, m_rows[i]);
        const double frames = static_cast<double>(m_frames);
        const double screen = static_cast<double>(width) * height;
        std::printf("Work a frame of %s at %dx%d (%lld frames; pixels in screens of %d):\n", what, width, height,
                    static_cast<long long>(m_frames), width * height);
        std::printf("%-18s %9s %6s %9s %9s %9s %7s %9s %9s\n", "pass", "fragments", "share", "screens", "samples",
                    "vertices", "draws", "cleared", "copied");
        // Prints one row as averages per frame, with fragments, cleared and copied pixels also in
        // units of the whole window. For example, 1843200 fragments over 2 frames at 1280x720 are
        // 921600 a frame, or 1.00 screens. The share is taken from the sums of all rows and is 0
        // when no fragment shader ran.
        auto line = [&](const char* label, const Vask::Gfx::PassWork& row) {
            std::printf("%-18s %9.0f %5.1f%% %9.2f %9.0f %9.0f %7.1f %9.2f %9.2f\n", label,
                        static_cast<double>(row.fragmentInvocations) / frames,
                        total.fragmentInvocations ? 100.0 * static_cast<double>(row.fragmentInvocations) /
                                                        static_cast<double>(total.fragmentInvocations)
                                                  : 0.0,
                        static_cast<double>(row.fragmentInvocations) / frames / screen,
                        static_cast<double>(row.samplesPassed) / frames,
                        static_cast<double>(row.vertexInvocations) / frames, static_cast<double>(row.draws) / frames,
                        static_cast<double>(row.clearedPixels) / frames / screen,
                        static_cast<double>(row.copiedPixels) / frames / screen);
        };
        for (size_t i = 0; i < m_count; ++i)
            line(m_rows[i].label, m_rows[i]);
        line("total", total);
    }
    // The average over all passes, summed afresh from the rows, so it does not depend on Print
    // having run; 0 before the first frame.
    double FragmentsPerFrame() const
    {
        Vask::Gfx::PassWork total;
        for (size_t i = 0; i < m_count; ++i)
            AddWork(total, m_rows[i]);
        return m_frames ? static_cast<double>(total.fragmentInvocations) / static_cast<double>(m_frames) : 0.0;
    }

private:
    // Finds the row of a label or opens a new one. Labels are compared by their text, so equal
    // names at different addresses share a row.
    Vask::Gfx::PassWork& Row(const char* label)
    {
        for (size_t i = 0; i < m_count; ++i)
            if (std::strcmp(m_rows[i].label, label) == 0)
                return m_rows[i];
        // With all 64 rows taken, further labels are added to the last row: the total stays
        // complete, but that row then holds more than its label says.
        if (m_count == m_rows.size())
            return m_rows.back();
        // Only the pointer is kept, so the label's text has to outlive the table.
        m_rows[m_count].label = label;
        return m_rows[m_count++];
    }

    // A fixed array, so that adding a frame's work allocates nothing while the frames' allocations
    // are being counted.
    std::array<Vask::Gfx::PassWork, 64> m_rows{};
    size_t m_count = 0;
    int64_t m_frames = 0;
};

}  // namespace VaskBench
