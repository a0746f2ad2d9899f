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

void RowBatch::append(const std::vector<Cell> &row)
{
    m_columns = row.size();
    for (const Cell &cell : row) {
        Stored stored{cell.kind, cell.integer, cell.real, m_bytes.size(), 0};
        if (cell.kind == Cell::Kind::Text || cell.kind == Cell::Kind::Blob) {
            stored.size = size_t(cell.bytes.size());
            m_bytes.insert(m_bytes.end(), cell.bytes.cbegin(), cell.bytes.cend());
        }
        m_cells.push_back(stored);
    }
    ++m_rows;
}

void RowBatch::clear()
{
    m_cells.clear();
    m_bytes.clear();
    m_rows = 0;
}

RowBatch::Value RowBatch::value(size_t row, size_t column) const
{
    const Stored &stored = m_cells[row * m_columns + column];
    // An empty text is not a null: the engines take a null pointer for one.
    const char *data = stored.size ? m_bytes.data() + stored.offset : "";
    return {stored.kind, stored.integer, stored.real, data, qsizetype(stored.size)};
}
