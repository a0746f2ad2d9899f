/*
 * Searches a dataset's cells for a typed value without blocking the event loop. SearchPattern
 * turns the typed text into one needle per column, and GridSearch walks the cells, testing each
 * against its column's needle. start() sets the position and a timer; each timeout runs slice(),
 * which calls step() to move one cell and matches() to test it until a hit, a full round, missing
 * rows or the time limit. The position lives in members, so the next slice resumes where the last
 * one stopped. A search ends with found or notFound, or without a signal through stop().
 */
#include "GridSearch.h"

#include "DataSet.h"
#include "Exceptions.h"
#include "FieldValues.h"

#include <QDeadlineTimer>

namespace {

// Well below a frame, so that painting and input keep their pace.
constexpr int sliceMilliseconds = 8;
// The clock is read after the first cell of a slice and then once every 256 cells, so a slice can
// overrun its limit by that many cells.
constexpr int cellsBetweenClockReads = 256;
// Polling interval while rows are awaited. It must not be 0, because slice() takes an interval of
// 0 to mean that the walk is moving.
constexpr int waitForRowsMilliseconds = 15;

bool isWide(QChar character)
{
    return (character.unicode() >= 0xFF01 && character.unicode() <= 0xFF5E) || character.unicode() == 0x3000;
}

}  // namespace

QString widthFoldedForSearch(const QString &text)
{
    QString folded = text;
    // U+FF01 to U+FF5E lie 0xFEE0 above ASCII 0x21 to 0x7E: U+FF21 becomes 0x41, the letter A. The
    // ideographic space does not follow that offset but isWide() accepts it, so it is tested
    // first.
    for (QChar &character : folded) {
        if (character.unicode() == 0x3000)
            character = QChar(u' ');
        else if (isWide(character))
            character = QChar(char16_t(character.unicode() - 0xFEE0));
    }
    return folded;
}

SearchPattern::SearchPattern(const TDataSet &dataSet, const QString &typed) : m_text(widthFoldedForSearch(typed))
{
    // Every field pushes a needle, even one that never matches, because matches() uses the column
    // number as the index.
    for (int column = 0; column < dataSet.Fields().Count(); ++column) {
        const FieldDef &def = dataSet.Fields()[column]->def();
        Needle needle;
        switch (def.type) {
        case TFieldType::ftWideString:
        case TFieldType::ftUnknown: needle.kind = Needle::Kind::Text; break;
        case TFieldType::ftBlob: break;
        default:
            try {
                const QVariant value = convertTypedText(def, typed);
                // Leaves the outer switch with the needle still Never.
                if (value.isNull())
                    break;
                switch (def.type) {
                case TFieldType::ftDate: needle = {Needle::Kind::Date, 0, value.toDate(), {}, false}; break;
                case TFieldType::ftDateTime: needle = {Needle::Kind::DateTime, 0, {}, value.toDateTime(), false}; break;
                case TFieldType::ftBoolean: needle = {Needle::Kind::Boolean, 0, {}, {}, value.toBool()}; break;
                default: needle = {Needle::Kind::Number, value.toDouble(), {}, {}, false}; break;
                }
            } catch (const EError &) {
                // Text this column's type cannot hold: nothing in it matches.
            }
        }
        m_needles.push_back(needle);
    }
    // Every string contains the empty text, so the needles are dropped and start() answers with
    // notFound instead of stopping at the first text cell.
    if (m_text.isEmpty())
        m_needles.clear();
}

bool SearchPattern::matches(const TDataSet &dataSet, int row, int column) const
{
    const Needle &needle = m_needles[size_t(column)];
    if (needle.kind == Needle::Kind::Never)
        return false;
    const QVariant value = dataSet.cellValue(row, column);
    if (value.isNull())
        return false;
    switch (needle.kind) {
    case Needle::Kind::Text:
        return containsText(value.typeId() == QMetaType::QString ? value.toString()
                                                                : displayTextOf(dataSet.Fields()[column]->def(), value));
    case Needle::Kind::Number: {
        if (value.typeId() == QMetaType::LongLong)
            return double(value.toLongLong()) == needle.number;
        // A failed conversion yields 0, which would match a typed 0 if ok were not checked.
        bool ok = false;
        const double number = value.toDouble(&ok);
        return ok && number == needle.number;
    }
    case Needle::Kind::Date: return value.toDate() == needle.date;
    case Needle::Kind::DateTime: return value.toDateTime() == needle.dateTime;
    case Needle::Kind::Boolean: return value.toBool() == needle.boolean;
    case Needle::Kind::Never: break;
    }
    return false;
}

