/*
 * Exercises a query object from its SQL lines to its result: lines are added, parameters are found
 * in the text and given values, and the statement is then opened for rows or executed for a count.
 * init() creates an order table and a detail table with a few known rows, plus a query on a fresh
 * connection, so expected counts can be worked out from its inserts. The order of calls matters: a
 * parameter can be reached only once the text holds its marker, and changing the lines closes an
 * open query. Errors are expected as EDatabaseError, after which the query must be inactive or
 * still browsing.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "TestDatabase.h"

#include <QtTest>

// Each case on every engine (the global data).
class TestQuery : public QObject
{
    Q_OBJECT

    static QString engine() { return TestDatabase::currentEngine(); }

private Q_SLOTS:
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        if (!(m_db = TestDatabase::forCurrentCase()))
            return;
        // Order 10248 has three detail rows and order 10249 has one; the counts expected in the
        // cases below rest on these four.
        for (const QString &statement : {
            QStringLiteral("CREATE TABLE \"訂貨主檔\" (\"訂單號碼\" INTEGER PRIMARY KEY, \"客戶\" TEXT)"),
            QStringLiteral("CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER, \"產品編號\" INTEGER, PRIMARY KEY (\"訂單號碼\", \"產品編號\"))"),
            QStringLiteral("INSERT INTO \"訂貨主檔\" VALUES (10248, '王大明'), (10249, '李小華')"),
            QStringLiteral("INSERT INTO \"訂貨明細\" VALUES (10248, 1), (10248, 2), (10248, 3), (10249, 1)"),
        })
            m_db->exec(statement);
        m_connection = m_db->connect();
        m_query = std::make_unique<TADOQuery>(nullptr, QStringLiteral("ADOQuery1"));
        // The query gets a bare pointer, so cleanup() must destroy it before the connection.
        m_query->setConnection(m_connection.get());
    }
    void cleanup()
    {
        m_query.reset();
        m_connection.reset();
        m_db.reset();
    }

    // The windows replace the lines each time; the text must not grow.
    void theTwoStatementsRunTwiceGiveTheSameText_data()
    {
        QTest::addColumn<QString>("line1");
        QTest::addColumn<QString>("line2");
        QTest::newRow("check of a detail row") << OrderDatabase::findOrderLine1 << OrderDatabase::findOrderLine2;
        QTest::newRow("removal of details") << OrderDatabase::removeDetailsLine1 << OrderDatabase::removeDetailsLine2;
    }

    void theTwoStatementsRunTwiceGiveTheSameText()
    {
        QFETCH(QString, line1);
        QFETCH(QString, line2);
        // The text ends every line with CR LF, the last one included.
        const QString expected = line1 + QStringLiteral("\r\n") + line2 + QStringLiteral("\r\n");
        for (int run = 0; run < 2; ++run) {
            // The second pass starts with the lines and the parameter of the first in place. Had
            // Clear() left anything behind, the counts would be 4 lines or 2 parameters instead of
            // 2 and 1.
            m_query->Close();
            m_query->SQL()->Clear();
            m_query->SQL()->Add(line1);
            m_query->SQL()->Add(line2);
            // Must follow the Add() calls: the parameter comes from the marker in the text, and an
            // unknown name raises an error.
            m_query->ParamByName(OrderDatabase::orderNoParameter)->setValue(qint32(10249));
            QCOMPARE(m_query->SQL()->Count(), 2);
            QCOMPARE(m_query->SQL()->Text(), expected);
            QCOMPARE(m_query->Parameters()->Count(), 1);
            // Open() raises an error for a statement that returns no rows, so the removal goes
            // through ExecSQL(). Its second run finds nothing left to delete, which is no error.
            if (line1.startsWith(QLatin1String("Select")))
                m_query->Open();
            else
                m_query->ExecSQL();
        }
    }

    void findsWhetherAnOrderExists_data()
    {
        QTest::addColumn<qint32>("orderNo");
        QTest::addColumn<bool>("empty");
        QTest::newRow("existing") << qint32(10248) << false;
        QTest::newRow("absent") << qint32(99999) << true;
    }

    void findsWhetherAnOrderExists()
    {
        QFETCH(qint32, orderNo);
        QFETCH(bool, empty);
        m_query->SQL()->Add(OrderDatabase::findOrderLine1);
        m_query->SQL()->Add(OrderDatabase::findOrderLine2);
        m_query->ParamByName(OrderDatabase::orderNoParameter)->setValue(orderNo);
        m_query->Open();
        QCOMPARE(m_query->IsEmpty(), empty);
        // The order number is the primary key, so an existing order gives exactly one row.
        QCOMPARE(m_query->RecordCount(), empty ? 0 : 1);
        if (!empty)
            QCOMPARE(m_query->Fields()[1]->AsString(), QStringLiteral("王大明"));
    }

    void execSqlCountsTheRowsItRemoved()
    {
        m_query->SQL()->Add(OrderDatabase::removeDetailsLine1);
        m_query->SQL()->Add(OrderDatabase::removeDetailsLine2);
        m_query->ParamByName(OrderDatabase::orderNoParameter)->setValue(qint32(10248));
        // The second run uses the same text and parameter value without setting them again. It
        // returns 0, and RowsAffected() must follow it rather than keep the 3. The one row left
        // belongs to order 10249.
        QCOMPARE(m_query->ExecSQL(), 3);
        QCOMPARE(m_query->RowsAffected(), 3);
        QCOMPARE(m_query->ExecSQL(), 0);
        QCOMPARE(m_query->RowsAffected(), 0);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM \"訂貨明細\"")).toInt(), 1);
    }

    void parametersFromMarkers_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one") << "a=:OrderNo" << QStringList{QStringLiteral("OrderNo")};
        // Names that differ only in case are one parameter, which keeps the spelling and the place
        // of its first marker: x, x, y gives x and y.
        QTest::newRow("repeated, any case") << "a=:x or b=:X or c=:y" << QStringList{QStringLiteral("x"), QStringLiteral("y")};
        // Quotes, brackets and backquotes all hide a colon; only the marker outside them counts.
        QTest::newRow("in strings and identifiers") << "a=':no' and \"b:no\"=[c:no] and `d:no`=:yes"
                                                    << QStringList{QStringLiteral("yes")};
        // The doubled quote does not end the string, so :no is still inside it.
        QTest::newRow("doubled quote inside a string") << "a='it''s :no' and b=:yes" << QStringList{QStringLiteral("yes")};
        // A line comment ends at the line break and a block comment at its closing mark, so :also
        // after them is found again.
        QTest::newRow("comments") << "a=:yes -- :no\n/* :no */ and b=:also" << QStringList{QStringLiteral("yes"), QStringLiteral("also")};
        // None of these is a marker: a double colon, a colon followed by a space, and a colon
        // followed by a digit.
        QTest::newRow("double colon and lone colon") << "a::b and c = : and d=:1" << QStringList{};
        QTest::newRow("Chinese name") << "訂單號碼=:訂單號" << QStringList{QStringLiteral("訂單號")};
    }

    void parametersFromMarkers()
    {
        QFETCH(QString, statement);
        QFETCH(QStringList, names);
        // The text is only parsed and never run, so fragments such as "a=:OrderNo" will do.
        m_query->SQL()->setText(statement);
        QStringList parsed;
        for (int i = 0; i < m_query->Parameters()->Count(); ++i)
            parsed << (*m_query->Parameters())[i]->Name();
        QCOMPARE(parsed, names);
    }

    void parameterValuesSurviveWhileTheirNameStays()
    {
        m_query->SQL()->Add(QStringLiteral("SELECT * FROM \"訂貨明細\" WHERE \"訂單號碼\" = :OrderNo"));
        // Found although the marker is written OrderNo: the lookup ignores case.
        m_query->ParamByName(QStringLiteral("orderno"))->setValue(qint32(10249));
        // Adding a line changes the text after a value was set. The value must carry over to the
        // parameter of the same name, or the query would not find the single row for order 10249
        // and product 1.
        m_query->SQL()->Add(QStringLiteral("AND \"產品編號\" = :Product"));
        m_query->ParamByName(QStringLiteral("Product"))->setValue(qint32(1));
        QCOMPARE(m_query->ParamByName(QStringLiteral("OrderNo"))->Value(), QVariant(qint32(10249)));
        m_query->Open();
        QCOMPARE(m_query->RecordCount(), 1);
    }

    void aRepeatedParameterIsBoundEverywhere()
    {
        m_query->SQL()->Add(QStringLiteral("SELECT * FROM \"訂貨明細\" WHERE \"訂單號碼\" = :OrderNo"));
        // The first use matches the three rows of 10248 and the second, 10248 + 1, the one row of
        // 10249. If only the first were bound, the count would be 3.
        m_query->SQL()->Add(QStringLiteral("OR \"訂單號碼\" = :OrderNo + 1"));
        m_query->ParamByName(QStringLiteral("OrderNo"))->setValue(qint32(10248));
        m_query->Open();
        QCOMPARE(m_query->RecordCount(), 4);
    }

    void unknownParameterIsAnErrorNamingIt()
    {
        m_query->SQL()->Add(OrderDatabase::findOrderLine2);
        try {
            // The lookup itself must raise the error; it may not return null or create the
            // parameter.
            m_query->ParamByName(QStringLiteral("OrderNumber"));
            QFAIL("found");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("OrderNumber")), qPrintable(error.message()));
        }
    }

    void newLinesCloseTheQuery()
    {
        m_query->SQL()->Add(QStringLiteral("SELECT 1"));
        m_query->Open();
        QVERIFY(m_query->Active());
        // Clearing the lines is enough; no Close() is called here.
        m_query->SQL()->Clear();
        QVERIFY(!m_query->Active());
    }

    void rowsOfAQueryAreReadOnly()
    {
        m_query->SQL()->Add(QStringLiteral("SELECT * FROM \"訂貨主檔\""));
        m_query->Open();
        QVERIFY(!m_query->CanModify());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_query->Edit());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_query->Insert());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_query->Delete());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_query->Fields()[1]->setAsString(QStringLiteral("x")));
        // After four refused changes the query must not be left half way into editing or
        // inserting.
        QCOMPARE(m_query->State(), TDataSetState::dsBrowse);
    }

    // The driver's words and the statement are the details; the message is the user's.
    void refusedStatementsCarryTheDriversText_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("serverPhrase");
        QTest::newRow("syntax") << "SELEC * FROM x" << "syntax error" << "syntax error";
        // PostgreSQL does not accept brackets around names. Reaching "does not exist" instead of a
        // syntax error shows that the bracketed name arrived there as an identifier.
        QTest::newRow("no such table") << "SELECT * FROM [訂貨副檔]" << "no such table" << "\"訂貨副檔\" does not exist";
        // Blank text is refused with the same words on both engines.
        QTest::newRow("no statement") << "  " << "沒有 SQL 敘述" << "沒有 SQL 敘述";
    }

    void refusedStatementsCarryTheDriversText()
    {
        QFETCH(QString, statement);
        QFETCH(QString, phrase);
        QFETCH(QString, serverPhrase);
        if (engine() == QLatin1String("postgresql"))
            phrase = serverPhrase;
        m_query->SQL()->setText(statement);
        // Both ways of running a statement must refuse it alike.
        for (const bool open : {true, false}) {
            try {
                // The cast drops the count ExecSQL() returns, because both arms of the conditional
                // must be void.
                open ? m_query->Open() : void(m_query->ExecSQL());
                QFAIL("ran");
            } catch (const EDatabaseError &error) {
                // The phrase may stand in either part: driver text belongs in the details, but an
                // error without details has only its message.
                QVERIFY2((error.message() + error.details()).contains(phrase), qPrintable(error.message()));
                // "SELEC" is also the start of "SELECT", so this one test detects either statement
                // in the message. Blank text has no statement to show, hence the check for empty
                // details.
                QVERIFY2(!error.message().contains(QLatin1String("SELEC")), qPrintable(error.message()));
                if (!error.details().isEmpty())
                    QVERIFY2(error.details().contains(QLatin1String("SELEC")), qPrintable(error.details()));
            }
            QVERIFY(!m_query->Active());
        }
    }

    void openOfAStatementWithoutRowsIsAnError()
    {
        // Sets the column to itself, so the data stays the same even if the engine runs the
        // statement before the error is raised.
        m_query->SQL()->Add(QStringLiteral("UPDATE \"訂貨主檔\" SET \"客戶\" = \"客戶\""));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_query->Open());
        QVERIFY(!m_query->Active());
    }

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOQuery> m_query;
};

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
