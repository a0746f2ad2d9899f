#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <vector>

class TDataSet;

// What the clerk looks for, prepared once for each column of a dataset:
// text by "contains", ignoring case and the full-width/half-width
// difference; numbers, dates and yes/no by value, read as the grid reads
// typed text for the column. A column whose type cannot hold the value
// typed never matches.
class SearchPattern
{
public:
    SearchPattern() = default;
    SearchPattern(const TDataSet &dataSet, const QString &typed);
    bool isEmpty() const { return m_needles.empty(); }
    bool matches(const TDataSet &dataSet, int row, int column) const;

private:
    struct Needle
    {
        enum class Kind { Never, Text, Number, Date, DateTime, Boolean };
        Kind kind = Kind::Never;
        double number = 0;
        QDate date;
        QDateTime dateTime;
        bool boolean = false;
    };
    bool containsText(const QString &text) const;

    QString m_text;  // width-folded
    std::vector<Needle> m_needles;
};

// Full-width ASCII and the ideographic space as their ASCII forms.
QString widthFoldedForSearch(const QString &text);

// Walks the cells of a dataset from a start, row by row through the given
// columns, a slice at a time on the event loop so the window never stops
// answering. It searches rows as they stream in: at the last row read it
// waits for more, and wraps to the first row only once the table is read
// whole (going backward, it waits for that before wrapping to the end).
class GridSearch : public QObject
{
    Q_OBJECT
public:
    enum class Direction { Forward, Backward };
    explicit GridSearch(QObject *parent);

    // Starts after (before, going backward) the cell at row and columns[index].
    void start(TDataSet *dataSet, const SearchPattern &pattern, QList<int> columns, int row, int index, Direction direction);
    void stop();
    bool running() const { return m_slices.isActive(); }

Q_SIGNALS:
    void found(int row, int column, bool wrapped);
    void notFound();
    void waitingForRows();

private:
    void slice();
    // One cell on; false where the walk must wait for rows.
    bool step();
    bool pastStart() const;

    QPointer<TDataSet> m_dataSet;
    SearchPattern m_pattern;
    QList<int> m_columns;
    Direction m_direction = Direction::Forward;
    int m_startRow = 0;
    int m_startIndex = 0;
    int m_row = 0;
    int m_index = 0;
    bool m_wrapped = false;
    bool m_exhausted = false;
    QTimer m_slices;
};
