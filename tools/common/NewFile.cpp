#include "NewFile.h"

#include "Exceptions.h"
#include "SqliteEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

EError systemError(const QString &what, const QString &path)
{
    return EError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Appends each folder it creates to `created`, outermost first. Another
// writer creating one of them meanwhile is no failure.
void makeOwnerOnlyFolders(const QString &folder, QStringList &created)
{
    const QString parent = QFileInfo(folder).path();
    if (QFileInfo(folder).isDir() || parent == folder)
        return;
    makeOwnerOnlyFolders(parent, created);
    if (::mkdir(encoded(folder).constData(), 0700) == 0)
        created << folder;
    else if (errno != EEXIST)
        throw systemError(QStringLiteral("cannot create the folder"), folder);
}

// Only what this writer created goes, and only while empty.
void removeFolders(const QStringList &created)
{
    for (auto folder = created.crbegin(); folder != created.crend(); ++folder)
        ::rmdir(encoded(*folder).constData());
}

// A path that ends in a separator, or names a folder, names no file; an
// empty one names nothing.
void checkNamesAFile(const QString &path)
{
    if (path.isEmpty())
        throw EError(QStringLiteral("no path given for the database file"));
    if (path.endsWith(u'/') || QFileInfo(path).isDir())
        throw EError(QStringLiteral("%1 is a folder, not a file: give the path of the database file, as in %1/orders.db")
                         .arg(QDir::cleanPath(path)));
}

// A tool that dies before its file is in place, by a signal or a kill,
// takes the temporary file with it: a child is told each name, ended by a
// NUL, before the file is created and, once the tool has ended and closed
// the pipe's other end, removes the last name it was told. Once the file
// has its own name, that removal takes nothing from it.
int startRemover()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            std::signal(signal, SIG_IGN);
        // Holding none of the tool's files, it keeps no pipe of a caller waiting.
        for (int descriptor = 0; descriptor < ends[0]; ++descriptor)
            ::close(descriptor);
        ::close_range(unsigned(ends[0]) + 1, ~0U, 0);
        static char told[8192], last[4096];
        size_t used = 0;
        last[0] = '\0';
        for (;;) {
            const ssize_t got = ::read(ends[0], told + used, sizeof told - used);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            used += size_t(got);
            while (char *end = static_cast<char *>(std::memchr(told, '\0', used))) {
                const size_t length = size_t(end - told);
                if (length < sizeof last) {
                    std::memcpy(last, told, length);
                    last[length] = '\0';
                }
                used -= length + 1;
                std::memmove(told, end + 1, used);
            }
            if (used == sizeof told)
                used = 0;
        }
        if (last[0])
            ::unlink(last);
        ::_exit(0);
    }
    ::close(ends[0]);
    if (child < 0) {
        ::close(ends[1]);
        return -1;
    }
    return ends[1];  // open, unused but for the names, until this process ends
}

// The temporary name is a tilde and letters, as long as the file's own name
// (eight bytes at least), so that its path is no longer than the file's: the
// engine opens the temporary file under the same limit.
constexpr qsizetype shortestTemporaryName = 8;

QByteArray randomLetters(qsizetype count)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(count, 'x');
    for (char &c : suffix)
        c = letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return suffix;
}

void syncDescriptor(const QString &path, int flags)
{
    const int descriptor = ::open(encoded(path).constData(), flags | O_CLOEXEC);
    if (descriptor < 0)
        throw systemError(QStringLiteral("cannot open"), path);
    const int synced = ::fsync(descriptor);
    const int error = errno;
    ::close(descriptor);
    errno = error;
    if (synced != 0)
        throw systemError(QStringLiteral("cannot write to the disk"), path);
}

// "Northwind.mdb" is kept as "Northwind (Jet).mdb", then "Northwind (Jet 2).mdb" ...
QString keptName(const QString &path, int attempt)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    const QString mark = attempt == 1 ? QStringLiteral(" (Jet)") : QStringLiteral(" (Jet %1)").arg(attempt);
    return info.dir().filePath(base + mark + suffix);
}

// The path as the engine will open it: the links of the folders that are
// there resolved, the rest as given.
QString resolvedPath(const QString &path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        rest.prepend(u'/' + QFileInfo(existing).fileName());
        existing = QFileInfo(existing).absolutePath();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    return (resolved.isEmpty() ? existing : resolved) + rest;
}

