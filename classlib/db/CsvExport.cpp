/*
 * Turns a dataset's rows into CSV text and puts a file in place in one step. CsvWriter gathers
 * header and rows in m_pending and passes them to the device in blocks; m_row remembers the next
 * row, so an export can be spread over several writeSome calls. ExportFile supplies the device,
 * and its commit must come after writeSome has returned true, since rows may wait in m_pending
 * until then.
 */
#include "CsvExport.h"

#include "DataSet.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "FieldValues.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes go out in blocks of this size.
constexpr qsizetype blockSize = 1 << 20;
constexpr int rowsBetweenClockReads = 512;

// Looking at single bytes is enough: in UTF-8 every byte of a multi-byte character is above 0x7F
// and cannot match these.
bool needsQuotes(const QByteArray &utf8)
{
    for (const char byte : utf8) {
        if (byte == '"' || byte == ',' || byte == '\n' || byte == '\r')
            return true;
    }
    return false;
}

void appendInteger(QByteArray &out, qlonglong value)
{
    // The longest value, -9223372036854775808, takes 20 characters.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// A folder's entry for a renamed file survives a power cut once the folder
// is synced too.
void syncFolderOf(const QString &path)
{
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    ::fsync(folder);
    ::close(folder);
}

}  // namespace

CsvWriter::CsvWriter(const TDataSet &dataSet, QList<int> columns) : m_dataSet(dataSet), m_columns(std::move(columns))
{
    m_pending.reserve(blockSize + 4096);
}

int CsvWriter::rowCount() const
{
    return m_dataSet.rowCount();
}

// The deadline is looked at after every 512th row, so even an expired one lets rows through. With
// 1024 rows and an expired deadline, the calls stop at 512, then at 1024, still returning false;
// the third flushes the remainder and returns true.
bool CsvWriter::writeSome(QIODevice &device, const QDeadlineTimer &deadline)
{
    if (m_row < 0) {
        appendHeader();
        m_row = 0;
    }
    const int rows = rowCount();
    while (m_row < rows) {
        appendRow(m_row++);
        if (m_pending.size() >= blockSize)
            flush(device);
        if (m_row % rowsBetweenClockReads == 0 && deadline.hasExpired())
            return false;
    }
    flush(device);
    return true;
}

void CsvWriter::writeAll(QIODevice &device)
{
    writeSome(device, QDeadlineTimer(QDeadlineTimer::Forever));
}

void CsvWriter::appendHeader()
{
    m_pending.append("\xEF\xBB\xBF");
    for (qsizetype index = 0; index < m_columns.size(); ++index) {
        if (index > 0)
            m_pending.append(',');
        appendField(m_dataSet.Fields()[m_columns[index]]->FieldName().toUtf8());
    }
    m_pending.append("\r\n");
}

void CsvWriter::appendRow(int row)
{
    for (qsizetype index = 0; index < m_columns.size(); ++index) {
        if (index > 0)
            m_pending.append(',');
        const int column = m_columns[index];
        const QVariant value = m_dataSet.cellValue(row, column);
        // The comma is already out, so a NULL keeps its column.
        if (value.isNull())
            continue;
        switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int: appendInteger(m_pending, value.toLongLong()); break;
        case QMetaType::QString: appendField(value.toString().toUtf8()); break;
        default: appendField(displayTextOf(m_dataSet.Fields()[column]->def(), value).toUtf8()); break;
        }
    }
    m_pending.append("\r\n");
}

void CsvWriter::appendField(const QByteArray &utf8)
{
    if (!needsQuotes(utf8)) {
        m_pending.append(utf8);
        return;
    }
    // A quote inside is doubled: a"b becomes "a""b".
    m_pending.append('"');
    for (const char byte : utf8) {
        if (byte == '"')
            m_pending.append('"');
        m_pending.append(byte);
    }
    m_pending.append('"');
}

void CsvWriter::flush(QIODevice &device)
{
    if (m_pending.isEmpty())
        return;
    // A short write counts as a failure too.
    if (device.write(m_pending) != m_pending.size())
        throw EError(device.errorString());
    m_pending.clear();
}

ExportFile::ExportFile(const QString &path) : m_path(path), m_file(std::make_unique<QSaveFile>(path))
{
    if (!m_file->open(QIODevice::WriteOnly))
        throw EError(DbTexts::exportNotCreated(path, m_file->errorString()));
}

ExportFile::~ExportFile()
{
    if (m_file->isOpen())
        m_file->cancelWriting();
}

QIODevice &ExportFile::device()
{
    return *m_file;
}

void ExportFile::commit()
{
    // Qt's buffer must reach the system before fsync can cover it, and the data must be on disk
    // before the rename.
    const bool flushed = m_file->flush();
    const bool synced = flushed && ::fsync(m_file->handle()) == 0;
    if (!synced) {
        // Taken before the cleanup, which could overwrite errno or the error string.
        const QString reason = flushed ? qt_error_string(errno) : m_file->errorString();
        m_file->cancelWriting();
        // After cancelWriting, commit discards the temporary file instead of renaming it.
        m_file->commit();
        throw EError(DbTexts::exportNotWritten(m_path, reason));
    }
    if (!m_file->commit())
        throw EError(DbTexts::exportNotWritten(m_path, m_file->errorString()));
    syncFolderOf(m_path);
}
