#pragma once

#include <QVariant>
#include <QtGlobal>
#include <cstring>
#include <memory>
#include <vector>

// How a column keeps its cells. A column starts with the kind its declared
// type suggests; a cell that does not fit turns the column into Mixed, which
// keeps every value with its own type.
enum class StorageKind : quint8 { Integer, Real, Text, Blob, Mixed };

// The bytes of text and blob cells. Chunks never move once written, so the
// arena grows without copying what it holds.
class ByteArena
{
public:
    static constexpr int chunkBits = 20;
    static constexpr qsizetype chunkSize = qsizetype(1) << chunkBits;

    quint64 append(const char *data, qsizetype size)
    {
        if (size > chunkSize - m_used)
            return appendInNewChunk(data, size);
        const quint64 offset = (quint64(m_current) << chunkBits) | quint64(m_used);
        if (size > 0)
            std::memcpy(m_chunks[m_current].get() + m_used, data, size_t(size));
        m_used += size;
        return offset;
    }
    const char *at(quint64 offset) const
    {
        return m_chunks[size_t(offset >> chunkBits)].get() + (offset & quint64(chunkSize - 1));
    }
    void clear();

private:
    quint64 appendInNewChunk(const char *data, qsizetype size);

    std::vector<std::unique_ptr<char[]>> m_chunks;
    qsizetype m_current = -1;
    qsizetype m_used = chunkSize;
};

// A growing array in chunks of a fixed size: appending never moves what is
// there, so a column of ten million cells grows without a copy or a stall.
template <typename T>
class ChunkedArray
{
public:
    static constexpr int chunkBits = 16;
    static constexpr size_t chunkSize = size_t(1) << chunkBits;

    size_t size() const { return m_size; }
    void push_back(const T &value)
    {
        if ((m_size & (chunkSize - 1)) == 0)
            m_chunks.emplace_back(new T[chunkSize]);
        (*this)[m_size++] = value;
    }
    T &operator[](size_t index) { return m_chunks[index >> chunkBits][index & (chunkSize - 1)]; }
    const T &operator[](size_t index) const { return m_chunks[index >> chunkBits][index & (chunkSize - 1)]; }
    void assign(size_t count, const T &value)
    {
        m_chunks.clear();
        m_size = 0;
        while (m_size < count)
            push_back(value);
    }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    size_t m_size = 0;
};

// The 8-byte words of a column (integers, the bits of doubles, arena
// offsets), each chunk kept in 4 bytes a word for as long as every word in it
// can be: whole numbers within 32 bits, or reals that are a whole number of
// ten-thousandths (prices, discounts). A word that cannot be widens its own
// chunk only. Every word reads back exactly as it was put.
class WordArray
{
public:
    enum class Narrowing { Integer, Decimal };
    static constexpr int chunkBits = 16;
    static constexpr size_t chunkSize = size_t(1) << chunkBits;

    explicit WordArray(Narrowing narrowing) : m_narrowing(narrowing) {}
    size_t size() const { return m_size; }
    void push_back(qint64 word)
    {
        if ((m_size & (chunkSize - 1)) == 0)
            m_chunks.push_back({std::unique_ptr<qint32[]>(new qint32[chunkSize]), nullptr});
        set(m_size, word);
        ++m_size;
    }
    qint64 operator[](size_t index) const
    {
        const Chunk &chunk = m_chunks[index >> chunkBits];
        const size_t at = index & (chunkSize - 1);
        return chunk.wide ? chunk.wide[at] : widened(chunk.narrow[at]);
    }
    void set(size_t index, qint64 word)
    {
        Chunk &chunk = m_chunks[index >> chunkBits];
        const size_t at = index & (chunkSize - 1);
        qint32 narrow;
        if (!chunk.wide && narrowed(word, narrow)) {
            chunk.narrow[at] = narrow;
            return;
        }
        if (!chunk.wide)
            widen(index >> chunkBits);
        chunk.wide[at] = word;
    }

private:
    struct Chunk
    {
        std::unique_ptr<qint32[]> narrow;
        std::unique_ptr<qint64[]> wide;
    };
    bool narrowed(qint64 word, qint32 &narrow) const;
    qint64 widened(qint32 narrow) const;
    void widen(size_t chunk);

    std::vector<Chunk> m_chunks;
    size_t m_size = 0;
    Narrowing m_narrowing;
};

// The order in which stored rows are seen, as runs of consecutive stored
// rows: a table read in storage order is one run, whatever its size, and a
// removal or an insert splits one run.
class RowOrder
{
public:
    int size() const { return m_size; }
    quint32 at(int position) const;
    void append(quint32 stored);
    void insert(int position, quint32 stored);
    void erase(int position);
    void clear();

private:
    struct Run
    {
        quint32 first;
        quint32 count;
    };
    size_t runOf(int position) const;
    void restartFrom(size_t run);

