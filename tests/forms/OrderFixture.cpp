/*
 * Builds a throwaway SQLite order database under a temporary directory and reads it back for the
 * tests. The constructor redirects the XDG variables, resolves the database path, then creates
 * tables and rows over a connection with a unique name; the queries later find that connection
 * again by the name. The modal helper is separate: it polls a form from a timer, so it acts only
 * while an event loop runs.
 */
#include "OrderFixture.h"

#include "ConnectionString.h"
#include "Form.h"
#include "OrderDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

namespace {

// Tables come before the rows that fill them. The details key is the pair of order and product,
// and no foreign key ties a detail to an order, so SQLite itself accepts a detail of an unknown
// order.
const char *const schema[] = {
    "CREATE TABLE \"訂貨主檔\" (\"訂單號碼\" INTEGER PRIMARY KEY, \"客戶編號\" TEXT(5), "
    "\"訂單日期\" DATETIME, \"運費\" CURRENCY, \"收貨人\" TEXT(40))",
    "CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER NOT NULL, \"產品編號\" INTEGER NOT NULL, "
    "\"單價\" CURRENCY, \"數量\" INTEGER, \"折扣\" REAL, PRIMARY KEY (\"訂單號碼\", \"產品編號\"))",
    "INSERT INTO \"訂貨主檔\" VALUES (10248, 'VINET', '1996-07-04 00:00:00', 32.38, '陳大文'), "
    "(10249, 'TOMSP', '1996-07-05 00:00:00', 11.61, '林美玲'), "
    "(10250, 'HANAR', '1996-07-08 00:00:00', 65.83, '王小明')",
    "INSERT INTO \"訂貨明細\" VALUES (10248, 11, 14, 12, 0), (10248, 42, 9.8, 10, 0), "
    "(10248, 72, 34.8, 5, 0), (10249, 14, 18.6, 9, 0), (10249, 51, 42.4, 40, 0)",
};

}  // namespace

OrderFixture::OrderFixture()
{
    qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    // No deployed configuration of this machine may send the windows elsewhere.
    qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (m_home.path() + QStringLiteral("/system-config")).toUtf8());
    // The variables above must be set by now, or the path could resolve outside the temporary
    // home.
    m_path = resolveDataSourcePath(parseConnectionString(OrderDatabase::connectionString).dataSource);
    m_connectionName = QUuid::createUuid().toString();
    // SQLite creates a missing file but not a missing directory. Returning here leaves m_ok false.
    if (!QDir().mkpath(QFileInfo(m_path).path()))
        return;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_path);
    m_ok = db.open();
    // A failed statement does not stop the loop, and no later success turns m_ok back to true.
    for (const char *statement : schema) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromUtf8(statement))) {
            qWarning() << query.lastError().text();
            m_ok = false;
        }
    }
}

OrderFixture::~OrderFixture()
{
    // The handle is a temporary that dies with this statement, so none is left when the connection
    // is removed.
    QSqlDatabase::database(m_connectionName).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase OrderFixture::database() const
{
    return QSqlDatabase::database(m_connectionName);
}

QVariant OrderFixture::scalar(const QString &sql) const
{
    QSqlQuery query(database());
    // A query without rows counts as a failure too: it gives an invalid value, which count() turns
    // into 0.
    if (!query.exec(sql) || !query.next()) {
        qWarning() << sql << query.lastError().text();
        return {};
    }
    return query.value(0);
}

void OrderFixture::exec(const QString &sql) const
{
    QSqlQuery query(database());
    if (!query.exec(sql))
        qWarning() << sql << query.lastError().text();
}

QString OrderFixture::dump() const
{
    QString text;
    for (const QString &table : {OrderDatabase::ordersTable, OrderDatabase::detailsTable}) {
        QSqlQuery query(database());
        // Sorting by the first two columns keeps two dumps comparable. The first detail reads
        // 10248|11|14|12|0| and a line break.
        query.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1, 2").arg(table));
        while (query.next()) {
            for (int i = 0; i < query.record().count(); ++i)
                text += query.value(i).toString() + u'|';
            text += u'\n';
        }
    }
    return text;
}

ModalCloser::ModalCloser(TForm *form, std::function<void()> whileShown)
    : m_form(form), m_whileShown(std::move(whileShown))
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const bool showing = m_form->isModalShowing();
        // Only the change from hidden to shown counts. Ticks seeing hidden, shown, shown, hidden,
        // shown raise the count to 2.
        const bool handled = m_wasVisible;
        m_wasVisible = showing;
        if (!showing || handled)
            return;
        // Counted before the callback, which can therefore read the number of the current showing.
        ++shown;
        if (m_whileShown)
            m_whileShown();
        m_form->close();
    });
    m_timer.start();
}
