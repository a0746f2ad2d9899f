#pragma once

#include "Application.h"
#include "Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// Answers every message box instead of showing it, and records it.
// Confirmations take the queued answers first, then yes.
class BoxRecorder
{
public:
    BoxRecorder();
    ~BoxRecorder();
    QList<BoxRecord> boxes;
    QList<bool> confirmations;
    int count(BoxKind kind) const;
    QList<BoxRecord> ofKind(BoxKind kind) const;
};

// A small SQLite file in a temporary folder, built from statements, with a
// connection of its own for checking what was stored.
class TableFile
{
public:
    explicit TableFile(const QStringList &statements);
    ~TableFile();

    bool valid() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QString connectionString() const;
    QVariant scalar(const QString &sql) const;
    bool exec(const QString &sql);  // false and error() on failure

private:
    QTemporaryDir m_folder;
    QString m_path;
    QString m_sqlName;
    QString m_error;
};

class TADOConnection;
class TADOTable;
class TDataSource;
class TDBGrid;
class TDBNavigator;
class TForm;

// A window laid out like the program's: connection, table, data source,
// grid above navigator, opened on one table of a file.
class DataWindow
{
public:
    DataWindow(const TableFile &file, const QString &tableName);
    DataWindow(const QString &connectionString, const QString &tableName);
    ~DataWindow();

    TForm *form;
    TADOConnection *connection;
    TADOTable *table;
    TDataSource *source;
    TDBGrid *grid;
    TDBNavigator *navigator;
};

// Items: id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER; three rows
// (1 apple 10, 2 pear 20, 3 plum 30). Empty: the same columns, no rows.
QStringList itemTables();
inline const QString itemsTable = QStringLiteral("品項");
inline const QString emptyTable = QStringLiteral("空表");

// Each test binary runs inside one application object, as the program does.
#define ORDERDESK_UI_TEST_MAIN(TestClass)      \
    int main(int argc, char **argv)            \
    {                                          \
        TApplication application(argc, argv); \
        Application->Initialize();             \
        TestClass test;                        \
        return QTest::qExec(&test, argc, argv); \
    }
