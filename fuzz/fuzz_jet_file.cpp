// libFuzzer target: the import's reading of a Jet or ACE file, from its
// bytes through libmdb to the cells it would store. A file may be refused
// with EError; nothing else may happen: no crash, no read outside what
// libmdb handed over, no sanitizer report, no leak.
//
// libmdb itself loops, grows or crashes on some damaged files, inside one
// call, where nothing but the end of the process stops it: the tool then
// ends with its message (LibraryMessages::bound). So a child reads each
// input first under the tool's bounds, and only what libmdb gets through
// there is read again here, where the fuzzer sees what the import does.
#include "Exceptions.h"
#include "JetSource.h"
#include "LibraryMessages.h"

#include <QByteArray>
#include <cstdint>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Enough rows to reach every kind of value; a damaged table may declare millions.
constexpr qint64 rowsPerTable = 5000;

struct Enough
{
};

void readAll(const QByteArray &file)
{
    try {
        JetSource source(file, QStringLiteral("input"), 1252);
        for (const SourceTable &table : source.tables()) {
            qint64 rows = 0;
            try {
                source.readRows(table, [&](const std::vector<Cell> &) {
                    if (++rows >= rowsPerTable)
                        throw Enough();
                });
            } catch (const Enough &) {
            }
        }
        source.relationships();
    } catch (const EError &) {
    }
}

bool libmdbGetsThrough(const QByteArray &file)
{
    const pid_t child = ::fork();
    if (child == 0) {
        LibraryMessages messages(100000);
        messages.bound(file.size(), 2000);
        readAll(file);
        ::_exit(0);  // the fuzzer's own process checks for leaks
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!libmdbGetsThrough(file))
        return 0;
    // libmdb's complaints are the import's to judge, not the fuzzer's log.
    LibraryMessages messages(0);
    readAll(file);
    return 0;
}
