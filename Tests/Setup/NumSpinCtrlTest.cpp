// The numeric spin control: its positions, stepping, formats and dragging.
#include "SetupTestSupport.h"
#include "Setup/NumSpinCtrl.h"

#include <QLineEdit>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

using Vask::Setup::CNumSpinCtrl;

struct Spin {
    explicit Spin(const CNumSpinCtrl::Options& options = {}) : control(nullptr, options)
    {
        control.SetBuddy(&text);
    }
    QLineEdit text;
    CNumSpinCtrl control;
};

class NumSpinCtrlTest : public testing::Test {
protected:
    void SetUp() override { SetupTest::Application(); }
};

TEST_F(NumSpinCtrlTest, RangesGiveTheirPositions)
{
    struct Case {
        double minimum, maximum, delta;
        const char* text;  // the buddy's value
        int32_t positions, position;
    };
    const Case cases[] = {
        {0.0, 1.0, 0.1, "0.55", 10, 6},          // 5.5 + 0.5, truncated
        {0.0, 100000.0, 1.0, "0", 32767, 0},     // at most 32767 positions
        {0.0, 10.0, -2.0, "4", 5, 2},            // the delta's sign does not count
        {0.0, 10.0, 1.0, "-3", 10, 0},           // below the range
        {0.0, 10.0, 1.0, "12", 10, 10},          // above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Spin spin;
        spin.text.setText(QString::fromLatin1(c.text));
        spin.control.SetRangeAndDelta(c.minimum, c.maximum, c.delta);
        EXPECT_EQ(spin.control.GetPositionCount(), c.positions);
        EXPECT_EQ(spin.control.GetIntRangeUpper(), c.positions);
        EXPECT_EQ(spin.control.GetIntPosition(), c.position);
    }

    // A delta of 0 stores the range but leaves the control as it was.
    Spin spin;
    spin.text.setText(QStringLiteral("50"));
    spin.control.SetRangeAndDelta(0.0, 100.0, 1.0);
    spin.control.SetRangeAndDelta(0.0, 10.0, 0.0);
    EXPECT_EQ(spin.control.GetMaximum(), 10.0);
    EXPECT_EQ(spin.control.GetPositionCount(), 100);
    EXPECT_EQ(spin.control.GetIntPosition(), 50);
}

TEST_F(NumSpinCtrlTest, SteppingStopsOrWrapsAtTheEnds)
{
    struct Case {
        const char* text;
        int32_t steps;
        bool wrap;
        bool integers;
        double expected;
    };
    const Case cases[] = {
        {"99.5", 1, false, false, 100.0}, {"99.5", 1, true, false, 0.0},   {"0.5", -1, false, false, 0.0},
        {"0.5", -1, true, false, 100.0},  {"50", 3, false, false, 53.0},   {"50.75", 1, false, true, 51.0},
        {"100", 0, true, false, 100.0},   {"abc", 2, false, false, 2.0},  // no number reads as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + std::to_string(c.steps));
        CNumSpinCtrl::Options options;
        options.wrap = c.wrap;
        options.integersOnly = c.integers;
        Spin spin(options);
        spin.text.setText(QString::fromLatin1(c.text));
        spin.control.SetRangeAndDelta(0.0, 100.0, 1.0);
        EXPECT_EQ(spin.control.AddDelta(c.steps), c.expected);
    }

    // The change notification writes the stepped value and tells the parent
    // and the callback.
    static std::vector<double> heard;
    heard.clear();
    CNumSpinCtrl::Options options;
    options.callback = [](uint32_t user1, uint32_t user2, double value, int32_t reason) {
        heard.insert(heard.end(), {double(user1), double(user2), value, double(reason)});
    };
    options.user1 = 7;
    options.user2 = 9;
    Spin spin(options);
    spin.text.setText(QStringLiteral("2.5"));
    spin.control.SetRangeAndDelta(0.0, 10.0, 0.5);
    int32_t parentDelta = 0;
    spin.control.OnParentDeltaPos = [&](int32_t delta) { parentDelta = delta; };
    spin.control.OnDeltapos(-2);
    EXPECT_EQ(spin.text.text().toStdString(), "1.5");
    EXPECT_EQ(parentDelta, -2);
    EXPECT_EQ(heard, (std::vector<double>{7, 9, 1.5, -1}));
}

