#pragma once
// What the configurator's windows share: dialog units, the dialog font, the
// picture and the icon, the numeric locale, and the rows of a page.
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

class QComboBox;
class QGridLayout;
class QWidget;

namespace Vask::Setup {

// Dialog units of the templates in pixels: the dialog font (Tahoma 8) has
// base units of 6 x 13 pixels, a dialog unit being a quarter of the width and
// an eighth of the height.
int DluX(int units);
int DluY(int units);
QSize DluSize(int width, int height);
QRect DluRect(int x, int y, int width, int height);

QFont DialogFont();

// The picture down the left side of the main dialog, and the program's icon,
// painted here (no image file ships with the program).
QPixmap PaintSidePicture(QSize size);
QIcon MakeSetupIcon();

// Qt sets the C library's locale from the environment; numbers are read and
// printed with "." everywhere, so the numeric part goes back to "C".
void PrepareNumericLocale();

// The grid of a page's rows (labels, then their controls, which take the
// width left), set on owner (none: set by the caller) with margins in dialog
// units.
QGridLayout* MakeRowGrid(QWidget* owner, int marginX, int marginY);
// Puts a label and a control in a row of a page's grid. Each control's object
// name is its identifier.
void AddRow(QGridLayout* grid, int row, const char* label, QWidget* control, int identifier);
// An unsorted drop-down list with the given identifier.
QComboBox* MakeList(QWidget* parent, int identifier);

}  // namespace Vask::Setup
