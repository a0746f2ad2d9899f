#include "JetSource.h"

#include "Exceptions.h"
#include "JetValues.h"
#include "LibraryMessages.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>
#include <cstring>
#include <unordered_set>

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

// Jet allows no control characters in a name; an empty one, or bytes that
// are no UTF-8, come of a damaged page.
bool validName(const QString &name)
{
    if (name.isEmpty())
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c == QChar::ReplacementCharacter; });
}

// Access keeps its own tables under names beginning "MSys", whatever their flags say.
bool systemTable(const MdbCatalogEntry *entry)
{
    return !mdb_is_user_table(const_cast<MdbCatalogEntry *>(entry))
           || QString::fromUtf8(entry->object_name).startsWith(QLatin1String("MSys"), Qt::CaseInsensitive);
}

// The column types libmdb does not name, as Access calls them.
QString typeKind(int type)
{
    switch (type) {
    case 0x12:
        return QStringLiteral("an attachment or multi-valued column (type 18)");
    case 0x13:
        return QStringLiteral("a Large Number column (type 19)");
    case 0x14:
        return QStringLiteral("an extended Date/Time column (type 20)");
    default:
        return QStringLiteral("a column of a type unknown to this import (type %1)").arg(type);
    }
}

}  // namespace

struct JetSource::State
{
    QString path;
    QByteArray bytes;    // the file, where it came as bytes
    QFile file;          // else the file, for the table definitions' own bytes
    qint64 fileSize = 0;  // bounds what one value may be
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

    // What libmdb said since it was last asked; it says nothing of a sound file.
    QString libraryLines() const
    {
        LibraryMessages *messages = LibraryMessages::current();
        return messages ? LibraryMessages::collapsed(messages->takeLines()) : QString();
    }
    void checkLibrary(const QString &what) const
    {
        const QString said = libraryLines();
        if (!said.isEmpty())
            fail(QStringLiteral("%1: libmdb says: %2; the file is damaged").arg(what, said));
    }

    void open(std::optional<int> jet3CodePage, std::vector<SourceTable> &tables, QStringList &linkedTables);
    QByteArray page(quint32 number);
    bool definitionAddsUp(quint32 firstPage);
    bool isJet3() const { return mdb->f->jet_version == MDB_VER_JET3; }
    bool hasPassword() const;
    void useTextConverters(std::optional<int> jet3CodePage);
    void readTables(std::vector<SourceTable> &tables, QStringList &linkedTables);
    SourceTable describe(MdbTableDef *definition);
    ColumnDesign describeColumn(const QString &table, MdbColumn *column);
    std::vector<IndexDesign> describeIndexes(MdbTableDef *definition, SourceTable &table);

    void convert(const Place &place, const MdbField &field, int rowStart, int rowEnd, Cell &cell, RowsRead &read);
    void setText(const Place &place, const unsigned char *raw, qsizetype size, Cell &cell);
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
    m_state->fileSize = info.size();
    m_state->file.setFileName(path);
    if (!m_state->file.open(QIODevice::ReadOnly))
        m_state->fail(QStringLiteral("cannot be read"));
    m_state->libraryLines();  // what was said before is not the file's
    m_state->mdb = inLibrary([&] { return mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS); });
    m_state->open(jet3CodePage, m_tables, m_linkedTables);
}

JetSource::JetSource(const QByteArray &bytes, const QString &path, std::optional<int> jet3CodePage)
    : m_state(std::make_unique<State>())
{
    m_state->path = path;
    m_state->bytes = bytes;
    const QByteArray signature = bytes.mid(4, 15);
    if (signature != "Standard Jet DB" && signature != "Standard ACE DB")
        m_state->fail(QStringLiteral("not a Jet or ACE database file"));
    m_state->fileSize = bytes.size();
    m_state->libraryLines();
    m_state->mdb = inLibrary([&] { return mdb_open_buffer(m_state->bytes.data(), size_t(m_state->bytes.size()), MDB_NOFLAGS); });
    m_state->open(jet3CodePage, m_tables, m_linkedTables);
}

