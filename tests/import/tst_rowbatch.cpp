// Rows as the import hands them to its SQLite target: in batches whose cells
// share one buffer, reused from batch to batch.
#include "ImportDesign.h"
#include "SqliteTarget.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

namespace {

Cell textCell(const QByteArray &bytes, Cell::Kind kind = Cell::Kind::Text)
{
    Cell cell;
    cell.kind = kind;
    cell.bytes = bytes;
    return cell;
}

Cell integerCell(qint64 value)
{
    Cell cell;
    cell.setInteger(value);
    return cell;
}

// Each row read back as "type:value" per column, blobs in hex.
QStringList rowsOf(const QString &path, const char *query)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, query, -1, &statement, nullptr);
    QStringList rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QStringList cells;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
            const QByteArray value(bytes, sqlite3_column_bytes(statement, column));
            switch (sqlite3_column_type(statement, column)) {
            case SQLITE_NULL:
                cells << QStringLiteral("null");
                break;
            case SQLITE_BLOB:
                cells << QStringLiteral("blob:") + QString::fromLatin1(value.toHex());
                break;
            default:
                cells << QString::fromUtf8(value);
            }
        }
        rows << cells.join(u'|');
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

TableDesign threeColumns()
{
    TableDesign table;
    table.name = QStringLiteral("t");
    table.columns = {{QStringLiteral("n"), ColumnKind::LongInteger}, {QStringLiteral("memo"), ColumnKind::Memo},
                     {QStringLiteral("ole"), ColumnKind::LongBinary}};
    return table;
}

}  // namespace

class TestRowBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty text or blob is not a null, even in a batch with no bytes at
    // all; values keep their place however often the buffer grows, and
    // a batch emptied and filled again holds only its new rows.
    void rowsArriveAsTheyWere()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.sqlite"));
        QFile(path).open(QIODevice::WriteOnly);
        const TableDesign table = threeColumns();
        {
            SqliteTarget target(path, path);
            target.createTable(table);
            RowBatch batch;
            batch.append({integerCell(1), textCell(""), textCell("", Cell::Kind::Blob)});
            batch.append({integerCell(2), Cell(), Cell()});
            target.insertRows(batch);
            batch.clear();
            batch.append({integerCell(3), textCell("é字😀"), textCell(QByteArray("\0\x01", 2), Cell::Kind::Blob)});
            // More rows than one statement takes, their text growing the buffer many times.
            for (int row = 4; row < 204; ++row)
                batch.append({integerCell(row), textCell(QByteArray(row, 'x')), textCell("", Cell::Kind::Blob)});
            target.insertRows(batch);
            target.commit();
        }
        QCOMPARE(rowsOf(path, "SELECT n, typeof(memo), memo, typeof(ole), ole FROM t WHERE n <= 3 ORDER BY n"),
                 QStringList({QStringLiteral("1|text||blob|blob:"), QStringLiteral("2|null|null|null|null"),
                              QStringLiteral("3|text|é字😀|blob|blob:0001")}));
        QCOMPARE(rowsOf(path, "SELECT count(*), sum(length(memo) = n), sum(typeof(ole) = 'blob' AND length(ole) = 0) FROM t WHERE n > 3"),
                 QStringList(QStringLiteral("200|200|200")));
    }
};

QTEST_GUILESS_MAIN(TestRowBatch)
#include "tst_rowbatch.moc"
