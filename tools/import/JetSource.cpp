#include "JetSource.h"

#include "Exceptions.h"
#include "JetValues.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

// mdbtools.h includes glib inside extern "C", where glib's C++ templates
// cannot be; included first, glib is skipped there.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>

namespace {

constexpr int offsetMask = 0x1fff;  // a row's offset on its page, without flags
constexpr quint32 inlineLongValue = 0x80000000;
constexpr quint32 singlePageLongValue = 0x40000000;
constexpr quint32 longValueLengthMask = 0x3fffffff;

QString textOf(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

quint32 littleEndian32(const unsigned char *bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

template <typename Number>
Number fixedValue(const unsigned char *bytes)
{
    Number value;
    std::memcpy(&value, bytes, sizeof value);  // the file and this machine are little-endian
    return value;
}

MdbColumn *columnAt(MdbTableDef *table, int index)
{
    return static_cast<MdbColumn *>(g_ptr_array_index(table->columns, guint(index)));
}

}  // namespace

struct JetSource::State
{
    QString path;
    MdbHandle *mdb = nullptr;
    std::vector<MdbTableDef *> definitions;  // beside m_tables, in the same order
    std::optional<JetValues::CodePageText> codePageText;

    ~State()
    {
        for (MdbTableDef *definition : definitions)
            mdb_free_tabledef(definition);
        if (mdb)
            mdb_close(mdb);
    }

    [[noreturn]] void fail(const QString &reason) const
    {
        throw EError(QStringLiteral("%1: %2").arg(path, reason));
    }
    // Where a value is: the table, the row counted from 1, the column.
    struct Place
    {
        const TableDesign &table;
        qint64 row;
        int column;
    };
    [[noreturn]] void failAt(const Place &place, const QString &reason) const
    {
        fail(QStringLiteral("table \"%1\", row %2, column \"%3\": %4")
                 .arg(place.table.name)
                 .arg(place.row)
                 .arg(place.table.columns[size_t(place.column)].name, reason));
    }

    bool isJet3() const { return mdb->f->jet_version == MDB_VER_JET3; }
    bool hasPassword() const;
    void useTextConverters(std::optional<int> jet3CodePage);
    void readTables(std::vector<SourceTable> &tables);
    SourceTable describe(MdbTableDef *definition);
    ColumnDesign describeColumn(const QString &table, MdbColumn *column);
    std::vector<IndexDesign> describeIndexes(MdbTableDef *definition, SourceTable &table);

    void convert(const Place &place, const MdbField &field, Cell &cell);
    void setText(const Place &place, const unsigned char *bytes, qsizetype size, Cell &cell);
    QByteArray longValue(const Place &place, const unsigned char *header, int size);
};

bool looksLikeJetFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = file.read(19).mid(4);
    return signature == "Standard Jet DB" || signature == "Standard ACE DB";
}

JetSource::JetSource(const QString &path, std::optional<int> jet3CodePage) : m_state(std::make_unique<State>())
{
    m_state->path = path;
    const QFileInfo info(path);
    if (!info.exists())
        m_state->fail(QStringLiteral("no such file"));
    if (!info.isFile() || !QFile(path).open(QIODevice::ReadOnly))
        m_state->fail(QStringLiteral("cannot be read"));
    if (!looksLikeJetFile(path))
        m_state->fail(QStringLiteral("not a Jet or ACE database file"));
    m_state->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!m_state->mdb)
        m_state->fail(QStringLiteral("libmdb cannot open it; the file is damaged or of an unknown version"));
    // Reading a protected file without its password would pass over what its owner asked for.
    if (m_state->hasPassword())
        m_state->fail(QStringLiteral("protected by a database password; remove the password in Access first"));
    m_state->useTextConverters(jet3CodePage);
    m_state->readTables(m_tables);
}

JetSource::~JetSource() = default;