void JetSource::State::open(std::optional<int> jet3CodePage, std::vector<SourceTable> &tables, QStringList &linkedTables)
{
    if (!mdb)
        fail(QStringLiteral("libmdb cannot open it; the file is damaged or of an unknown version"));
    checkLibrary(QStringLiteral("its header cannot be read"));
    // Reading a protected file without its password would pass over what its owner asked for.
    if (hasPassword())
        fail(QStringLiteral("protected by a database password; remove the password in Access first"));
    useTextConverters(jet3CodePage);
    readTables(tables, linkedTables);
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
        // A damaged header may hold any double; only whole days in range mask.
        const double created = fixedValue<double>(mdb->pg_buf + createdAt);
        const quint32 days = std::isfinite(created) && std::fabs(created) < 4e9 ? quint32(qint64(created)) : 0;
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

QByteArray JetSource::State::page(quint32 number)
{
    const qint64 size = qint64(mdb->fmt->pg_size);
    if (!bytes.isEmpty())
        return qint64(number) * size + size <= bytes.size() ? bytes.mid(qsizetype(number) * size, size) : QByteArray();
    if (!file.seek(qint64(number) * size))
        return {};
    const QByteArray read = file.read(size);
    return read.size() == size ? read : QByteArray();
}

// libmdb reads a table's definition by the counts in its header and trusts
// them; the definition's own length says whether they are right. Its parts,
// in Jet 4 (Jet 3): a header of 63 (43) bytes, 12 (8) bytes per real index,
// 25 (18) per column, the column names each after a 2 (1) byte length, 52
// (39) bytes per real index, 28 (20) per logical index, the index names,
// then 10 bytes per long-value column up to a 0xFFFF.
bool JetSource::State::definitionAddsUp(quint32 firstPage)
{
    const bool jet3 = isJet3();
    QByteArray definition;
    QSet<quint32> seen;
    for (quint32 number = firstPage; number != 0;) {
        const QByteArray pageBytes = page(number);
        if (pageBytes.size() < 8 || pageBytes[0] != 0x02 || seen.contains(number))
            return false;
        seen.insert(number);
        definition += seen.size() == 1 ? pageBytes : pageBytes.mid(8);
        number = littleEndian32(reinterpret_cast<const unsigned char *>(pageBytes.constData()) + 4);
    }
    const auto *at = reinterpret_cast<const unsigned char *>(definition.constData());
    const qint64 size = definition.size();
    const auto word16 = [&](qint64 offset) { return offset + 2 <= size ? int(at[offset] | at[offset + 1] << 8) : -1; };
    const auto word32 = [&](qint64 offset) { return offset + 4 <= size ? qint64(littleEndian32(at + offset)) : -1; };
    const qint64 length = word32(8);
    const qint64 columns = word16(jet3 ? 25 : 45);
    const qint64 indexes = word32(jet3 ? 27 : 47);
    const qint64 realIndexes = word32(jet3 ? 31 : 51);
    const qint64 columnNumbers = word16(jet3 ? 21 : 41);  // deleted columns counted
    if (length < 0 || columns < 0 || indexes < 0 || realIndexes < 0 || indexes > 1000 || realIndexes > 1000)
        return false;
    qint64 cursor = (jet3 ? 43 : 63) + realIndexes * (jet3 ? 8 : 12) + columns * (jet3 ? 18 : 25);
    const auto skipNames = [&](qint64 count) {
        for (qint64 name = 0; name < count && cursor < size; ++name)
            cursor += jet3 ? 1 + qint64(at[cursor]) : 2 + qint64(std::max(0, word16(cursor)));
    };
    skipNames(columns);
    cursor += realIndexes * (jet3 ? 39 : 52) + indexes * (jet3 ? 20 : 28);
    skipNames(indexes);
    while (cursor < size && word16(cursor) >= 0 && word16(cursor) != 0xffff) {
        if (word16(cursor) >= columnNumbers)
            return false;
        cursor += 10;
    }
    return cursor + 2 == length;
}

// The catalog is the rows of MSysObjects: all of them, or the file is not read.
void JetSource::State::readTables(std::vector<SourceTable> &tables, QStringList &linkedTables)
{
    const QString unreadable = QStringLiteral("its list of tables cannot be read");
    if (!inLibrary([&] { return mdb_read_catalog(mdb, MDB_ANY); }))
        fail(unreadable + QStringLiteral("; the file is damaged or encrypted"));
    checkLibrary(unreadable);
    MdbCatalogEntry *objects = mdb_get_catalogentry_by_name(mdb, "MSysObjects");
    if (objects && !definitionAddsUp(quint32(objects->table_pg)))
        fail(unreadable + QStringLiteral(": its definition does not add up; the file is damaged"));
    MdbTableDef *catalog = objects ? inLibrary([&] { return mdb_read_table(objects); }) : nullptr;
    const qint64 declared = catalog ? qint64(catalog->num_rows) : -1;
    if (catalog)
        mdb_free_tabledef(catalog);
    checkLibrary(unreadable);
    if (declared != qint64(mdb->num_catalog))
        fail(QStringLiteral("%1: the file says %2 entries, %3 were read; the file is damaged")
                 .arg(unreadable)
                 .arg(declared)
                 .arg(mdb->num_catalog));
    for (guint index = 0; index < mdb->num_catalog; ++index) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, index));
        const QString name = textOf(entry->object_name);
        // Every object has a name; an entry without one is a row read from the wrong bytes.
        if (!validName(name))
            fail(QStringLiteral("%1: an entry's name is empty or not text; the file is damaged").arg(unreadable));
        if (entry->object_type == MDB_LINKED_TABLE)
            linkedTables << name;
        if (entry->object_type != MDB_TABLE || systemTable(entry))
            continue;
        MdbTableDef *definition = inLibrary([&] { return mdb_read_table(entry); });
        if (definition)
            definitions.push_back(definition);  // freed with the source, whatever follows
        checkLibrary(QStringLiteral("table \"%1\": its definition cannot be read").arg(name));
        if (!definition || !definitionAddsUp(quint32(entry->table_pg)))
            fail(QStringLiteral("table \"%1\": its definition cannot be read; the file is damaged").arg(name));
        tables.push_back(describe(definition));
    }
}

