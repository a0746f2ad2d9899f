#pragma once

#include "Field.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

// What a column of the source holds, in words every target engine can
// declare: the kinds of a Jet table.
enum class ColumnKind { Boolean, Byte, Integer, LongInteger, Currency, Single, Double, Decimal, DateTime, Text, Memo, Binary, LongBinary, Guid };

struct ColumnDesign
{
    QString name;
    ColumnKind kind = ColumnKind::Text;
    int size = 0;       // characters of Text, bytes of Binary
    int precision = 0;  // of Decimal
    int scale = 0;      // of Decimal
    bool required = false;
    bool autoNumber = false;
};

struct IndexDesign
{
    QString name;        // as the file names it
    QString storedName;  // in the target, where tables and indexes share one set of names
    bool unique = false;
    std::vector<int> columns;  // into TableDesign::columns
    std::vector<bool> descending;
};

struct TableDesign
{
    QString name;
    std::vector<ColumnDesign> columns;
    std::vector<int> primaryKey;  // into columns, in key order
    std::vector<IndexDesign> indexes;
};

// The field the program's data components should make of a column: what the
// column would have been on Jet.
FieldDef fieldDefOf(const ColumnDesign &column);

// One value on its way: text as UTF-8, dates as the program's date-time
// text, money and decimals as the double that reads back as their digits.
struct Cell
{
    enum class Kind : quint8 { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;

    void setNull() { kind = Kind::Null; }
    void setInteger(qint64 value) { kind = Kind::Integer; integer = value; }
    void setReal(double value) { kind = Kind::Real; real = value; }
};

// Rows on their way from the source to a target, the bytes of all their
// cells in one buffer: a batch is filled, stored and filled again without an
// allocation per value.
class RowBatch
{
public:
    // A cell as stored; data stays valid while the batch is not changed.
    struct Value
    {
        Cell::Kind kind;
        qint64 integer;
        double real;
        const char *data;  // never null, even where size is 0
        qsizetype size;
    };

    void append(const std::vector<Cell> &row);
    void clear();
    size_t rowCount() const { return m_rows; }
    size_t columnCount() const { return m_columns; }
    size_t byteCount() const { return m_bytes.size(); }
    Value value(size_t row, size_t column) const;

private:
    struct Stored
    {
        Cell::Kind kind;
        qint64 integer;
        double real;
        size_t offset;
        size_t size;
    };
    std::vector<Stored> m_cells;
    std::vector<char> m_bytes;
    size_t m_rows = 0;
    size_t m_columns = 0;
};