// Right after opening, the page buffer holds the file's first page with its
// masked part unmasked. The password lies at 0x42: 20 bytes in Jet 3, 40 in
// Jet 4 and ACE, where each is further XORed with the whole days of the
// creation date at 0x72 as 4 little-endian bytes. No password is all zeros.
bool JetSource::State::hasPassword() const
{
    constexpr int passwordAt = 0x42;
    constexpr int createdAt = 0x72;
    unsigned char mask[4] = {0, 0, 0, 0};
    if (!isJet3()) {
        const quint32 days = quint32(qint64(fixedValue<double>(mdb->pg_buf + createdAt)));
        for (int byte = 0; byte < 4; ++byte)
            mask[byte] = quint8(days >> (8 * byte));
    }
    const int length = isJet3() ? 20 : 40;
    for (int index = 0; index < length; ++index) {
        if ((mdb->pg_buf[passwordAt + index] ^ mask[index % 4]) != 0)
            return true;
    }
    return false;
}

// libmdb decodes names as UCS-2, which has no room for characters beyond the
// Basic Multilingual Plane, and Jet 3 names as code page 1252 unless told.
void JetSource::State::useTextConverters(std::optional<int> jet3CodePage)
{
    QByteArray from = "UTF-16LE";
    if (isJet3()) {
        const int codePage = jet3CodePage.value_or(mdb->f->code_page);
        if (codePage == 0)
            fail(QStringLiteral("a Jet 3 file that does not say its code page; give it with --jet3-codepage"));
        try {
            codePageText.emplace(codePage);
        } catch (const EError &error) {
            fail(error.message());
        }
        from = "CP" + QByteArray::number(codePage);
    }
    const iconv_t converter = iconv_open("UTF-8", from.constData());
    if (converter == iconv_t(-1))
        fail(QStringLiteral("no converter from %1 on this system").arg(QString::fromLatin1(from)));
    if (mdb->iconv_in != iconv_t(-1))
        iconv_close(mdb->iconv_in);
    mdb->iconv_in = converter;
}

void JetSource::State::readTables(std::vector<SourceTable> &tables)
{
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        fail(QStringLiteral("its list of tables cannot be read; the file is damaged or encrypted"));
    for (guint index = 0; index < mdb->num_catalog; ++index) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, index));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        MdbTableDef *definition = mdb_read_table(entry);
        if (!definition)
            fail(QStringLiteral("table \"%1\": its definition cannot be read").arg(textOf(entry->object_name)));
        definitions.push_back(definition);
        tables.push_back(describe(definition));
    }
}

SourceTable JetSource::State::describe(MdbTableDef *definition)
{
    SourceTable table;
    table.design.name = textOf(definition->name);
    table.declaredRows = definition->num_rows;
    if (!mdb_read_columns(definition) || definition->num_cols == 0)
        fail(QStringLiteral("table \"%1\": its columns cannot be read").arg(table.design.name));
    for (guint index = 0; index < definition->num_cols; ++index)
        table.design.columns.push_back(describeColumn(table.design.name, columnAt(definition, int(index))));
    table.design.indexes = describeIndexes(definition, table);
    return table;
}

ColumnDesign JetSource::State::describeColumn(const QString &table, MdbColumn *column)
{
    ColumnDesign design;
    design.name = textOf(column->name);
    design.autoNumber = column->is_long_auto != 0;
    const char *required = mdb_col_get_prop(column, "Required");
    design.required = required && (required[0] == 'y' || required[0] == 'Y');
    switch (column->col_type) {
    case MDB_BOOL:
        design.kind = ColumnKind::Boolean;
        design.required = true;  // a Yes/No column holds no null
        break;
    case MDB_BYTE:
        design.kind = ColumnKind::Byte;
        break;
    case MDB_INT:
        design.kind = ColumnKind::Integer;
        break;
    case MDB_LONGINT:
        design.kind = ColumnKind::LongInteger;
        break;
    case MDB_MONEY:
        design.kind = ColumnKind::Currency;
        break;
    case MDB_FLOAT:
        design.kind = ColumnKind::Single;
        break;
    case MDB_DOUBLE:
        design.kind = ColumnKind::Double;
        break;
    case MDB_DATETIME:
        design.kind = ColumnKind::DateTime;
        break;
    case MDB_TEXT:
        design.kind = ColumnKind::Text;
        design.size = isJet3() ? column->col_size : column->col_size / 2;
        break;
    case MDB_MEMO:
        design.kind = ColumnKind::Memo;
        break;
    case MDB_BINARY:
        design.kind = ColumnKind::Binary;
        design.size = column->col_size;
        break;
    case MDB_OLE:
        design.kind = ColumnKind::LongBinary;
        break;
    case MDB_REPID:
        design.kind = ColumnKind::Guid;
        break;
    case MDB_NUMERIC:
        // Scale never exceeds precision, whichever of the two bytes holds which.
        design.kind = ColumnKind::Decimal;
        design.precision = std::max(column->col_prec, column->col_scale);
        design.scale = std::min(column->col_prec, column->col_scale);
        break;
    default:
        fail(QStringLiteral("table \"%1\", column \"%2\": its type (%3) is not one this import can carry over "
                            "(attachments, multi-valued and other newer column types)")
                 .arg(table, design.name)
                 .arg(column->col_type));
    }
    return design;
}

