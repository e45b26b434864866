/*
 * Steps and drags a number that is kept as text in a line edit. Each change reads the text with
 * GetPos, computes the new value in AddDelta, which also calls the callback, and writes it back
 * through SetValueForBuddy. Beside the text runs an integer position from 0 to m_iRangeUpper,
 * which SetIntPos derives from a value and StepIntPosition moves by whole steps. A press, its
 * moves and the release form one drag that shares m_bDragging, m_iY and the override cursor.
 */
#include "Setup/NumSpinCtrl.h"

#include "Core/FormatConversions.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vask::Setup {

namespace {

// Longest text a value is formatted into: a double has at most 309 integer
// digits, then the point and MAX_DECIMAL_PLACES decimals.
constexpr size_t VALUE_TEXT_SIZE = 512;

}  // namespace

// Guards the snprintf in SetValueForBuddy, which passes exactly one double: a single f conversion
// is accepted, while a d conversion or two f conversions are refused.
bool IsSingleDoubleFormat(const char* format)
{
    if (!format)
        return false;
    int conversions = 0;
    const bool doubles = Vask::ForEachConversion(format, [&](char conversion) {
        // strchr also finds the terminating zero of its string, so a zero conversion has to be
        // refused before the search.
        if (!conversion || !std::strchr("eEfFgG", conversion))
            return false;
        ++conversions;
        return true;
    });
    return doubles && conversions == 1;
}

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : CNumSpinCtrl(parent, Options()) {}

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent, const Options& options) : QWidget(parent), m_Options(options)
{
    // Read once, at construction: FormatValue looks for this character when it trims, so the
    // numeric locale must be set before the control is made.
    const std::lconv* numeric = std::localeconv();
    if (numeric && numeric->decimal_point && numeric->decimal_point[0])
        m_cDecimalPoint = numeric->decimal_point[0];
    InitSpinCtrl();
}

QLineEdit* CNumSpinCtrl::GetTextWindow() const
{
    if (m_Options.textIsParent)
        return dynamic_cast<QLineEdit*>(parentWidget());
    return m_pBuddy;
}

void CNumSpinCtrl::SetFormatString(const char* format)
{
    m_sFormat = IsSingleDoubleFormat(format) ? format : "";
}

void CNumSpinCtrl::SetRangeAndDelta(double minimum, double maximum, double delta)
{
    m_dMinimum = minimum;
    m_dMaximum = maximum;
    m_dDelta = delta;
    // Dividing by a zero delta is avoided; the position count and the position then keep their
    // earlier values.
    if (delta == 0.0)
        return;
    const double positions = std::fabs((maximum - minimum) / delta);
    // The count is cut to a whole number and capped: 0 to 1 by 0.25 gives 4 positions, while 0 to
    // 100 by 0.001 would give 100000 and is held at 32767.
    m_iPositions = positions >= 32767.0 ? 32767 : static_cast<int32_t>(positions);
    m_iRangeUpper = m_iPositions;
    SetIntPos(GetPos());
}

void CNumSpinCtrl::InitSpinCtrl()
{
    SetRangeAndDelta(m_dMinimum, m_dMaximum, m_dDelta);
}

double CNumSpinCtrl::GetPos() const
{
    const QLineEdit* text = GetTextWindow();
    if (!text)
        return 0.0;
    // Stays 0 when the text does not start with a number; otherwise reading stops at the first
    // character that does not fit, so "12.5 x" gives 12.5. The value has only float precision.
    float value = 0.0f;
    std::sscanf(text->text().toUtf8().constData(), "%f", &value);
    return value;
}

void CNumSpinCtrl::SetIntPos(double value)
{
    // Equal ends would make the division below divide by zero.
    if (m_dMinimum == m_dMaximum)
        return;
    int32_t position;
    if (value < m_dMinimum)
        position = 0;
    else if (value > m_dMaximum)
        position = m_iPositions;
    else
        position = static_cast<int32_t>((value - m_dMinimum) / (m_dMaximum - m_dMinimum) * m_iPositions + 0.5);
    m_iIntPos = position & 0xFFFF;
    update();
}

