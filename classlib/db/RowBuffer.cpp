/*
 * Holds table rows in memory column by column, each cell a 64-bit word beside a null bit, with a
 * length and a tag where the column's kind needs them. Text and blob bytes lie in an arena, and
 * the cell's word is their address there. Rows are stored in order of arrival, and a separate
 * order of runs maps the position a caller asks for to the stored row. Inserting therefore adds to
 * the end of the columns and changes only the order, and removing changes the order alone. Space
 * left by removed rows and replaced text comes back only when the buffer is reset.
 */
#include "RowBuffer.h"

#include "FieldValues.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

// Integers a double holds exactly; beyond them a Real column cannot keep one.
constexpr qint64 exactDoubleLimit = qint64(1) << 53;

bool hasLengths(StorageKind kind)
{
    return kind == StorageKind::Text || kind == StorageKind::Blob || kind == StorageKind::Mixed;
}

// Mixed has no single tag and falls through to Null, so callers test for Mixed before they rely on
// the result.
Column::Tag nativeTag(StorageKind kind)
{
    switch (kind) {
    case StorageKind::Integer:
        return Column::Tag::Integer;
    case StorageKind::Real:
        return Column::Tag::Real;
    case StorageKind::Text:
        return Column::Tag::Text;
    case StorageKind::Blob:
        return Column::Tag::Blob;
    case StorageKind::Mixed:
        break;
    }
    return Column::Tag::Null;
}

}  // namespace

void ByteArena::clear()
{
    m_chunks.clear();
    m_current = -1;
    // A full count with no current chunk leaves no room, so the next bytes need a new chunk.
    m_used = chunkSize;
}

quint64 ByteArena::appendInNewChunk(const char *data, qsizetype size)
{
    const qsizetype capacity = qMax(size, chunkSize);
    // Not zeroed: every byte is written before it is read, and zeroing would
    // touch the whole megabyte at once, for a table's first rows too.
    m_chunks.push_back(std::make_unique_for_overwrite<char[]>(size_t(capacity)));
    const qsizetype index = qsizetype(m_chunks.size()) - 1;
    if (size > 0)
        std::memcpy(m_chunks.back().get(), data, size_t(size));
    // A cell larger than a chunk keeps its chunk to itself.
    if (capacity == chunkSize) {
        // An oversized cell skips this, so the chunk that was current keeps taking small cells in
        // its remaining space.
        m_current = index;
        m_used = size;
    }
    // An address is the chunk's index above chunkBits and the offset below; the first cell of a
    // chunk has offset 0.
    return quint64(index) << chunkBits;
}

namespace {

// Reals are narrowed as whole ten-thousandths: 12.5 becomes 125000. In 32 bits that reaches to
// about 214748.36 on either side of zero.
constexpr double decimalScale = 10000;

}  // namespace

// Only what reads back bit for bit is kept narrow: -0.0, NaN and reals
// beyond four decimals are not.
bool WordArray::narrowed(qint64 word, qint32 &narrow) const
{
    if (m_narrowing == Narrowing::Integer) {
        narrow = qint32(word);
        return word == narrow;
    }
    if (word == 0) {
        narrow = 0;
        return true;
    }
    const double scaled = Column::realOf(word) * decimalScale;
    // Written as a negated "less than" so that NaN, which fails every comparison, is turned away
    // before the cast to qint32.
    if (!(std::fabs(scaled) < 2147483647.0))
        return false;
    narrow = qint32(scaled + (scaled < 0 ? -0.5 : 0.5));
    // The round trip decides. 0.00001 scales to 0.1, rounds to 0 and reads back as 0.0, so it
    // stays wide; -0.0 also rounds to 0 but differs in its sign bit.
    return widened(narrow) == word;
}

qint64 WordArray::widened(qint32 narrow) const
{
    if (m_narrowing == Narrowing::Integer)
        return narrow;
    return Column::wordOf(double(narrow) / decimalScale);
}

// The words put so far move to a wide chunk; those after them are not set yet.
void WordArray::widen(size_t chunk)
{
    Chunk &target = m_chunks[chunk];
    target.wide.reset(new qint64[chunkSize]);
    const size_t first = chunk << chunkBits;
    const size_t count = std::min(chunkSize, m_size - first);
    for (size_t at = 0; at < count; ++at)
        target.wide[at] = widened(target.narrow[at]);
    target.narrow.reset();
}

quint32 RowOrder::at(int position) const
{
    // Rows that were only appended in sequence form a single run, so the search is skipped.
    if (m_runs.size() == 1)
        return m_runs.front().first + quint32(position);
    const size_t run = runOf(position);
    return m_runs[run].first + quint32(position - m_starts[run]);
}

void RowOrder::append(quint32 stored)
{
    // Stored rows 0, 1 and 2 appended in turn make one run {0, 3}; a row that does not follow on
    // starts a new run.
    if (!m_runs.empty() && m_runs.back().first + m_runs.back().count == stored) {
        ++m_runs.back().count;
    } else {
        m_runs.push_back({stored, 1});
        m_starts.push_back(m_size);
    }
    ++m_size;
}

