// The floor of a window like the orders window with no database: a table
// view over 30 rows held in memory above ten tool buttons, the same size.
#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Makes up each cell's text when the view asks for it and stores nothing.
class FixedRows : public QAbstractTableModel
{
public:
    // A table has no rows below a cell, so a valid parent gets 0; columnCount follows the same
    // rule.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 30; }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 14; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // An empty value for the other roles leaves fonts, colours and alignment to the view's
        // defaults.
        if (role != Qt::DisplayRole)
            return {};
        // Row 2, column 3 reads "10250 列 3", from 10248 + 2.
        return QStringLiteral("%1 列 %2").arg(10248 + index.row()).arg(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
            return QStringLiteral("欄位 %1").arg(section);
        // The vertical header falls through to Qt's own row numbers, which start at 1.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("FloorWindow"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FixedRows rows;
    auto *view = new QTableView(&window);
    // The view does not take ownership of the model, so rows must outlive the event loop; as a
    // local of main it does.
    view->setModel(&rows);
    layout->addWidget(view);
    auto *bar = new QWidget(&window);
    // With no margins or spacing, the table gets the rest of the height: 480 - 25 = 455 pixels.
    bar->setFixedHeight(25);
    auto *buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    for (const char *glyph : {"|<", "<", ">", ">|", "+", "-", "^", "v", "x", "@"}) {
        auto *button = new QToolButton(bar);
        button->setText(QString::fromLatin1(glyph));
        // Expanding lets the ten buttons share the full width, about 70 of the 696 pixels each.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        buttons->addWidget(button);
    }
    layout->addWidget(bar);
    window.resize(696, 480);
    window.show();
    return application.exec();
}
