// Damaged copies of every Jet fixture: cut at page boundaries, and changed
// where the file says where things are and how many there are: the
// catalog's row counts and offsets, the table definitions' counts, the data
// pages' row counts and offsets, the long-value pointers. Each copy is
// refused with nothing written, or imported exactly as the sound file is,
// and the import ends in a bounded time whatever the bytes say. (A changed
// byte of a value or a name is a file that says something else: Jet keeps no
// checksum that could tell it from a sound one.)
#include "ImportRun.h"
#include "ReliabilitySupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// Seconds one import of a damaged copy may take: the sound fixtures import
// in well under one, sanitized builds and a loaded machine included.
constexpr int timeBound = 20;

enum class Damage { Truncated, Catalog, TableDefinition, RowCountsAndOffsets, LongValuePointers };

QString nameOf(Damage damage)
{
    switch (damage) {
    case Damage::Truncated:
        return QStringLiteral("cut at a page boundary");
    case Damage::Catalog:
        return QStringLiteral("catalog's row count or offsets changed");
    case Damage::TableDefinition:
        return QStringLiteral("a table definition's counts changed");
    case Damage::RowCountsAndOffsets:
        return QStringLiteral("a data page's row count or offsets changed");
    case Damage::LongValuePointers:
        return QStringLiteral("a long-value pointer changed");
    }
    return {};
}

// The page structure of a Jet file, as far as the damage needs it.
struct Layout
{
    explicit Layout(const QByteArray &file) : jet3(file[0x14] == 0), pageSize(jet3 ? 2048 : 4096)
    {
        for (qsizetype page = 1; page < file.size() / pageSize; ++page) {
            const char type = file[page * pageSize];
            const quint32 owner = word32(file, page * pageSize + 4);
            if (type == 0x02) {
                tableDefinitions << page;
                continued << qsizetype(word32(file, page * pageSize + 4));
            }
            else if (type == 0x01 && owner == 2)
                catalogPages << page;  // rows of MSysObjects, whose definition is page 2
            else if (type == 0x01 && file.mid(page * pageSize + 4, 4) == "LVAL")
                longValuePages << page;
            else if (type == 0x01)
                dataPages << page;
        }
        // A long definition goes on over further pages, whose bytes at the
        // header's places are columns and indexes.
        tableDefinitions.removeIf([&](qsizetype page) { return continued.contains(page); });
        findLongValuePointers(file);
    }
    static quint32 word32(const QByteArray &file, qsizetype at)
    {
        return quint32(quint8(file[at])) | quint32(quint8(file[at + 1])) << 8 | quint32(quint8(file[at + 2])) << 16
               | quint32(quint8(file[at + 3])) << 24;
    }
    // A Jet 4 long value's 12 bytes in its row: a length (flags in the top
    // two bits), then a row number and a three-byte page number that is a
    // long-value page; and where a value takes a chain of rows, the first
    // four bytes of each row on a long-value page say the next.
    void findLongValuePointers(const QByteArray &file)
    {
        const QSet<qsizetype> valuePages(longValuePages.cbegin(), longValuePages.cend());
        for (qsizetype page : dataPages) {
            const qsizetype base = page * pageSize;
            for (qsizetype at = base + rowCountAt() + 2 + 2 * rowCount(file, page); at + 12 <= base + pageSize; ++at) {
                const quint32 length = word32(file, at);
                const quint32 flags = length >> 30;
                const qsizetype target = qsizetype(word32(file, at + 4) >> 8);
                // On one page, the row is the value: its size is the length.
                // A chain's first row is shorter than the value and says the next.
                if ((flags != 0 && flags != 1) || (length & 0x3fffffff) == 0 || (length & 0x3fffffff) >= 0x100000
                    || !valuePages.contains(target) || quint8(file[at + 4]) >= rowCount(file, target))
                    continue;
                const int row = quint8(file[at + 4]);
                const quint32 size = rowSize(file, target, row);
                const quint32 next = word32(file, target * pageSize + rowOffset(file, target, row));
                if (flags == 1 ? size == (length & 0x3fffffff) : size < (length & 0x3fffffff) && valuePages.contains(qsizetype(next >> 8)))
                    longValuePointers << at;
            }
        }
        for (qsizetype page : longValuePages) {
            for (int row = 0; row < rowCount(file, page); ++row) {
                const int offset = rowOffset(file, page, row);
                if (offset > 0 && offset + 4 <= pageSize && valuePages.contains(qsizetype(word32(file, page * pageSize + offset) >> 8)))
                    chainPointers << page * pageSize + offset;
            }
        }
    }
    int rowCountAt() const { return jet3 ? 8 : 12; }
    int rowOffset(const QByteArray &file, qsizetype page, int row) const
    {
        const qsizetype at = page * pageSize + rowCountAt() + 2 + 2 * row;
        return (quint8(file[at]) | quint8(file[at + 1]) << 8) & 0x1fff;
    }
    // Rows lie from the page's end down, each up to the one before it.
    quint32 rowSize(const QByteArray &file, qsizetype page, int row) const
    {
        return quint32((row == 0 ? int(pageSize) : rowOffset(file, page, row - 1)) - rowOffset(file, page, row));
    }
    int rowCount(const QByteArray &file, qsizetype page) const
    {
        return quint8(file[page * pageSize + rowCountAt()]) | quint8(file[page * pageSize + rowCountAt() + 1]) << 8;
    }

