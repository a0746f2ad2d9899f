#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"

#include <QtTest>

namespace {

// Records the dataset's signals and events in the order they come.
class Recorder
{
public:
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
    QStringList take() { return std::exchange(log, {}); }

    QStringList log;
};

QString text(TDataSet *dataSet, int row, int column)
{
    return dataSet->cellText(row, column);
}

}  // namespace

class TestTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->createSample();
        m_connection = m_fixture->connect(m_path);
        m_table = m_fixture->openTable(m_connection.get(), QStringLiteral("orders"));
    }
    void cleanup()
    {
        m_table.reset();
        m_connection.reset();
        m_fixture.reset();
    }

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
        QVERIFY(m_table->cellValue(2, 2).isNull());
    }

    void editAndPost()
    {
        Recorder recorder(m_table.get());
        m_table->Next();
        m_table->Edit();
        m_table->FieldByName(QStringLiteral("customer"))->setAsString(QStringLiteral("delta"));
        m_table->Post();
        QCOMPARE(recorder.take(), (QStringList{QStringLiteral("current 1"), QStringLiteral("state"), QStringLiteral("changed 1"),
                                               QStringLiteral("BeforePost"), QStringLiteral("changed 1"), QStringLiteral("state"),
                                               QStringLiteral("AfterPost")}));
        QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT customer FROM orders WHERE id = 2")).toString(), QStringLiteral("delta"));
        QCOMPARE(text(m_table.get(), 1, 1), QStringLiteral("delta"));
    }

    void insertPostReadsBackDefaults()
    {
        m_table->Insert();
        m_table->Fields()[1]->setAsString(QStringLiteral("new one"));
        m_table->Post();
        QCOMPARE(m_table->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_table->RecordCount(), 4);
        QCOMPARE(m_table->currentRow(), 0);
        QCOMPARE(m_table->Fields()[0]->AsInteger(), 4);
        QCOMPARE(m_table->Fields()[4]->AsString(), QStringLiteral("new"));
        QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT count(*) FROM orders")).toInt(), 4);
    }

    void queryRoundTrip()
    {
        TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
        query.setConnection(m_connection.get());
        query.SQL()->Add(QStringLiteral("Select * From [orders] Where "));
        query.SQL()->Add(QStringLiteral("id=:OrderNo"));
        query.ParamByName(QStringLiteral("OrderNo"))->setValue(qint32(2));
        query.Open();
        QVERIFY(!query.IsEmpty());
        QCOMPARE(query.Fields()[1]->AsString(), QStringLiteral("beta"));
        query.Close();
        query.SQL()->Clear();
        query.SQL()->Add(QStringLiteral("Delete From [orders] Where "));
        query.SQL()->Add(QStringLiteral("id=:OrderNo"));
        query.ParamByName(QStringLiteral("OrderNo"))->setValue(qint32(2));
        QCOMPARE(query.ExecSQL(), 1);
        QCOMPARE(query.RowsAffected(), 1);
    }

private:
    std::unique_ptr<DbFixture> m_fixture;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

QTEST_GUILESS_MAIN(TestTable)
#include "tst_table.moc"
