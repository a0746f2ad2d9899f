#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class QDeadlineTimer;
class QIODevice;
class QSaveFile;
class TDataSet;

// A dataset's rows as CSV (RFC 4180: fields quoted where they hold a quote,
// a comma or a line break, lines ended by CR LF), UTF-8 behind a byte-order
// mark so that spreadsheets in any locale read it right. The field names
// come first; dates are ISO (2024-01-02), numbers have a point and no
// grouping, NULL is an empty field. The rows are those the dataset holds,
// its own stored changes and a row being edited as it stands included.
class CsvWriter
{
public:
    // columns: the fields' indexes in the order to write them.
    CsvWriter(const TDataSet &dataSet, QList<int> columns);

    // Writes on until the deadline; true once every row is out. Throws
    // EError where the device refuses, naming what it said.
    bool writeSome(QIODevice &device, const QDeadlineTimer &deadline);
    void writeAll(QIODevice &device);
    int rowsWritten() const { return m_row; }
    int rowCount() const;

private:
    void appendHeader();
    void appendRow(int row);
    void appendField(const QByteArray &utf8);
    void flush(QIODevice &device);

    const TDataSet &m_dataSet;
    QList<int> m_columns;
    QByteArray m_pending;
    int m_row = -1;  // -1 until the byte-order mark and the names are out
};

// A file that appears whole or not at all: written under a temporary name
// beside its place, synced, then renamed over whatever is there. Dropped
// without commit, it leaves nothing behind.
class ExportFile
{
public:
    // Throws EError naming the path where it cannot be created.
    explicit ExportFile(const QString &path);
    ~ExportFile();
    ExportFile(const ExportFile &) = delete;
    ExportFile &operator=(const ExportFile &) = delete;

    QIODevice &device();
    // Throws EError naming the path (then nothing is left of the file).
    void commit();

private:
    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
};
