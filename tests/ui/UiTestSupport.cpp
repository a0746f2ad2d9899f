/*
 * Gives the window tests fixtures that build on each other: statements fill a SQLite file, the
 * file's connection string opens a window on one table, and message boxes raised meanwhile are
 * answered and logged instead of waiting for a click. The file has to outlive the window opened on
 * it, because its folder goes away with it. A failure while filling the file is kept as text
 * rather than thrown, so a test asks valid() before going on.
 */
#include "UiTestSupport.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Form.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtDebug>

BoxRecorder::BoxRecorder()
{
    // The lambda holds this, so the recorder must stay at one address while installed, and the
    // destructor has to take the lambda out again.
    MessageBoxes::setAnswerer([this](const BoxRecord &box) {
        boxes.append(box);
        // With {false, true} queued, two confirmations get false and then true, and a third gets
        // true; other kinds leave the queue alone.
        if (box.kind != BoxKind::Confirmation || confirmations.isEmpty())
            return true;
        return confirmations.takeFirst();
    });
}

BoxRecorder::~BoxRecorder()
{
    MessageBoxes::setAnswerer(nullptr);
}

int BoxRecorder::count(BoxKind kind) const
{
    int found = 0;
    for (const BoxRecord &box : boxes)
        found += box.kind == kind;
    return found;
}

QList<BoxRecord> BoxRecorder::ofKind(BoxKind kind) const
{
    QList<BoxRecord> found;
    for (const BoxRecord &box : boxes)
        if (box.kind == kind)
            found.append(box);
    return found;
}

TableFile::TableFile(const QStringList &statements)
    : m_path(m_folder.filePath(QStringLiteral("fixture.db"))), m_sqlName(QUuid::createUuid().toString())
{
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_sqlName);
    database.setDatabaseName(m_path);
    if (!database.open()) {
        m_error = database.lastError().text();
        return;
    }
    // Stops at the first failure, so no later statement runs on a half-built file and error()
    // names the one that broke.
    for (const QString &statement : statements)
        if (!exec(statement))
            return;
}

TableFile::~TableFile()
{
    // The temporary handle dies with this statement, as removeDatabase wants no handle left in
    // use. The folder is deleted afterwards, with the members.
    QSqlDatabase::database(m_sqlName).close();
    QSqlDatabase::removeDatabase(m_sqlName);
}

QString TableFile::connectionString() const
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False").arg(m_path);
}

QVariant TableFile::scalar(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(m_sqlName));
    if (!query.exec(sql) || !query.next()) {
        // A query without rows also ends here and yields an invalid QVariant.
        qWarning() << sql << query.lastError().text();
        return {};
    }
    return query.value(0);
}

bool TableFile::exec(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_sqlName));
    if (query.exec(sql))
        return true;
    // A later success does not clear m_error, so valid() stays false after one failure.
    m_error = sql + QStringLiteral(": ") + query.lastError().text();
    qWarning() << m_error;
    return false;
}

DataWindow::DataWindow(const TableFile &file, const QString &tableName) : DataWindow(file.connectionString(), tableName) {}

DataWindow::DataWindow(const QString &connectionString, const QString &tableName) : form(new TForm(nullptr, QStringLiteral("DataWindow")))
{
    connection = form->own(new TADOConnection(form, QStringLiteral("ADOConnection1")));
    connection->setConnectionString(connectionString);
    connection->setLoginPrompt(false);
    table = form->own(new TADOTable(form, QStringLiteral("ADOTable1")));
    table->setConnection(connection);
    table->setTableName(tableName);
    table->setCursorType(TCursorType::ctStatic);
    source = form->own(new TDataSource(form, QStringLiteral("DataSource1")));
    source->setDataSet(table);
    grid = new TDBGrid(form, QStringLiteral("DBGrid1"));
    grid->setDataSource(source);
    grid->setAlign(TAlign::alClient);
    navigator = new TDBNavigator(form, QStringLiteral("DBNavigator1"));
    navigator->setDataSource(source);
    navigator->setAlign(TAlign::alBottom);
    navigator->setFixedHeight(25);
    form->setOuterSize(500, 300);
    form->setFontSettings(QStringLiteral("MS Sans Serif"), -11);
    // Opening comes last, once the connection string, table name and cursor type are set, and the
    // connection goes before the table that uses it.
    connection->setConnected(true);
    table->setActive(true);
}

DataWindow::~DataWindow()
{
    delete form;
}

QStringList itemTables()
{
    // The quoted names must match itemsTable and emptyTable in the header.
    return {
        QStringLiteral("CREATE TABLE \"品項\" (id INTEGER PRIMARY KEY, name TEXT(20) NOT NULL, qty INTEGER)"),
        QStringLiteral("INSERT INTO \"品項\" VALUES (1, 'apple', 10), (2, 'pear', 20), (3, 'plum', 30)"),
        QStringLiteral("CREATE TABLE \"空表\" (id INTEGER PRIMARY KEY, name TEXT(20) NOT NULL, qty INTEGER)"),
    };
}
