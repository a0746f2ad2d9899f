#pragma once

#include "ImportDesign.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A user table of the source file as the import sees it.
struct SourceTable
{
    TableDesign design;         // under the name it is imported as
    QString sourceName;         // as the file names it
    qint64 declaredRows = 0;    // what the file's table definition says
    QString keysLeftBehind;     // why its key and indexes could not be read; empty where they were
};

// What reading a table's rows came to.
struct RowsRead
{
    qint64 rows = 0;
    qint64 negativeZeros = 0;  // Single or Double values -0
};

// A relationship between two tables, as the file records it.
struct Relationship
{
    QString name;
    QString table;
    QStringList columns;
    QString referencedTable;
    QStringList referencedColumns;
};

// A Jet 3, Jet 4 or ACE file read through libmdb, never written. Every
// failure throws EError naming the file, and where it arose within a table,
// the table, row and column.
class JetSource
{
public:
    // jet3CodePage overrides the code page a Jet 3 file declares.
    JetSource(const QString &path, std::optional<int> jet3CodePage);
    // The file's bytes, which the source keeps; named path in its messages.
    JetSource(const QByteArray &bytes, const QString &path, std::optional<int> jet3CodePage);
    ~JetSource();
    JetSource(const JetSource &) = delete;
    JetSource &operator=(const JetSource &) = delete;

    QString formatName() const;
    int textCodePage() const;  // of a Jet 3 file; 0 for Unicode formats
    const std::vector<SourceTable> &tables() const { return m_tables; }
    // Linked tables, whose rows live in another file: named, not imported.
    const QStringList &linkedTables() const { return m_linkedTables; }
    std::vector<Relationship> relationships();

    // Imports each table named SOURCE as TARGET; throws EError where a
    // SOURCE is not a table of the file, or two tables would share a name.
    void renameTables(const std::vector<std::pair<QString, QString>> &renames);

    // Reads every row of the table in the file's order and hands each to
    // sink; throws EError at the first row beyond those the file declares.
    using RowSink = std::function<void(const std::vector<Cell> &row)>;
    RowsRead readRows(const SourceTable &table, const RowSink &sink);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<SourceTable> m_tables;
    QStringList m_linkedTables;
};

// True where the file starts as a Jet or ACE file does.
bool looksLikeJetFile(const QString &path);
