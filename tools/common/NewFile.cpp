#include "NewFile.h"

#include "Exceptions.h"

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

void makeOwnerOnlyFolders(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    makeOwnerOnlyFolders(QFileInfo(folder).path());
    if (::mkdir(encoded(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw systemError(QStringLiteral("cannot create the folder"), folder);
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

QByteArray randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(12, 'x');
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
    makeOwnerOnlyFolders(QFileInfo(path).absolutePath());
    static const int remover = startRemover();
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = encoded(path) + ".tmp-" + randomSuffix();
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

NewFile::~NewFile()
{
    if (!m_placed)
        ::unlink(encoded(m_temporary).constData());
}

// link() refuses an existing target where rename() would replace it.
void NewFile::placeAsNew()
{
    syncFile();
    if (::link(encoded(m_temporary).constData(), encoded(m_path).constData()) != 0)
        throw systemError(QStringLiteral("cannot put the database at"), m_path);
    m_placed = true;
    ::unlink(encoded(m_temporary).constData());
    syncFolder();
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
