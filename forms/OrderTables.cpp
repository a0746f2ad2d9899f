/*
 * Opens an order table and, where the database lacks it, throws an error that also passes on which
 * tables the database does hold.
 */
#include "OrderTables.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "PostgresEngine.h"
#include "Texts.h"

#include <QStringList>

namespace {

// Lists the tables from the engine's own catalogue: the current schema on PostgreSQL, otherwise
// SQLite's sqlite_master.
QStringList tablesIn(TADOConnection *connection)
{
    TADOQuery query;
    query.setConnection(connection);
    query.SQL()->Add(PostgresEngine::servesProvider(connection->Provider())
                         ? QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() ORDER BY 1")
                         : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1"));
    QStringList tables;
    query.Open();
    for (int row = 0; row < query.rowCount(); ++row)
        tables << query.cellText(row, 0);
    return tables;
}

}  // namespace

void openOrderTable(TADOTable *table)
{
    try {
        table->setActive(true);
    } catch (const EDatabaseError &error) {
        TADOConnection *connection = table->Connection();
        // The missing table is recognised by its message text alone, so the text must equal what
        // DbTexts builds for this table name. Other errors pass through unchanged, as does this
        // one without a live connection to query.
        if (error.message() != DbTexts::noSuchTable(table->TableName()) || !connection || !connection->Connected())
            throw;
        QStringList held;
        try {
            held = tablesIn(connection);
        } catch (const EDatabaseError &) {
            // A bare throw here would pass on the inner error.
            throw error;  // the first failure is the one to tell
        }
        // A server has no database file to name, so the path stays empty.
        const bool onServer = PostgresEngine::servesProvider(connection->Provider());
        throw EDatabaseError(error.message() + QLatin1Char('\n')
                             + Texts::orderTablesMissing(held, onServer ? QString() : DbTexts::shellWord(connection->databasePath())));
    }
}