    std::vector<Run> m_runs;
    std::vector<int> m_starts;  // the position of each run's first row
    int m_size = 0;
};

// One column of cells in storage order. Every cell is one 8-byte word: the
// integer, the bits of the double, or the arena offset of the bytes.
class Column
{
public:
    enum class Tag : quint8 { Null, Integer, Real, Text, Blob };
    struct Cell
    {
        Tag tag = Tag::Null;
        qint64 word = 0;
        quint32 length = 0;
    };

    explicit Column(StorageKind kind)
        : m_kind(kind), m_words(kind == StorageKind::Real ? WordArray::Narrowing::Decimal : WordArray::Narrowing::Integer)
    {
    }

    StorageKind kind() const { return m_kind; }
    size_t size() const { return m_words.size(); }

    void appendInteger(qint64 value)
    {
        if (m_kind != StorageKind::Integer)
            return append({Tag::Integer, value, 0});
        growNullBits();
        m_words.push_back(value);
    }
    void appendReal(double value)
    {
        if (m_kind != StorageKind::Real)
            return append(realCell(value));
        growNullBits();
        m_words.push_back(wordOf(value));
    }
    void appendBytes(Tag tag, quint64 offset, qsizetype length)
    {
        const StorageKind native = tag == Tag::Text ? StorageKind::Text : StorageKind::Blob;
        if (m_kind != native)
            return append({tag, qint64(offset), quint32(length)});
        growNullBits();
        m_words.push_back(qint64(offset));
        m_lengths.push_back(quint32(length));
    }
    void append(Cell cell);
    void set(size_t row, Cell cell);

    bool isNull(size_t row) const { return (m_nullBits[row >> 6] >> (row & 63)) & 1; }
    Cell cell(size_t row) const;

    static Cell realCell(double value) { return {Tag::Real, wordOf(value), 0}; }
    static qint64 wordOf(double value)
    {
        qint64 word;
        std::memcpy(&word, &value, sizeof word);
        return word;
    }
    static double realOf(qint64 word)
    {
        double value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }

private:
    void growNullBits()
    {
        if ((m_words.size() & 63) == 0)
            m_nullBits.push_back(0);
    }
    bool fits(const Cell &cell) const;
    Cell adapted(Cell cell) const;
    void becomeMixed();
    void store(size_t row, const Cell &cell);

    StorageKind m_kind;
    WordArray m_words;
    ChunkedArray<quint32> m_lengths;  // Text, Blob, Mixed
    ChunkedArray<Tag> m_tags;         // Mixed
    ChunkedArray<quint64> m_nullBits;
};

// The rows of a dataset: typed columns in storage order, and the order in
// which the rows are seen. Removing a row only splits a run of the order.
//
// Values go in and come out in storage form: qint64, double, QString,
// QByteArray, or a null QVariant.
class RowBuffer
{
public:
    void reset(const std::vector<StorageKind> &kinds);
    int columnCount() const { return int(m_columns.size()); }
    std::vector<StorageKind> kinds() const;
    int rowCount() const { return m_order.size(); }

    // Bulk reading: one append per column in column order, then endRow().
    void appendNull(int column) { m_columns[size_t(column)].append({}); }
    void appendInteger(int column, qint64 value) { m_columns[size_t(column)].appendInteger(value); }
    void appendReal(int column, double value) { m_columns[size_t(column)].appendReal(value); }
    void appendText(int column, const char *utf8, qsizetype size)
    {
        m_columns[size_t(column)].appendBytes(Column::Tag::Text, m_arena.append(utf8, size), size);
    }
    void appendBlob(int column, const char *data, qsizetype size)
    {
        m_columns[size_t(column)].appendBytes(Column::Tag::Blob, m_arena.append(data, size), size);
    }
    // A value in storage form, for readers that hand out QVariants.
    void appendValue(int column, const QVariant &value) { m_columns[size_t(column)].append(cellOf(value)); }
    void endRow() { m_order.append(m_storedRows++); }
    // Every row of a buffer of the same columns that was only appended to,
    // after the last stored row.
    void appendRows(const RowBuffer &batch);

    void insertRow(int position, const std::vector<QVariant> &values);
    void updateRow(int position, const std::vector<QVariant> &values);
    void removeRow(int position);

    StorageKind kind(int column) const { return m_columns[size_t(column)].kind(); }
    bool isNull(int position, int column) const;
    QVariant value(int position, int column) const;
    // The bytes of a text cell as read; a null QByteArray for any other cell.
    QByteArray textBytes(int position, int column) const;
    std::vector<QVariant> row(int position) const;

private:
    Column::Cell cellOf(const QVariant &value);
    size_t storedRowAt(int position) const { return m_order.at(position); }

    std::vector<Column> m_columns;
    ByteArena m_arena;
    RowOrder m_order;
    quint32 m_storedRows = 0;
};
