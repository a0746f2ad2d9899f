#include "ImportDesign.h"

namespace {

TFieldType fieldTypeOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Boolean:
        return TFieldType::ftBoolean;
    case ColumnKind::Byte:
    case ColumnKind::Integer:
    case ColumnKind::LongInteger:
        return TFieldType::ftInteger;
    case ColumnKind::Currency:
    case ColumnKind::Decimal:
        return TFieldType::ftCurrency;
    case ColumnKind::Single:
    case ColumnKind::Double:
        return TFieldType::ftFloat;
    case ColumnKind::DateTime:
        return TFieldType::ftDateTime;
    case ColumnKind::Text:
    case ColumnKind::Memo:
    case ColumnKind::Guid:
        return TFieldType::ftWideString;
    case ColumnKind::Binary:
    case ColumnKind::LongBinary:
        return TFieldType::ftBlob;
    }
    return TFieldType::ftUnknown;
}

}  // namespace

FieldDef fieldDefOf(const ColumnDesign &column)
{
    FieldDef def;
    def.name = column.name;
    def.type = fieldTypeOf(column.kind);
    if (column.kind == ColumnKind::Text)
        def.size = column.size;
    else if (column.kind == ColumnKind::Guid)
        def.size = 38;
    def.required = column.required;
    return def;
}
