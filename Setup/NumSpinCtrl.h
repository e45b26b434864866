#pragma once
// An up-down control for a floating-point value. The value lives as text in
// a companion line edit (the control's buddy, or its parent); the control
// maps it onto its own integer position, steps it by a delta with each click
// of its arrows, lets the user drag the mouse up and down over it to change
// the value, and formats it with a number of decimals.
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace Vask::Setup {

class CNumSpinCtrl : public QWidget {
public:
    // Gets (user value 1, user value 2, value, reason): reason -1 when the
    // value was stepped, 0 when the left button was pressed, 1 when released.
    using Callback = void (*)(uint32_t user1, uint32_t user2, double value, int32_t reason);

    // What only the constructor sets.
    struct Options {
        bool textIsParent = false;    // the text window is the parent, not the buddy
        bool wrap = false;            // stepping past one end gives the other end
        bool integersOnly = false;    // values are truncated toward zero
        bool reportButtons = false;   // the callback also hears button presses and releases
        bool passToParent = false;    // left-button presses and releases go on to the parent
        Callback callback = nullptr;
        uint32_t user1 = 0;
        uint32_t user2 = 0;
    };

    // The most decimals a value is formatted with.
    static constexpr int32_t MAX_DECIMAL_PLACES = 100;

    explicit CNumSpinCtrl(QWidget* parent = nullptr);
    CNumSpinCtrl(QWidget* parent, const Options& options);

    // The text window when it is the buddy (not the parent).
    void SetBuddy(QLineEdit* buddy) { m_pBuddy = buddy; }
    QLineEdit* GetTextWindow() const;

    // -1: the general format ("%g").
    void SetDecimalPlaces(int32_t places) { m_iDecimalPlaces = places; }
    // A printf format of exactly one floating-point conversion (and "%%"),
    // used in place of the decimal places; null, empty or any other format
    // clears it.
    void SetFormatString(const char* format);
    void SetTrimTrailingZeros(bool trim) { m_bTrimTrailingZeros = trim; }

    void SetRangeAndDelta(double minimum, double maximum, double delta);
    void InitSpinCtrl();

    // The text window's text read as a number; 0 without a text window.
    double GetPos() const;
    void SetPos(double value, bool keepFraction);
    void SetIntPos(double value);
    QString FormatValue(double value) const;
    void SetValueForBuddy(double value);
    double AddDelta(int32_t steps);

    // The change notification of the arrows (delta in steps). The parent
    // hears it too, through OnParentDeltaPos, after the control's handling.
    void OnDeltapos(int32_t delta);
    std::function<void(int32_t delta)> OnParentDeltaPos;

    // The integer side: 0 .. the number of positions, and the position.
    int32_t GetPositionCount() const { return m_iPositions; }
    int32_t GetIntRangeUpper() const { return m_iRangeUpper; }
    int32_t GetIntPosition() const { return m_iIntPos; }
    double GetMinimum() const { return m_dMinimum; }
    double GetMaximum() const { return m_dMaximum; }
    double GetDelta() const { return m_dDelta; }
    bool IsDragging() const { return m_bDragging; }

    QSize sizeHint() const override { return QSize(16, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Notify(double value, int32_t reason) const;
    void PassToParent(QMouseEvent* event, const QPoint& screenPoint) const;
    // The arrows' own stepping of the integer position after a notification.
    void StepIntPosition(int32_t delta);

    Options m_Options;
    QLineEdit* m_pBuddy = nullptr;
    bool m_bDragging = false;
    int32_t m_iX = 0;
    int32_t m_iY = 0;
    double m_dMinimum = 0.0;
    double m_dMaximum = 100.0;
    double m_dDelta = 1.0;
    int32_t m_iPositions = 100;
    int32_t m_iDecimalPlaces = 3;
    std::string m_sFormat;
    bool m_bTrimTrailingZeros = true;
    char m_cDecimalPoint = '.';
    bool m_bCursorSet = false;
    int32_t m_iRangeUpper = 100;
    int32_t m_iIntPos = 0;
};

// True when format holds exactly one conversion of a double (flags, width and
// precision digits allowed; no "*") and otherwise only "%%".
bool IsSingleDoubleFormat(const char* format);

}  // namespace Vask::Setup
