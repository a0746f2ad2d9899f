#pragma once

#include "FieldDef.h"

#include <QList>
#include <QPair>
#include <QSqlError>
#include <QString>
#include <QVariant>
#include <vector>

// A statement's values bound by name (":name" in its text), in any order.
using NamedValues = QList<QPair<QString, QVariant>>;

// What a statement run once handed back: its columns and rows (storage
// form), the rows it changed, an insert's rowid where the engine has one;
// or, where it failed, the error.
struct StatementResult
{
    std::vector<FieldDef> columns;
    std::vector<std::vector<QVariant>> rows;
    qint64 rowsAffected = -1;
    QVariant lastInsertId;
    QSqlError error;

    bool failed() const { return error.type() != QSqlError::NoError; }
};
