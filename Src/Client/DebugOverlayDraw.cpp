/*
 * Draws the collected debug lines as rows of group and text over one filled box. A first pass
 * measures them: pixel widths size the box, while the longest group name in characters sets the
 * padding between the two columns.
 */
#include "Core/DebugOverlay.h"

#include "UI/Font.h"
#include "UI/Server.h"

#include <algorithm>
#include <string>

namespace Vask {

namespace {

constexpr uint32_t OVERLAY_BOX_COLOUR = 0x7DFFFFFF;
constexpr int32_t OVERLAY_FONT = 0;
constexpr float OVERLAY_LEFT = 10.0f;
constexpr float OVERLAY_TOP = 10.0f;

}  // namespace

void DebugOverlay::Draw()
{
    Server* ui = GetUIServer();
    if (!ui || ui->GetFontCount() <= OVERLAY_FONT || m_Lines.empty())
        return;
    // Stable, so lines of one group keep their earlier order. The member list itself is reordered.
    std::stable_sort(m_Lines.begin(), m_Lines.end(),
                     [](const DebugLine& a, const DebugLine& b) { return a.group < b.group; });

    size_t longestGroup = 0;
    int widestGroup = 0;
    int widestText = 0;
    int size[2];
    for (const DebugLine& line : m_Lines) {
        longestGroup = std::max(longestGroup, line.group.size());
        widestGroup = std::max(widestGroup, ui->MeasureText(OVERLAY_FONT, line.group.c_str(), size)[0]);
        widestText = std::max(widestText, ui->MeasureText(OVERLAY_FONT, line.text.c_str(), size)[0]);
    }
    const float step = static_cast<float>(ui->GetFont(OVERLAY_FONT)->lineHeight + 2);

    ui->BeginDraw();
    ui->FillRect({9.0f, 9.0f, static_cast<float>(widestGroup + widestText + 19),
                  step * static_cast<float>(m_Lines.size()) + 9.0f},
                 OVERLAY_BOX_COLOUR);
    std::string text;
    float y = OVERLAY_TOP;
    for (const DebugLine& line : m_Lines) {
        text = line.group;
        // With a longest name of 6, a group of 4 gets 3 spaces and then one more, so 8 characters
        // precede the text in each row.
        text.append(longestGroup + 1 - line.group.size(), ' ');
        text += ' ';
        text += line.text;
        ui->DrawText(OVERLAY_FONT, OVERLAY_LEFT, y, line.colour, text.c_str());
        y += step;
    }
    ui->EndDraw();
}

}  // namespace Vask
