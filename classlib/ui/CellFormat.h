#pragma once

#include "Field.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QFontMetrics;

// How a grid cell shows a value, and how wide a column of a field is.
namespace CellFormat {

// A value in field form as a cell shows it: dates in the locale's short
// form, a date-time at midnight as its date alone, anything else as the
// field's display text (which is also what the cell's editor starts from).
QString shownText(const FieldDef &def, const QVariant &value);

// The room a column's values need, from its definition and the font alone:
// never from the rows, however many there are.
int contentWidth(const FieldDef &def, const QFontMetrics &metrics);

// Cells as a line a spreadsheet pastes: tab-separated, a cell quoted where
// a tab, a line break or a quote would split it.
QString tabSeparatedLine(const QStringList &cells);

}  // namespace CellFormat