    bool jet3;
    qsizetype pageSize;
    QList<qsizetype> tableDefinitions, catalogPages, dataPages, longValuePages, longValuePointers, chainPointers;
    QSet<qsizetype> continued;
};

struct Copy
{
    Damage damage;
    QByteArray bytes;
};

qsizetype pick(QRandomGenerator &random, const QList<qsizetype> &pages)
{
    return pages[random.bounded(pages.size())];
}

void changeByte(QByteArray &file, qsizetype at, QRandomGenerator &random)
{
    if (at >= 0 && at < file.size())
        file[at] = char(quint8(file[at]) ^ quint8(1 + random.bounded(255)));
}

// A field of a page set to a value a damaged file plausibly holds: off by
// one, zero, all ones, or any.
void changeWord(QByteArray &file, qsizetype at, QRandomGenerator &random)
{
    if (at < 0 || at + 1 >= file.size())
        return;
    const int value = quint8(file[at]) | quint8(file[at + 1]) << 8;
    const int choices[] = {value + 1, value - 1, 0, 0xffff, int(random.bounded(0x10000))};
    const int changed = choices[random.bounded(int(std::size(choices)))] & 0xffff;
    file[at] = char(changed & 0xff);
    file[at + 1] = char(changed >> 8);
}

// On a long-value page, a row's offset is only the boundary between two
// values' bytes, which may move without a trace; its count is changed alone.
void changeRowCountOrOffset(QByteArray &file, const Layout &layout, qsizetype page, QRandomGenerator &random)
{
    const int rows = layout.rowCount(file, page);
    const qsizetype countAt = page * layout.pageSize + layout.rowCountAt();
    const bool count = layout.longValuePages.contains(page) || random.bounded(3) == 0;
    changeWord(file, count ? countAt : countAt + 2 + 2 * random.bounded(std::max(rows, 1)), random);
}

QList<Copy> makeDamagedCopies(const QByteArray &file, int count)
{
    const Layout layout(file);
    QRandomGenerator random(0x5eed);
    QList<Copy> copies;
    const qsizetype pages = file.size() / layout.pageSize;
    for (int index = 0; index < count; ++index) {
        auto damage = Damage(index % 5);
        if (damage == Damage::LongValuePointers && layout.longValuePointers.isEmpty())
            damage = Damage::RowCountsAndOffsets;
        QByteArray bytes = file;
        switch (damage) {
        case Damage::Truncated:
            bytes.truncate(layout.pageSize * (1 + random.bounded(qint64(pages - 1))));
            break;
        case Damage::Catalog:
            changeRowCountOrOffset(bytes, layout, pick(random, layout.catalogPages), random);
            break;
        case Damage::TableDefinition: {
            // The header's counts: rows, columns, variable columns, indexes.
            const QList<int> counts = layout.jet3 ? QList<int>{12, 14, 23, 25, 27, 31} : QList<int>{16, 18, 43, 45, 47, 51};
            changeWord(bytes, pick(random, layout.tableDefinitions) * layout.pageSize + counts[random.bounded(counts.size())], random);
            break;
        }
        case Damage::RowCountsAndOffsets:
            changeRowCountOrOffset(bytes, layout, pick(random, layout.dataPages + layout.longValuePages), random);
            break;
        case Damage::LongValuePointers: {
            // The length, the row number or the page number; in a chain, the row or page of the next.
            const bool inChain = !layout.chainPointers.isEmpty() && random.bounded(3) == 0;
            const qsizetype at = pick(random, inChain ? layout.chainPointers : layout.longValuePointers);
            const int field = random.bounded(inChain ? 1 : 0, 3);
            if (field == 0)
                changeWord(bytes, at, random);
            else if (field == 1)
                changeByte(bytes, inChain ? at : at + 4, random);
            else
                changeWord(bytes, inChain ? at + 1 : at + 5, random);
            break;
        }
        }
        if (bytes != file)
            copies << Copy{damage, bytes};
    }
    return copies;
}

// Every table's rows and the schema, as the sqlite3 tool dumps them.
QString dumpOf(const QString &database, bool rowsOnly)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), database, QStringLiteral(".dump")});
    if (!sqlite.waitForFinished(60000))
        return QStringLiteral("(sqlite3 did not end)");
    QStringList lines = QString::fromUtf8(sqlite.readAllStandardOutput()).split(u'\n');
    if (rowsOnly)
        lines.removeIf([](const QString &line) { return !line.startsWith(QStringLiteral("INSERT")); });
    return lines.join(u'\n');
}

