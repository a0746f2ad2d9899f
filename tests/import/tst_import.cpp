// orderdesk-import on real Jet 3, Jet 4 and ACE files: every value read back
// from the SQLite file, the fields the program's data components make of it,
// keys and indexes, the program's own place, and the original kept.
#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Engine.h"
#include "Exceptions.h"
#include "Field.h"
#include "ImportRun.h"
#include "TestDatabase.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <sqlite3.h>

// Runs the import tool on fixture files and checks its exit status, its messages and the database
// it leaves. Results are read back by plain SQLite queries that show storage classes, through the
// data components, and for some values against mdb-export's output for the same source. Tests that
// need a plain import share one temporary directory, where the first caller converts a fixture and
// later callers reuse the result; tests with options or a prepared source write to names or places
// of their own. The PostgreSQL tests are skipped when no server is available.
Q_DECLARE_METATYPE(TFieldType)

namespace {

// Every row as text cells, each "type:value" so that storage classes are compared too.
QStringList rowsOf(const QString &path, const QString &statement)
{
    sqlite3 *db = nullptr;
    // Read-only, so a missing file is not created by looking at it and later checks for its
    // absence hold. The result is not tested here: after a failed open the prepare below fails too
    // and reports it.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *query = nullptr;
    QStringList rows;
    // A statement that fails becomes a row of its own instead of an empty list, so the caller's
    // comparison fails and prints SQLite's message.
    if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &query, nullptr) != SQLITE_OK)
        rows << QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    // After a failed prepare the query is still null and the loop is skipped.
    while (query && sqlite3_step(query) == SQLITE_ROW) {
        QStringList cells;
        for (int column = 0; column < sqlite3_column_count(query); ++column) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(query, column));
            const auto *type = reinterpret_cast<const char *>(sqlite3_column_decltype(query, column));
            Q_UNUSED(type);
            static const char *classes[] = {"", "int", "real", "text", "blob", "null"};
            // SQLite numbers its storage classes from 1 (integer) to 5 (null), hence the empty
            // first entry. An integer 2 gives "int:2"; a NULL has no text and gives "null:", which
            // stays distinct from an empty text, "text:".
            cells << QString::fromLatin1(classes[sqlite3_column_type(query, column)]) + QLatin1Char(':')
                         + QString::fromUtf8(text ? text : "");
        }
        rows << cells.join(QLatin1Char('|'));
    }
    // The statement goes first, since sqlite3_close refuses a connection that still has one open.
    // Finalizing a null statement does nothing.
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

// mdb-export's CSV: quoted texts with doubled quotes, rows that may span lines.
QList<QStringList> exportedRows(const QString &file, const QString &table)
{
    QProcess process;
    process.start(QStringLiteral("mdb-export"), {file, table});
    // The output is read only after the program has ended, so it is complete. initTestCase has
    // already made sure that mdb-export can be started.
    process.waitForFinished();
    const QString csv = QString::fromUtf8(process.readAllStandardOutput());
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    // One flag tells whether the character is inside quotes; there commas and newlines are text,
    // outside they end a cell or a row. The line "a,""b""",2 gives the two cells a,"b" and 2.
    for (qsizetype at = 0; at < csv.size(); ++at) {
        const QChar c = csv[at];
        if (quoted) {
            // A doubled quote stands for one quote: the second is taken and skipped in the same
            // step, or it would be read as the end of the cell. The length is checked first
            // because the last character has no successor.
            if (c == u'"' && at + 1 < csv.size() && csv[at + 1] == u'"')
                cell += csv[++at];
            else if (c == u'"')
                quoted = false;
            else
                cell += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << cell;
            cell.clear();
        } else if (c == u'\n') {
            // The newline ends both the last cell and the row, so a newline at the very end of the
            // output adds no empty row.
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
        } else {
            cell += c;
        }
    }
    return rows.mid(1);  // without the header
}

}  // namespace

// Qt Test runs the private slots in order, each one with a _data partner once per row of that
// partner's table. A failed QVERIFY or QCOMPARE returns from the function it stands in, so later
// steps may rely on earlier checks; helpers that return a value cannot use them.
class TestImport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Converts a fixture on first demand and returns the database's path: testV2003.mdb becomes
    // testV2003.mdb.db. An existing output file counts as done, so tests must only read it. A
    // failed import is printed as a warning, and the caller's own checks then fail on the missing
    // database.
    QString imported(const QString &fixture)
    {
        const QString out = m_dir.filePath(fixture + QStringLiteral(".db"));
        if (!QFile::exists(out)) {
            const ImportRun run = runImport({jetFixture(fixture), QStringLiteral("--out"), out});
            if (!run.succeeded())
                qWarning().noquote() << run.all();
        }
        return out;
    }

