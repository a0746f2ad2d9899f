#include "Libpq.h"

#include <QLibrary>
#include <QStringList>

#include "DbTexts.h"
#include "Exceptions.h"

namespace {

struct Loaded
{
    Libpq functions{};
    QString failure;
};

template <typename Function>
void resolve(QLibrary &library, Function &function, const char *name, QString &failure)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    if (!function && failure.isEmpty())
        failure = library.errorString();
}

Loaded load()
{
    Loaded loaded;
    QLibrary library(QStringLiteral("pq"), 5);
    if (!library.load()) {
        loaded.failure = library.errorString();
        return loaded;
    }
    Libpq &f = loaded.functions;
    QString &failure = loaded.failure;
    resolve(library, f.PQclear, "PQclear", failure);
    resolve(library, f.PQcmdTuples, "PQcmdTuples", failure);
    resolve(library, f.PQconninfoFree, "PQconninfoFree", failure);
    resolve(library, f.PQconninfoParse, "PQconninfoParse", failure);
    resolve(library, f.PQenterPipelineMode, "PQenterPipelineMode", failure);
    resolve(library, f.PQerrorMessage, "PQerrorMessage", failure);
    resolve(library, f.PQescapeLiteral, "PQescapeLiteral", failure);
    resolve(library, f.PQexec, "PQexec", failure);
    resolve(library, f.PQexecParams, "PQexecParams", failure);
    resolve(library, f.PQexitPipelineMode, "PQexitPipelineMode", failure);
    resolve(library, f.PQfname, "PQfname", failure);
    resolve(library, f.PQfreemem, "PQfreemem", failure);
    resolve(library, f.PQftype, "PQftype", failure);
    resolve(library, f.PQgetResult, "PQgetResult", failure);
    resolve(library, f.PQgetisnull, "PQgetisnull", failure);
    resolve(library, f.PQgetlength, "PQgetlength", failure);
    resolve(library, f.PQgetvalue, "PQgetvalue", failure);
    resolve(library, f.PQnfields, "PQnfields", failure);
    resolve(library, f.PQntuples, "PQntuples", failure);
    resolve(library, f.PQpipelineSync, "PQpipelineSync", failure);
    resolve(library, f.PQresultErrorField, "PQresultErrorField", failure);
    resolve(library, f.PQresultErrorMessage, "PQresultErrorMessage", failure);
    resolve(library, f.PQresultStatus, "PQresultStatus", failure);
    resolve(library, f.PQsendQueryParams, "PQsendQueryParams", failure);
    resolve(library, f.PQsocket, "PQsocket", failure);
    resolve(library, f.PQstatus, "PQstatus", failure);
    resolve(library, f.PQtransactionStatus, "PQtransactionStatus", failure);
    return loaded;
}

}  // namespace

// The library stays loaded to the end: Qt's driver for the server uses it too.
const Libpq &libpq()
{
    static const Loaded loaded = load();
    if (!loaded.failure.isEmpty())
        throw EDatabaseError(DbTexts::noDriver(QStringLiteral("libpq"), loaded.failure));
    return loaded.functions;
}