QString CNumSpinCtrl::FormatValue(double value) const
{
    char text[VALUE_TEXT_SIZE];
    if (m_iDecimalPlaces == -1) {
        std::snprintf(text, sizeof text, "%g", value);
        return QString::fromLatin1(text);
    }
    const int places = std::clamp<int32_t>(m_iDecimalPlaces, 0, MAX_DECIMAL_PLACES);
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", places);
    std::snprintf(text, sizeof text, format, value);
    // With 3 places, 2.5 goes from "2.500" to "2.5", and 2 from "2.000" over "2." to "2". Without
    // the test for a decimal point, 100 with no places would shrink to "1".
    if (m_bTrimTrailingZeros && std::strchr(text, m_cDecimalPoint)) {
        size_t length = std::strlen(text);
        while (length > 0 && text[length - 1] == '0')
            text[--length] = 0;
        if (length > 0 && text[length - 1] == m_cDecimalPoint)
            text[--length] = 0;
    }
    return QString::fromLatin1(text);
}

void CNumSpinCtrl::SetValueForBuddy(double value)
{
    QLineEdit* window = GetTextWindow();
    if (!window)
        return;
    QString text;
    if (m_sFormat.empty()) {
        text = FormatValue(value);
    } else {
        char buffer[VALUE_TEXT_SIZE];
        // The format has passed IsSingleDoubleFormat, so it takes just this one double; a large
        // width is cut off at the buffer's size.
        std::snprintf(buffer, sizeof buffer, m_sFormat.c_str(), value);
        text = QString::fromLatin1(buffer);
    }
    if (m_Options.textIsParent) {
        // Selecting everything makes insert replace the text instead of adding to it at the
        // cursor.
        window->selectAll();
        window->insert(text);
    } else {
        window->setText(text);
    }
}

void CNumSpinCtrl::SetPos(double value, bool keepFraction)
{
    if (!keepFraction && m_Options.integersOnly)
        value = std::trunc(value);
    SetValueForBuddy(value);
    // Only the integer position is held to the range; the text has taken the value as given.
    SetIntPos(value);
}

// Returns the stepped value without writing it; the caller must put it in the text. In 0 to 100 by
// 1, a step up from 100 gives 101, which becomes 100, or 0 with wrap.
double CNumSpinCtrl::AddDelta(int32_t steps)
{
    double value = GetPos() + steps * m_dDelta;
    bool outside;
    if (steps < 0) {
        const double tolerance = std::max(1e-9, std::fabs(std::max(value, m_dMinimum)) * 1e-9);
        outside = m_dMinimum - value > tolerance;
        if (outside)
            value = m_Options.wrap ? m_dMaximum : m_dMinimum;
    } else {
        // The tolerance keeps rounding errors from counting as past the end, which with wrap would
        // jump to the other end. For a maximum of 100 it is about 1e-7.
        const double tolerance = std::max(1e-9, std::fabs(std::max(value, m_dMaximum)) * 1e-9);
        outside = value - m_dMaximum > tolerance;
        if (outside)
            value = m_Options.wrap ? m_dMinimum : m_dMaximum;
    }
    if (m_Options.integersOnly)
        value = std::trunc(value);
    // The callback gets the new value while the text window still shows the old one.
    Notify(value, -1);
    return value;
}

void CNumSpinCtrl::OnDeltapos(int32_t delta)
{
    // Changes the text only; the integer position follows in StepIntPosition, which
    // mousePressEvent calls next.
    SetValueForBuddy(AddDelta(delta));
    if (OnParentDeltaPos)
        OnParentDeltaPos(delta);
}

