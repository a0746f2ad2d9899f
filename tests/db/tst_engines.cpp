#include "ADODataSets.h"
#include "Connection.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "PostgresEngine.h"
#include "RelayProxy.h"
#include "WriteStep.h"
#include "ReliabilitySupport.h"
#include "StatementText.h"
#include "TestDatabase.h"

#include <QElapsedTimer>
#include <QtTest>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum class Action { StoreOrder, StoreDetailAfterItsCheck, DeleteOrderWithItsDetails, ChangeCell };
Q_DECLARE_METATYPE(Action)

enum class Takeover { WhileEdited, WhileTheCountIsShown, WhileRowsStreamIn };
Q_DECLARE_METATYPE(Takeover)

enum class Outage { StoppedWhileEdited, StoppedAfterTheCheck, RestartedWhileEdited, RestartedBeforeRefresh, StoppedWhileRowsStreamIn };
Q_DECLARE_METATYPE(Outage)

// The data components' cases, each run on every engine (the global data).
class TestEngines : public QObject
{
    Q_OBJECT

private:
    static QString engine() { return TestDatabase::currentEngine(); }
    static bool onServer() { return TestDatabase::onServer(); }
    // The server's own cases that open connections of their own, not the
    // database of the case, run once, without the pooler.
    static bool directToServer() { return onServer() && !TestDatabase::behindPooler(); }
    static QString area()
    {
        if (TestDatabase::behindPooler())
            return QStringLiteral("Two clerks, on a PostgreSQL server behind a pooler in transaction mode");
        return onServer() ? QStringLiteral("Two clerks, on a PostgreSQL server") : QStringLiteral("Two clerks, on an SQLite file");
    }

    void createOrders(const TestDatabase &db) const
    {
        db.exec(QStringLiteral("CREATE TABLE \"訂貨主檔\" (\"訂單號碼\" INTEGER PRIMARY KEY, \"客戶\" VARCHAR(10) NOT NULL,"
                               " \"運費\" NUMERIC(19,4), \"比率\" DOUBLE PRECISION, \"訂單日期\" TIMESTAMP, \"已付\" BOOLEAN, \"圖片\" %1)")
                    .arg(db.binaryType()));
        db.exec(QStringLiteral("CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER NOT NULL, \"產品編號\" INTEGER NOT NULL,"
                               " \"數量\" INTEGER, PRIMARY KEY (\"訂單號碼\", \"產品編號\"))"));
        db.exec(QStringLiteral("INSERT INTO \"訂貨主檔\" VALUES (10248, '王大明', 32.38, 0.25, '2024-01-02 10:30:00', TRUE, NULL),"
                               " (10249, '李小華', 11.61, NULL, NULL, FALSE, NULL)"));
        db.exec(QStringLiteral("INSERT INTO \"訂貨明細\" VALUES (10248, 11, 12), (10248, 42, 10), (10249, 14, 9)"));
    }

    // A table without a key: two rows alike, and one other.
    std::unique_ptr<TADOTable> openLoose() const
    {
        m_db->exec(QStringLiteral("CREATE TABLE loose (name VARCHAR(20), qty INTEGER);"
                                  " INSERT INTO loose VALUES ('same', 1), ('same', 1), ('other', 2)"));
        auto loose = m_db->openTable(m_connection.get(), QStringLiteral("loose"));
        if (!QTest::qWaitFor([&] { return !loose->reading(); }))
            return nullptr;
        return loose;
    }
    int looseRows(const char *condition) const
    {
        return m_db->scalar(QStringLiteral("SELECT count(*) FROM loose WHERE ") + QString::fromUtf8(condition)).toInt();
    }
    static bool moveToName(TADOTable &table, const QString &name)
    {
        for (int row = 0; row < table.rowCount(); ++row) {
            table.moveTo(row);
            if (table.Fields()[0]->AsString() == name)
                return true;
        }
        return false;
    }