// Splits the run that holds the position and puts a run of one between the halves. With the run
// {0, 3}, inserting stored row 3 at position 1 gives {0, 1}, {3, 1}, {1, 2}, with starts 0, 1, 2.
void RowOrder::insert(int position, quint32 stored)
{
    if (position == m_size)
        return append(stored);
    size_t run = runOf(position);
    const quint32 offset = quint32(position - m_starts[run]);
    if (offset > 0) {
        const Run whole = m_runs[run];
        m_runs[run].count = offset;
        m_runs.insert(m_runs.begin() + qsizetype(++run), {whole.first + offset, whole.count - offset});
    }
    m_runs.insert(m_runs.begin() + qsizetype(run), {stored, 1});
    ++m_size;
    restartFrom(run);
}

// Shortens the run at either end or splits it around the row: erasing position 2 of {0, 5} leaves
// {0, 2} and {3, 2}. The position must exist.
void RowOrder::erase(int position)
{
    size_t run = runOf(position);
    const quint32 offset = quint32(position - m_starts[run]);
    Run &split = m_runs[run];
    if (split.count == 1) {
        m_runs.erase(m_runs.begin() + qsizetype(run));
    } else if (offset == 0) {
        ++split.first;
        --split.count;
    } else if (offset + 1 == split.count) {
        --split.count;
    } else {
        const Run rest{split.first + offset + 1, split.count - offset - 1};
        split.count = offset;
        m_runs.insert(m_runs.begin() + qsizetype(run + 1), rest);
    }
    --m_size;
    restartFrom(run);
}

void RowOrder::clear()
{
    m_runs.clear();
    m_starts.clear();
    m_size = 0;
}

// Finds the first run that starts after the position and steps back one. It needs at least one run
// and a position not below zero, or the step back would wrap around.
size_t RowOrder::runOf(int position) const
{
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), position);
    return size_t(after - m_starts.begin()) - 1;
}

// Recomputes the starts from this run on; those before it must still be right. The run may be one
// past the last, after the final run was erased, and then only the resize matters.
void RowOrder::restartFrom(size_t run)
{
    m_starts.resize(m_runs.size());
    int start = run == 0 ? 0 : m_starts[run - 1] + int(m_runs[run - 1].count);
    for (size_t index = run; index < m_runs.size(); ++index) {
        m_starts[index] = start;
        start += int(m_runs[index].count);
    }
}

void Column::append(Cell cell)
{
    cell = adapted(cell);
    // Must come before the arrays grow: becomeMixed sizes tags and lengths by the rows present so
    // far, and the pushes below depend on the kind it leaves.
    if (!fits(cell))
        becomeMixed();
    growNullBits();
    m_words.push_back(0);
    if (hasLengths(m_kind))
        m_lengths.push_back(0);
    if (m_kind == StorageKind::Mixed)
        m_tags.push_back(Tag::Null);
    store(m_words.size() - 1, cell);
}

void Column::set(size_t row, Cell cell)
{
    cell = adapted(cell);
    if (!fits(cell))
        becomeMixed();
    store(row, cell);
}

Column::Cell Column::cell(size_t row) const
{
    if (isNull(row))
        return {};
    const Tag tag = m_kind == StorageKind::Mixed ? m_tags[row] : nativeTag(m_kind);
    return {tag, m_words[row], hasLengths(m_kind) ? m_lengths[row] : 0};
}

bool Column::fits(const Cell &cell) const
{
    return cell.tag == Tag::Null || m_kind == StorageKind::Mixed || cell.tag == nativeTag(m_kind);
}

// A Real column takes whole numbers a double holds exactly, the way the
// database compares them with its reals.
Column::Cell Column::adapted(Cell cell) const
{
    // A whole number such as 3 is kept as 3.0. 9007199254740993, one above the limit, would lose
    // its last digit, so it stays an integer and turns the column Mixed.
    if (m_kind == StorageKind::Real && cell.tag == Tag::Integer && qAbs(cell.word) <= exactDoubleLimit)
        return realCell(double(cell.word));
    return cell;
}

// Gives the existing rows the tag that their column's kind implied, leaving their words untouched.
// Null rows get it too, harmlessly, since cell() looks at the null bit first. The kind changes
// last because the steps before it read the old one.
void Column::becomeMixed()
{
    const Tag tag = nativeTag(m_kind);
    m_tags.assign(m_words.size(), tag);
    if (!hasLengths(m_kind))
        m_lengths.assign(m_words.size(), 0);
    m_kind = StorageKind::Mixed;
}

void Column::store(size_t row, const Cell &cell)
{
    // One bit per row, 64 to a word: row 70 is bit 6 of word 1.
    quint64 &bits = m_nullBits[row >> 6];
    const quint64 mask = quint64(1) << (row & 63);
    if (cell.tag == Tag::Null) {
        bits |= mask;
        m_words.set(row, 0);
    } else {
        bits &= ~mask;
        m_words.set(row, cell.word);
    }
    if (hasLengths(m_kind))
        m_lengths[row] = cell.length;
    if (m_kind == StorageKind::Mixed)
        m_tags[row] = cell.tag;
}