std::vector<IndexDesign> JetSource::State::describeIndexes(MdbTableDef *definition, SourceTable &table)
{
    std::vector<IndexDesign> indexes;
    mdb_read_indices(definition);  // its result says nothing; the table's list does
    if (!definition->indices)
        return indexes;
    const int columnCount = int(table.design.columns.size());
    for (guint index = 0; index < definition->num_idxs; ++index) {
        const auto *source = static_cast<MdbIndex *>(g_ptr_array_index(definition->indices, index));
        if (source->index_type == 2)
            continue;  // the index behind a relationship, which the import lists but does not enforce
        IndexDesign design;
        design.name = textOf(source->name);
        design.unique = (source->flags & MDB_IDX_UNIQUE) != 0;
        for (guint key = 0; key < source->num_keys && key < MDB_MAX_IDX_COLS; ++key) {
            const int column = source->key_col_num[key] - 1;
            if (column < 0 || column >= columnCount)
                fail(QStringLiteral("table \"%1\", index \"%2\": refers to a column it does not have")
                         .arg(table.design.name, design.name));
            design.columns.push_back(column);
            design.descending.push_back(source->key_col_order[key] == MDB_DESC);
        }
        if (design.columns.empty())
            continue;
        if (source->index_type == 1) {
            table.design.primaryKey = design.columns;
            for (int column : design.columns)
                table.design.columns[size_t(column)].required = true;
        } else {
            indexes.push_back(design);
        }
    }
    return indexes;
}

QString JetSource::formatName() const
{
    switch (m_state->mdb->f->jet_version) {
    case MDB_VER_JET3:
        return QStringLiteral("Jet 3 (Access 97)");
    case MDB_VER_JET4:
        return QStringLiteral("Jet 4 (Access 2000-2003)");
    default:
        return QStringLiteral("ACE (Access 2007 or later)");
    }
}

int JetSource::textCodePage() const
{
    return m_state->codePageText ? m_state->codePageText->codePage() : 0;
}

qint64 JetSource::readRows(const SourceTable &table, const RowSink &sink)
{
    State &state = *m_state;
    const auto at = std::find_if(m_tables.begin(), m_tables.end(), [&](const SourceTable &t) { return &t == &table; });
    MdbTableDef *definition = state.definitions[size_t(at - m_tables.begin())];
    const int columnCount = int(definition->num_cols);
    std::vector<MdbField> fields(static_cast<size_t>(columnCount));
    std::vector<Cell> row(static_cast<size_t>(columnCount));
    for (int column = 0; column < columnCount; ++column)
        columnAt(definition, column)->bind_ptr = nullptr;  // so libmdb converts nothing itself
    mdb_rewind_table(definition);
    qint64 count = 0;
    while (mdb_fetch_row(definition)) {
        ++count;
        // The row just fetched is still on the page; its fields are cracked
        // again to see null apart from empty and to reach the raw bytes.
        int start = 0;
        size_t size = 0;
        if (mdb_find_row(state.mdb, int(definition->cur_row) - 1, &start, &size) != 0
            || mdb_crack_row(definition, start & offsetMask, size, fields.data()) < 0)
            state.fail(QStringLiteral("table \"%1\", row %2: the row cannot be read; the file is damaged")
                           .arg(table.design.name)
                           .arg(count));
        for (int column = 0; column < columnCount; ++column) {
            const int index = fields[size_t(column)].colnum;
            if (index < 0 || index >= columnCount)
                state.fail(QStringLiteral("table \"%1\", row %2: the row cannot be read; the file is damaged")
                               .arg(table.design.name)
                               .arg(count));
            state.convert({table.design, count, index}, fields[size_t(column)], row[size_t(index)]);
        }
        sink(row);
    }
    return count;
}

