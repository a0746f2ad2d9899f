#include "Engine.h"

#include "PostgresEngine.h"
#include "SqliteEngine.h"

// The one place that knows every engine, so that the engines and their
// interface do not include each other.
std::unique_ptr<Engine> Engine::forProvider(const QString &provider, const QString &connectionName)
{
    if (SqliteEngine::servesProvider(provider))
        return std::make_unique<SqliteEngine>(connectionName);
    if (PostgresEngine::servesProvider(provider))
        return std::make_unique<PostgresEngine>(connectionName);
    return nullptr;
}
