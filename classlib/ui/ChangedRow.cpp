/*
 * Settles a refused store by letting the clerk choose between the edited row and the one now
 * stored. The edited values are copied out first, then the row is read again and both versions are
 * compared as the grid would show them. The answer leads to a post, a cancel followed by another
 * read, or an insert. Errors from the dataset pass through to the caller, since nothing here
 * catches them.
 */
#include "ChangedRow.h"

#include "CellFormat.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "UiTexts.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

std::vector<QVariant> valuesBeingEdited(const TDataSet &dataSet)
{
    std::vector<QVariant> values;
    for (int column = 0; column < dataSet.Fields().Count(); ++column)
        values.push_back(dataSet.cellValue(dataSet.currentRow(), column));
    return values;
}

QString shown(const TDataSet &dataSet, int column, const QVariant &value)
{
    return CellFormat::shownText(dataSet.Fields()[column]->def(), value);
}

QStringList differingCells(const TDataSet &dataSet, const std::vector<QVariant> &mine, const std::vector<QVariant> &theirs)
{
    QStringList cells;
    for (int column = 0; column < dataSet.Fields().Count(); ++column) {
        const QString mineShown = shown(dataSet, column, mine[size_t(column)]);
        const QString theirsShown = shown(dataSet, column, theirs[size_t(column)]);
        // Compares the shown text, not the values: two values that display alike are not listed,
        // so the list can be empty although the row was changed.
        if (mineShown != theirsShown)
            cells.append(UiTexts::changedCell(dataSet.Fields()[column]->FieldName(), mineShown, theirsShown));
    }
    return cells;
}

void copyToClipboard(const TDataSet &dataSet, const std::vector<QVariant> &mine)
{
    QStringList cells;
    for (int column = 0; column < dataSet.Fields().Count(); ++column)
        cells.append(shown(dataSet, column, mine[size_t(column)]));
    QGuiApplication::clipboard()->setText(CellFormat::tabSeparatedLine(cells) + QStringLiteral("\r\n"));
}

void takeTheirs(TDataSet &dataSet)
{
    dataSet.Cancel();
    dataSet.rereadCurrentRow();
}

// In the deleted row's place, as the Insert key would put it.
void addAsNewRow(TDataSet &dataSet, const std::vector<QVariant> &mine)
{
    dataSet.Insert();
    for (int column = 0; column < dataSet.Fields().Count(); ++column) {
        // Null cells are skipped, so they keep whatever Insert gave them.
        if (!mine[size_t(column)].isNull())
            dataSet.Fields()[column]->setValue(mine[size_t(column)]);
    }
    dataSet.Post();
}

}  // namespace

// The row is read again before the box shows, so that storing mine checks
// against the version the clerk saw: changed once more meanwhile, it is
// refused again and the box comes back with the newer version.
void resolveChangedRow(TDataSet &dataSet)
{
    // Only an edit of an existing row has a stored version to compare with; in any other state, an
    // insert included, nothing happens.
    if (dataSet.State() != TDataSetState::dsEdit)
        return;
    const std::vector<QVariant> mine = valuesBeingEdited(dataSet);
    const std::optional<std::vector<QVariant>> theirs = dataSet.rereadCurrentRow();
    if (!theirs) {
        if (ChooseAmong(UiTexts::rowDeletedMeanwhile, {UiTexts::addMineAsNew, UiTexts::dropMine}) == 0)
            addAsNewRow(dataSet, mine);
        return;
    }
    const QStringList cells = differingCells(dataSet, mine, *theirs);
    switch (ChooseAmong(UiTexts::rowChangedMeanwhile(cells), {UiTexts::storeMine, UiTexts::copyMine, UiTexts::takeTheirs})) {
    case 0: dataSet.Post(); return;
    case 1:
        // Copies from mine, which stays whole when the edit is cancelled next.
        copyToClipboard(dataSet, mine);
        takeTheirs(dataSet);
        return;
    default: takeTheirs(dataSet); return;
    }
}