// Most cells hold no full-width character: they are searched as they are.
bool SearchPattern::containsText(const QString &text) const
{
    for (const QChar character : text) {
        if (isWide(character))
            return widthFoldedForSearch(text).contains(m_text, Qt::CaseInsensitive);
    }
    return text.contains(m_text, Qt::CaseInsensitive);
}

GridSearch::GridSearch(QObject *parent) : QObject(parent)
{
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &GridSearch::slice);
}

void GridSearch::start(TDataSet *dataSet, const SearchPattern &pattern, QList<int> columns, int row, int index, Direction direction)
{
    m_dataSet = dataSet;
    m_pattern = pattern;
    m_columns = std::move(columns);
    m_direction = direction;
    // The start is kept apart from the moving position so that pastStart() can tell when the round
    // is complete.
    m_startRow = m_row = qMax(0, row);
    m_startIndex = m_index = qBound(0, index, int(m_columns.size()) - 1);
    m_wrapped = false;
    m_exhausted = false;
    m_slices.setInterval(0);
    if (!m_dataSet || m_pattern.isEmpty() || m_columns.isEmpty()) {
        Q_EMIT notFound();
        return;
    }
    m_slices.start();
}

void GridSearch::stop()
{
    m_slices.stop();
}

void GridSearch::slice()
{
    if (!m_dataSet || !m_dataSet->Active()) {
        stop();
        Q_EMIT notFound();
        return;
    }
    const QDeadlineTimer deadline(sliceMilliseconds, Qt::PreciseTimer);
    const TDataSet &dataSet = *m_dataSet;
    const QList<int> &columns = std::as_const(m_columns);
    for (int cells = 0;; ++cells) {
        // Moving comes before testing, so the start cell is passed over until the walk has come
        // round to it.
        if (!step()) {
            // The rows read so far are searched; the rest are still coming.
            if (m_slices.interval() == 0)
                Q_EMIT waitingForRows();
            // The changed interval also records that waitingForRows was sent: it is emitted once
            // per wait, until a step succeeds again.
            m_slices.setInterval(waitForRowsMilliseconds);
            return;
        }
        if (m_slices.interval() != 0)
            m_slices.setInterval(0);
        if (m_exhausted || (m_wrapped && pastStart())) {
            stop();
            Q_EMIT notFound();
            return;
        }
        if (m_pattern.matches(dataSet, m_row, columns[m_index])) {
            // Stopped before the signal, so that a slot calling start() for the next match does
            // not have its new search stopped here.
            stop();
            Q_EMIT found(m_row, columns[m_index], m_wrapped);
            return;
        }
        if (cells % cellsBetweenClockReads == 0 && deadline.hasExpired())
            return;
    }
}

bool GridSearch::step()
{
    // Read anew at each step, since the row count can change between slices.
    const int rows = m_dataSet->rowCount();
    const int last = int(m_columns.size()) - 1;
    if (m_direction == Direction::Forward) {
        if (m_index < last) {
            ++m_index;
            return true;
        }
        if (m_row + 1 < rows) {
            ++m_row;
            m_index = 0;
            return true;
        }
        if (m_dataSet->reading())
            return false;
        m_row = 0;
        m_index = 0;
        // Must precede the next line: it stays false on the first wrap and turns true on the
        // second. If the start was row 10 and 3 rows remain, pastStart() never becomes true going
        // forward, and this flag ends the walk.
        m_exhausted = m_wrapped;
        m_wrapped = true;
        return true;
    }
    if (m_index > 0) {
        --m_index;
        return true;
    }
    // Where rows were removed and the row above is past the end too, the walk wraps to the present
    // last row instead.
    if (m_row > 0 && m_row - 1 < rows) {
        --m_row;
        m_index = last;
        return true;
    }
    if (m_dataSet->reading())
        return false;
    m_row = rows - 1;
    m_index = last;
    m_exhausted = m_wrapped;
    m_wrapped = true;
    return true;
}

// The start cell itself is looked at last, once every other cell was; a
// second wrap (rows removed meanwhile) ends the walk as well.
bool GridSearch::pastStart() const
{
    // With the start at row 5, index 1, a wrapped walk still tests (5, 1) and ends on reaching (5,
    // 2).
    if (m_direction == Direction::Forward)
        return m_row > m_startRow || (m_row == m_startRow && m_index > m_startIndex);
    return m_row < m_startRow || (m_row == m_startRow && m_index < m_startIndex);
}
