/*
 * Tests the in-memory storage behind a data set by comparing it with simpler models. RowOrder,
 * which maps positions to stored rows, is run beside a plain vector through the same inserts and
 * removals. RowBuffer is filled cell by cell, closing each row with endRow(), and read back around
 * chunk borders, after a value that needs more room, and after a column receives a second kind of
 * value. No database is involved, and each case builds its own objects.
 */
#include "RowBuffer.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <limits>
#include <vector>

class TestRowBuffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Inserts and removals anywhere, as a clerk's session makes them, against
    // the plain list of stored rows they stand for.
    void orderFollowsInsertsAndRemovals()
    {
        // The fixed seed gives the same steps in every run, so a failure can be repeated.
        QRandomGenerator random(7);
        RowOrder order;
        std::vector<quint32> expected;
        // The next unused row number. Numbers are never reused, so a row in the wrong place cannot
        // be mistaken for another.
        quint32 stored = 0;
        for (; stored < 1000; ++stored) {
            order.append(stored);
            expected.push_back(stored);
        }
        for (int step = 0; step < 3000; ++step) {
            // About one step in three removes a row. An empty list falls through to the insertion,
            // because there is no position to draw from.
            if (random.bounded(3) == 0 && !expected.empty()) {
                const int position = random.bounded(int(expected.size()));
                order.erase(position);
                expected.erase(expected.begin() + position);
            } else {
                // bounded() excludes its limit, so the + 1 allows a position equal to the size,
                // which inserts at the end.
                const int position = random.bounded(int(expected.size()) + 1);
                order.insert(position, stored);
                expected.insert(expected.begin() + position, stored++);
            }
            // Mixes 30 appends in among the edits, so append() is also tested on an order that has
            // already been changed.
            if (step % 100 == 0) {
                order.append(stored);
                expected.push_back(stored++);
            }
        }
        QCOMPARE(order.size(), int(expected.size()));
        for (int position = 0; position < order.size(); ++position)
            QCOMPARE(order.at(position), expected[size_t(position)]);
    }

    // Columns keep a chunk in 4 bytes a cell while they can; every value
    // reads back bit for bit, before and after the one that widens its
    // chunk, and in the chunks around it.
    void valuesReadBackExactlyWhateverTheirWidth_data()
    {
        QTest::addColumn<StorageKind>("kind");
        QTest::addColumn<QVariant>("odd");
        // 2^31 is one more than a signed 32-bit integer can hold.
        QTest::newRow("integer above 32 bits") << StorageKind::Integer << QVariant(qlonglong(1) << 31);
        QTest::newRow("integer below 32 bits") << StorageKind::Integer << QVariant(std::numeric_limits<qlonglong>::min());
        // A tenth of a ten-thousandth, so it is not a whole number of them.
        QTest::newRow("real of five decimals") << StorageKind::Real << QVariant(0.00001);
        QTest::newRow("a third") << StorageKind::Real << QVariant(1.0 / 3);
        QTest::newRow("negative zero") << StorageKind::Real << QVariant(-0.0);
        QTest::newRow("not a number") << StorageKind::Real << QVariant(std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("infinity") << StorageKind::Real << QVariant(std::numeric_limits<double>::infinity());
        // 214748.3648 is 2147483648 ten-thousandths, again one too many for 32 bits.
        QTest::newRow("beyond 32 bits of ten-thousandths") << StorageKind::Real << QVariant(214748.3648);
    }
    void valuesReadBackExactlyWhateverTheirWidth()
    {
        QFETCH(StorageKind, kind);
        QFETCH(QVariant, odd);
        const bool real = kind == StorageKind::Real;
        const auto plain = [real](int row) {
            return real ? QVariant(double(row % 1000) * 0.05 - 9.8) : QVariant(qlonglong(row) * 7 - 100000);
        };
        // Doubles are compared by their bytes, because == finds NaN unequal to itself and takes
        // -0.0 for 0.0, which would hide a lost sign.
        const auto same = [](const QVariant &a, const QVariant &b) {
            if (a.typeId() == QMetaType::Double) {
                const double x = a.toDouble(), y = b.toDouble();
                return std::memcmp(&x, &y, sizeof x) == 0;
            }
            return a == b;
        };
        RowBuffer buffer;
        buffer.reset({kind});
        const int rows = int(WordArray::chunkSize) * 3;
        // Lies in the second of three chunks, so there are chunks before and after it that hold
        // plain values only.
        const int oddRow = int(WordArray::chunkSize) + 1000;
        for (int row = 0; row < rows; ++row) {
            buffer.appendValue(0, row == oddRow ? odd : plain(row));
            buffer.endRow();
        }
        // A wider value must not turn the column into a mixed one.
        QCOMPARE(buffer.kind(0), kind);
        // Samples rows instead of reading them all. The loop expects a plain value wherever it
        // lands, so oddRow must not be a multiple of 997.
        for (int row = 0; row < rows; row += 997)
            QVERIFY2(same(buffer.value(row, 0), plain(row)), qPrintable(QString::number(row)));
        QVERIFY(same(buffer.value(oddRow, 0), odd));
        QVERIFY(same(buffer.value(oddRow - 1, 0), plain(oddRow - 1)));
        // Now the first chunk is widened by a change to a finished row rather than by an append;
        // rows 9 and 11 must keep their values.
        buffer.updateRow(10, {odd});
        QVERIFY(same(buffer.value(10, 0), odd));
        QVERIFY(same(buffer.value(9, 0), plain(9)));
        QVERIFY(same(buffer.value(11, 0), plain(11)));
    }

    // Cells across chunk borders keep their values, and a column turned mixed
    // halfway keeps the cells it held.
    void columnsAcrossChunks()
    {
        RowBuffer buffer;
        buffer.reset({StorageKind::Integer, StorageKind::Text});
        const int rows = int(ChunkedArray<qint64>::chunkSize) * 2 + 17;
        for (int row = 0; row < rows; ++row) {
            // Every fifth integer is null, so null marks are checked across the borders too: row
            // 65535 is null, row 65536 is not.
            if (row % 5 == 0)
                buffer.appendNull(0);
            else
                buffer.appendInteger(0, row);
            const QByteArray text = QByteArray::number(row);
            // One real in a column of texts turns it mixed. Two more texts follow, so appending to
            // the mixed column is covered as well.
            if (row == rows - 3)
                buffer.appendReal(1, 0.5);
            else
                buffer.appendText(1, text.constData(), text.size());
            buffer.endRow();
        }
        QCOMPARE(buffer.rowCount(), rows);
        QCOMPARE(buffer.kind(1), StorageKind::Mixed);
        // The rows around 65536 are literals and do not follow chunkSize; if that changes, they no
        // longer sit at a border.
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