// A file orderdesk could not open is not worth writing, nor one whose
// temporary name the engine could not open.
void checkPathLength(const QString &path)
{
    const qsizetype bytes = encoded(resolvedPath(path)).size();
    const qsizetype nameBytes = encoded(QFileInfo(path).fileName()).size();
    const int limit = SqliteEngine::maxPathBytes();
    if (bytes > limit)
        throw EError(QStringLiteral("%1 is too long: %2 bytes with its folders' links resolved, and orderdesk opens a "
                                    "database at a path of at most %3 bytes; choose a shorter one")
                         .arg(path)
                         .arg(bytes)
                         .arg(limit));
    if (bytes + shortestTemporaryName - nameBytes > limit)
        throw EError(QStringLiteral("%1 is too long for a file name of fewer than %2 bytes: orderdesk opens a database at a "
                                    "path of at most %3 bytes, and the file is written first under a temporary name of "
                                    "%2 bytes beside it; choose a shorter path or a longer name")
                         .arg(path)
                         .arg(shortestTemporaryName)
                         .arg(limit));
}

}  // namespace

bool pathTaken(const QString &path)
{
    struct stat status;
    return ::lstat(encoded(path).constData(), &status) == 0;
}

// An empty file is a valid empty database, so the engine opens it as it is
// and keeps the owner-only mode it was created with.
NewFile::NewFile(const QString &path) : m_path(path)
{
    checkNamesAFile(path);
    checkPathLength(path);
    makeOwnerOnlyFolders(QFileInfo(path).absolutePath(), m_createdFolders);
    try {
        createTemporary();
    } catch (...) {
        removeFolders(m_createdFolders);
        throw;
    }
}

void NewFile::createTemporary()
{
    const QString &path = m_path;
    static const int remover = startRemover();
    for (int attempt = 0;; ++attempt) {
        const QFileInfo info(path);
        const qsizetype length = qMax(shortestTemporaryName, encoded(info.fileName()).size());
        const QByteArray name = encoded(info.absolutePath()) + "/~" + randomLetters(length - 1);
        const QByteArray line(name.constData(), name.size() + 1);  // a path holds no NUL, so NUL ends each
        if (remover >= 0 && ::write(remover, line.constData(), size_t(line.size())) != line.size())
            throw systemError(QStringLiteral("cannot prepare a temporary file beside"), path);
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            ::close(descriptor);
            m_temporary = QFile::decodeName(name);
            return;
        }
        if (errno != EEXIST || attempt >= 100)
            throw systemError(QStringLiteral("cannot create a temporary file beside"), path);
    }
}

// A file never placed leaves no folder it created behind either.
NewFile::~NewFile()
{
    if (m_placed)
        return;
    ::unlink(encoded(m_temporary).constData());
    removeFolders(m_createdFolders);
}

void NewFile::placeAsNew()
{
    if (!placeIfAbsent())
        throw EError(QStringLiteral("cannot put the database at %1: another file appeared there meanwhile; it is left as it is").arg(m_path));
}

// link() refuses an existing target where rename() would replace it.
bool NewFile::placeIfAbsent()
{
    syncFile();
    if (::link(encoded(m_temporary).constData(), encoded(m_path).constData()) != 0) {
        if (errno == EEXIST)
            return false;
        throw systemError(QStringLiteral("cannot put the database at"), m_path);
    }
    m_placed = true;
    ::unlink(encoded(m_temporary).constData());
    syncFolder();
    return true;
}

QString NewFile::placeKeepingOriginal()
{
    syncFile();
    QString kept;
    for (int attempt = 1;; ++attempt) {
        kept = keptName(m_path, attempt);
        if (::link(encoded(m_path).constData(), encoded(kept).constData()) == 0)
            break;
        if (errno != EEXIST || attempt >= 100)
            throw systemError(QStringLiteral("cannot keep the original under a new name beside"), m_path);
    }
    syncFolder();
    // The original now has two names; the one the program looks for changes hands at once.
    if (::rename(encoded(m_temporary).constData(), encoded(m_path).constData()) != 0) {
        const EError error = systemError(QStringLiteral("cannot put the database at"), m_path);
        ::unlink(encoded(kept).constData());
        throw error;
    }
    m_placed = true;
    syncFolder();
    return kept;
}

void NewFile::syncFile()
{
    syncDescriptor(m_temporary, O_RDONLY);
}

void NewFile::syncFolder()
{
    syncDescriptor(QFileInfo(m_path).absolutePath(), O_RDONLY | O_DIRECTORY);
}