private Q_SLOTS:
    // Qt Test calls this before the tests and runs none of them if it fails.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // QProcess::execute gives a negative number when the program cannot be started or crashes,
        // so zero means it is there and runs.
        QVERIFY2(QProcess::execute(QStringLiteral("mdb-export"), {QStringLiteral("--version")}) == 0, "mdb-export is missing");
    }

    // Jet 3 and Jet 4 hold the same Table1; each of its types arrives as it was.
    void manyTypes_data()
    {
        // Both rows are held to the same expected values, so the two formats must give identical
        // results.
        QTest::addColumn<QString>("fixture");
        QTest::newRow("Jet 3") << QStringLiteral("testV1997.mdb");
        QTest::newRow("Jet 4") << QStringLiteral("testV2003.mdb");
    }
    void manyTypes()
    {
        QFETCH(QString, fixture);
        const QString db = imported(fixture);
        // The prefixes matter as much as the values. F is "real:0.0" in the first row although it
        // is whole, while H is "int:0" there and "real:3.5" in the second: a currency amount
        // without a fraction comes back as an integer. Dates are texts and the boolean is 0 or 1.
        QCOMPARE(rowsOf(db, QStringLiteral("SELECT * FROM Table1 ORDER BY A")),
                 QStringList({QStringLiteral("text:a|text:b|int:0|int:0|int:0|real:0.0|text:1981-12-12 00:00:00|int:0|int:0"),
                              QStringLiteral("text:abcdefg|text:hijklmnop|int:2|int:222|int:333333333|real:444.555|"
                                             "text:1974-09-21 00:00:00|real:3.5|int:1")}));
        // The double is the file's, bit for bit.
        QCOMPARE(DbFixture::scalar(db, QStringLiteral("SELECT F FROM Table1 WHERE A = 'abcdefg'")).toDouble(), 444.555);
        // mdb-export agrees where it is exact: texts and whole numbers.
        for (const QStringList &row : exportedRows(jetFixture(fixture), QStringLiteral("Table1"))) {
            // The row is found by its A, row[0], so row[1] to row[4] are B to E. For "abcdefg"
            // both sides must be "text:hijklmnop|int:2|int:222|int:333333333".
            QCOMPARE(rowsOf(db, QStringLiteral("SELECT B, C, D, E FROM Table1 WHERE A = '%1'").arg(row[0])),
                     QStringList(QStringLiteral("text:%1|int:%2|int:%3|int:%4").arg(row[1], row[2], row[3], row[4])));
        }
        // Empty tables must still be created: were one missing, the statement would fail and give
        // an error row instead of three zeros.
        const QStringList counts = rowsOf(db, QStringLiteral("SELECT (SELECT count(*) FROM Table2), (SELECT count(*) FROM Table3), "
                                                             "(SELECT count(*) FROM Table4)"));
        QCOMPARE(counts, QStringList(QStringLiteral("int:0|int:0|int:0")));
        // Table2 has no rows to compare, so its column count shows that the whole wide definition
        // came over.
        QCOMPARE(rowsOf(db, QStringLiteral("SELECT count(*) FROM pragma_table_info('Table2')")), QStringList(QStringLiteral("int:89")));
    }

    // Compressed and uncompressed Unicode text, checked against mdb-export,
    // which is exact within the Basic Multilingual Plane.
    void compressedUnicode()
    {
        const QString db = imported(QStringLiteral("testUnicodeCompV2003.mdb"));
        const QList<QStringList> exported = exportedRows(jetFixture(QStringLiteral("testUnicodeCompV2003.mdb")), QStringLiteral("Table"));
        // Checked before the loop, which would compare nothing if the export were empty.
        QCOMPARE(exported.size(), 8);
        // The table is itself called Table, an SQL keyword, and has to be quoted in each
        // statement.
        for (const QStringList &row : exported)
            QCOMPARE(rowsOf(db, QStringLiteral("SELECT Unicode FROM \"Table\" WHERE ID = %1").arg(row[0])),
                     QStringList(QStringLiteral("text:") + row[1]));
        // Two texts, one Cyrillic and one Japanese, are written out here so that the test does not
        // rest on mdb-export alone.
        QCOMPARE(rowsOf(db, QStringLiteral("SELECT Unicode FROM \"Table\" WHERE ID IN (3, 5) ORDER BY ID")),
                 QStringList({QStringLiteral("text:Мир"), QStringLiteral("text:漢字仮名交じり文")}));
    }

    // Each key is the code point of the emoji between two a's; mdb-export
    // shows every one of them as "??".
    void charactersBeyondTheBasicPlane()
    {
        const QString db = imported(QStringLiteral("testEmoticonsV2010.accdb"));
        const QStringList rows = rowsOf(db, QStringLiteral("SELECT key, data FROM data ORDER BY key"));
        // All 80 rows must be there before the loop compares them one by one; a shorter list would
        // otherwise pass unnoticed.
        QCOMPARE(rows.size(), 80);
        for (const QString &row : rows) {
            // A row looks like "int:128512|text:...": the part before the bar without its
            // four-character prefix is the key, here 128512, which is U+1F600.
            const uint key = row.section(u'|', 0, 0).mid(4).toUInt();
            // The closing zero is needed because fromUcs4, given no length, reads up to it.
            const char32_t codePoint[] = {key, 0};
            // The expected row is built from the key alone. The a on either side shows that the
            // character, two UTF-16 units long, neither swallowed nor shifted its neighbours.
            QCOMPARE(row, QStringLiteral("int:%1|text:a%2a").arg(key).arg(QString::fromUcs4(codePoint)));
        }
        // Records why the keys serve as the reference here instead of mdb-export. If mdb-export
        // came to write these characters, this line would fail and say so.
        QVERIFY(exportedRows(jetFixture(QStringLiteral("testEmoticonsV2010.accdb")), QStringLiteral("data"))[0][1].contains(u'?'));
    }

    // Jet 3 text in the code page the file declares, or the one given.
    void jet3CodePage_data()
    {
        QTest::addColumn<int>("declared");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("succeeds");
        // The file's text is Big5 in each row; only the declared code page and the option differ.
        QTest::newRow("the file says 950") << 950 << QStringList() << true;
        QTest::newRow("the file says none, 950 given") << 0 << QStringList{QStringLiteral("--jet3-codepage"), QStringLiteral("950")} << true;
        // The option wins over the header: decoded as the declared 1252, the same bytes would give
        // other characters.
        QTest::newRow("the file says 1252, 950 given") << 1252 << QStringList{QStringLiteral("--jet3-codepage"), QStringLiteral("950")} << true;
        // With neither a declaration nor an option the import must stop instead of guessing.
        QTest::newRow("the file says none") << 0 << QStringList() << false;
    }
    void jet3CodePage()
    {
        QFETCH(int, declared);
        QFETCH(QStringList, options);
        QFETCH(bool, succeeds);
        // The row's name contains spaces and a comma, so its bytes are written in hexadecimal:
        // "the" becomes 746865. Each row thus gets a source and an output file of its own.
        const QString source = m_dir.filePath(QStringLiteral("big5-%1.mdb").arg(QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex())));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(big5Jet3File(quint16(declared))) > 0);
        // Closing writes out what QFile still buffers; the import runs in another process and
        // would otherwise see a short file.
        file.close();
        const QString out = source + QStringLiteral(".db");
        const ImportRun run = runImport(QStringList{source, QStringLiteral("--out"), out} + options);
        QCOMPARE(run.succeeded(), succeeds);
        if (!succeeds) {
            // The message has to name the option that would let the import go on, and no half-made
            // output may remain.
            QVERIFY2(run.errors.contains(QStringLiteral("--jet3-codepage")), qPrintable(run.all()));
            QVERIFY(!QFile::exists(out));
            return;
        }
        // Code page 950 must be reported in each successful case, also where the header says 1252.
        QVERIFY2(run.output.contains(QStringLiteral("code page 950")), qPrintable(run.all()));
        // Sorted by the number in E, so that the order does not depend on the texts being tested.
        // The row "a", "b" is plain ASCII and reads the same in either code page.
        QCOMPARE(rowsOf(out, QStringLiteral("SELECT A, B FROM Table1 ORDER BY E")),
                 QStringList({QStringLiteral("text:a|text:b"), QStringLiteral("text:明細abc|text:訂貨主檔!")}));
    }

    // What the program's data components make of the imported columns.
    void fieldKinds_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QList<TFieldType>>("types");
        QTest::addColumn<QList<int>>("sizes");
        using F = TFieldType;
        // Listed in column order, A to I. The three whole-number columns B to D in Jet's terms
        // need no separate kinds here: C, D and E all arrive as ftInteger.
        const QList<TFieldType> table1{F::ftWideString, F::ftWideString, F::ftInteger, F::ftInteger, F::ftInteger,
                                       F::ftFloat,      F::ftDateTime,   F::ftCurrency, F::ftBoolean};
        // Only the text columns carry a size, 50 and 100; the other kinds report 0.
        const QList<int> sizes1{50, 100, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("Jet 3 Table1") << QStringLiteral("testV1997.mdb") << QStringLiteral("Table1") << table1 << sizes1;
        QTest::newRow("Jet 4 Table1") << QStringLiteral("testV2003.mdb") << QStringLiteral("Table1") << table1 << sizes1;
        // A Replication ID arrives as text. Its size of 38 is the length of a GUID with hyphens
        // and braces: 32 digits, 4 hyphens and 2 braces.
        QTest::newRow("Replication ID") << QStringLiteral("testV2003.mdb") << QStringLiteral("Table4")
                                        << QList<TFieldType>{F::ftWideString, F::ftWideString} << QList<int>{50, 38};
        QTest::newRow("ACE") << QStringLiteral("testEmoticonsV2010.accdb") << QStringLiteral("data")
                             << QList<TFieldType>{F::ftInteger, F::ftWideString} << QList<int>{0, 255};
    }
    void fieldKinds()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, table);
        QFETCH(QList<TFieldType>, types);
        QFETCH(QList<int>, sizes);
        // Declared before the connection and the data set, so it is destroyed after them: the data
        // set goes first, then the connection, then the fixture.
        DbFixture fixtureFiles;
        const auto connection = fixtureFiles.connect(imported(fixture));
        const auto dataSet = fixtureFiles.openTable(connection.get(), table);
        // Compared first so that the indexes in the loop are valid for both the fields and the
        // expected lists.
        QCOMPARE(dataSet->Fields().Count(), int(types.size()));
        for (int index = 0; index < types.size(); ++index) {
            QCOMPARE(dataSet->Fields()[index]->DataType(), types[index]);
            QCOMPARE(dataSet->Fields()[index]->Size(), sizes[index]);
        }
    }

    // Reads one known row through the typed accessors, where manyTypes looks at what is stored.
    void valuesThroughTheDataComponents()
    {
        DbFixture files;
        const auto connection = files.connect(imported(QStringLiteral("testV2003.mdb")));
        const auto dataSet = files.openTable(connection.get(), QStringLiteral("Table1"));
        // The fields follow the data set's current row, so this one reference serves while the
        // loop below moves on.
        TFields &fields = dataSet->Fields();
        dataSet->First();
        // Stops at the wanted row or at the end; if the row is missing, the comparisons below fail
        // instead of the loop running on.
        while (fields.FieldByName(QStringLiteral("A"))->AsString() != QStringLiteral("abcdefg") && !dataSet->Eof())
            dataSet->Next();
        QCOMPARE(fields.FieldByName(QStringLiteral("G"))->AsDateTime(), QDateTime(QDate(1974, 9, 21), QTime(0, 0)));
        // The stored value is the real 3.5; the currency field shows it with two decimals.
        QCOMPARE(fields.FieldByName(QStringLiteral("H"))->DisplayText(), QStringLiteral("3.50"));
        QCOMPARE(fields.FieldByName(QStringLiteral("I"))->AsBoolean(), true);
        QCOMPARE(fields.FieldByName(QStringLiteral("E"))->AsInteger(), 333333333);
    }

    void theServerHoldsWhatTheFileHolds_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char *fixture : {"testV1997.mdb", "testV2003.mdb", "testUnicodeCompV2003.mdb", "testEmoticonsV2010.accdb"})
            QTest::newRow(fixture) << QString::fromLatin1(fixture);
    }

    // Every table, field and cell as the data components see them, on the
    // server as in the file; a second import into the same place is refused.
    void theServerHoldsWhatTheFileHolds()
    {
        QFETCH(QString, fixture);
        // An empty reason means that a server can be used; otherwise the reason becomes the skip
        // message.
        const QString reason = TestDatabase::unavailable(QStringLiteral("postgresql"));
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const auto server = TestDatabase::create(QStringLiteral("postgresql"));
        const ImportRun run = runImport({jetFixture(fixture), QStringLiteral("--to"), server->connectionString()});
        QVERIFY2(run.succeeded(), qPrintable(run.all()));
        // The SQLite import of the same fixture is the reference, so the two targets are compared
        // with each other and not with a list of values.
        const QString file = imported(fixture);
        DbFixture files;
        const auto fromFile = files.connect(file);
        const auto fromServer = server->connect();
        // The table names come from the SQLite file's catalogue. Each is taken by value because
        // the prefix is cut off in place: "text:Table1" becomes "Table1".
        for (QString table : rowsOf(file, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
            table.remove(0, 5);  // "text:"
            const auto expected = DbFixture::openTable(fromFile.get(), table);
            const auto actual = DbFixture::openTable(fromServer.get(), table);
            // Equal counts come first, since the loop uses the expected count to index both data
            // sets.
            QCOMPARE(actual->Fields().Count(), expected->Fields().Count());
            for (int column = 0; column < expected->Fields().Count(); ++column) {
                QCOMPARE(actual->Fields()[column]->DataType(), expected->Fields()[column]->DataType());
                QCOMPARE(actual->Fields()[column]->Size(), expected->Fields()[column]->Size());
            }
            // Turns a data set into one joined line per row, using the text the components show
            // for each cell.
            const auto texts = [](TDataSet *dataSet) {
                QStringList rows;
                for (int row = 0; row < dataSet->rowCount(); ++row) {
                    QStringList cells;
                    for (int column = 0; column < dataSet->Fields().Count(); ++column)
                        cells << dataSet->cellText(row, column);
                    rows << cells.join(u'|');
                }
                // Two databases may return the same rows in different orders, so order is taken
                // out of the comparison. Duplicates still count, as sorting keeps them.
                rows.sort();
                return rows;
            };
            QCOMPARE(texts(actual.get()), texts(expected.get()));
        }
        // Same source and same server as before: the tables of the first run are in the way, and
        // the import must stop with exit status 1 instead of adding to them or replacing them.
        const ImportRun again = runImport({jetFixture(fixture), QStringLiteral("--to"), server->connectionString()});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.errors.contains(QLatin1String("already on the server")), qPrintable(again.all()));
    }

    void keysAndIndexes()
    {
        const QString v2003 = imported(QStringLiteral("testV2003.mdb"));
        QCOMPARE(rowsOf(v2003, QStringLiteral("SELECT name FROM pragma_table_info('Table1') WHERE pk > 0")), QStringList(QStringLiteral("text:A")));
        QCOMPARE(rowsOf(v2003, QStringLiteral("SELECT name FROM pragma_table_info('Table4') WHERE pk > 0")), QStringList(QStringLiteral("text:data")));
        // An imported index is named after its table and its own name, as in Table1_B. It must
        // exist and not be unique; if it were missing, the list would be empty instead of holding
        // "int:0".
        QCOMPARE(rowsOf(v2003, QStringLiteral("SELECT \"unique\" FROM pragma_index_list('Table1') WHERE name = 'Table1_B'")),
                 QStringList(QStringLiteral("int:0")));
        QCOMPARE(rowsOf(v2003, QStringLiteral("SELECT name FROM pragma_index_info('Table1_B')")), QStringList(QStringLiteral("text:B")));
        // In the order A, B, I: the key column and the boolean refuse NULL, while the ordinary
        // text column B accepts it.
        QCOMPARE(rowsOf(v2003, QStringLiteral("SELECT \"notnull\" FROM pragma_table_info('Table1') WHERE name IN ('A', 'B', 'I') ORDER BY name")),
                 QStringList({QStringLiteral("int:1"), QStringLiteral("int:0"), QStringLiteral("int:1")}));
        // An autonumber key stays the table's row key, so new rows are numbered on.
        const QString unicode = imported(QStringLiteral("testUnicodeCompV2003.mdb"));
        // In SQLite an INTEGER PRIMARY KEY is the rowid itself, and a new row without a number
        // gets one above the highest. If ID were an ordinary column, the rowids would be counted
        // separately and need not agree with it.
        QCOMPARE(rowsOf(unicode, QStringLiteral("SELECT max(rowid) = max(ID) FROM \"Table\"")), QStringList(QStringLiteral("int:1")));
        // The engine finds the key as the data components will.
        DbFixture files;
        const auto connection = files.connect(unicode);
        // keyColumns holds column positions counted from 0, so {0} is ID, the table's first
        // column.
        QCOMPARE(connection->engine().describeTable(QStringLiteral("Table")).keyColumns, std::vector<int>{0});
    }

    // What the program's file cannot hold, and what this import cannot carry
    // over, refused in words that say what it is and where; nothing written.
    void refusals_data()
    {
        // Each phrase names the table or column at fault, and for a bad value also its row, so
        // that a clerk can find the place in the original.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("NaN in a Single") << QStringLiteral("nanSingle.mdb")
                                         << QStringLiteral("table \"Readings\", row 2, column \"Weight\": NaN (not a number)");
        QTest::newRow("NaN in a Double") << QStringLiteral("nanDouble.accdb")
                                         << QStringLiteral("table \"Readings\", row 3, column \"Length\": NaN (not a number)");
        QTest::newRow("calculated column") << QStringLiteral("calculated.accdb")
                                           << QStringLiteral("table \"Lines\", column \"Total\": a calculated column");
        QTest::newRow("Large Number column") << QStringLiteral("largeNumber.accdb")
                                             << QStringLiteral("column \"Big\": a Large Number column (type 19)");
    }
    void refusals()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, phrase);
        // The name differs from the one imported() would use, so no cached database can be
        // mistaken for output of this run.
        const QString out = m_dir.filePath(fixture + QStringLiteral(".refused.db"));
        const ImportRun run = runImport({jetFixture(fixture), QStringLiteral("--out"), out});
        // Exit status 1 means refused with nothing written; status 2, in the tests below, means
        // written but not complete.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(phrase), qPrintable(run.errors));
        // These files are sound and only hold something that cannot be carried over, so the
        // message must not call them damaged.
        QVERIFY2(!run.errors.contains(QStringLiteral("damaged")), qPrintable(run.errors));
        QVERIFY(!QFile::exists(out));
    }

    // -0 becomes 0 in an SQLite file: said in the summary and the exit
    // status, or with --strict refused.
    void negativeZero()
    {
        const QString out = m_dir.filePath(QStringLiteral("negativeZero.db"));
        const ImportRun run = runImport({jetFixture(QStringLiteral("negativeZero.mdb")), QStringLiteral("--out"), out});
        // The file is written, yet something in it differs from the source, so the status is
        // neither 0 nor 1.
        QCOMPARE(run.exitCode, 2);
        // Five cells read 0.0 afterwards, but three are counted: an ordinary 0 in the source is no
        // loss and is not reported.
        QVERIFY2(run.output.contains(QStringLiteral("Readings: 3 values -0 stored as 0")), qPrintable(run.output));
        QVERIFY2(run.errors.contains(QStringLiteral("not everything of Readings")), qPrintable(run.errors));
        QCOMPARE(rowsOf(out, QStringLiteral("SELECT ID, Weight, Length FROM Readings ORDER BY ID")),
                 QStringList({QStringLiteral("int:1|real:0.0|real:0.0"), QStringLiteral("int:2|real:0.0|real:0.0"),
                              QStringLiteral("int:3|real:1.25|real:0.0")}));
        // A separate name, because the first run's file is still there and the test below is that
        // the strict run leaves none.
        const QString strictOut = m_dir.filePath(QStringLiteral("negativeZero-strict.db"));
        const ImportRun strict = runImport({jetFixture(QStringLiteral("negativeZero.mdb")), QStringLiteral("--out"), strictOut,
                                            QStringLiteral("--strict")});
        QCOMPARE(strict.exitCode, 1);
        QVERIFY2(strict.errors.contains(QStringLiteral("--strict")), qPrintable(strict.errors));
        QVERIFY(!QFile::exists(strictOut));
    }

    // A server keeps -0: nothing is left behind there.
    void negativeZeroOnTheServer()
    {
        const QString reason = TestDatabase::unavailable(QStringLiteral("postgresql"));
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const auto server = TestDatabase::create(QStringLiteral("postgresql"));
        const ImportRun run = runImport({jetFixture(QStringLiteral("negativeZero.mdb")), QStringLiteral("--to"), server->connectionString()});
        // The same source that gives 2 for an SQLite file gives 0 here, since nothing was changed
        // on the way.
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.output.contains(QStringLiteral("LEFT BEHIND")), qPrintable(run.output));
        const auto connection = server->connect();
        const auto readings = DbFixture::openTable(connection.get(), QStringLiteral("Readings"));
        readings->First();
        readings->Next();
        // Makes sure the cursor is on the row with ID 2 before its signs are read; in that row
        // both numbers are -0.
        QCOMPARE(readings->Fields().FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
        // Comparing with 0 would prove nothing, because -0.0 == 0.0 is true; only the sign bit
        // tells them apart.
        QVERIFY(std::signbit(readings->Fields().FieldByName(QStringLiteral("Length"))->AsFloat()));
        QVERIFY(std::signbit(readings->Fields().FieldByName(QStringLiteral("Weight"))->AsFloat()));
    }

    // A key libmdb cannot read: the rows come over, the table is named in
    // the summary and on standard error, and the exit status says so.
    void keysThatCannotBeRead()
    {
        const QString source = m_dir.filePath(QStringLiteral("unreadable-key.mdb"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(jet4FileWithUnreadableKey()) > 0);
        file.close();
        const QString out = source + QStringLiteral(".db");
        const ImportRun run = runImport({source, QStringLiteral("--out"), out});
        // The rows are written but the key is lost, so this is the incomplete status 2 and not a
        // refusal.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.output.contains(QStringLiteral("Table1: its primary key and indexes could not be read (libmdb says: CRITICAL:")),
                 qPrintable(run.output));
        QVERIFY2(run.errors.contains(QStringLiteral("not everything of Table1")), qPrintable(run.errors));
        // libmdb's message belongs in the summary, quoted after the table's name; its raw line
        // must not reach standard error as well.
        QVERIFY2(!run.errors.contains(QStringLiteral("CRITICAL")), "libmdb's own line passed through");
        QCOMPARE(rowsOf(out, QStringLiteral("SELECT count(*) FROM Table1")), QStringList(QStringLiteral("int:2")));
        // The lost key was on a text column, for which SQLite would keep an automatic index. A
        // count of 0 therefore shows that neither a key nor an ordinary index was made.
        QCOMPARE(rowsOf(out, QStringLiteral("SELECT count(*) FROM pragma_index_list('Table1')")), QStringList(QStringLiteral("int:0")));
        // The other tables keep theirs.
        QCOMPARE(rowsOf(out, QStringLiteral("SELECT name FROM pragma_table_info('Table4') WHERE pk > 0")), QStringList(QStringLiteral("text:data")));

        // With --strict the same loss becomes a refusal, checked under a new output name so that
        // the earlier database does not hide a leftover.
        const ImportRun strict = runImport({source, QStringLiteral("--out"), out + QStringLiteral(".strict"), QStringLiteral("--strict")});
        QCOMPARE(strict.exitCode, 1);
        QVERIFY(!QFile::exists(out + QStringLiteral(".strict")));
    }

    // T's x_y and T_x's y would both be T_x_y; T's z would be the table T_z.
    void indexNamesKeptApart()
    {
        const ImportRun run = runImport({jetFixture(QStringLiteral("indexNames.accdb")), QStringLiteral("--out"),
                                         m_dir.filePath(QStringLiteral("indexNames.db"))});
        QVERIFY2(run.succeeded(), qPrintable(run.all()));
        const QString db = m_dir.filePath(QStringLiteral("indexNames.db"));
        QCOMPARE(rowsOf(db, QStringLiteral("SELECT m.name, m.tbl_name, i.\"unique\", group_concat(c.name) FROM sqlite_master m "
                                           "JOIN pragma_index_list(m.tbl_name) i ON i.name = m.name "
                                           "JOIN pragma_index_info(m.name) c WHERE m.type = 'index' GROUP BY m.name ORDER BY m.name")),
                 QStringList({QStringLiteral("text:T_x_y|text:T|int:1|text:A"), QStringLiteral("text:T_x_y_2|text:T_x|int:1|text:C"),
                              QStringLiteral("text:T_z_2|text:T|int:0|text:B")}));
    }

    // Linked tables named, not imported; Access's own tables left out whatever their flags.
    void linkedAndSystemTables()
    {
        const QString db = m_dir.filePath(QStringLiteral("linkedAndSystem.db"));
        const ImportRun run = runImport({jetFixture(QStringLiteral("linkedAndSystem.accdb")), QStringLiteral("--out"), db});
        // A linked table is no failure: its rows were never in this file, so the import succeeds
        // and only mentions it.
        QVERIFY2(run.succeeded(), qPrintable(run.all()));
        QVERIFY2(run.output.contains(QStringLiteral("linked tables, not imported (their rows are in another file): Remote")),
                 qPrintable(run.output));
        // The whole list of tables is compared, so one extra table, linked or Access's own, would
        // fail here.
        QCOMPARE(rowsOf(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")), QStringList(QStringLiteral("text:Local")));
    }

    // Access 97 wrote the bytes code page 1252 leaves undefined as the C1 controls.
    void jet3UndefinedCodePageBytes()
    {
        const QString source = m_dir.filePath(QStringLiteral("c1.mdb"));
        QFile file(source);
        // Five undefined bytes between a and g make up the seven that the helper replaces. The g
        // can follow \x9d directly because it is not a hexadecimal digit and so ends the escape.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(jet3FileWithText(QByteArray("a\x81\x8d\x8f\x90\x9dg"))) > 0);
        file.close();
        const ImportRun run = runImport({source, QStringLiteral("--out"), source + QStringLiteral(".db")});
        QVERIFY2(run.succeeded(), qPrintable(run.all()));
        // The row is found by B, since A holds the text under test. Each byte must become the
        // character of the same number, such as 0x81 as U+0081.
        QCOMPARE(rowsOf(source + QStringLiteral(".db"), QStringLiteral("SELECT A FROM Table1 WHERE B = 'hijklmnop'")),
                 QStringList(QStringLiteral("text:a\u0081\u008d\u008f\u0090\u009dg")));
    }

    // A clerk's own table names, imported as the program's.
    void renamedTables_data()
    {
        QTest::addColumn<QStringList>("renames");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const QString orders = QStringLiteral("Orders=訂貨主檔"), details = QStringLiteral("Order Lines=訂貨明細");
        QTest::newRow("both") << QStringList{orders, details} << 0 << QStringLiteral("table Orders imported as 訂貨主檔");
        // "Order" is close to the table "Orders" but not its name; the rename must be refused, not
        // matched loosely or ignored.
        QTest::newRow("no such table") << QStringList{QStringLiteral("Order=訂貨主檔")} << 1
                                       << QStringLiteral("--rename Order=訂貨主檔: the file has no table \"Order\"");
        // "order lines" differs from the existing "Order Lines" only in case. SQLite treats such
        // table names as the same, so the two would collide.
        QTest::newRow("onto another table") << QStringList{QStringLiteral("Orders=order lines")} << 1
                                            << QStringLiteral("would both be imported as \"order lines\"");
        QTest::newRow("no target") << QStringList{QStringLiteral("Orders=")} << 1 << QStringLiteral("give SOURCE=TARGET");
    }
    void renamedTables()
    {
        QFETCH(QStringList, renames);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        // Hexadecimal again, so that each row's name gives a plain file name and no row finds
        // another's output.
        const QString out = m_dir.filePath(QStringLiteral("clerk-%1.db").arg(QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex())));
        QStringList arguments{jetFixture(QStringLiteral("clerkNames.mdb")), QStringLiteral("--out"), out};
        // The option is repeated, once for each SOURCE=TARGET pair.
        for (const QString &rename : renames)
            arguments << QStringLiteral("--rename") << rename;
        const ImportRun run = runImport(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // Looks in both streams, since the rows expect a summary line in one case and error
        // messages in the others.
        QVERIFY2(run.all().contains(said), qPrintable(run.all()));
        if (exitCode != 0) {
            QVERIFY(!QFile::exists(out));
            return;
        }
        // The join works only if both tables carry their new names and the order number still
        // matches between them; it must give exactly the one order line.
        QCOMPARE(rowsOf(out, QStringLiteral("SELECT m.訂單號碼, 客戶, 產品 FROM 訂貨主檔 m JOIN 訂貨明細 d USING (訂單號碼)")),
                 QStringList(QStringLiteral("int:10248|text:VINET|text:Queso Cabrales")));
        // The program opens it.
        DbFixture files;
        const auto connection = files.connect(out);
        QCOMPARE(DbFixture::openTable(connection.get(), QStringLiteral("訂貨主檔"))->rowCount(), 1);
    }

    // The program's own place: the clerk copied the Jet file where the
    // program looks, and the import puts the SQLite file there, keeping the
    // original beside it, untouched, under the name it prints.
    void importInPlaceKeepsTheOriginal()
    {
        QTemporaryDir home;
        const QString target = programDatabaseUnder(home.path());
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QFile::copy(jetFixture(QStringLiteral("testV2003.mdb")), target));
        // The changed variable goes into a copy handed to the child process, so the test's own
        // environment and the user's real data home stay as they are.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());

        // The one argument is the Jet file at the program's own place and no --out is given, so
        // source and target are the same path.
        const ImportRun run = runImport({target}, environment);
        QVERIFY2(run.succeeded(), qPrintable(run.all()));
        const QString kept = QFileInfo(target).path() + QStringLiteral("/Northwind (Jet).mdb");
        QVERIFY2(run.output.contains(kept), qPrintable(run.output));
        QFile original(jetFixture(QStringLiteral("testV2003.mdb"))), keptFile(kept);
        QVERIFY(original.open(QIODevice::ReadOnly) && keptFile.open(QIODevice::ReadOnly));
        // Byte for byte, because the clerk's original must survive the replacement unchanged.
        QCOMPARE(keptFile.readAll(), original.readAll());
        QCOMPARE(rowsOf(target, QStringLiteral("SELECT count(*) FROM Table1")), QStringList(QStringLiteral("int:2")));
        // An exact comparison: readable and writable by the owner and nobody else. Qt reports the
        // current user's rights as well as the owner's, hence both pairs of flags.
        QCOMPARE(QFileInfo(target).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        // Without a source of its own there is nothing more to bring in: the
        // kept original goes to the program's place only once.
        const ImportRun again = runImport({kept}, environment);
        QVERIFY(!again.succeeded());
        QVERIFY2(again.errors.contains(QStringLiteral("already exists")), qPrintable(again.all()));
        // The database and the kept original, and no other visible file: neither run may leave a
        // working file behind.
        QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files).size(), 2);
    }

    // The program refuses a Jet file at its place with the exact command
    // that imports it; run as given, the command makes the file one the
    // program opens.
    void startUpErrorNamesTheCommand()
    {
        QTemporaryDir home;
        // The apostrophe and the space make the path one that a shell would misread unless the
        // suggested command quotes it properly.
        const QString target = programDatabaseUnder(home.path()).replace(QStringLiteral("Northwind"), QStringLiteral("Clerk's Northwind"));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QFile::copy(jetFixture(QStringLiteral("testUnicodeCompV2003.mdb")), target));
        TADOConnection connection;
        connection.setConnectionString(DbFixture::connectionString(target));
        // No login dialog may wait for an answer in a test run.
        connection.setLoginPrompt(false);
        QString message;
        // If Open does not throw, the message stays empty and the check of the command below
        // fails.
        try {
            connection.Open();
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        // The command is the last line of the message, so that it can be copied whole.
        const QString command = message.section(u'\n', -1);
        QVERIFY2(command.startsWith(QStringLiteral("orderdesk-import '")), qPrintable(message));
        // Inside single quotes a shell accepts no apostrophe, so the quoted text is closed, an
        // escaped apostrophe added and the text reopened: Clerk'\''s.
        QVERIFY2(command.contains(QStringLiteral("Clerk'\\''s")), qPrintable(command));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tool's directory goes in front, so that the bare command name finds the tool under
        // test before an installed one.
        environment.insert(QStringLiteral("PATH"), QFileInfo(importTool()).path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        QProcess shell;
        shell.setProcessEnvironment(environment);
        // A real shell reads the line just as printed, which tests its quoting as well as the
        // import.
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        try {
            // The same connection object with the same connection string: only the file at the
            // path has changed.
            connection.Open();
        } catch (const EDatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }
        QVERIFY(connection.Connected());
        // The kept original takes its name from the database's own file name, apostrophe included,
        // not from a fixed one.
        QVERIFY(QFile::exists(QFileInfo(target).path() + QStringLiteral("/Clerk's Northwind (Jet).mdb")));
    }
};

// Runs with a QCoreApplication and so needs no display. The .moc include below is required because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
