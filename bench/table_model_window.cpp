// The plain way to do it with the toolkit alone, for comparison: two
// QSqlTableModels that load both tables whole, the orders in a table view.
#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <cstdio>

static bool selectWhole(QSqlTableModel &model, const QString &table)
{
    model.setTable(table);
    if (!model.select()) {
        std::fprintf(stderr, "%s\n", qPrintable(model.lastError().text()));
        return false;
    }
    // On a driver that cannot report the size of a result, such as QSQLITE, select() fetches only
    // a first batch of rows, so the rest must be asked for until none is left.
    while (model.canFetchMore())
        model.fetchMore();
    return true;
}

int main(int argc, char **argv)
{
    // Qt takes its own options out of argv here, so argc is checked afterwards and argv[1] is the
    // file.
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_table_model_window FILE\n");
        return 2;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    database.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    if (!database.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(database.lastError().text()));
        return 1;
    }
    QSqlTableModel orders(nullptr, database);
    QSqlTableModel details(nullptr, database);
    // The details are loaded only once the orders succeeded; they stay in memory for the
    // comparison though no view shows them.
    if (!selectWhole(orders, QStringLiteral("訂貨主檔")) || !selectWhole(details, QStringLiteral("訂貨明細")))
        return 1;
    QTableView view;
    view.setWindowTitle(QStringLiteral("TableModelWindow"));
    view.setModel(&orders);
    view.resize(696, 480);
    view.show();
    return application.exec();
}
