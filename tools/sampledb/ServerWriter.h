#pragma once

#include "SampleData.h"

#include <QByteArray>
#include <QString>

struct pg_conn;

// Fills the two tables on a database server, created here, in one
// transaction with COPY: nobody sees them before they are complete, and a
// failure leaves nothing behind. Refuses tables that are already there.
// Every failure throws EError or EDatabaseError with the server's text.
class ServerWriter : public SampleSink
{
public:
    // The connection string in the program's form, Provider=PostgreSQL.
    explicit ServerWriter(const QString &connectionString);
    ~ServerWriter() override;

    // Whether either table is on the server already.
    bool tablesExist();
    void begin();
    void order(const Order &order) override;
    void detail(const Detail &detail) override;
    void finish();

private:
    void execute(const char *statement);
    void startCopy(const char *statement);
    void copy(const char *statement, const QByteArray &rows);
    void flushOrders();
    [[noreturn]] void fail(const char *doing);

    pg_conn *m_connection = nullptr;
    // The orders go to the server as they come; the details, which come
    // between them, follow once the orders are in.
    QByteArray m_orders;
    QByteArray m_details;
};