struct Verdict
{
    Damage damage = Damage::Truncated;
    QString outcome;  // "refused", "imported exactly", "imported, left behind"
    QString fault;    // empty where the copy went as required
};

// What the sound file imports as: all of it, and its rows alone.
struct SoundImport
{
    QString whole;
    QString rows;
};

Verdict judge(const Copy &copy, const QString &folder, int number, const SoundImport &sound)
{
    const QString source = folder + QStringLiteral("/damaged-%1.mdb").arg(number);
    const QString outFolder = folder + QStringLiteral("/out-%1").arg(number);
    QDir().mkpath(outFolder);
    const QString out = outFolder + QStringLiteral("/orders.db");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(copy.bytes) != copy.bytes.size())
        return {copy.damage, QStringLiteral("not run"), QStringLiteral("cannot write the damaged copy")};
    file.close();
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(importTool(), {source, QStringLiteral("--out"), out});
    const bool ended = process.waitForFinished(timeBound * 1000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return {copy.damage, QStringLiteral("did not end"), QStringLiteral("ran past %1 s").arg(timeBound)};
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QStringList left = QDir(outFolder).entryList(QDir::Files | QDir::Hidden);
    Verdict verdict{copy.damage, {}, {}};
    if (code == 1) {
        verdict.outcome = QStringLiteral("refused");
        if (!left.isEmpty())
            verdict.fault = QStringLiteral("refused, yet left %1").arg(left.join(u' '));
        else if (!errors.contains(QStringLiteral("orderdesk-import: ")))
            verdict.fault = QStringLiteral("refused without saying why: ") + errors.left(200);
    } else if (code == 0 || code == 2) {
        verdict.outcome = code == 0 ? QStringLiteral("imported exactly") : QStringLiteral("imported, left behind named");
        if (left != QStringList(QStringLiteral("orders.db")))
            verdict.fault = QStringLiteral("exit %1, but the folder holds: %2").arg(code).arg(left.join(u' '));
        else if (dumpOf(out, code == 2) != (code == 2 ? sound.rows : sound.whole))
            verdict.fault = QStringLiteral("exit %1 with other contents than the sound file's").arg(code);
    } else {
        verdict.outcome = QStringLiteral("crashed");
        verdict.fault = QStringLiteral("ended with exit code %1: %2").arg(code).arg(errors.left(300));
    }
    QFile::remove(source);
    QDir(outFolder).removeRecursively();
    return verdict;
}

}  // namespace

class ImportDamageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("importdamage")); }

    void damagedCopies_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char *fixture : {"testV1997.mdb", "testV2003.mdb", "testUnicodeCompV2003.mdb", "testEmoticonsV2010.accdb",
                                    "memoAndOle.mdb"})
            QTest::newRow(fixture) << QString::fromLatin1(fixture);
    }
    void damagedCopies()
    {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile sound(jetFixture(fixture));
        QVERIFY(sound.open(QIODevice::ReadOnly));
        const QByteArray bytes = sound.readAll();

        const QString soundOut = dir.filePath(QStringLiteral("sound.db"));
        const ImportRun soundRun = runImport({jetFixture(fixture), QStringLiteral("--out"), soundOut});
        QVERIFY2(soundRun.succeeded(), qPrintable(soundRun.all()));
        const SoundImport soundImport{dumpOf(soundOut, false), dumpOf(soundOut, true)};

        const QList<Copy> copies = makeDamagedCopies(bytes, 300);
        // A few imports at a time: each is a process of its own.
        std::vector<Verdict> verdicts(size_t(copies.size()), Verdict{});
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 4; ++worker) {
            workers.emplace_back([&] {
                for (int number = next++; number < copies.size(); number = next++)
                    verdicts[size_t(number)] = judge(copies[number], dir.path(), number, soundImport);
            });
        }
        for (std::thread &worker : workers)
            worker.join();

        QMap<Damage, QMap<QString, int>> counts;
        QStringList faults;
        for (size_t number = 0; number < verdicts.size(); ++number) {
            const Verdict &verdict = verdicts[number];
            ++counts[verdict.damage][verdict.outcome];
            if (!verdict.fault.isEmpty())
                faults << QStringLiteral("copy %1 (%2): %3").arg(number).arg(nameOf(verdict.damage), verdict.fault);
        }
        for (auto damage = counts.cbegin(); damage != counts.cend(); ++damage) {
            QStringList said;
            for (auto outcome = damage->cbegin(); outcome != damage->cend(); ++outcome)
                said << QStringLiteral("%1 %2").arg(outcome.value()).arg(outcome.key());
            Outcomes::record(QStringLiteral("Damaged Jet files"), QStringLiteral("%1, %2").arg(fixture, nameOf(damage.key())),
                             said.join(QStringLiteral(", ")));
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 20).join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(ImportDamageTest)
#include "tst_importdamage.moc"