TEST_F(NumSpinCtrlTest, ValuesAreFormattedWithBoundedTexts)
{
    struct Case {
        int32_t places;
        bool trim;
        const char* format;  // null: none
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2, true, nullptr, 1.5, "1.5"},
        {2, false, nullptr, 1.5, "1.50"},
        {3, true, nullptr, 3.0, "3"},
        {3, true, nullptr, 2.5, "2.5"},
        {0, true, nullptr, 40.0, "40"},  // no point: no zeros are trimmed
        {-1, true, nullptr, 0.000015, "1.5e-05"},
        {3, true, "%.1f Hz", 2.25, "2.2 Hz"},
        {3, true, "%s", 2.25, "2.25"},       // not a number format: the decimals hold
        {3, true, "%f %f", 2.25, "2.25"},    // two numbers: likewise
        {3, true, "%5.2f%%", 2.25, " 2.25%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Spin spin;
        spin.control.SetDecimalPlaces(c.places);
        spin.control.SetTrimTrailingZeros(c.trim);
        spin.control.SetFormatString(c.format);
        spin.control.SetValueForBuddy(c.value);
        EXPECT_EQ(spin.text.text().toStdString(), c.text);
    }

    // However many decimals are asked for, the text stays bounded.
    Spin spin;
    spin.control.SetDecimalPlaces(2000000000);
    spin.control.SetTrimTrailingZeros(false);
    const QString text = spin.control.FormatValue(-1e308);
    EXPECT_EQ(text.size(), 1 + 309 + 1 + CNumSpinCtrl::MAX_DECIMAL_PLACES);

    // The parent as text window gets the value in place of its text.
    QLineEdit parent;
    CNumSpinCtrl::Options options;
    options.textIsParent = true;
    CNumSpinCtrl inEdit(&parent, options);
    parent.setText(QStringLiteral("old"));
    inEdit.SetPos(4.125, false);
    EXPECT_EQ(parent.text().toStdString(), "4.125");
    EXPECT_EQ(inEdit.GetPos(), 4.125);
    // Without a text window nothing is written and the value reads 0.
    CNumSpinCtrl alone;
    alone.SetValueForBuddy(3.0);
    EXPECT_EQ(alone.GetPos(), 0.0);
}

TEST_F(NumSpinCtrlTest, DraggingMovesTheValueByPixels)
{
    static std::vector<int32_t> reasons;
    reasons.clear();
    CNumSpinCtrl::Options options;
    options.reportButtons = true;
    options.callback = [](uint32_t, uint32_t, double, int32_t reason) { reasons.push_back(reason); };
    Spin spin(options);
    spin.control.SetDecimalPlaces(2);
    spin.text.setText(QStringLiteral("10"));
    spin.control.SetRangeAndDelta(0.0, 100.0, 0.25);
    spin.control.resize(16, 22);
    spin.control.show();

    auto send = [&](QEvent::Type type, int screenY, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local(4, 4);
        QMouseEvent event(type, local, local, QPointF(100, screenY), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&spin.control, &event);
    };
    // The press steps once on the arrow under it (the upper one).
    send(QEvent::MouseButtonPress, 300, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(spin.control.IsDragging());
    EXPECT_EQ(spin.text.text().toStdString(), "10.25");
    // One pixel up with a delta below 1 is 30 steps: 7.5.
    send(QEvent::MouseMove, 299, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(spin.text.text().toStdString(), "17.75");
    send(QEvent::MouseMove, 301, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(spin.text.text().toStdString(), "2.75");
    // A move without the button held does nothing.
    send(QEvent::MouseMove, 250, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(spin.text.text().toStdString(), "2.75");
    send(QEvent::MouseButtonRelease, 250, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(spin.control.IsDragging());
    EXPECT_EQ(reasons, (std::vector<int32_t>{0, -1, -1, -1, 1}));
}

}  // namespace
