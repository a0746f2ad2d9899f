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
    TableDesign design;
    qint64 declaredRows = 0;  // what the file's table definition says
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
    ~JetSource();
    JetSource(const JetSource &) = delete;
    JetSource &operator=(const JetSource &) = delete;

    QString formatName() const;
    int textCodePage() const;  // of a Jet 3 file; 0 for Unicode formats
    const std::vector<SourceTable> &tables() const { return m_tables; }
    std::vector<Relationship> relationships();

    // Reads every row of the table in the file's order and hands each to
    // sink. Returns the count read.
    using RowSink = std::function<void(const std::vector<Cell> &row)>;
    qint64 readRows(const SourceTable &table, const RowSink &sink);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<SourceTable> m_tables;
};

// True where the file starts as a Jet or ACE file does.
bool looksLikeJetFile(const QString &path);
