// Stores rows through the data components until it is killed: inserts of new
// keys and updates of its own earlier rows. After each Post returns it prints
// "I key" or "U key version", flushed, so whoever kills it knows what was
// stored. Each row carries a checksum of its own values.
//
// Usage: crash_writer DATABASE FIRST_KEY SEED

#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <cstdio>

namespace {

// Hashes the three values joined by bars: key 7, version 2 and payload X give the SHA-256 of
// "7|2|X". tst_crashsafety.cpp builds the same string; a change to one only would make sound rows
// count as half-written.
QString checksumOf(qint64 key, qint64 version, const QString &payload)
{
    const QString values = QStringLiteral("%1|%2|%3").arg(key).arg(version).arg(payload);
    return QString::fromLatin1(QCryptographicHash::hash(values.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Gives 1 to 5999 characters from U+4E00 to U+9DFF. None is a surrogate and each takes three bytes
// in UTF-8, so a payload reaches 17,997 bytes.
QString payloadOf(QRandomGenerator &random)
{
    const int length = int(random.bounded(1, 6000));
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text += QChar(char16_t(0x4E00 + random.bounded(0x5000)));
    return text;
}

// The caller must have called Append or Edit before, and must Post after.
void fill(TADOTable &table, qint64 key, qint64 version, const QString &payload)
{
    table.FieldByName(QStringLiteral("version"))->setValue(version);
    table.FieldByName(QStringLiteral("payload"))->setValue(payload);
    table.FieldByName(QStringLiteral("checksum"))->setValue(checksumOf(key, version, payload));
}

void insertRow(TADOTable &table, qint64 key, QRandomGenerator &random)
{
    table.Append();
    table.FieldByName(QStringLiteral("id"))->setValue(key);
    fill(table, key, 1, payloadOf(random));
    table.Post();
    // A kill between Post and this line leaves a stored row unreported, which the checking test
    // accepts.
    std::printf("I %lld\n", static_cast<long long>(key));
}

void updateRow(TADOTable &table, QRandomGenerator &random)
{
    // bounded() needs a positive limit, so main calls this only when the table has rows.
    table.moveTo(int(random.bounded(table.RecordCount())));
    const qint64 key = table.FieldByName(QStringLiteral("id"))->AsLargeInt();
    const qint64 version = table.FieldByName(QStringLiteral("version"))->AsLargeInt() + 1;
    table.Edit();
    fill(table, key, version, payloadOf(random));
    table.Post();
    std::printf("U %lld %lld\n", static_cast<long long>(key), static_cast<long long>(version));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: crash_writer DATABASE FIRST_KEY SEED\n");
        return 2;
    }
    try {
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(QString::fromLocal8Bit(argv[1])));
        TADOTable table(nullptr, QStringLiteral("ADOTable1"));
        table.setConnection(&connection);
        table.setTableName(QStringLiteral("rows"));
        table.Open();
        QRandomGenerator random(quint32(std::strtoul(argv[3], nullptr, 10)));
        // The key advances on updates too, so ids have gaps: insert 1, update, insert 3.
        for (qint64 key = std::strtoll(argv[2], nullptr, 10);; ++key) {
            if (table.RecordCount() > 0 && random.bounded(3) == 0)
                updateRow(table, random);
            else
                insertRow(table, key, random);
            // Output to a pipe is buffered, and a kill would discard unflushed lines.
            std::fflush(stdout);
        }
    } catch (const EError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