void JetSource::State::convert(const Place &place, const MdbField &field, Cell &cell)
{
    const auto fail = [&](const QString &reason) { failAt(place, reason); };
    const ColumnDesign &column = place.table.columns[size_t(place.column)];
    const ColumnKind kind = column.kind;
    if (kind == ColumnKind::Boolean)
        return cell.setInteger(field.is_null ? 0 : 1);  // a Yes/No value is its null bit
    if (field.is_null)
        return cell.setNull();
    const auto *bytes = mdb->pg_buf + field.start;
    const int size = field.siz;
    if (field.start < 0 || size < 0 || field.start + size > int(mdb->fmt->pg_size))
        fail(QStringLiteral("the value lies outside its page; the file is damaged"));
    const auto needSize = [&](int wanted) {
        if (size != wanted)
            fail(QStringLiteral("the value has %1 bytes where %2 belong; the file is damaged").arg(size).arg(wanted));
    };
    switch (kind) {
    case ColumnKind::Boolean:
        break;
    case ColumnKind::Byte:
        needSize(1);
        return cell.setInteger(bytes[0]);
    case ColumnKind::Integer:
        needSize(2);
        return cell.setInteger(fixedValue<qint16>(bytes));
    case ColumnKind::LongInteger:
        needSize(4);
        return cell.setInteger(fixedValue<qint32>(bytes));
    case ColumnKind::Single:
        needSize(4);
        return cell.setReal(JetValues::singleAsDouble(fixedValue<float>(bytes)));
    case ColumnKind::Double:
        needSize(8);
        return cell.setReal(fixedValue<double>(bytes));
    case ColumnKind::Currency:
    case ColumnKind::Decimal: {
        needSize(kind == ColumnKind::Currency ? 8 : 17);
        const QByteArray digits = kind == ColumnKind::Currency
                                      ? JetValues::currencyDigits(fixedValue<qint64>(bytes))
                                      : JetValues::decimalDigits(bytes, column.scale);
        const std::optional<double> value = JetValues::exactDouble(digits);
        if (!value)
            fail(QStringLiteral("%1 has more digits than the program's numbers hold exactly")
                     .arg(QString::fromLatin1(digits)));
        return cell.setReal(*value);
    }
    case ColumnKind::DateTime: {
        needSize(8);
        const std::optional<QByteArray> text = JetValues::dateTimeText(fixedValue<double>(bytes));
        if (!text)
            fail(QStringLiteral("%1 is no date between the years 100 and 9999").arg(fixedValue<double>(bytes)));
        cell.kind = Cell::Kind::Text;
        cell.bytes = *text;
        return;
    }
    case ColumnKind::Guid:
        needSize(16);
        cell.kind = Cell::Kind::Text;
        cell.bytes = JetValues::guidText(bytes);
        return;
    case ColumnKind::Text:
        return setText(place, bytes, size, cell);
    case ColumnKind::Memo: {
        const QByteArray value = longValue(place, bytes, size);
        return setText(place, reinterpret_cast<const unsigned char *>(value.constData()), value.size(), cell);
    }
    case ColumnKind::Binary:
        cell.kind = Cell::Kind::Blob;
        cell.bytes = QByteArray(reinterpret_cast<const char *>(bytes), size);
        return;
    case ColumnKind::LongBinary:
        cell.kind = Cell::Kind::Blob;
        cell.bytes = longValue(place, bytes, size);
        return;
    }
}