void RowBuffer::reset(const std::vector<StorageKind> &kinds)
{
    m_columns.clear();
    for (StorageKind kind : kinds)
        m_columns.emplace_back(kind);
    m_arena.clear();
    m_order.clear();
    m_storedRows = 0;
}

std::vector<StorageKind> RowBuffer::kinds() const
{
    std::vector<StorageKind> columnKinds;
    for (const Column &column : m_columns)
        columnKinds.push_back(column.kind());
    return columnKinds;
}

// Copies the batch in stored order without consulting its row order, so it suits a batch that was
// only appended to. Columns the batch lacks are filled with nulls to keep all columns equally
// long; surplus ones are ignored.
void RowBuffer::appendRows(const RowBuffer &batch)
{
    const size_t rows = batch.m_storedRows;
    for (size_t column = 0; column < m_columns.size(); ++column) {
        Column &to = m_columns[column];
        if (column >= batch.m_columns.size()) {
            for (size_t row = 0; row < rows; ++row)
                to.append({});
            continue;
        }
        const Column &from = batch.m_columns[column];
        for (size_t row = 0; row < rows; ++row) {
            const Column::Cell cell = from.cell(row);
            switch (cell.tag) {
            case Column::Tag::Null:
                to.append({});
                break;
            case Column::Tag::Integer:
                to.appendInteger(cell.word);
                break;
            case Column::Tag::Real:
                to.appendReal(Column::realOf(cell.word));
                break;
            case Column::Tag::Text:
            case Column::Tag::Blob: {
                // The address is valid only in the batch's arena, so the bytes are copied into
                // this one and get a new address. An empty cell's address is not looked up.
                const char *bytes = cell.length > 0 ? batch.m_arena.at(quint64(cell.word)) : "";
                to.appendBytes(cell.tag, m_arena.append(bytes, qsizetype(cell.length)), qsizetype(cell.length));
                break;
            }
            }
        }
    }
    // Rows are ended only once every column has its cells for them.
    for (size_t row = 0; row < rows; ++row)
        endRow();
}

void RowBuffer::insertRow(int position, const std::vector<QVariant> &values)
{
    for (size_t column = 0; column < m_columns.size(); ++column)
        m_columns[column].append(column < values.size() ? cellOf(values[column]) : Column::Cell{});
    // The count before the increment is the index of the row just appended.
    m_order.insert(position, m_storedRows++);
}

// Overwrites the stored row in place, so its position stays. Where fewer values than columns are
// given, the remaining cells keep what they had, while insertRow fills them with null.
void RowBuffer::updateRow(int position, const std::vector<QVariant> &values)
{
    const size_t stored = storedRowAt(position);
    for (size_t column = 0; column < m_columns.size() && column < values.size(); ++column)
        m_columns[column].set(stored, cellOf(values[column]));
}

void RowBuffer::removeRow(int position)
{
    m_order.erase(position);
}

bool RowBuffer::isNull(int position, int column) const
{
    return m_columns[size_t(column)].isNull(storedRowAt(position));
}

QVariant RowBuffer::value(int position, int column) const
{
    const Column::Cell cell = m_columns[size_t(column)].cell(storedRowAt(position));
    switch (cell.tag) {
    case Column::Tag::Null:
        break;
    case Column::Tag::Integer:
        return QVariant(qlonglong(cell.word));
    case Column::Tag::Real:
        return QVariant(Column::realOf(cell.word));
    case Column::Tag::Text:
        return QVariant(QString::fromUtf8(m_arena.at(quint64(cell.word)), qsizetype(cell.length)));
    case Column::Tag::Blob:
        return QVariant(QByteArray(m_arena.at(quint64(cell.word)), qsizetype(cell.length)));
    }
    return QVariant();
}

// Hands out the stored UTF-8 without a detour through QString. A null or a cell of another type
// gives an empty array, so emptiness alone does not tell null from empty text.
QByteArray RowBuffer::textBytes(int position, int column) const
{
    const Column::Cell cell = m_columns[size_t(column)].cell(storedRowAt(position));
    if (cell.tag != Column::Tag::Text)
        return {};
    return QByteArray(m_arena.at(quint64(cell.word)), qsizetype(cell.length));
}

std::vector<QVariant> RowBuffer::row(int position) const
{
    std::vector<QVariant> values;
    values.reserve(m_columns.size());
    for (int column = 0; column < columnCount(); ++column)
        values.push_back(value(position, column));
    return values;
}

// Appends the bytes of texts and blobs to the arena as it converts, so each call for such a value
// takes space. Types other than integers, reals and byte arrays are kept as their text form.
Column::Cell RowBuffer::cellOf(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (isIntegerType(value.typeId()))
        return {Column::Tag::Integer, value.toLongLong(), 0};
    if (isRealType(value.typeId()))
        return Column::realCell(value.toDouble());
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return {Column::Tag::Blob, qint64(m_arena.append(bytes.constData(), bytes.size())), quint32(bytes.size())};
    }
    const QByteArray utf8 = value.toString().toUtf8();
    return {Column::Tag::Text, qint64(m_arena.append(utf8.constData(), utf8.size())), quint32(utf8.size())};
}