SourceTable JetSource::State::describe(MdbTableDef *definition)
{
    SourceTable table;
    table.design.name = textOf(definition->name);
    table.sourceName = table.design.name;
    table.declaredRows = definition->num_rows;
    const QString unreadable = QStringLiteral("table \"%1\": its columns cannot be read").arg(table.design.name);
    const bool read = inLibrary([&] { return mdb_read_columns(definition); }) != nullptr;
    checkLibrary(unreadable);
    if (!read || definition->num_cols == 0)
        fail(unreadable + QStringLiteral("; the file is damaged"));
    guint variable = 0;
    for (guint index = 0; index < definition->num_cols; ++index) {
        MdbColumn *column = columnAt(definition, int(index));
        table.design.columns.push_back(describeColumn(table.design.name, column));
        variable += column->is_fixed ? 0 : 1;
    }
    // The definition counts its columns of variable length apart; rows are read by both counts.
    if (variable != definition->num_var_cols)
        fail(QStringLiteral("table \"%1\": its definition says %2 columns of variable length, and has %3; the file is damaged")
                 .arg(table.design.name)
                 .arg(definition->num_var_cols)
                 .arg(variable));
    table.design.indexes = describeIndexes(definition, table);
    return table;
}

ColumnDesign JetSource::State::describeColumn(const QString &table, MdbColumn *column)
{
    ColumnDesign design;
    design.name = textOf(column->name);
    if (!validName(design.name))
        fail(QStringLiteral("table \"%1\": a column's name is empty or not text; the file is damaged").arg(table));
    // Access 2010 and later store an expression's result beside the expression.
    if (mdb_col_get_prop(column, "Expression"))
        fail(QStringLiteral("table \"%1\", column \"%2\": a calculated column (its values an expression of other "
                            "columns, Access 2010 and later), which this import cannot carry over; make it a plain "
                            "column in Access first")
                 .arg(table, design.name));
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
        if (design.size < 1 || design.size > 255)
            fail(QStringLiteral("table \"%1\", column \"%2\": a Text column of %3 characters, where Jet allows 1 to 255; "
                                "the file is damaged")
                     .arg(table, design.name)
                     .arg(design.size));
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
        fail(QStringLiteral("table \"%1\", column \"%2\": %3, which this import cannot carry over")
                 .arg(table, design.name, typeKind(column->col_type)));
    }
    return design;
}