void JetSource::State::setText(const Place &place, const unsigned char *bytes, qsizetype size, Cell &cell)
{
    cell.kind = Cell::Kind::Text;
    if (codePageText) {
        std::optional<QByteArray> text = codePageText->utf8(reinterpret_cast<const char *>(bytes), size);
        if (!text)
            failAt(place, QStringLiteral("the text is not text of code page %1; give the right one with --jet3-codepage")
                              .arg(codePageText->codePage()));
        cell.bytes = std::move(*text);
        return;
    }
    if (!JetValues::unicodeText(bytes, size, cell.bytes))
        failAt(place, QStringLiteral("the text is not valid Unicode; the file is damaged"));
}

// A Memo or OLE value: 12 bytes in the row saying where its bytes are, in the
// row itself, in one row of a long-value page, or in a chain of such rows.
QByteArray JetSource::State::longValue(const Place &place, const unsigned char *header, int size)
{
    const auto fail = [&](const QString &reason) { failAt(place, reason); };
    if (size < MDB_MEMO_OVERHEAD)
        fail(QStringLiteral("the long value's header is cut short; the file is damaged"));
    const quint32 word = littleEndian32(header);
    const qsizetype length = qsizetype(word & longValueLengthMask);
    QByteArray value;
    if (word & inlineLongValue) {
        value = QByteArray(reinterpret_cast<const char *>(header) + MDB_MEMO_OVERHEAD, size - MDB_MEMO_OVERHEAD);
    } else {
        const bool singlePage = (word & singlePageLongValue) != 0;
        quint32 pageRow = littleEndian32(header + 4);
        value.reserve(length);
        // Each row of a chain starts with the page and row of the next.
        for (int rows = 0; pageRow != 0 && value.size() <= length; ++rows) {
            void *page = nullptr;
            int start = 0;
            size_t rowSize = 0;
            if (rows > 0x100000 || mdb_find_pg_row(mdb, int(pageRow), &page, &start, &rowSize) != 0)
                fail(QStringLiteral("the long value's pages cannot be read; the file is damaged"));
            const char *data = static_cast<const char *>(page) + start;
            if (singlePage) {
                value.append(data, qsizetype(rowSize));
                break;
            }
            if (rowSize < 4)
                fail(QStringLiteral("the long value's pages cannot be read; the file is damaged"));
            pageRow = littleEndian32(reinterpret_cast<const unsigned char *>(data));
            value.append(data + 4, qsizetype(rowSize) - 4);
        }
    }
    if (value.size() != length)
        fail(QStringLiteral("the long value has %1 bytes where %2 belong; the file is damaged").arg(value.size()).arg(length));
    return value;
}

std::vector<Relationship> JetSource::relationships()
{
    std::vector<Relationship> found;
    MdbTableDef *table = mdb_read_table_by_name(m_state->mdb, const_cast<gchar *>("MSysRelationships"), MDB_TABLE);
    if (!table)
        return found;
    mdb_read_columns(table);
    const char *names[] = {"szRelationship", "szObject", "szColumn", "szReferencedObject", "szReferencedColumn"};
    std::vector<std::vector<char>> values(std::size(names), std::vector<char>(m_state->mdb->bind_size));
    for (size_t index = 0; index < std::size(names); ++index)
        mdb_bind_column_by_name(table, const_cast<gchar *>(names[index]), values[index].data(), nullptr);
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        const QString name = textOf(values[0].data());
        auto same = std::find_if(found.begin(), found.end(), [&](const Relationship &r) { return r.name == name; });
        if (same == found.end()) {
            found.push_back({name, textOf(values[1].data()), {}, textOf(values[3].data()), {}});
            same = found.end() - 1;
        }
        same->columns << textOf(values[2].data());
        same->referencedColumns << textOf(values[4].data());
    }
    mdb_free_tabledef(table);
    // Access keeps relationships of its own system tables there too.
    const auto imported = [&](const QString &name) {
        return std::any_of(m_tables.begin(), m_tables.end(), [&](const SourceTable &t) { return t.design.name == name; });
    };
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Relationship &r) { return !imported(r.table) || !imported(r.referencedTable); }),
                found.end());
    return found;
}
