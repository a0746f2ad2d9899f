#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "Exceptions.h"
#include "OrderFixture.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QFile>
#include <QtTest>
#include <memory>

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { WindowDriver::stopProgram(); }

    void bothWindowsShareTheOrdersWindowsConnection()
    {
        OrderFixture fixture;
        QVERIFY(fixture.valid());
        WindowDriver::startProgram();

        QCOMPARE(Application->MainForm(), Form1);
        QVERIFY(Form1->ADOConnection1->Connected());
        QCOMPARE(Form2->ADOTable1->Connection(), Form1->ADOConnection1);
        QCOMPARE(Form2->ADOQuery1->Connection(), Form1->ADOConnection1);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 3);
        QCOMPARE(Form2->ADOTable1->RecordCount(), 5);
        QVERIFY(Form2->ADOTable1->Active());
        QVERIFY(!Form2->isVisible());
    }

    void theDetailsWindowNeedsTheOrdersWindow()
    {
        OrderFixture fixture;
        QVERIFY_THROWS_EXCEPTION(EError, Application->CreateForm(Form2));
        QCOMPARE(Form2, nullptr);
    }

    void anAbsentDatabaseFailsTheOrdersWindow()
    {
        OrderFixture fixture;
        QVERIFY(QFile::remove(fixture.path()));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, Application->CreateForm(Form1));
        QCOMPARE(Form1, nullptr);
        QVERIFY(!QFile::exists(fixture.path()));
        QVERIFY(Application->forms().isEmpty());
    }

    void windowsGoInReverseOrderAndDataSetsBeforeTheirConnection()
    {
        OrderFixture fixture;
        WindowDriver::startProgram();
        auto order = std::make_shared<QStringList>();
        const auto watch = [order](QObject *object, const QString &name) {
            QObject::connect(object, &QObject::destroyed, [order, name] { order->append(name); });
        };
        watch(Form1, QStringLiteral("Form1"));
        watch(Form2, QStringLiteral("Form2"));
        watch(Form1->ADOConnection1, QStringLiteral("ADOConnection1"));
        watch(Form1->ADOTable1, QStringLiteral("ADOTable1"));
        watch(Form1->ADOQuery1, QStringLiteral("ADOQuery1"));

        WindowDriver::stopProgram();

        QCOMPARE(*order, (QStringList{QStringLiteral("Form2"), QStringLiteral("ADOQuery1"), QStringLiteral("ADOTable1"),
                                      QStringLiteral("ADOConnection1"), QStringLiteral("Form1")}));
    }
};

ORDERDESK_UI_TEST_MAIN(StartupTest)
#include "tst_startup.moc"
