/*
 * Gives the configurator's windows their common measures, pictures and row layout. Sizes in dialog
 * units pass through DluX and DluY, which the size, rectangle and margin helpers build on.
 * MakeRowGrid prepares a grid of two columns and AddRow fills it, naming each control after its
 * identifier so that a page can find it again by that name. The pictures are pixmaps painted at
 * run time, so the application object must exist first.
 */
#include "Setup/SetupUi.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <clocale>

namespace Vask::Setup {

namespace {

constexpr int BASE_UNIT_X = 6;
constexpr int BASE_UNIT_Y = 13;

}  // namespace

int DluX(int units)
{
    // Adding half the divisor rounds to the nearest pixel for units of zero or more: 7 units are
    // 10.5 pixels and give (42 + 2) / 4 = 11.
    return (units * BASE_UNIT_X + 2) / 4;
}

int DluY(int units)
{
    // For example, 127 units give (1651 + 4) / 8 = 206 pixels.
    return (units * BASE_UNIT_Y + 4) / 8;
}

QSize DluSize(int width, int height)
{
    return QSize(DluX(width), DluY(height));
}

QRect DluRect(int x, int y, int width, int height)
{
    // Position and size are rounded separately, so an edge can land a pixel away from the
    // converted sum: DluX(1) + DluX(1) is 4, but DluX(2) is 3.
    return QRect(DluX(x), DluY(y), DluX(width), DluY(height));
}

QFont DialogFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    return font;
}

QPixmap PaintSidePicture(QSize size)
{
    QPixmap picture(size);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(18, 28, 44));
    sky.setColorAt(0.6, QColor(46, 62, 78));
    sky.setColorAt(1.0, QColor(12, 14, 18));
    // A new pixmap's contents are undefined, so the gradient must cover all of it before anything
    // else is drawn.
    painter.fillRect(picture.rect(), sky);
    // A moon and a line of roofs against the night.
    const qreal w = size.width();
    const qreal h = size.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 214, 180));
    // Both radii come from the width, which keeps the moon round whatever the picture's
    // proportions.
    painter.drawEllipse(QPointF(w * 0.7, h * 0.18), w * 0.12, w * 0.12);
    QPainterPath roofs;
    roofs.moveTo(0, h);
    const qreal heights[] = {0.70, 0.62, 0.66, 0.55, 0.60, 0.68, 0.58, 0.64};
    const int count = static_cast<int>(sizeof heights / sizeof heights[0]);
    // Each roof spans an eighth of the width and rises to a ridge at its middle. At a width of 160
    // the first runs through x = 0, 10 and 20 at 0.70, 0.66 and 0.70 of the height; y grows
    // downwards, so the smaller number is the higher point.
    for (int i = 0; i < count; ++i) {
        roofs.lineTo(w * i / count, h * heights[i]);
        roofs.lineTo(w * (i + 0.5) / count, h * (heights[i] - 0.04));
        roofs.lineTo(w * (i + 1) / count, h * heights[i]);
    }
    roofs.lineTo(w, h);
    roofs.closeSubpath();
    painter.setBrush(QColor(6, 8, 10));
    painter.drawPath(roofs);
    // Text is drawn with the pen, which was switched off for the shapes above.
    painter.setPen(QColor(200, 190, 150));
    QFont title = DialogFont();
    title.setBold(true);
    title.setPointSize(11);
    painter.setFont(title);
    painter.drawText(QRectF(0, h * 0.80, w, h * 0.12), Qt::AlignCenter, QStringLiteral("HALVANE"));
    return picture;
}

QIcon MakeSetupIcon()
{
    QIcon icon;
    for (int edge : {16, 32, 48}) {
        QPixmap pixmap(edge, edge);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 44, 62));
        painter.drawRoundedRect(QRectF(0, 0, edge, edge), edge / 6.0, edge / 6.0);
        painter.setBrush(QColor(220, 214, 180));
        painter.drawEllipse(QPointF(edge * 0.62, edge * 0.38), edge * 0.22, edge * 0.22);
        // A second circle in the background's colour covers part of the first and leaves a
        // crescent.
        painter.setBrush(QColor(30, 44, 62));
        painter.drawEllipse(QPointF(edge * 0.50, edge * 0.32), edge * 0.20, edge * 0.20);
        icon.addPixmap(pixmap);
    }
    return icon;
}

void PrepareNumericLocale()
{
    // Call this after the application object is constructed, or Qt's own locale setup would
    // override it.
    std::setlocale(LC_NUMERIC, "C");
}

QGridLayout* MakeRowGrid(QWidget* owner, int marginX, int marginY)
{
    // Without an owner the grid has no parent until the caller adds it to another layout, which
    // then owns it.
    auto* grid = owner ? new QGridLayout(owner) : new QGridLayout();
    grid->setColumnStretch(1, 1);
    grid->setContentsMargins(DluX(marginX), DluY(marginY), DluX(marginX), DluY(marginY));
    return grid;
}

void AddRow(QGridLayout* grid, int row, const char* label, QWidget* control, int identifier)
{
    auto* text = new QLabel(QString::fromUtf8(label));
    text->setBuddy(control);
    // MakeList has already given its lists this name; check boxes and sliders get theirs here.
    control->setObjectName(QString::number(identifier));
    control->setAccessibleName(QString::fromUtf8(label));
    grid->addWidget(text, row, 0);
    grid->addWidget(control, row, 1);
}

QComboBox* MakeList(QWidget* parent, int identifier)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::number(identifier));
    list->setInsertPolicy(QComboBox::NoInsert);
    return list;
}

}  // namespace Vask::Setup
