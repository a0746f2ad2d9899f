#include "RowBuffer.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

class TestRowBuffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Inserts and removals anywhere, as a clerk's session makes them, against
    // the plain list of stored rows they stand for.
    void orderFollowsInsertsAndRemovals()
    {
        QRandomGenerator random(7);
        RowOrder order;
        std::vector<quint32> expected;
        quint32 stored = 0;
        for (; stored < 1000; ++stored) {
            order.append(stored);
            expected.push_back(stored);
        }
        for (int step = 0; step < 3000; ++step) {
            if (random.bounded(3) == 0 && !expected.empty()) {
                const int position = random.bounded(int(expected.size()));
                order.erase(position);
                expected.erase(expected.begin() + position);
            } else {
                const int position = random.bounded(int(expected.size()) + 1);
                order.insert(position, stored);
                expected.insert(expected.begin() + position, stored++);
            }
            if (step % 100 == 0) {
                order.append(stored);
                expected.push_back(stored++);
            }
        }
        QCOMPARE(order.size(), int(expected.size()));
        for (int position = 0; position < order.size(); ++position)
            QCOMPARE(order.at(position), expected[size_t(position)]);
    }

    // Cells across chunk borders keep their values, and a column turned mixed
    // halfway keeps the cells it held.
    void columnsAcrossChunks()
    {
        RowBuffer buffer;
        buffer.reset({StorageKind::Integer, StorageKind::Text});
        const int rows = int(ChunkedArray<qint64>::chunkSize) * 2 + 17;
        for (int row = 0; row < rows; ++row) {
            if (row % 5 == 0)
                buffer.appendNull(0);
            else
                buffer.appendInteger(0, row);
            const QByteArray text = QByteArray::number(row);
            if (row == rows - 3)
                buffer.appendReal(1, 0.5);
            else
                buffer.appendText(1, text.constData(), text.size());
            buffer.endRow();
        }
        QCOMPARE(buffer.rowCount(), rows);
        QCOMPARE(buffer.kind(1), StorageKind::Mixed);
        for (int row : {0, 1, 65535, 65536, 65537, rows - 3, rows - 1}) {
            QCOMPARE(buffer.isNull(row, 0), row % 5 == 0);
            if (row % 5 != 0)
                QCOMPARE(buffer.value(row, 0).toLongLong(), qint64(row));
            if (row == rows - 3)
                QCOMPARE(buffer.value(row, 1).toDouble(), 0.5);
            else
                QCOMPARE(buffer.value(row, 1).toString(), QString::number(row));
        }
    }
};

QTEST_GUILESS_MAIN(TestRowBuffer)
#include "tst_rowbuffer.moc"
