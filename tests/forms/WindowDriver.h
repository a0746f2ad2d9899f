#pragma once

#include "DBControls.h"

#include <QString>

class TDataSet;

// Drives the windows the way a clerk does: through the grid and the navigator.
namespace WindowDriver {

// Creates both windows in the program's order; stopProgram destroys them as
// the program's end does and forgets the window references.
void startProgram();
void stopProgram();

// Makes the row whose first field holds `orderNo` current; false where none.
bool goToOrder(TDataSet *dataSet, int orderNo);
// Types `text` into the current row's cell under the column titled `field`.
bool typeIntoCell(TDBGrid *grid, const QString &field, const QString &text);
// Moves the grid's cursor to another row, as a click into it would.
void moveGridToRow(TDBGrid *grid, int row);
void press(TDBNavigator *navigator, TNavigateBtn button);
// Inserts a row in the details window, types the cells given (an empty
// text leaves its cell alone) and presses post; false where a cell could not
// be typed into.
bool postNewDetail(const QString &orderNo, const QString &productNo = {}, const QString &quantity = {});

// Shows a window and waits until it has the keyboard.
bool showAndActivate(TForm *form);
// Makes the current row's cell under `field` the grid's current cell and
// gives the grid the focus, so keys typed next open its editor.
bool focusCell(TDBGrid *grid, const QString &field);
// Keys as the keyboard gives them: each to the widget with the focus.
void typeKeys(const QString &text);
void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace WindowDriver
