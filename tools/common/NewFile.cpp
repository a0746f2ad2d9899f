#include "NewFile.h"

#include "Exceptions.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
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

// An interrupted tool takes its half-written file with it.
char pendingTemporary[4096];

void removePendingAndStop(int signal)
{
    if (pendingTemporary[0])
        ::unlink(pendingTemporary);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void watchForInterruption(const QByteArray &temporary)
{
    if (size_t(temporary.size()) >= sizeof pendingTemporary)
        return;
    std::memcpy(pendingTemporary, temporary.constData(), size_t(temporary.size()) + 1);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, removePendingAndStop);
}

void stopWatching()
{
    pendingTemporary[0] = '\0';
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
    QByteArray name = encoded(path + QStringLiteral(".tmp-XXXXXX"));
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0)
        throw systemError(QStringLiteral("cannot create a temporary file beside"), path);
    ::close(descriptor);
    m_temporary = QFile::decodeName(name);
    watchForInterruption(name);
}

NewFile::~NewFile()
{
    if (!m_placed)
        ::unlink(encoded(m_temporary).constData());
    stopWatching();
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
