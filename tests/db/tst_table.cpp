/*
 * Drives an editable table over a small sample of orders and checks two things after each step:
 * what the dataset shows and what the database really holds. Each case gets its own database,
 * connection and open table from init, and cleanup releases them again. A case edits, inserts,
 * deletes or moves through the dataset, then reads the stored rows with a query outside it, so a
 * change that got no further than the dataset's own rows is noticed. The database helper also
 * plays the other user, changing rows behind the dataset's back. Where the order of notifications
 * matters, a recorder collects signals and handlers as words in one list to compare.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "TestDatabase.h"

#include <QtTest>
#include <functional>
#include <map>

namespace {

// Records the dataset's signals and events in the order they come.
class Recorder
{
public:
    // Signals and handlers write to the same list, so their order relative to each other can be
    // compared too. The four handlers are assigned, not added: one set on the dataset before is
    // replaced, and a case that needs its own must not use a recorder for it.
    explicit Recorder(TDataSet *dataSet)
    {
        QObject::connect(dataSet, &TDataSet::stateChanged, [this] { log << QStringLiteral("state"); });
        QObject::connect(dataSet, &TDataSet::rowsReset, [this] { log << QStringLiteral("reset"); });
        QObject::connect(dataSet, &TDataSet::rowInserted, [this](int row) { log << QStringLiteral("inserted %1").arg(row); });
        QObject::connect(dataSet, &TDataSet::rowRemoved, [this](int row) { log << QStringLiteral("removed %1").arg(row); });
        QObject::connect(dataSet, &TDataSet::rowChanged, [this](int row) { log << QStringLiteral("changed %1").arg(row); });
        QObject::connect(dataSet, &TDataSet::currentRowChanged, [this](int row) { log << QStringLiteral("current %1").arg(row); });
        dataSet->BeforePost = [this](TDataSet *) { log << QStringLiteral("BeforePost"); };
        dataSet->AfterPost = [this](TDataSet *) { log << QStringLiteral("AfterPost"); };
        dataSet->BeforeDelete = [this](TDataSet *) { log << QStringLiteral("BeforeDelete"); };
        dataSet->AfterDelete = [this](TDataSet *) { log << QStringLiteral("AfterDelete"); };
    }
    // Hands over the entries and leaves the list empty, so a second call gives only what came
    // since the first.
    QStringList take() { return std::exchange(log, {}); }

    QStringList log;
};

// Reads a cell of a given row as displayed text without moving there; a move would itself post or
// cancel an edit in progress.
QString text(TDataSet *dataSet, int row, int column)
{
    return dataSet->cellText(row, column);
}

}  // namespace

// Each case on every engine (the global data).
class TestTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows added here are global data: Qt Test runs each case once for each of them, crossed with
    // the case's own data rows, with init and cleanup around every run.
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        // Without a database the connection and the table stay null as well. Cleanup still works
        // then, since resetting an empty pointer does nothing.
        if (!(m_db = TestDatabase::forCurrentCase()))
            return;
        m_db->createSample();
        m_connection = m_db->connect();
        m_table = m_db->openTable(m_connection.get(), QStringLiteral("orders"));
    }
    void cleanup()
    {
        // The table goes before the connection it was opened on, and both go before the database
        // they use.
        m_table.reset();
        m_connection.reset();
        m_db.reset();
    }

    // Pins down the sample that the other cases count on: ids 1 to 3 in rows 0 to 2, and beta with
    // 20.00 in row 1. Opening leaves the dataset on the first row, which is why the current id is
    // 1.
    void openReadsEveryRowAndField()
    {
        QCOMPARE(m_table->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_table->RecordCount(), 3);
        QCOMPARE(m_table->Fields().Count(), 5);
        QCOMPARE(m_table->Fields()[0]->FieldName(), QStringLiteral("id"));
        QCOMPARE(m_table->Fields()[0]->DataType(), TFieldType::ftInteger);
        QCOMPARE(m_table->Fields()[1]->DataType(), TFieldType::ftWideString);
        QCOMPARE(m_table->Fields()[1]->Size(), 10);
        QCOMPARE(m_table->Fields()[2]->DataType(), TFieldType::ftCurrency);
        QCOMPARE(m_table->Fields()[3]->DataType(), TFieldType::ftDate);
        QCOMPARE(m_table->Fields()[0]->AsInteger(), 1);
        QCOMPARE(text(m_table.get(), 1, 1), QStringLiteral("beta"));
        QCOMPARE(text(m_table.get(), 1, 2), QStringLiteral("20.00"));
        QCOMPARE(m_table->cellValue(0, 3), QVariant(QDate(2024, 1, 2)));
        // The third order has no amount. It has to stay null and not turn into zero.
        QVERIFY(m_table->cellValue(2, 2).isNull());
    }

    // Each row gives the steps to take and the notifications they must cause, in order. The steps
    // start on row 1 of rows 0 to 2, so a bare 1 in the lists is the row the scenario began on.
    void eventOrder_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expected");
        // Splits at a comma followed by a blank, so a missing blank would merge two entries into
        // one and the comparison would fail.
        const auto events = [](const char *list) { return QString::fromLatin1(list).split(QStringLiteral(", ")); };
        // The state is back to browsing before AfterPost runs, so that handler may start new work
        // on the dataset. The first "changed 1" comes from assigning the field, the second from
        // the post.
        QTest::newRow("edit, post") << "edit, post"
                                    << events("state, changed 1, BeforePost, changed 1, state, AfterPost");
        QTest::newRow("edit, cancel") << "edit, cancel" << events("state, changed 1, changed 1, state");
        // "current 1" is reported although the number stays 1: the new row has taken that place
        // and the old one moved down to 2.
        QTest::newRow("insert, post") << "insert, post"
                                      << events("inserted 1, state, current 1, changed 1, BeforePost, changed 1, state, AfterPost");
        QTest::newRow("insert, cancel") << "insert, cancel" << events("inserted 1, state, current 1, changed 1, removed 1, state, current 1");
        // The new row comes after rows 0 to 2, as row 3. No field is assigned, so no change is
        // reported. Cancelling leaves the dataset on row 2, now the last, and not on row 1 where
        // it started.
        QTest::newRow("append, cancel") << "append, cancel" << events("inserted 3, state, current 3, removed 3, state, current 2");
        // The row below moves up into the gap, so the current number stays 1 but is reported,
        // because it now means another record.
        QTest::newRow("delete") << "delete" << events("BeforeDelete, removed 1, current 1, AfterDelete");
        // No row follows the deleted one, so the current row steps back from 2 to 1.
        QTest::newRow("delete the last row") << "last, delete" << events("current 2, BeforeDelete, removed 2, current 1, AfterDelete");
        // Deleting a row not yet stored amounts to cancelling it: the same notifications as
        // "insert, cancel", and neither delete handler runs.
        QTest::newRow("delete while inserting") << "insert, delete"
                                                << events("inserted 1, state, current 1, changed 1, removed 1, state, current 1");
        // The edit is cancelled first, which gives the second "changed 1" and the "state"; only
        // then does the delete of the stored row begin.
        QTest::newRow("delete while editing") << "edit, delete"
                                              << events("state, changed 1, changed 1, state, BeforeDelete, removed 1, current 1, AfterDelete");
        QTest::newRow("moving posts a modified edit") << "edit, next"
                                                      << events("state, changed 1, BeforePost, changed 1, state, AfterPost, current 2");
        // Without a change there is nothing to store, so leaving the row cancels the edit and
        // BeforePost does not run.
        QTest::newRow("moving cancels an unmodified edit") << "unmodified edit, next" << events("state, changed 1, state, current 2");
        // Dropping the new row first puts the dataset back on the old row 1, and the move then
        // counts from there to row 0.
        QTest::newRow("moving drops an unmodified insert") << "unmodified insert, prior"
                                                           << events("inserted 1, state, current 1, removed 1, state, current 1, current 0");
        QTest::newRow("refresh") << "refresh" << events("reset, current 1");
        QTest::newRow("close") << "close" << events("reset, state, current -1");
    }

    void eventOrder()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expected);
        // Done before the recorder exists, so that this move does not appear in the log.
        m_table->moveTo(1);
        Recorder recorder(m_table.get());
        TDataSet *dataSet = m_table.get();
        // The names are those used in the scenarios. Some contain a blank, such as "unmodified
        // edit", so only the comma and blank together separate steps. A name missing here makes
        // the lookup throw instead of being passed over.
        const std::map<QString, std::function<void()>> steps = {
            {QStringLiteral("edit"), [&] { dataSet->Edit(); dataSet->Fields()[1]->setAsString(QStringLiteral("edited")); }},
            {QStringLiteral("unmodified edit"), [&] { dataSet->Edit(); }},
            {QStringLiteral("insert"), [&] { dataSet->Insert(); dataSet->Fields()[1]->setAsString(QStringLiteral("new")); }},
            {QStringLiteral("unmodified insert"), [&] { dataSet->Insert(); }},
            {QStringLiteral("append"), [&] { dataSet->Append(); }},
            {QStringLiteral("post"), [&] { dataSet->Post(); }},
            {QStringLiteral("cancel"), [&] { dataSet->Cancel(); }},
            {QStringLiteral("delete"), [&] { dataSet->Delete(); }},
            {QStringLiteral("next"), [&] { dataSet->Next(); }},
            {QStringLiteral("prior"), [&] { dataSet->Prior(); }},
            {QStringLiteral("last"), [&] { dataSet->Last(); }},
            {QStringLiteral("refresh"), [&] { dataSet->Refresh(); }},
            {QStringLiteral("close"), [&] { dataSet->Close(); }},
        };
        for (const QString &step : scenario.split(QStringLiteral(", ")))
            steps.at(step)();
        QCOMPARE(recorder.take(), expected);
    }

    void insertPutsTheNewRowBeforeTheCurrentOne()
    {
        m_table->moveTo(1);
        m_table->Insert();
        // The pending row counts as a row to show but not yet as a record: 4 against 3.
        QCOMPARE(m_table->rowCount(), 4);
        QCOMPARE(m_table->RecordCount(), 3);
        QVERIFY(m_table->isPendingInsertRow(1));
        QCOMPARE(text(m_table.get(), 2, 1), QStringLiteral("beta"));
        // Key 7 would sort after ids 1 to 3, yet after the post the row is still row 1: storing a
        // row does not move it to its place in key order.
        m_table->Fields()[0]->setValue(qint32(7));
        m_table->Fields()[1]->setAsString(QStringLiteral("inserted"));
        m_table->Fields()[2]->setAsString(QStringLiteral("7.25"));
        m_table->Post();
        QCOMPARE(m_table->Fields()[2]->DisplayText(), QStringLiteral("7.25"));
        QCOMPARE(m_table->currentRow(), 1);
        QVERIFY(!m_table->isPendingInsertRow(1));
        QCOMPARE(text(m_table.get(), 1, 1), QStringLiteral("inserted"));
        QCOMPARE(text(m_table.get(), 2, 1), QStringLiteral("beta"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT customer FROM orders WHERE id = 7")).toString(), QStringLiteral("inserted"));
    }

    // The id and the note are left alone, so the database supplies them: 4 as the next id and
    // "new" as the default note. The dataset can show both only by reading the stored row back,
    // and sending the unassigned note as null would have kept the default from applying.
    void insertStoresOnlyAssignedColumnsAndReadsTheRowBack()
    {
        m_table->Append();
        m_table->Fields()[1]->setAsString(QStringLiteral("new one"));
        m_table->Post();
        QCOMPARE(m_table->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_table->RecordCount(), 4);
        QCOMPARE(m_table->currentRow(), 3);
        QCOMPARE(m_table->Fields()[0]->AsInteger(), 4);
        QCOMPARE(m_table->Fields()[4]->AsString(), QStringLiteral("new"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT note FROM orders WHERE id = 4")).toString(), QStringLiteral("new"));
    }

    void deleteRemovesTheStoredRow()
    {
        m_table->moveTo(1);
        m_table->Delete();
        QCOMPARE(m_table->RecordCount(), 2);
        // Order 3 has moved up into row 1 and is now the current one.
        QCOMPARE(m_table->Fields()[0]->AsInteger(), 3);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders WHERE id = 2")).toInt(), 0);
    }

    void deleteWhileInsertingDiscardsTheNewRowOnly()
    {
        // One counter serves both handlers, so zero at the end proves that neither ran.
        int deleteEvents = 0;
        m_table->BeforeDelete = [&](TDataSet *) { ++deleteEvents; };
        m_table->AfterDelete = [&](TDataSet *) { ++deleteEvents; };
        m_table->Insert();
        m_table->Fields()[1]->setAsString(QStringLiteral("doomed"));
        m_table->Delete();
        QCOMPARE(deleteEvents, 0);
        QCOMPARE(m_table->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_table->rowCount(), 3);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders")).toInt(), 3);
    }

    // With no rows there is no current row, shown as -1, and the dataset is at its beginning and
    // its end at once. Delete has nothing to work on and throws, while Edit starts a new row
    // instead, which becomes row 0.
    void emptyTable()
    {
        m_db->exec(QStringLiteral("CREATE TABLE empty (id INTEGER PRIMARY KEY, name TEXT)"));
        auto empty = m_db->openTable(m_connection.get(), QStringLiteral("empty"));
        QVERIFY(empty->IsEmpty());
        QCOMPARE(empty->currentRow(), -1);
        QVERIFY(empty->Bof() && empty->Eof());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, empty->Delete());
        empty->Edit();
        QCOMPARE(empty->State(), TDataSetState::dsInsert);
        QCOMPARE(empty->rowCount(), 1);
        QCOMPARE(empty->currentRow(), 0);
    }

    // RecNo counts from 1 and currentRow from 0. Moves beyond either end stay on the outermost row
    // without an error, and Eof is already true on the last row, not only after a move past it.
    void navigation()
    {
        QVERIFY(m_table->Bof());
        QCOMPARE(m_table->RecNo(), 1);
        m_table->Prior();
        QCOMPARE(m_table->currentRow(), 0);
        m_table->MoveBy(2);
        QVERIFY(m_table->Eof());
        m_table->Next();
        QCOMPARE(m_table->currentRow(), 2);
        m_table->First();
        QCOMPARE(m_table->Fields()[1]->AsString(), QStringLiteral("alpha"));
        m_table->Last();
        QCOMPARE(m_table->RecNo(), 3);
        QCOMPARE(m_table->Fields()[1]->AsString(), QStringLiteral("gamma"));
    }

    void beforeHandlerErrorKeepsTheRowInEdit_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<QString>("failure");
        // Two modes times three failures make six rows.
        for (const bool inserting : {false, true}) {
            const char *mode = inserting ? "insert" : "edit";
            QTest::addRow("%s, database error", mode) << inserting << "database";
            QTest::addRow("%s, silent abort", mode) << inserting << "abort";
            QTest::addRow("%s, conversion error", mode) << inserting << "conversion";
        }
    }

    // An error thrown in BeforePost must stop the post before anything is written and reach the
    // caller with its own type. The row stays in its state with the typed text, so the user can
    // correct it and post again.
    void beforeHandlerErrorKeepsTheRowInEdit()
    {
        QFETCH(bool, inserting);
        QFETCH(QString, failure);
        bool afterPost = false;
        m_table->BeforePost = [&](TDataSet *dataSet) {
            if (failure == QLatin1String("database"))
                throw EDatabaseError(QStringLiteral("refused"));
            if (failure == QLatin1String("abort"))
                Abort();
            dataSet->Fields()[2]->AsInteger();  // empty: a conversion error
        };
        m_table->AfterPost = [&](TDataSet *) { afterPost = true; };
        const TDataSetState state = inserting ? TDataSetState::dsInsert : TDataSetState::dsEdit;
        if (inserting)
            m_table->Insert();
        else
            m_table->Edit();
        m_table->Fields()[1]->setAsString(QStringLiteral("kept"));
        // Needed by the conversion failure: the handler asks this empty field for an integer.
        m_table->Fields()[2]->Clear();

        if (failure == QLatin1String("abort"))
            QVERIFY_THROWS_EXCEPTION(EAbort, m_table->Post());
        else if (failure == QLatin1String("database"))
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_table->Post());
        else
            QVERIFY_THROWS_EXCEPTION(EConvertError, m_table->Post());

        QVERIFY(!afterPost);
        QCOMPARE(m_table->State(), state);
        QVERIFY(m_table->Modified());
        QCOMPARE(m_table->Fields()[1]->AsString(), QStringLiteral("kept"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders WHERE customer = 'kept'")).toInt(), 0);
        // The text search above would miss a new row stored without its customer; the total would
        // show it.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders")).toInt(), 3);
    }

    // The details window's check: Cancel, then the silent abort, inside BeforePost.
    void cancelAndAbortInsideBeforePost_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::newRow("edited row") << false;
        QTest::newRow("new row") << true;
    }

    void cancelAndAbortInsideBeforePost()
    {
        QFETCH(bool, inserting);
        bool afterPost = false;
        // Once Cancel returns, no edit is left to post. The abort has to end the outer Post there,
        // or it would go on with a row that is already restored or gone.
        m_table->BeforePost = [](TDataSet *dataSet) {
            dataSet->Cancel();
            Abort();
        };
        m_table->AfterPost = [&](TDataSet *) { afterPost = true; };
        m_table->moveTo(1);
        if (inserting)
            m_table->Insert();
        else
            m_table->Edit();
        m_table->Fields()[1]->setAsString(QStringLiteral("refused"));

        QVERIFY_THROWS_EXCEPTION(EAbort, m_table->Post());

        QVERIFY(!afterPost);
        QCOMPARE(m_table->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_table->rowCount(), 3);
        // The same result holds for both modes: a cancelled edit gives beta its old name back in
        // row 1, and a cancelled insert removes the new row so that beta returns from row 2 to row
        // 1.
        QCOMPARE(m_table->currentRow(), 1);
        QCOMPARE(m_table->Fields()[1]->AsString(), QStringLiteral("beta"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders WHERE customer = 'refused'")).toInt(), 0);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders")).toInt(), 3);
    }

    void refusedWriteKeepsTheRowAndItsChanges_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("customer");
        // Id 1 belongs to the first order. Id 9 in the next row is free, so there the key cannot
        // be the cause of the refusal.
        QTest::newRow("duplicate key") << QVariant(1) << QStringLiteral("twin");
        QTest::newRow("required column empty") << QVariant(9) << QString();
    }

    void refusedWriteKeepsTheRowAndItsChanges()
    {
        QFETCH(QVariant, id);
        QFETCH(QString, customer);
        bool afterPost = false;
        m_table->AfterPost = [&](TDataSet *) { afterPost = true; };
        m_table->Insert();
        m_table->Fields()[0]->setValue(id);
        m_table->Fields()[1]->setAsString(customer);
        m_table->Fields()[4]->setAsString(QStringLiteral("typed"));
        // Here the database refuses the statement itself, after BeforePost would have passed. The
        // dataset must not treat the row as stored: it stays a pending insert with everything
        // typed still in it.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_table->Post());
        QVERIFY(!afterPost);
        QCOMPARE(m_table->State(), TDataSetState::dsInsert);
        QCOMPARE(m_table->Fields()[0]->Value().toInt(), id.toInt());
        QCOMPARE(m_table->Fields()[4]->AsString(), QStringLiteral("typed"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM orders")).toInt(), 3);
    }

    // A conflict arises when the other change hits the very column edited here, or removes the
    // row. A change to another column does not count, and both changes survive. The last column is
    // the customer the database must hold in the end; for the removed row the query finds none.
    void changeByAnotherConnection_data()
    {
        QTest::addColumn<QString>("otherChange");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QString>("customerAfter");
        QTest::newRow("same column changed") << "UPDATE orders SET customer = 'theirs' WHERE id = 2" << true << "theirs";
        QTest::newRow("row removed") << "DELETE FROM orders WHERE id = 2" << true << QString();
        QTest::newRow("other column changed") << "UPDATE orders SET note = 'theirs' WHERE id = 2" << false << "mine";
    }

    void changeByAnotherConnection()
    {
        QFETCH(QString, otherChange);
        QFETCH(bool, conflict);
        QFETCH(QString, customerAfter);
        m_table->moveTo(1);
        m_table->Edit();
        m_table->Fields()[1]->setAsString(QStringLiteral("mine"));
        // Comes after Edit, so the dataset still holds the row as it was before this change and
        // has to discover the difference while posting.
        m_db->exec(otherChange);

        if (conflict) {
            try {
                m_table->Post();
                QFAIL("the post went through");
            } catch (const EDatabaseError &error) {
                QVERIFY2(error.message().contains(QStringLiteral("其他使用者")), qPrintable(error.message()));
            }
            // The refused edit stays open with the user's text, while the database keeps the other
            // user's.
            QCOMPARE(m_table->State(), TDataSetState::dsEdit);
            QCOMPARE(m_table->Fields()[1]->AsString(), QStringLiteral("mine"));
        } else {
            m_table->Post();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT note FROM orders WHERE id = 2")).toString(), QStringLiteral("theirs"));
            // The dataset had read the old note. Seeing the new one here shows that a post reads
            // the whole row back, not only the columns it wrote.
            QCOMPARE(m_table->Fields()[4]->AsString(), QStringLiteral("theirs"));
            QCOMPARE(m_table->Fields()[2]->DisplayText(), QStringLiteral("20.00"));
        }
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT customer FROM orders WHERE id = 2")).toString(), customerAfter);
    }

    void deleteOfARowAnotherConnectionRemoved()
    {
        bool afterDelete = false;
        m_table->AfterDelete = [&](TDataSet *) { afterDelete = true; };
        m_table->moveTo(1);
        m_db->exec(QStringLiteral("DELETE FROM orders WHERE id = 2"));
        // A delete that finds no row is an error, not a success. The row stays visible and
        // current, three records in all, and AfterDelete does not run.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, m_table->Delete());
        QVERIFY(!afterDelete);
        QCOMPARE(m_table->RecordCount(), 3);
        QCOMPARE(m_table->Fields()[0]->AsInteger(), 2);
    }

    // Two identical rows: only the row's address (SQLite's rowid, the
    // server's ctid) tells them apart.
    void tableWithoutKeyLocatesRowsByTheirAddress()
    {
        auto loose = m_db->openTable(m_connection.get(), QStringLiteral("loose"));
        QCOMPARE(loose->Fields().Count(), 2);
        loose->moveTo(1);
        // Assigning a field while browsing starts the edit by itself; no call to Edit is needed
        // before the post.
        loose->Fields()[1]->setValue(5);
        loose->Post();
        // This count and the next must both be 1: had the update matched by values, both twins
        // would now hold 5.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM loose WHERE name = 'same' AND qty = 5")).toInt(), 1);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM loose WHERE name = 'same' AND qty = 1")).toInt(), 1);
        loose->First();
        loose->Delete();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM loose WHERE name = 'same'")).toInt(), 1);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT qty FROM loose WHERE name = 'same'")).toInt(), 5);
        loose->Append();
        loose->Fields()[0]->setAsString(QStringLiteral("appended"));
        // The row has no key, so the dataset must learn its address from the insert; without it
        // the edit that follows could not find the row.
        loose->Post();
        loose->Edit();
        loose->Fields()[1]->setValue(9);
        loose->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT qty FROM loose WHERE name = 'appended'")).toInt(), 9);

        // On the server each update moves the row: the next edit finds it
        // where it went, and so does one after a refresh.
        loose->Edit();
        loose->Fields()[1]->setValue(10);
        loose->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT qty FROM loose WHERE name = 'appended'")).toInt(), 10);
        loose->Refresh();
        // A refresh may leave rows to be read on the event loop, so the count is taken only when
        // reading has ended.
        QTRY_VERIFY(!loose->reading());
        // The table began with three rows; one twin was deleted and one row appended.
        QCOMPARE(loose->rowCount(), 3);
        // Without a key, no order of the rows can be relied on after the updates, so the row is
        // looked up by its name.
        for (int row = 0; row < loose->rowCount(); ++row) {
            loose->moveTo(row);
            if (loose->Fields()[0]->AsString() == QLatin1String("appended"))
                break;
        }
        QCOMPARE(loose->Fields()[1]->AsInteger(), 10);
        loose->Fields()[1]->setValue(11);
        loose->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT qty FROM loose WHERE name = 'appended'")).toInt(), 11);
        loose->Delete();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM loose WHERE name = 'appended'")).toInt(), 0);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM loose")).toInt(), 2);
    }

    // The details table's shape: Chinese names, a key of two columns, one of
    // which the user changes.
    void compositeKeyWithChineseNames()
    {
        m_db->exec(QStringLiteral(
            "CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER, \"產品編號\" INTEGER, \"數量\" SMALLINT DEFAULT 1,"
            " PRIMARY KEY (\"訂單號碼\", \"產品編號\"));"
            "INSERT INTO \"訂貨明細\" VALUES (10248, 11, 12), (10248, 42, 10), (10249, 11, 9)"));
        auto details = m_db->openTable(m_connection.get(), QStringLiteral("訂貨明細"));
        // The conditions carry Chinese column names as UTF-8 bytes, which a Latin-1 conversion
        // would garble.
        const auto count = [&](const char *condition) {
            return m_db->scalar(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE ") + QString::fromUtf8(condition)).toInt();
        };
        details->moveTo(1);
        // Row 1 is (10248, 42). The update has to find it by the old number 42 while writing 72.
        details->FieldByName(QStringLiteral("產品編號"))->setAsString(QStringLiteral("72"));
        details->FieldByName(QStringLiteral("數量"))->setAsString(QStringLiteral("5"));
        details->Post();
        QCOMPARE(count("\"訂單號碼\" = 10248 AND \"產品編號\" = 72 AND \"數量\" = 5"), 1);
        QCOMPARE(count("\"產品編號\" = 42"), 0);
        // The row must now be found under its new key (10248, 72); a dataset still holding 42
        // would find nothing to update.
        details->Edit();
        details->FieldByName(QStringLiteral("數量"))->setAsString(QStringLiteral("6"));
        details->Post();
        QCOMPARE(count("\"產品編號\" = 72 AND \"數量\" = 6"), 1);
        details->Append();
        details->Fields()[0]->setValue(qint32(10249));
        // Product 42 under order 10249 is no duplicate, since only the pair has to be unique. The
        // quantity is left out and comes back as the column's default, 1.
        details->Fields()[1]->setValue(qint32(42));
        details->Post();
        QCOMPARE(details->FieldByName(QStringLiteral("數量"))->AsInteger(), 1);
        details->First();
        details->Delete();
        QCOMPARE(count("\"訂單號碼\" = 10248 AND \"產品編號\" = 11"), 0);
        // Three rows, one appended and one deleted, make three again.
        QCOMPARE(count("TRUE"), 3);
    }

    // Each value would be damaged if text were pasted into a statement or passed through a
    // formatting step: the quotes end a literal early, the colon name looks like a parameter, and
    // %1 looks like a placeholder. The emoji need surrogate pairs in UTF-16 and four bytes in
    // UTF-8.
    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("Chinese") << QStringLiteral("台北市信義區松高路１號");
        QTest::newRow("emoji") << QStringLiteral("訂單 😀🎉 完成");
        QTest::newRow("quotes") << QStringLiteral("it's \"quoted\" [bracketed]");
        QTest::newRow("statement-like") << QStringLiteral("x'); DROP TABLE orders; -- :OrderNo");
        QTest::newRow("percent signs") << QStringLiteral("100% %1 %s");
    }

    // The value travels both ways into the database, by an update of order 1 and by an insert that
    // becomes order 4.
    void textRoundTrip()
    {
        QFETCH(QString, value);
        m_table->Edit();
        m_table->Fields()[4]->setAsString(value);
        m_table->Post();
        m_table->Append();
        m_table->Fields()[1]->setAsString(QStringLiteral("text"));
        m_table->Fields()[4]->setAsString(value);
        m_table->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT note FROM orders WHERE id = 1")).toString(), value);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT note FROM orders WHERE id = 4")).toString(), value);
        // Reopening makes the dataset read the texts from the database again, so the last two
        // checks do not merely see what was typed.
        m_table->Close();
        m_table->Open();
        QCOMPARE(text(m_table.get(), 0, 4), value);
        QCOMPARE(text(m_table.get(), 3, 4), value);
    }

    // SQLite keeps any value in any column; none may be lost or break a post.
    void valuesNotOfTheDeclaredTypeAreKept()
    {
        if (TestDatabase::onServer())
            QSKIP("SQLite's own: the server refuses a value not of the column's type");
        m_db->exec(QStringLiteral("CREATE TABLE odd (id INTEGER PRIMARY KEY, n INTEGER, d DATE, r REAL);"
                                               "INSERT INTO odd VALUES (1, 'abc', 'not a date', 'x'), (2, 1.5, 20240101, 2),"
                                               " (3, 7, '2024-01-05', 3.25)"));
        auto odd = m_db->openTable(m_connection.get(), QStringLiteral("odd"));
        // The declared type only suggests how SQLite stores a value. Text that is no number stays
        // text, and 1.5 stays a fraction in an integer column; the dataset must pass both on as
        // they are and not turn them into 0 or 1.
        QCOMPARE(odd->cellValue(0, 1), QVariant(QStringLiteral("abc")));
        QCOMPARE(odd->cellValue(1, 1), QVariant(1.5));
        QCOMPARE(odd->cellValue(2, 1), QVariant(qlonglong(7)));
        QCOMPARE(odd->cellText(0, 2), QStringLiteral("not a date"));
        // The number is stored as an integer, not as date text, so it is shown by its digits. Only
        // the well-formed date in the third row becomes a real date.
        QCOMPARE(odd->cellText(1, 2), QStringLiteral("20240101"));
        QCOMPARE(odd->cellValue(2, 2), QVariant(QDate(2024, 1, 5)));
        QCOMPARE(odd->cellText(0, 3), QStringLiteral("x"));
        QCOMPARE(odd->cellText(2, 3), QStringLiteral("3.25"));
        // The old value is text that is no date, and its neighbours do not fit their columns
        // either. The post still has to find the row and replace just the date.
        odd->Edit();
        odd->Fields()[2]->setAsString(QStringLiteral("2025-05-06"));
        odd->Post();
        odd->Next();
        odd->Fields()[1]->setValue(2);
        odd->Post();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT d FROM odd WHERE id = 1")).toString(), QStringLiteral("2025-05-06"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT n FROM odd WHERE id = 2")).toInt(), 2);
    }

    // The handler runs an event loop inside Post and from it refreshes and moves the dataset. Post
    // must therefore be finished with its own work when it calls AfterPost, or it would overwrite
    // the position the handler chose.
    void handlersMayUseTheDataSetAfterPost()
    {
        m_table->AfterPost = [](TDataSet *dataSet) {
            QCOMPARE(dataSet->State(), TDataSetState::dsBrowse);
            QEventLoop loop;
            // The timer fires only once the loop below runs, and exec returns only after quit, so
            // the captured references stay valid throughout.
            QTimer::singleShot(0, &loop, [&] {
                dataSet->Refresh();
                dataSet->Last();
                loop.quit();
            });
            loop.exec();
        };
        m_table->Edit();
        m_table->Fields()[1]->setAsString(QStringLiteral("first"));
        m_table->Post();
        QCOMPARE(m_table->State(), TDataSetState::dsBrowse);
        // The handler's move to the last of three rows has survived the end of Post.
        QCOMPARE(m_table->currentRow(), 2);
        QCOMPARE(text(m_table.get(), 0, 1), QStringLiteral("first"));
    }

    void refreshReadsOtherChangesAndKeepsThePosition()
    {
        m_table->moveTo(2);
        // Id 10 sorts after the others, so it arrives as row 3 and the current order 3 stays in
        // row 2.
        m_db->exec(QStringLiteral("INSERT INTO orders (id, customer) VALUES (10, 'late')"));
        m_table->Refresh();
        QCOMPARE(m_table->RecordCount(), 4);
        QCOMPARE(m_table->currentRow(), 2);
        QCOMPARE(text(m_table.get(), 3, 1), QStringLiteral("late"));
    }

private:
    // Declared in the order they depend on each other: members are destroyed in reverse, so even
    // without cleanup the table would go first and the database last.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

// Runs on a core application without a display, yet with the event loop that the timers and the
// waiting checks need.
QTEST_GUILESS_MAIN(TestTable)
#include "tst_table.moc"
