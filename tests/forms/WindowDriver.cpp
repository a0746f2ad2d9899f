/*
 * Turns test steps into actions on the grid's model, the data set and the navigator's buttons.
 * Cell edits land in the data set's current row, so a move or an insert has to come first, while
 * the key helpers send to whichever widget has the focus. Form2 has to exist before a detail can
 * be posted, so startProgram runs first.
 */
#include "WindowDriver.h"

#include "Application.h"
#include "DataSet.h"
#include "DataSource.h"

#include "Unit1.h"
#include "Unit2.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QtTest>

namespace WindowDriver {

void startProgram()
{
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
}

void stopProgram()
{
    Application->DestroyForms();
    Form1 = nullptr;
    Form2 = nullptr;
}

bool goToOrder(TDataSet *dataSet, int orderNo)
{
    // The first match wins: with several details for one order, the cursor lands on the earliest
    // row.
    for (int row = 0; row < dataSet->rowCount(); ++row) {
        if (dataSet->cellValue(row, 0).toInt() == orderNo) {
            dataSet->moveTo(row);
            return true;
        }
    }
    return false;
}

// Compares the whole header text and gives -1 where no column has it, which callers test before
// building an index.
static int columnTitled(QAbstractItemModel *model, const QString &title)
{
    for (int column = 0; column < model->columnCount(); ++column)
        if (model->headerData(column, Qt::Horizontal).toString() == title)
            return column;
    return -1;
}

bool typeIntoCell(TDBGrid *grid, const QString &field, const QString &text)
{
    QAbstractItemModel *model = grid->model();
    const int column = columnTitled(model, field);
    TDataSet *dataSet = grid->DataSource()->DataSet();
    return column >= 0 && model->setData(model->index(dataSet->currentRow(), column), text, Qt::EditRole);
}

void moveGridToRow(TDBGrid *grid, int row)
{
    // Keeps the cursor's column. Without a current cell the column is -1, which would make an
    // invalid index, so column 0 is used.
    grid->setCurrentIndex(grid->model()->index(row, grid->currentIndex().column() < 0 ? 0 : grid->currentIndex().column()));
}

void press(TDBNavigator *navigator, TNavigateBtn button)
{
    navigator->button(button)->click();
}

bool showAndActivate(TForm *form)
{
    form->show();
    form->activateWindow();
    return QTest::qWaitForWindowActive(form);
}

bool focusCell(TDBGrid *grid, const QString &field)
{
    QAbstractItemModel *model = grid->model();
    const int column = columnTitled(model, field);
    if (column < 0)
        return false;
    grid->setCurrentIndex(model->index(grid->DataSource()->DataSet()->currentRow(), column));
    grid->setFocus();
    // A widget has the focus only in an active window, so showAndActivate comes first.
    return grid->hasFocus();
}

void typeKeys(const QString &text)
{
    // The focus is looked up again for each character, because the first key may open an editor
    // that takes it. Only Latin-1 text can be typed this way.
    for (const QChar c : text)
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
}

void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

bool postNewDetail(const QString &orderNo, const QString &productNo, const QString &quantity)
{
    press(Form2->DBNavigator1, TNavigateBtn::nbInsert);
    const std::pair<QString, QString> cells[] = {
        {QStringLiteral("訂單號碼"), orderNo}, {QStringLiteral("產品編號"), productNo}, {QStringLiteral("數量"), quantity}};
    // The first cell that refuses its text ends the call with the inserted row still unposted.
    for (const auto &[field, text] : cells) {
        if (!text.isEmpty() && !typeIntoCell(Form2->DBGrid1, field, text))
            return false;
    }
    press(Form2->DBNavigator1, TNavigateBtn::nbPost);
    // True means the cells were typed and post was pressed, not that the row was accepted.
    return true;
}

}  // namespace WindowDriver