    int detailsWithoutOrder() const
    {
        return m_db->scalar(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" d WHERE NOT EXISTS"
                                           " (SELECT 1 FROM \"訂貨主檔\" o WHERE o.\"訂單號碼\" = d.\"訂單號碼\")")).toInt();
    }

    // Statements the server keeps prepared for this test's own session; -1 on the file.
    int preparedStatementsOfTheSession() const
    {
        if (!onServer())
            return -1;
        TADOQuery prepared(nullptr, QStringLiteral("ADOQuery1"));
        prepared.setConnection(m_connection.get());
        prepared.SQL()->Add(QStringLiteral("SELECT count(*) FROM pg_prepared_statements"));
        prepared.Open();
        return prepared.Fields()[0]->AsInteger();
    }

    // A role of this test's own that may read the tables named and nothing
    // else; dropped with the returned guard.
    QString roleThatReads(const QStringList &tables) const
    {
        const QString schema = m_db->scalar(QStringLiteral("SELECT current_schema()")).toString();
        const QString role = QStringLiteral("reader_") + schema;
        m_db->exec(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT USAGE ON SCHEMA %2 TO %1").arg(role, schema));
        for (const QString &table : tables)
            m_db->exec(QStringLiteral("GRANT SELECT ON \"%1\" TO %2").arg(table, role));
        return role;
    }
    void dropRole(const QString &role) const
    {
        try {
            m_db->exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
        } catch (const std::exception &) {
        }
    }

    std::unique_ptr<TADOQuery> query(TADOConnection *connection, const QString &line1, const QString &line2, qint32 orderNo) const
    {
        auto result = std::make_unique<TADOQuery>(nullptr, QStringLiteral("ADOQuery1"));
        result->setConnection(connection);
        result->SQL()->Clear();
        result->SQL()->Add(line1);
        result->SQL()->Add(line2);
        result->ParamByName(OrderDatabase::orderNoParameter)->setValue(orderNo);
        return result;
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("engines")); }

    void initTestCase_data() { TestDatabase::addEngineRows(true); }

    void init()
    {
        Outcomes::setGlobalDataTag(engine());
        const QString reason = TestDatabase::unavailable(engine());
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        try {
            m_db = TestDatabase::create(engine());
            createOrders(*m_db);
            m_connection = m_db->connect();
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
    }
    void cleanup()
    {
        m_connection.reset();
        m_db.reset();
    }

    void openReadsEveryFieldKind()
    {
        const auto table = m_db->openTable(m_connection.get(), OrderDatabase::ordersTable);
        const TFields &fields = table->Fields();
        const QList<TFieldType> types{TFieldType::ftInteger, TFieldType::ftWideString, TFieldType::ftCurrency, TFieldType::ftFloat,
                                      TFieldType::ftDateTime, TFieldType::ftBoolean, TFieldType::ftBlob};
        QCOMPARE(fields.Count(), types.size());
        for (int column = 0; column < fields.Count(); ++column)
            QCOMPARE(fields[column]->DataType(), types[column]);
        QCOMPARE(fields[1]->Size(), 10);
        QCOMPARE(table->RecordCount(), 2);
        QCOMPARE(fields[0]->AsInteger(), 10248);
        QCOMPARE(fields[1]->AsString(), QStringLiteral("王大明"));
        QCOMPARE(fields[2]->DisplayText(), QStringLiteral("32.38"));
        QCOMPARE(fields[3]->AsFloat(), 0.25);
        QCOMPARE(fields[4]->AsDateTime(), QDateTime(QDate(2024, 1, 2), QTime(10, 30)));
        QCOMPARE(fields[5]->AsBoolean(), true);
        QVERIFY(fields[6]->IsNull());
        table->Next();
        QCOMPARE(fields[5]->DisplayText(), QStringLiteral("False"));
        QVERIFY(fields[3]->IsNull());
    }

    void storesAndChangesEveryFieldKind_data()
    {
        QTest::addColumn<QString>("tableName");
        QTest::newRow("a table with a key") << OrderDatabase::ordersTable;
        QTest::newRow("a table without a key") << QStringLiteral("無鍵主檔");
    }

    // Every kind goes in, comes back as it went, and is then found again by
    // the write-conflict check of an edit that changes all of them (without
    // a key, the row is found by its address and every cell as read).
    void storesAndChangesEveryFieldKind()
    {
        QFETCH(QString, tableName);
        if (tableName != OrderDatabase::ordersTable) {
            m_db->exec(QStringLiteral("CREATE TABLE \"%1\" (\"訂單號碼\" INTEGER, \"客戶\" VARCHAR(10) NOT NULL, \"運費\" NUMERIC(19,4),"
                                      " \"比率\" DOUBLE PRECISION, \"訂單日期\" TIMESTAMP, \"已付\" BOOLEAN, \"圖片\" %2)")
                           .arg(tableName, m_db->binaryType()));
            m_db->exec(QStringLiteral("INSERT INTO \"%1\" SELECT * FROM \"訂貨主檔\"").arg(tableName));
        }
        const auto scalar = [&](const char *statement) { return m_db->scalar(QString::fromUtf8(statement).arg(tableName)); };
        const auto table = m_db->openTable(m_connection.get(), tableName);
        const QByteArray bytes("\x00\x01\xff[]'\"", 8);
        table->Append();
        TFields &fields = table->Fields();
        fields[0]->setValue(qint32(10300));
        fields[1]->setAsString(QStringLiteral("陳'\"[x]"));
        fields[2]->setAsString(QStringLiteral("1234567.8912"));
        fields[3]->setAsString(QStringLiteral("0.1"));
        fields[4]->setAsString(QStringLiteral("2025-06-30 23:59:58"));
        fields[5]->setAsString(QStringLiteral("true"));
        fields[6]->setValue(bytes);
        table->Post();
        QCOMPARE(scalar("SELECT \"客戶\" FROM \"%1\" WHERE \"訂單號碼\" = 10300").toString(), QStringLiteral("陳'\"[x]"));

        table->Close();
        table->Open();
        table->Last();
        QCOMPARE(fields[0]->AsInteger(), 10300);
        QCOMPARE(fields[2]->DisplayText(), QStringLiteral("1234567.8912"));
        QCOMPARE(fields[3]->AsFloat(), 0.1);
        QCOMPARE(fields[4]->AsDateTime(), QDateTime(QDate(2025, 6, 30), QTime(23, 59, 58)));
        QCOMPARE(fields[5]->AsBoolean(), true);
        QCOMPARE(fields[6]->Value().toByteArray(), bytes);

        table->Edit();
        fields[1]->setAsString(QStringLiteral("林"));
        fields[2]->setAsString(QStringLiteral("2.5"));
        fields[3]->setAsString(QStringLiteral("1e-3"));
        fields[4]->setAsString(QStringLiteral("2026-01-01 00:00:00"));
        fields[5]->setAsString(QStringLiteral("false"));
        fields[6]->setValue(QByteArray("new"));
        table->Post();
        QCOMPARE(scalar("SELECT \"客戶\" FROM \"%1\" WHERE \"訂單號碼\" = 10300").toString(), QStringLiteral("林"));
        QCOMPARE(scalar("SELECT count(*) FROM \"%1\" WHERE \"運費\" = 2.5 AND \"已付\" = FALSE").toInt(), 1);
    }

    void deleteRemovesTheRowAndRefusesOneGoneMeanwhile()
    {
        const auto table = m_db->openTable(m_connection.get(), OrderDatabase::ordersTable);
        table->Delete();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\"")).toInt(), 1);
        m_db->exec(QStringLiteral("DELETE FROM \"訂貨主檔\""));
        try {
            table->Delete();
            QFAIL("the delete of a row gone meanwhile went through");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), DbTexts::rowGoneBeforeDelete());
        }
    }

    void sameCellChangedByTwoClerksIsRefusedForTheSecond()
    {
        const auto other = m_db->connect();
        const auto first = m_db->openTable(m_connection.get(), OrderDatabase::ordersTable);
        const auto second = m_db->openTable(other.get(), OrderDatabase::ordersTable);
        first->Fields()[1]->setAsString(QStringLiteral("甲"));
        first->Post();
        second->Fields()[1]->setAsString(QStringLiteral("乙"));
        try {
            second->Post();
            QFAIL("the second clerk overwrote the first");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), DbTexts::rowChangedByOthers());
            Outcomes::record(area(), QStringLiteral("two clerks change the same cell"),
                             QStringLiteral("the second refused: ") + Outcomes::brief(error.message()));
        }
        QCOMPARE(second->State(), TDataSetState::dsEdit);
        QCOMPARE(second->Fields()[1]->AsString(), QStringLiteral("乙"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT \"客戶\" FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10248")).toString(), QStringLiteral("甲"));
    }

    void aRowWithoutKeyChangedOrReplacedMeanwhileIsRefused_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("deleting");
        const QString otherCell = QStringLiteral("UPDATE loose SET name = 'theirs' WHERE name = 'other'");
        // The file gives the next row the last rowid again; the server's
        // rewrite of the table puts it at the gone row's ctid.
        const QString replaced = QStringLiteral("DELETE FROM loose WHERE name = 'other'; INSERT INTO loose VALUES ('new', 2)");
        QTest::newRow("another cell of the row changed, then an edit") << otherCell << false << false;
        QTest::newRow("another cell of the row changed, then a delete") << otherCell << false << true;
        QTest::newRow("the row deleted and another stored at its address, then an edit") << replaced << true << false;
        QTest::newRow("the row deleted and another stored at its address, then a delete") << replaced << true << true;
    }

    // The row now at the address is not the one read: it is refused as a
    // row changed meanwhile, and no other row is changed in its place.
    void aRowWithoutKeyChangedOrReplacedMeanwhileIsRefused()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, replaced);
        QFETCH(bool, deleting);
        const auto loose = openLoose();
        QVERIFY(loose);
        QVERIFY(moveToName(*loose, QStringLiteral("other")));
        m_db->exec(meanwhile);
        if (replaced && onServer())
            m_db->exec(QStringLiteral("VACUUM FULL loose"));
        try {
            if (deleting) {
                loose->Delete();
            } else {
                loose->Fields()[1]->setValue(2000);
                loose->Post();
            }
            QFAIL("another row was changed or deleted in its place");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), deleting ? DbTexts::rowGoneBeforeDelete() : DbTexts::rowChangedByOthers());
            if (replaced)
                Outcomes::record(area(), QStringLiteral("another clerk replaces a row of a table without key, then this clerk's %1")
                                             .arg(deleting ? QStringLiteral("delete") : QStringLiteral("edit")),
                                 QStringLiteral("refused: ") + Outcomes::brief(error.message()) + QStringLiteral("; the other rows untouched"));
        }
        QCOMPARE(looseRows(replaced ? "name = 'new' AND qty = 2" : "name = 'theirs' AND qty = 2"), 1);
        QCOMPARE(looseRows("name = 'same' AND qty = 1"), 2);
        QCOMPARE(looseRows("1 = 1"), 3);
        QCOMPARE(loose->State(), deleting ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
    }

    void theWindowsStatementsWithTheirLinesAndParameter()
    {
        const auto found = query(m_connection.get(), OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, 10248);
        found->Open();
        QVERIFY(!found->IsEmpty());
        QCOMPARE(found->FieldByName(OrderDatabase::orderNoColumn)->AsInteger(), 10248);
        const auto absent = query(m_connection.get(), OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, 99999);
        absent->Open();
        QVERIFY(absent->IsEmpty());
        const auto removal = query(m_connection.get(), OrderDatabase::removeDetailsLine1, OrderDatabase::removeDetailsLine2, 10248);
        QCOMPARE(removal->ExecSQL(), 2);
        QCOMPARE(removal->RowsAffected(), 2);
        QCOMPARE(removal->ExecSQL(), 0);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM \"訂貨明細\"")).toInt(), 1);
    }

    void bracketQuotedNamesOfAnyKind_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::newRow("CJK with a space") << QStringLiteral("訂貨 主檔") << QStringLiteral("訂單 號碼");
        QTest::newRow("quotes") << QStringLiteral("it's a\"b") << QStringLiteral("x\"y");
        QTest::newRow("an opening bracket") << QStringLiteral("a[b") << QStringLiteral("[c");
        QTest::newRow("a colon") << QStringLiteral("s:t") << QStringLiteral("x:y");
    }

    // The statement keeps the program's text; a literal that looks like a
    // bracket-quoted name stays a literal.
    void bracketQuotedNamesOfAnyKind()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        const auto quoted = [](QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; };
        m_db->exec(QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY)").arg(quoted(table), quoted(column)));
        m_db->exec(QStringLiteral("INSERT INTO %1 VALUES (7), (8)").arg(quoted(table)));
        const auto select = query(m_connection.get(), QStringLiteral("Select '[kept]' AS [l], * From [%1] Where ").arg(table),
                                  QStringLiteral("[%1]=:OrderNo").arg(column), 8);
        select->Open();
        QCOMPARE(select->RecordCount(), 1);
        QCOMPARE(select->Fields()[0]->AsString(), QStringLiteral("[kept]"));
        QCOMPARE(select->Fields()[1]->AsInteger(), 8);
        const auto edited = m_db->openTable(m_connection.get(), table);
        edited->Fields()[0]->setValue(qint32(9));
        edited->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 9").arg(quoted(table), quoted(column))).toInt(), 1);
    }

    // Another clerk deletes the order, with its details, in the moment
    // between this clerk's check and the store of a detail: one of the two
    // is refused, and no detail is left without its order.
    void detailNeverStoredForAnOrderDeletedAfterTheCheck()
    {
        const auto details = m_db->openTable(m_connection.get(), OrderDatabase::detailsTable);
        const auto check = query(m_connection.get(), OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, 10249);
        bool otherDeleted = false;
        details->BeforePost = [&](TDataSet *dataSet) {
            check->Close();
            check->ParamByName(OrderDatabase::orderNoParameter)->setValue(dataSet->Fields()[0]->AsInteger());
            check->Open();
            if (check->IsEmpty())
                throw EAbort();
            otherDeleted = m_db->execAsOtherSession({
                QStringLiteral("DELETE FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10249"),
                QStringLiteral("DELETE FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10249"),
            });
        };
        details->Append();
        details->Fields()[0]->setValue(qint32(10249));
        details->Fields()[1]->setValue(qint32(77));
        bool stored = true;
        try {
            details->Post();
        } catch (const EDatabaseError &error) {
            stored = false;
            m_refusal = Outcomes::brief(error.message());
            QVERIFY2(error.message().startsWith(DbTexts::changedAtTheSameTime()), qPrintable(error.message()));
            QCOMPARE(details->State(), TDataSetState::dsInsert);
        }
        Outcomes::record(area(), QStringLiteral("another clerk deletes the order between the check and the store of a detail"),
                         stored ? QStringLiteral("the detail stored; the other clerk's delete refused")
                                : QStringLiteral("the other clerk's delete went first; the store refused: ") + m_refusal);
        QVERIFY(stored != otherDeleted);
        QCOMPARE(detailsWithoutOrder(), 0);
    }

    // Another clerk stores a detail of an order in the moment between this
    // clerk's start of its renumbering and the store: one of the two is
    // refused, and no detail is left under a number no order has.
    void orderNeverRenumberedUnderADetailAddedMeanwhile()
    {
        m_db->exec(QStringLiteral("INSERT INTO \"訂貨主檔\" (\"訂單號碼\", \"客戶\") VALUES (10250, '新')"));
        const auto orders = m_db->openTable(m_connection.get(), OrderDatabase::ordersTable);
        orders->setDependentRows({{OrderDatabase::orderNoColumn, OrderDatabase::detailsTable, OrderDatabase::orderNoColumn}});
        const auto check = query(m_connection.get(), OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, 10250);
        bool otherAdded = false;
        orders->BeforePost = [&](TDataSet *) {
            check->Open();  // the store's transaction has read the database
            otherAdded = m_db->execAsOtherSession({
                QStringLiteral("SELECT 1 FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10250"),
                QStringLiteral("INSERT INTO \"訂貨明細\" VALUES (10250, 5, 1)"),
            });
        };
        orders->Last();
        orders->Fields()[0]->setValue(qint32(20250));
        bool stored = true;
        try {
            orders->Post();
        } catch (const EDatabaseError &error) {
            stored = false;
            m_refusal = Outcomes::brief(error.message());
            QVERIFY2(error.message().startsWith(DbTexts::changedAtTheSameTime()), qPrintable(error.message()));
            QCOMPARE(orders->State(), TDataSetState::dsEdit);
        }
        Outcomes::record(area(), QStringLiteral("another clerk stores a detail of the order while it is renumbered"),
                         stored ? QStringLiteral("renumbered; the other clerk's detail refused")
                                : QStringLiteral("the other clerk's detail went first; the renumbering refused: ") + m_refusal);
        QVERIFY(stored != otherAdded);
        QCOMPARE(detailsWithoutOrder(), 0);
    }

    // A refusal by a constraint is said in the clerk's words, naming the
    // table and what was typed; the engine's text and the statement follow
    // as details only.
    void aRefusedStoreNamesTheTableAndTheValuesTyped_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("typed");  // field=text, the first is the row's key on an update
        QTest::addColumn<QString>("message");
        QTest::newRow("an order number that exists") << QStringLiteral("訂貨主檔") << QStringList{QStringLiteral("訂單號碼=10249"), QStringLiteral("客戶=張三")}
                                                   << QStringLiteral("資料表 「訂貨主檔」 中已經有 「訂單號碼」 為 10249 的資料，不能重複。變更沒有儲存。");
        QTest::newRow("a product the order has") << QStringLiteral("訂貨明細") << QStringList{QStringLiteral("訂單號碼=10248"), QStringLiteral("產品編號=42")}
                                               << QStringLiteral("資料表 「訂貨明細」 中已經有 「訂單號碼」 為 10248、「產品編號」 為 42 的資料，不能重複。變更沒有儲存。");
        QTest::newRow("a required field left empty") << QStringLiteral("訂貨主檔") << QStringList{QStringLiteral("訂單號碼=10300")}
                                                   << QStringLiteral("資料表 「訂貨主檔」 的 「客戶」 不能空白，請填入後再儲存。變更沒有儲存。");
        QTest::newRow("a value the check refuses") << QStringLiteral("檢查") << QStringList{QStringLiteral("編號=1"), QStringLiteral("數量=-5")}
                                                 << QStringLiteral("資料表 「檢查」 不接受這些值（「編號」 為 1、「數量」 為 -5），因為不符合規則 「數量為正」。變更沒有儲存。");
    }

    void aRefusedStoreNamesTheTableAndTheValuesTyped()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, typed);
        QFETCH(QString, message);
        m_db->exec(QStringLiteral("CREATE TABLE \"檢查\" (\"編號\" INTEGER PRIMARY KEY, \"數量\" INTEGER,"
                                  " CONSTRAINT \"數量為正\" CHECK (\"數量\" > 0))"));
        const QString count = QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table);
        const QVariant before = m_db->scalar(count);
        const int preparedBefore = preparedStatementsOfTheSession();
        TADOTable dataSet(nullptr, QStringLiteral("ADOTable1"));
        dataSet.setConnection(m_connection.get());
        dataSet.setTableName(table);
        dataSet.Open();
        dataSet.Append();
        for (const QString &pair : typed)
            dataSet.FieldByName(pair.section(u'=', 0, 0))->setAsString(pair.section(u'=', 1));
        try {
            dataSet.Post();
            QFAIL("stored");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), message);
            QVERIFY2(error.details().contains(QLatin1String("INSERT INTO")), qPrintable(error.details()));
        }
        QCOMPARE(dataSet.State(), TDataSetState::dsInsert);
        QCOMPARE(m_db->scalar(count), before);
        dataSet.Cancel();
        dataSet.Close();
        // The refused statement is not left behind on the session.
        QCOMPARE(preparedStatementsOfTheSession(), preparedBefore);
    }

    // Once the other clerk lets go, the same post goes through.
    void aLockHeldByAnotherClerkEndsInTheLockedMessageAfterTheWait()
    {
        const auto table = m_db->openTable(m_connection.get(), OrderDatabase::ordersTable);
        auto lock = m_db->holdWriteLock(OrderDatabase::ordersTable);
        table->Fields()[1]->setAsString(QStringLiteral("等"));
        QElapsedTimer clock;
        clock.start();
        try {
            table->Post();
            QFAIL("stored under another clerk's lock");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("鎖定")), qPrintable(error.message()));
            // Which row was refused, as the other refusals say it.
            QVERIFY2(error.message().contains(DbTexts::quoted(OrderDatabase::ordersTable)), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("為 等")), qPrintable(error.message()));
            Outcomes::record(area(), QStringLiteral("another clerk holds the lock on the rows"),
                             QStringLiteral("refused after %1 s: ").arg(double(clock.elapsed()) / 1000, 0, 'f', 1) + Outcomes::brief(error.message()));
        }
        QVERIFY2(clock.elapsed() >= 4500 && clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(table->State(), TDataSetState::dsEdit);
        QCOMPARE(table->Fields()[1]->AsString(), QStringLiteral("等"));
        lock.reset();
        table->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT \"客戶\" FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10248")).toString(), QStringLiteral("等"));
    }

    // The removal of an order's details, when another clerk holds a lock on
    // one of them, ends in the locked sentence too.
    void theRemovalUnderAnotherClerksLockEndsInTheLockedMessage()
    {
        if (!onServer())
            QSKIP("on the file the delete's own step holds the write lock before the removal runs");
        const auto lock = m_db->holdWriteLock(OrderDatabase::detailsTable);
        const auto removal = query(m_connection.get(), OrderDatabase::removeDetailsLine1, OrderDatabase::removeDetailsLine2, 10248);
        try {
            removal->ExecSQL();
            QFAIL("removed under another clerk's lock");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().startsWith(DbTexts::rowsLocked()), qPrintable(error.message()));
        }
    }

    void aStoreOrDeleteTakesAsFewRoundTripsAsItsHandlersAllow_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("roundTrips");
        QTest::newRow("an order stored: the insert with the begin, the commit") << Action::StoreOrder << 2;
        QTest::newRow("a detail stored: its check with the begin, the insert, the commit") << Action::StoreDetailAfterItsCheck << 3;
        QTest::newRow("an order deleted: its delete with the begin, its details', the commit") << Action::DeleteOrderWithItsDetails << 3;
        QTest::newRow("a cell changed: the update with the begin, the row read back, the commit") << Action::ChangeCell << 3;
    }

    // Counted between the program and the server, as a slower link would
    // charge them; nothing stays prepared on the server.
    void aStoreOrDeleteTakesAsFewRoundTripsAsItsHandlersAllow()
    {
        if (!onServer())
            QSKIP("the server's own");
        QFETCH(Action, action);
        QFETCH(int, roundTrips);
        const QString address = m_db->connectionString().section(QStringLiteral("Data Source="), 1);
        const QString socket = serverSocketOf(address);
        QTemporaryDir relayFolder;
        RelayProxy relay(QFile::encodeName(relayFolder.filePath(socket.section(u'/', -1))).toStdString(), QFile::encodeName(socket).toStdString());
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(m_db->connectionString() + QStringLiteral(" host=") + relayFolder.path());
        const auto orders = m_db->openTable(&connection, OrderDatabase::ordersTable);
        const auto details = m_db->openTable(&connection, OrderDatabase::detailsTable);
        QTRY_VERIFY(!orders->reading() && !details->reading());
        const auto check = query(&connection, OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, 0);
        details->BeforePost = [&](TDataSet *dataSet) {
            check->Close();
            check->ParamByName(OrderDatabase::orderNoParameter)->setValue(dataSet->Fields()[0]->AsInteger());
            check->Open();
            if (check->IsEmpty())
                Abort();
        };
        const auto removal = query(&connection, OrderDatabase::removeDetailsLine1, OrderDatabase::removeDetailsLine2, 10248);
        orders->AfterDelete = [&](TDataSet *) { removal->ExecSQL(); };

        relay.resetRoundTrips();
        switch (action) {
        case Action::StoreOrder:
            orders->Append();
            orders->Fields()[0]->setValue(qint32(10300));
            orders->Fields()[1]->setAsString(QStringLiteral("新"));
            orders->Post();
            break;
        case Action::StoreDetailAfterItsCheck:
            details->Append();
            details->Fields()[0]->setValue(qint32(10249));
            details->Fields()[1]->setValue(qint32(77));
            details->Post();
            break;
        case Action::DeleteOrderWithItsDetails:
            orders->Delete();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10248")).toInt(), 0);
            break;
        case Action::ChangeCell:
            orders->Edit();
            orders->Fields()[1]->setAsString(QStringLiteral("改"));
            orders->Post();
            break;
        }
        const long counted = relay.roundTrips();
        Outcomes::record(QStringLiteral("Round trips to the server"), QString::fromUtf8(QTest::currentDataTag()),
                         QStringLiteral("%1 round trips").arg(counted));
        QCOMPARE(counted, long(roundTrips));
        TADOQuery prepared(nullptr, QStringLiteral("ADOQuery1"));
        prepared.setConnection(&connection);
        prepared.SQL()->Add(QStringLiteral("SELECT count(*) FROM pg_prepared_statements"));
        prepared.Open();
        QCOMPARE(prepared.Fields()[0]->AsInteger(), 0);
    }

    // What only the server has: its connection string, its outages, TLS.
    void aPasswordInTheConnectionStringIsRefused_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::newRow("keyword") << QStringLiteral("host=db1 dbname=orders user=clerk1 password=s3cret");
        QTest::newRow("quoted keyword") << QStringLiteral("host=db1 password = 's3cret x' dbname=orders");
        QTest::newRow("URI") << QStringLiteral("postgresql://clerk1:s3cret@db1/orders");
        QTest::newRow("URI parameter") << QStringLiteral("postgresql://db1/orders?user=clerk1&password=s3cret");
        QTest::newRow("key passphrase") << QStringLiteral("host=db1 sslpassword=s3cret");
        QTest::newRow("URI, a bad percent escape in the password") << QStringLiteral("postgresql://clerk1:s3cret%zz@db1/orders");
        QTest::newRow("URI, an unclosed IPv6 bracket") << QStringLiteral("postgresql://clerk1:s3cret@[::1/orders");
        QTest::newRow("URI, the parameter's name escaped") << QStringLiteral("postgresql://db1/orders?pass%77ord=s3cret");
        QTest::newRow("keyword, its quote unclosed") << QStringLiteral("host=db1 PASSWORD='s3cret");
    }

    void aPasswordInTheConnectionStringIsRefused()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QFETCH(QString, dataSource);
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + dataSource);
        try {
            connection.Open();
            QFAIL("opened with a password in the connection string");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), DbTexts::passwordInConnectionString());
            QVERIFY(error.message().contains(QLatin1String(".pgpass")));
            QVERIFY(!error.details().contains(QLatin1String("s3cret")));
        }
        QVERIFY(!connection.Connected());
    }

    void aServerThatCannotBeReachedIsNamedByServerAndDatabase_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QString>("named");
        const QString here = DbTexts::thisMachine();
        QTest::newRow("a socket folder, with port, user and certificate")
            << QStringLiteral("host=%1 port=5999 dbname=orders user=clerk1 sslrootcert=/etc/orderdesk/shop-ca.crt")
            << DbTexts::serverAndDatabase(here, QStringLiteral("orders"));
        QTest::newRow("a URI on the loopback") << QStringLiteral("postgresql://clerk1@127.0.0.1:1/orders?sslcert=/home/clerk1/c.crt")
                                               << DbTexts::serverAndDatabase(QStringLiteral("127.0.0.1"), QStringLiteral("orders"));
        QTest::newRow("two hosts") << QStringLiteral("host=127.0.0.1,localhost port=1,1 dbname=orders user=clerk1")
                                   << DbTexts::serverAndDatabase(QStringLiteral("127.0.0.1, localhost"), QStringLiteral("orders"));
        QTest::newRow("no database: the user's") << QStringLiteral("host=%1 port=5999 user=clerk1")
                                                 << DbTexts::serverAndDatabase(here, QStringLiteral("clerk1"));
    }

    // The rest of the string (port, user, certificates) stays out of the
    // sentence; libpq's own text is behind the details.
    void aServerThatCannotBeReachedIsNamedByServerAndDatabase()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QFETCH(QString, dataSource);
        QFETCH(QString, named);
        QTemporaryDir nothingListens;
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + dataSource.arg(nothingListens.path()));
        try {
            connection.Open();
            QFAIL("opened a server that is not there");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), DbTexts::serverUnreachable(named));
            QVERIFY(!error.details().isEmpty());
        }
    }

    // It takes the connection and never answers: after the default connect
    // timeout the cannot-connect box, not a clerk waiting without a window.
    void aServerThatNeverAnswersEndsInTheCannotConnectBox()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QTemporaryDir folder;
        // Listening, so the kernel takes the connection, and never reading.
        const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto closeSilent = qScopeGuard([&] { ::close(silent); });
        sockaddr_un place{};
        place.sun_family = AF_UNIX;
        qstrncpy(place.sun_path, QFile::encodeName(folder.filePath(QStringLiteral(".s.PGSQL.5432"))).constData(), sizeof place.sun_path);
        QVERIFY(::bind(silent, reinterpret_cast<const sockaddr *>(&place), sizeof place) == 0 && ::listen(silent, 4) == 0);
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=host=%1 dbname=orders").arg(folder.path()));
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, connection.Open());
        QVERIFY2(clock.elapsed() >= (defaultConnectTimeoutSeconds - 1) * 1000 && clock.elapsed() < 3 * defaultConnectTimeoutSeconds * 1000,
                 qPrintable(QString::number(clock.elapsed())));
        Outcomes::record(QStringLiteral("Faults of a PostgreSQL server"), QStringLiteral("a server that takes the connection and never answers"),
                         QStringLiteral("the cannot-connect error after %1 s").arg(clock.elapsed() / 1000));
    }

    // The sentence first; the server's words and the statement are the details.
    void aTableTheRoleMayNotReadIsSaidSo()
    {
        if (!directToServer())
            QSKIP("the server's own");
        const QString role = roleThatReads({OrderDatabase::ordersTable});
        const auto drop = qScopeGuard([&] { dropRole(role); });
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(m_db->connectionString() + QStringLiteral(" user=") + role);
        TADOTable details(nullptr, QStringLiteral("ADOTable1"));
        details.setConnection(&connection);
        details.setTableName(OrderDatabase::detailsTable);
        try {
            details.Open();
            QTRY_VERIFY(!details.reading());
            QFAIL("read a table the role may not read");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), DbTexts::noReadPermission(OrderDatabase::detailsTable));
            QVERIFY2(error.details().contains(QLatin1String("permission denied")) && error.details().contains(QLatin1String("SELECT")),
                     qPrintable(error.details()));
        }
    }

    // An administrator tells the desks apart; a name the string gives wins.
    void theSessionNamesTheProgramAndTheClerk()
    {
        if (!onServer())
            QSKIP("the server's own");
        const auto nameSeenByTheServer = [&](TADOConnection &connection) {
            TADOQuery name(nullptr, QStringLiteral("ADOQuery1"));
            name.setConnection(&connection);
            name.SQL()->Add(QStringLiteral("SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()"));
            name.Open();
            return name.Fields()[0]->AsString();
        };
        const passwd *account = getpwuid(geteuid());
        QVERIFY(account);
        QCOMPARE(nameSeenByTheServer(*m_connection),
                 QStringLiteral("%1 (%2)").arg(QCoreApplication::applicationName(), QString::fromLocal8Bit(account->pw_name)));
        TADOConnection named(nullptr, QStringLiteral("ADOConnection1"));
        named.setConnectionString(m_db->connectionString() + QStringLiteral(" application_name=desk7"));
        QCOMPARE(nameSeenByTheServer(named), QStringLiteral("desk7"));
    }

    void bracketNamesBecomeDoubleQuotedOutsideLiterals_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("native");
        QTest::newRow("the check") << QStringLiteral("Select * From [訂貨主檔] Where \r\n訂單號碼=:OrderNo\r\n")
                                   << QStringLiteral("Select * From \"訂貨主檔\" Where \r\n訂單號碼=:OrderNo\r\n");
        QTest::newRow("a closing bracket doubled") << QStringLiteral("[a]]b]") << QStringLiteral("\"a]b\"");
        QTest::newRow("a quote in the name") << QStringLiteral("[say \"hi\"]") << QStringLiteral("\"say \"\"hi\"\"\"");
        QTest::newRow("literals") << QStringLiteral("'[a]' || E'\\'[b]' || $x$[c]$x$ || [d]")
                                  << QStringLiteral("'[a]' || E'\\'[b]' || $x$[c]$x$ || \"d\"");
        QTest::newRow("quoted names and comments") << QStringLiteral("\"[a]\" -- [b]\n/* [c] */ [d]")
                                                   << QStringLiteral("\"[a]\" -- [b]\n/* [c] */ \"d\"");
        QTest::newRow("subscripts") << QStringLiteral("a[1], f(x)[2], [m][3]") << QStringLiteral("a[1], f(x)[2], \"m\"[3]");
        QTest::newRow("unclosed") << QStringLiteral("[abc") << QStringLiteral("\"abc\"");
    }

    void bracketNamesBecomeDoubleQuotedOutsideLiterals()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QFETCH(QString, statement);
        QFETCH(QString, native);
        QCOMPARE(bracketsAsDoubleQuotes(statement), native);
    }

    // The rows stream in after the first screenful, both tables from one
    // repeatable-read snapshot: another clerk's commit meanwhile goes through
    // at once, and neither table shows it until a refresh.
    void bothTablesStreamFromOneSnapshot()
    {
        if (!onServer())
            QSKIP("the file's snapshot has tests of its own");
        m_db->exec(QStringLiteral("CREATE TABLE many (id INTEGER PRIMARY KEY, note TEXT);"
                                  " INSERT INTO many SELECT i, 'note ' || i FROM generate_series(1, 3000) i;"
                                  " CREATE TABLE lines (id INTEGER, line INTEGER, PRIMARY KEY (id, line));"
                                  " INSERT INTO lines SELECT i / 4 + 1, i % 4 FROM generate_series(0, 11999) i"));
        const auto orders = m_db->openTable(m_connection.get(), QStringLiteral("many"));
        const auto details = m_db->openTable(m_connection.get(), QStringLiteral("lines"));
        QVERIFY(orders->reading() && details->reading());
        QVERIFY(m_db->execAsOtherSession({QStringLiteral("INSERT INTO many VALUES (99999, 'late')"),
                                          QStringLiteral("INSERT INTO lines VALUES (99999, 0)")}));
        QTRY_VERIFY(!orders->reading() && !details->reading());
        QVERIFY(!m_connection->inSnapshot());
        QCOMPARE(orders->rowCount(), 3000);
        QCOMPARE(details->rowCount(), 12000);
        orders->Refresh();
        details->Refresh();
        QTRY_VERIFY(!orders->reading() && !details->reading());
        QCOMPARE(orders->rowCount(), 3001);
        QCOMPARE(details->rowCount(), 12001);
    }

    void aServerThatGoesAwayAndComesBack_data()
    {
        QTest::addColumn<Outage>("outage");
        QTest::newRow("the server stops while a row is edited, then comes back") << Outage::StoppedWhileEdited;
        QTest::newRow("the server stops between the check and the store, then comes back") << Outage::StoppedAfterTheCheck;
        QTest::newRow("the server restarts while a row is edited") << Outage::RestartedWhileEdited;
        QTest::newRow("the server restarts, then a refresh") << Outage::RestartedBeforeRefresh;
        QTest::newRow("the server stops while rows stream in, then comes back for a refresh") << Outage::StoppedWhileRowsStreamIn;
    }

    // The row being edited stays through the outage; once the server is
    // back, the next action reconnects and goes through.
    void aServerThatGoesAwayAndComesBack()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QFETCH(Outage, outage);
        OwnServer server;
        constexpr int rows = 20000;
        execOnServer(server.address(), QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                                                      " INSERT INTO t SELECT i, 'row ' || i FROM generate_series(1, %1) i").arg(rows));
        const QString nameOfRow1 = QStringLiteral("SELECT name FROM t WHERE id = 1");
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + server.address());
        TADOTable table(nullptr, QStringLiteral("ADOTable1"));
        table.setConnection(&connection);
        table.setTableName(QStringLiteral("t"));
        table.setCursorType(TCursorType::ctStatic);
        QStringList reported;
        setBackgroundErrorHandler([&](const std::exception &error) { reported << QString::fromUtf8(error.what()); });
        const auto noHandler = qScopeGuard([] { setBackgroundErrorHandler({}); });
        table.Open();
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        const QString faults = QStringLiteral("Faults of a PostgreSQL server");
        const QString ownServer = DbTexts::serverAndDatabase(DbTexts::thisMachine(), QStringLiteral("orderdesk"));

        if (outage == Outage::StoppedWhileRowsStreamIn) {
            QVERIFY(table.reading());
            server.stop();
            QTRY_VERIFY(!table.reading());
            const int kept = table.rowCount();
            QCOMPARE(reported.size(), 1);
            QVERIFY2(reported[0].contains(DbTexts::serverGone(ownServer)), qPrintable(reported[0]));
            QVERIFY2(kept > 0 && kept < rows, qPrintable(QString::number(kept)));
            server.start();
            table.Refresh();
            QTRY_VERIFY(!table.reading());
            QCOMPARE(table.rowCount(), rows);
            QCOMPARE(reported.size(), 1);
            Outcomes::record(faults, tag,
                             QStringLiteral("one error: %1; %2 of %3 rows kept; once back, the refresh reconnected and read them all")
                                 .arg(Outcomes::brief(reported[0])).arg(kept).arg(rows));
            return;
        }
        QTRY_VERIFY(!table.reading());

        if (outage == Outage::RestartedWhileEdited || outage == Outage::RestartedBeforeRefresh) {
            server.stop();
            server.start();
            if (outage == Outage::RestartedBeforeRefresh) {
                execOnServer(server.address(), QStringLiteral("INSERT INTO t VALUES (0, 'new')"));
                table.Refresh();
                QTRY_VERIFY(!table.reading());
                QCOMPARE(table.rowCount(), rows + 1);
                Outcomes::record(faults, tag, QStringLiteral("the refresh reconnected and read the rows, another session's new row with them"));
                return;
            }
            table.Fields()[1]->setAsString(QStringLiteral("kept"));
            table.Post();
            QCOMPARE(scalarOnServer(server.address(), nameOfRow1).toString(), QStringLiteral("kept"));
            Outcomes::record(faults, tag, QStringLiteral("the next post reconnected and stored the row"));
            return;
        }

        if (outage == Outage::StoppedAfterTheCheck) {
            table.BeforePost = [&](TDataSet *) {
                table.BeforePost = nullptr;
                server.stop();
            };
        }
        table.Fields()[1]->setAsString(QStringLiteral("kept"));
        if (outage == Outage::StoppedWhileEdited)
            server.stop();
        try {
            table.Post();
            QFAIL("stored with the server stopped");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().startsWith(DbTexts::serverGone(ownServer)), qPrintable(error.message()));
            Outcomes::record(faults, tag,
                             QStringLiteral("the post refused: %1; the row kept in edit; after the restart the next post stored it")
                                 .arg(Outcomes::brief(error.message())));
        }
        QCOMPARE(table.State(), TDataSetState::dsEdit);
        QCOMPARE(table.Fields()[1]->AsString(), QStringLiteral("kept"));
        server.start();
        table.Post();
        QCOMPARE(scalarOnServer(server.address(), nameOfRow1).toString(), QStringLiteral("kept"));
    }

    void aStandbyTakesOverFromTheStoppedPrimary_data()
    {
        QTest::addColumn<Takeover>("moment");
        QTest::newRow("while a row is edited") << Takeover::WhileEdited;
        QTest::newRow("while the delete's count is shown") << Takeover::WhileTheCountIsShown;
        QTest::newRow("while rows stream in") << Takeover::WhileRowsStreamIn;
    }

    // A primary and its streaming standby, reached by a string naming both
    // that only takes the one that writes: the primary stops, the standby
    // is promoted, and the next action goes to it, nothing lost.
    void aStandbyTakesOverFromTheStoppedPrimary()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QFETCH(Takeover, moment);
        OwnServer primary;
        constexpr int rows = 20000;
        execOnServer(primary.address(), QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                                                       " INSERT INTO t SELECT i, 'row ' || i FROM generate_series(1, %1) i;"
                                                       " CREATE TABLE d (id INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (id, n));"
                                                       " INSERT INTO d SELECT i % 100 + 1, i FROM generate_series(1, 500) i").arg(rows));
        Standby standby(primary);
        const QString both = QStringLiteral("host=%1,%2 port=5432,5432 dbname=orderdesk user=orderdesk target_session_attrs=read-write")
                                 .arg(primary.folder(), standby.folder());
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + both);
        TADOTable table(nullptr, QStringLiteral("ADOTable1"));
        table.setConnection(&connection);
        table.setTableName(QStringLiteral("t"));
        table.setCursorType(TCursorType::ctStatic);
        QStringList reported;
        setBackgroundErrorHandler([&](const std::exception &error) { reported << QString::fromUtf8(error.what()); });
        const auto noHandler = qScopeGuard([] { setBackgroundErrorHandler({}); });
        const auto takeOver = [&] {
            primary.stop();
            standby.promote();
        };
        const auto onNewPrimary = [&](const QString &statement) { return scalarOnServer(standby.address(), statement).toInt(); };
        const QString area = QStringLiteral("A standby takes over from the primary");
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        table.Open();

        switch (moment) {
        case Takeover::WhileEdited:
            QTRY_VERIFY(!table.reading());
            table.Fields()[1]->setAsString(QStringLiteral("kept"));
            takeOver();
            table.Post();
            QCOMPARE(scalarOnServer(standby.address(), QStringLiteral("SELECT name FROM t WHERE id = 1")).toString(), QStringLiteral("kept"));
            Outcomes::record(area, tag, QStringLiteral("the post went to the new primary and stored the row"));
            break;
        case Takeover::WhileTheCountIsShown: {
            QTRY_VERIFY(!table.reading());
            TADOQuery removal(nullptr, QStringLiteral("ADOQuery1"));
            removal.setConnection(&connection);
            removal.SQL()->Add(QStringLiteral("DELETE FROM d WHERE id = :id"));
            removal.ParamByName(QStringLiteral("id"))->setValue(1);
            TADOTable details(nullptr, QStringLiteral("ADOTable2"));
            details.setConnection(&connection);
            details.setTableName(QStringLiteral("d"));
            table.AfterDelete = [&](TDataSet *) {
                removal.ExecSQL();
                // As the count's box does when it shows.
                const UserWait countShown;
                takeOver();
                details.Close();
                details.Open();
            };
            try {
                table.Delete();
            } catch (const EError &error) {
                QFAIL(qPrintable(error.message() + u'\n' + error.details()));
            }
            QCOMPARE(details.RecordCount(), 495);
            QCOMPARE(onNewPrimary(QStringLiteral("SELECT count(*) FROM t WHERE id = 1")), 0);
            QCOMPARE(onNewPrimary(QStringLiteral("SELECT count(*) FROM d WHERE id = 1")), 0);
            QCOMPARE(onNewPrimary(QStringLiteral("SELECT count(*) FROM d WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.id = d.id)")), 0);
            Outcomes::record(area, tag, QStringLiteral("the delete stood on the new primary, its details gone with it; the re-read went there"));
            break;
        }
        case Takeover::WhileRowsStreamIn:
            QVERIFY(table.reading());
            takeOver();
            QTRY_VERIFY(!table.reading());
            QCOMPARE(reported.size(), 1);
            table.Refresh();
            QTRY_VERIFY(!table.reading());
            QCOMPARE(table.rowCount(), rows);
            table.Fields()[1]->setAsString(QStringLiteral("kept"));
            table.Post();
            QCOMPARE(scalarOnServer(standby.address(), QStringLiteral("SELECT name FROM t WHERE id = 1")).toString(), QStringLiteral("kept"));
            Outcomes::record(area, tag, QStringLiteral("one error: %1; the refresh read every row from the new primary, and the next post stored there")
                                            .arg(Outcomes::brief(reported[0])));
            break;
        }
        QCOMPARE(onNewPrimary(QStringLiteral("SELECT count(*) FROM t")), moment == Takeover::WhileTheCountIsShown ? rows - 1 : rows);
    }

    // The delete is committed when its count shows; the server stopping
    // after that fails only the re-read that follows, which is said as such.
    void aDeleteCommittedBeforeTheServerStopsIsToldAsDone()
    {
        if (!directToServer())
            QSKIP("the server's own");
        OwnServer server;
        execOnServer(server.address(), QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1), (2);"
                                                      " CREATE TABLE d (id INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (id, n));"
                                                      " INSERT INTO d VALUES (1, 1), (1, 2), (2, 1)"));
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + server.address());
        const auto orders = m_db->openTable(&connection, QStringLiteral("t"));
        TADOQuery removal(nullptr, QStringLiteral("ADOQuery1"));
        removal.setConnection(&connection);
        removal.SQL()->Add(QStringLiteral("DELETE FROM d WHERE id = :id"));
        removal.ParamByName(QStringLiteral("id"))->setValue(1);
        TADOTable details(nullptr, QStringLiteral("ADOTable2"));
        details.setConnection(&connection);
        details.setTableName(QStringLiteral("d"));
        orders->AfterDelete = [&](TDataSet *) {
            removal.ExecSQL();
            const UserWait countShown;
            server.stop();
            details.Close();
            details.Open();
        };
        try {
            orders->Delete();
            QFAIL("the details were read again from a stopped server");
        } catch (const EDatabaseError &error) {
            QCOMPARE(error.message(), DbTexts::failedAfterCommittedDelete() + u'\n'
                                          + DbTexts::serverGone(DbTexts::serverAndDatabase(DbTexts::thisMachine(), QStringLiteral("orderdesk"))));
            Outcomes::record(QStringLiteral("Faults of a PostgreSQL server"), QStringLiteral("the server stops while the delete's count is shown"),
                             Outcomes::brief(error.message()));
        }
        QCOMPARE(orders->RecordCount(), 1);
        server.start();
        QCOMPARE(scalarOnServer(server.address(), QStringLiteral("SELECT count(*) FROM t WHERE id = 1")).toInt(), 0);
        QCOMPARE(scalarOnServer(server.address(), QStringLiteral("SELECT count(*) FROM d")).toInt(), 1);
        details.Open();
        QCOMPARE(details.RecordCount(), 1);
    }

    // The server's certificate is the test's own; libpq checks it and the
    // host name, as the connection string asks.
    void tlsWithVerifyFull()
    {
        if (!directToServer())
            QSKIP("the server's own");
        QTemporaryDir certificates;
        const auto openssl = [&](const char *arguments) {
            QProcess process;
            process.setWorkingDirectory(certificates.path());
            process.start(QStringLiteral("openssl"), QString::fromLatin1(arguments).split(u' '));
            QVERIFY(process.waitForFinished(30000));
            QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        };
        openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orderdesk-test-CA -keyout ca.key -out ca.crt");
        openssl("req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr");
        QFile names(certificates.filePath(QStringLiteral("names.ext")));
        QVERIFY(names.open(QIODevice::WriteOnly));
        names.write("subjectAltName=DNS:localhost\n");
        names.close();
        openssl("x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile names.ext -out server.crt");
        openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger -keyout other.key -out other.crt");

        OwnServer server(certificates.path());
        const auto connectionString = [&](const QString &root) {
            return QStringLiteral("Provider=PostgreSQL;Data Source=%1 sslmode=verify-full sslrootcert=%2")
                .arg(server.address(), certificates.filePath(root));
        };
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(connectionString(QStringLiteral("ca.crt")));
        TADOQuery ssl(nullptr, QStringLiteral("ADOQuery1"));
        ssl.setConnection(&connection);
        ssl.SQL()->Add(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
        ssl.Open();
        QCOMPARE(ssl.Fields()[0]->AsBoolean(), true);

        TADOConnection stranger(nullptr, QStringLiteral("ADOConnection1"));
        stranger.setConnectionString(connectionString(QStringLiteral("other.crt")));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, stranger.Open());
    }
private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TADOConnection> m_connection;
    QString m_refusal;
};

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
