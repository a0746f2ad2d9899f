/*
 * Checks where the program takes its connection string from: the user's configuration file, then
 * the system's, then the string built into OrderDatabase. Before each row, init() points both XDG
 * variables into a fresh temporary folder, so files on the tester's machine play no part. The
 * tests then put a file, or something that is no file, at the expected place and ask
 * connectionStringInUse(). A file that exists but cannot be used has to raise EDatabaseError and
 * must not lead to the next source.
 */
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QtTest>

#include <sys/stat.h>

// The configuration file a shop's administrator deploys to say where the
// orders are, in the user's configuration folder or the system's.
class TestConfiguration : public QObject
{
    Q_OBJECT

private:
    // A failed check here marks the test as failed but returns only from this helper. The bytes
    // reach the disk when the QFile is destroyed at the end, before the caller reads them back
    // through OrderDatabase.
    void write(const QString &folder, const QByteArray &content) const
    {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/orderdesk")));
        QFile file(folder + QStringLiteral("/orderdesk/orderdesk.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer deletes the folder of the row before, with its files, so no row
        // sees another's.
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // Neither folder exists yet; write() makes the one it needs, and the other stays absent.
        m_user = m_home->path() + QStringLiteral("/user");
        m_system = m_home->path() + QStringLiteral("/system");
        qputenv("XDG_CONFIG_HOME", m_user.toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_system.toUtf8());
    }

    void theConnectionStringInUse_data()
    {
        // A null QByteArray means that no file is written at all, which is not the same as an
        // empty file.
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("system");
        QTest::addColumn<QString>("expected");
        // Quoted because a semicolon outside quotes can start a comment in an INI file and cut the
        // value short.
        const QByteArray server("[Database]\nConnectionString=\"Provider=PostgreSQL;Data Source=host=db1 dbname=orders user=clerk1\"\n");
        const QByteArray local("[Database]\nConnectionString=\"Provider=PostgreSQL;Data Source=dbname=orders\"\n");
        QTest::newRow("no file: the stored one") << QByteArray() << QByteArray() << OrderDatabase::connectionString;
        QTest::newRow("the user's") << server << QByteArray() << QStringLiteral("Provider=PostgreSQL;Data Source=host=db1 dbname=orders user=clerk1");
        QTest::newRow("the system's") << QByteArray() << local << QStringLiteral("Provider=PostgreSQL;Data Source=dbname=orders");
        QTest::newRow("the user's before the system's") << server << local
                                                         << QStringLiteral("Provider=PostgreSQL;Data Source=host=db1 dbname=orders user=clerk1");
        // Unquoted on purpose: QSettings splits such a value at its commas into a list, and the
        // string must still come back whole.
        QTest::newRow("commas kept") << QByteArray("[Database]\nConnectionString=Provider=PostgreSQL, x\n") << QByteArray()
                                     << QStringLiteral("Provider=PostgreSQL, x");
    }

    void theConnectionStringInUse()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, system);
        QFETCH(QString, expected);
        if (!user.isNull())
            write(m_user, user);
        if (!system.isNull())
            write(m_system, system);
        QCOMPARE(OrderDatabase::connectionStringInUse(), expected);
    }

    // The phrases say "no ConnectionString" and "the format is incorrect". In the last row "junk"
    // has no equals sign, which makes the string malformed after a password has already been read.
    void aFileThatSaysNoUsableStringIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("says");
        QTest::newRow("no key") << QByteArray("[Database]\nOther=1\n") << QStringLiteral("沒有 ConnectionString");
        QTest::newRow("another section") << QByteArray("[Server]\nConnectionString=\"Provider=PostgreSQL;Data Source=x\"\n")
                                         << QStringLiteral("沒有 ConnectionString");
        QTest::newRow("malformed, with a password") << QByteArray("[Database]\nConnectionString=\"Provider=PostgreSQL;password=s3cret;junk\"\n")
                                                    << QStringLiteral("格式不正確");
    }

    // The message names the file, never what the string holds.
    void aFileThatSaysNoUsableStringIsRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        write(m_user, content);
        try {
            OrderDatabase::connectionStringInUse();
            // QFAIL records the failure and throws no EDatabaseError, so the handler below cannot
            // hide it.
            QFAIL("a file without a usable connection string was taken");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().contains(says), qPrintable(error.message()));
            // The administrator has to learn which of the two possible files is at fault.
            QVERIFY(error.message().contains(OrderDatabase::configurationFile()));
            QVERIFY(!error.message().contains(QLatin1String("s3cret")));
        }
    }

    void aPlaceHoldingNoRegularFileIsRefused_data()
    {
        // A reader that simply opened these would wait for a writer on the pipe and read without
        // end from /dev/zero. The dangling link looks like no file to a check that follows links.
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("a pipe") << QStringLiteral("fifo");
        QTest::newRow("a link to an endless device") << QStringLiteral("zero");
        QTest::newRow("a dangling link") << QStringLiteral("dangling");
    }

    // Never passed over for the system's file, never read until it ends.
    void aPlaceHoldingNoRegularFileIsRefused()
    {
        QFETCH(QString, kind);
        // A good file for the system, so that wrongly passing over the user's place would succeed
        // and reach QFAIL.
        write(m_system, QByteArray("[Database]\nConnectionString=\"Provider=PostgreSQL;Data Source=dbname=orders\"\n"));
        QVERIFY(QDir().mkpath(m_user + QStringLiteral("/orderdesk")));
        const QString place = m_user + QStringLiteral("/orderdesk/orderdesk.conf");
        const QByteArray bytes = QFile::encodeName(place);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(place));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(bytes.constData(), 0600), 0);
        else
            QVERIFY(QFile::link(kind == QLatin1String("zero") ? QStringLiteral("/dev/zero") : m_user + QStringLiteral("/nowhere"), place));
        // The place still counts as the configuration file in use, whatever stands there.
        QCOMPARE(OrderDatabase::configurationFile(), place);
        try {
            OrderDatabase::connectionStringInUse();
            QFAIL("a place without a regular file was read or passed over");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().contains(place), qPrintable(error.message()));
        }
    }

private:
    // A pointer, because init() needs a new folder for each row and a QTemporaryDir cannot be
    // pointed elsewhere.
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_user;
    QString m_system;
};

// Needs no display: the macro sets up a QCoreApplication. The moc include must follow the class,
// since Q_OBJECT stands in a source file.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
