#pragma once

#include <QString>

enum class TFieldType { ftUnknown, ftInteger, ftLargeint, ftFloat, ftCurrency, ftWideString, ftDate, ftDateTime, ftBoolean, ftBlob };

// What a column is, as read from the table's schema.
struct FieldDef
{
    QString name;
    TFieldType type = TFieldType::ftUnknown;
    int size = 0;           // declared text length, 0 where none
    bool required = false;  // NOT NULL
    bool primaryKey = false;
};