void CNumSpinCtrl::StepIntPosition(int32_t delta)
{
    int32_t position = m_iIntPos + delta;
    if (position < 0)
        position = m_Options.wrap ? m_iRangeUpper : 0;
    else if (position > m_iRangeUpper)
        position = m_Options.wrap ? 0 : m_iRangeUpper;
    m_iIntPos = position;
    update();
}

void CNumSpinCtrl::Notify(double value, int32_t reason) const
{
    if (m_Options.callback)
        m_Options.callback(m_Options.user1, m_Options.user2, value, reason);
}

void CNumSpinCtrl::PassToParent(QMouseEvent* event, const QPoint& screenPoint) const
{
    QWidget* parent = parentWidget();
    if (!m_Options.passToParent || !parent)
        return;
    // The parent gets the screen point where a point of its own would be.
    QMouseEvent copy(event->type(), QPointF(screenPoint), QPointF(screenPoint), event->button(), event->buttons(),
                     event->modifiers());
    // sendEvent returns after the parent has handled the event, so a copy on the stack lives long
    // enough.
    QCoreApplication::sendEvent(parent, &copy);
}

void CNumSpinCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // mousePressEvent splits at the same height, so the arrow drawn is the one hit; with an odd
    // height the lower half is one pixel taller.
    const int half = height() / 2;
    const QRect halves[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    for (int i = 0; i < 2; ++i) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = halves[i];
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &option,
                               &painter, this);
    }
}

void CNumSpinCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint screenPoint = event->globalPosition().toPoint();
    m_bDragging = true;
    m_iX = screenPoint.x();
    m_iY = screenPoint.y();
    QApplication::setOverrideCursor(QCursor(Qt::SizeVerCursor));
    m_bCursorSet = true;
    // The grab keeps moves and the release coming here when the mouse leaves this small control.
    grabMouse();
    // The parent and the callback hear of the press before the value is stepped, so GetPos still
    // gives the old value there.
    PassToParent(event, screenPoint);
    if (m_Options.reportButtons)
        Notify(GetPos(), 0);
    // The arrow under the point steps the value once.
    const int32_t delta = event->position().y() < height() / 2 ? 1 : -1;
    OnDeltapos(delta);
    StepIntPosition(delta);
}

void CNumSpinCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bDragging || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    QPoint point = event->globalPosition().toPoint();
    // Screen y grows downward, so moving up gives positive steps. From y 300 to 297 is 3 steps;
    // with a delta of 0.1 they become 90 and add 9.
    int32_t steps = m_iY - point.y();
    if (m_dDelta < 1.0)
        steps *= 30;
    const double value = AddDelta(steps);
    // Past the top or bottom of the screen the cursor comes back at the other
    // edge, so that a drag can go on.
    const QScreen* display = screen();
    const int screenHeight = display ? display->geometry().height() : 0;
    if (screenHeight > 0) {
        if (point.y() < 2)
            point.setY(screenHeight - 2);
        else if (point.y() >= screenHeight - 2)
            point.setY(1);
        if (point.y() != event->globalPosition().toPoint().y())
            QCursor::setPos(point);
    }
    // The point after any jump is remembered, so the jump itself does not count as movement in the
    // next event.
    m_iX = point.x();
    m_iY = point.y();
    // AddDelta has already truncated the value if integersOnly is set, so nothing more is cut
    // here.
    SetPos(value, true);
}

void CNumSpinCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint screenPoint = event->globalPosition().toPoint();
    // Override cursors are stacked by Qt, so each one set by a press must be taken off just once.
    if (m_bCursorSet) {
        QApplication::restoreOverrideCursor();
        m_bCursorSet = false;
    }
    releaseMouse();
    PassToParent(event, screenPoint);
    // Cleared after the parent has had the release, so IsDragging is still true there but false in
    // the callback below.
    m_bDragging = false;
    if (m_Options.reportButtons)
        Notify(GetPos(), 1);
}

}  // namespace Vask::Setup