std::vector<IndexDesign> JetSource::State::describeIndexes(MdbTableDef *definition, SourceTable &table)
{
    std::vector<IndexDesign> indexes;
    inLibrary([&] { return mdb_read_indices(definition); });  // its result says nothing; the table's list and its words do
    const QString said = libraryLines();
    if (!said.isEmpty() || (definition->num_idxs > 0 && !definition->indices)) {
        // The rows are still the file's; only their key and indexes are not carried over.
        table.keysLeftBehind = said.isEmpty() ? QStringLiteral("libmdb read none of its index definitions") : QStringLiteral("libmdb says: ") + said;
        return indexes;
    }
    if (!definition->indices)
        return indexes;
    const int columnCount = int(table.design.columns.size());
    for (guint index = 0; index < definition->num_idxs; ++index) {
        const auto *source = static_cast<MdbIndex *>(g_ptr_array_index(definition->indices, index));
        if (source->index_type == 2)
            continue;  // the index behind a relationship, which the import lists but does not enforce
        IndexDesign design;
        design.name = textOf(source->name);
        if (!validName(design.name))
            fail(QStringLiteral("table \"%1\": an index's name is empty or not text; the file is damaged").arg(table.design.name));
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

RowsRead JetSource::readRows(const SourceTable &table, const RowSink &sink)
{
    State &state = *m_state;
    LibraryMessages *messages = LibraryMessages::current();
    const qint64 linesBefore = messages ? messages->lineCount() : 0;
    // Messages name the table as the file does.
    TableDesign named = table.design;
    named.name = table.sourceName;
    const QString unreadable = QStringLiteral("table \"%1\": its rows cannot be read").arg(named.name);
    const auto said = [&] { return messages && messages->lineCount() != linesBefore; };
    const auto at = std::find_if(m_tables.begin(), m_tables.end(), [&](const SourceTable &t) { return &t == &table; });
    MdbTableDef *definition = state.definitions[size_t(at - m_tables.begin())];
    const int columnCount = int(definition->num_cols);
    std::vector<MdbField> fields(static_cast<size_t>(columnCount));
    std::vector<Cell> row(static_cast<size_t>(columnCount));
    for (int column = 0; column < columnCount; ++column)
        columnAt(definition, column)->bind_ptr = nullptr;  // so libmdb converts nothing itself
    mdb_rewind_table(definition);
    RowsRead read;
    qint64 &count = read.rows;
    while (inLibrary([&] { return mdb_fetch_row(definition); })) {
        ++count;
        // A damaged page can lead libmdb round the same rows without end.
        if (count > table.declaredRows)
            state.fail(QStringLiteral("table \"%1\": the file says %2 rows, and more follow; the file is damaged")
                           .arg(named.name)
                           .arg(table.declaredRows));
        if (said())
            state.checkLibrary(unreadable);
        // The row just fetched is still on the page; its fields are cracked
        // again to see null apart from empty and to reach the raw bytes.
        int start = 0;
        size_t size = 0;
        const int pageSize = int(state.mdb->fmt->pg_size);
        const bool cracked = inLibrary([&] {
            return mdb_find_row(state.mdb, int(definition->cur_row) - 1, &start, &size) == 0
                   && (start & offsetMask) + qint64(size) <= pageSize
                   && mdb_crack_row(definition, start & offsetMask, size, fields.data()) >= 0;
        });
        if (!cracked)
            state.fail(QStringLiteral("table \"%1\", row %2: the row cannot be read; the file is damaged")
                           .arg(named.name)
                           .arg(count));
        const int rowStart = start & offsetMask;
        const int rowEnd = rowStart + int(size);
        for (int column = 0; column < columnCount; ++column) {
            const int index = fields[size_t(column)].colnum;
            if (index < 0 || index >= columnCount)
                state.fail(QStringLiteral("table \"%1\", row %2: the row cannot be read; the file is damaged")
                               .arg(named.name)
                               .arg(count));
            state.convert({named, count, index}, fields[size_t(column)], rowStart, rowEnd, row[size_t(index)], read);
        }
        sink(row);
    }
    state.checkLibrary(unreadable);
    return read;
}

void JetSource::State::convert(const Place &place, const MdbField &field, int rowStart, int rowEnd, Cell &cell, RowsRead &read)
{
    const auto fail = [&](const QString &reason) { failAt(place, reason); };
    const ColumnDesign &column = place.table.columns[size_t(place.column)];
    const ColumnKind kind = column.kind;
    if (kind == ColumnKind::Boolean)
        return cell.setInteger(field.is_null ? 0 : 1);  // a Yes/No value is its null bit
    if (field.is_null)
        return cell.setNull();
    // Checked before a pointer to it is formed: a damaged row can say anything.
    const int size = field.siz;
    if (field.start < rowStart || size < 0 || size > rowEnd - field.start)
        fail(QStringLiteral("the value lies outside its row; the file is damaged"));
    const unsigned char *raw = mdb->pg_buf + field.start;
    const auto real = [&](double value) {
        if (std::isnan(value))
            fail(QStringLiteral("NaN (not a number), which the program's file cannot hold"));
        if (value == 0 && std::signbit(value))
            ++read.negativeZeros;
        cell.setReal(value);
    };
    const auto needSize = [&](int wanted) {
        if (size != wanted)
            fail(QStringLiteral("the value has %1 bytes where %2 belong; the file is damaged").arg(size).arg(wanted));
    };
    switch (kind) {
    case ColumnKind::Boolean:
        break;
    case ColumnKind::Byte:
        needSize(1);
        return cell.setInteger(raw[0]);
    case ColumnKind::Integer:
        needSize(2);
        return cell.setInteger(fixedValue<qint16>(raw));
    case ColumnKind::LongInteger:
        needSize(4);
        return cell.setInteger(fixedValue<qint32>(raw));
    case ColumnKind::Single:
        needSize(4);
        return real(JetValues::singleAsDouble(fixedValue<float>(raw)));
    case ColumnKind::Double:
        needSize(8);
        return real(fixedValue<double>(raw));
    case ColumnKind::Currency:
    case ColumnKind::Decimal: {
        needSize(kind == ColumnKind::Currency ? 8 : 17);
        const QByteArray digits = kind == ColumnKind::Currency
                                      ? JetValues::currencyDigits(fixedValue<qint64>(raw))
                                      : JetValues::decimalDigits(raw, column.scale);
        const std::optional<double> value = JetValues::exactDouble(digits);
        if (!value)
            fail(QStringLiteral("%1 has more digits than the program's numbers hold exactly")
                     .arg(QString::fromLatin1(digits)));
        return cell.setReal(*value);
    }
    case ColumnKind::DateTime: {
        needSize(8);
        const std::optional<QByteArray> text = JetValues::dateTimeText(fixedValue<double>(raw));
        if (!text)
            fail(QStringLiteral("%1 is no date between the years 100 and 9999").arg(fixedValue<double>(raw)));
        cell.kind = Cell::Kind::Text;
        cell.bytes = *text;
        return;
    }
    case ColumnKind::Guid:
        needSize(16);
        cell.kind = Cell::Kind::Text;
        cell.bytes = JetValues::guidText(raw);
        return;
    case ColumnKind::Text:
        return setText(place, raw, size, cell);
    case ColumnKind::Memo: {
        const QByteArray value = longValue(place, raw, size);
        return setText(place, reinterpret_cast<const unsigned char *>(value.constData()), value.size(), cell);
    }
    case ColumnKind::Binary:
        cell.kind = Cell::Kind::Blob;
        cell.bytes = QByteArray(reinterpret_cast<const char *>(raw), size);
        return;
    case ColumnKind::LongBinary:
        cell.kind = Cell::Kind::Blob;
        cell.bytes = longValue(place, raw, size);
        return;
    }
}

void JetSource::State::setText(const Place &place, const unsigned char *raw, qsizetype size, Cell &cell)
{
    cell.kind = Cell::Kind::Text;
    if (codePageText) {
        std::optional<QByteArray> text = codePageText->utf8(reinterpret_cast<const char *>(raw), size);
        if (!text)
            failAt(place, QStringLiteral("the text is not text of code page %1; give the right one with --jet3-codepage")
                              .arg(codePageText->codePage()));
        cell.bytes = std::move(*text);
        return;
    }
    if (!JetValues::unicodeText(raw, size, cell.bytes))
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
        // No value is longer than the file that holds it.
        if (length > fileSize)
            fail(QStringLiteral("the long value says %1 bytes, more than the file holds; the file is damaged").arg(length));
        value.reserve(length);
        std::unordered_set<quint32> visited;
        // Each row of a chain starts with the page and row of the next.
        while (pageRow != 0 && value.size() <= length) {
            void *page = nullptr;
            int start = 0;
            size_t rowSize = 0;
            if (!visited.insert(pageRow).second || inLibrary([&] { return mdb_find_pg_row(mdb, int(pageRow), &page, &start, &rowSize); }) != 0
                || start < 0 || qint64(start) + qint64(rowSize) > qint64(mdb->fmt->pg_size))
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
    MdbTableDef *table =
        inLibrary([&] { return mdb_read_table_by_name(m_state->mdb, const_cast<gchar *>("MSysRelationships"), MDB_TABLE); });
    if (!table)
        return found;
    const qint64 declared = table->num_rows;
    inLibrary([&] { return mdb_read_columns(table); });
    const char *names[] = {"szRelationship", "szObject", "szColumn", "szReferencedObject", "szReferencedColumn"};
    std::vector<std::vector<char>> values(std::size(names), std::vector<char>(m_state->mdb->bind_size));
    for (size_t index = 0; index < std::size(names); ++index)
        mdb_bind_column_by_name(table, const_cast<gchar *>(names[index]), values[index].data(), nullptr);
    mdb_rewind_table(table);
    qint64 rows = 0;
    while (inLibrary([&] { return mdb_fetch_row(table); }) && ++rows <= declared) {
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
    m_state->checkLibrary(QStringLiteral("its relationships cannot be read"));
    if (rows != declared)
        m_state->fail(QStringLiteral("its relationships cannot be read: the file says %1, %2 were read; the file is damaged")
                          .arg(declared)
                          .arg(rows));
    // Access keeps relationships of its own system tables there too.
    const auto importedAs = [&](const QString &name) {
        const auto at = std::find_if(m_tables.begin(), m_tables.end(), [&](const SourceTable &t) { return t.sourceName == name; });
        return at == m_tables.end() ? QString() : at->design.name;
    };
    std::vector<Relationship> imported;
    for (Relationship &relationship : found) {
        relationship.table = importedAs(relationship.table);
        relationship.referencedTable = importedAs(relationship.referencedTable);
        if (!relationship.table.isEmpty() && !relationship.referencedTable.isEmpty())
            imported.push_back(std::move(relationship));
    }
    return imported;
}

void JetSource::renameTables(const std::vector<std::pair<QString, QString>> &renames)
{
    for (const auto &rename : renames) {
        const QString &from = rename.first, &to = rename.second;
        const auto at = std::find_if(m_tables.begin(), m_tables.end(), [&](const SourceTable &t) { return t.sourceName == from; });
        if (at == m_tables.end())
            m_state->fail(QStringLiteral("--rename %1=%2: the file has no table \"%1\"").arg(from, to));
        if (!validName(to))
            m_state->fail(QStringLiteral("--rename %1=%2: \"%2\" cannot be a table's name").arg(from, to));
        at->design.name = to;
    }
    // The engines tell names apart without regard to case.
    for (auto first = m_tables.begin(); first != m_tables.end(); ++first) {
        for (auto second = first + 1; second != m_tables.end(); ++second) {
            if (first->design.name.compare(second->design.name, Qt::CaseInsensitive) == 0)
                m_state->fail(QStringLiteral("tables \"%1\" and \"%2\" would both be imported as \"%3\"; rename one with --rename")
                                  .arg(first->sourceName, second->sourceName, first->design.name));
        }
    }
}
