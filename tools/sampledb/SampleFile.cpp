#include "SampleFile.h"

#include "Exceptions.h"
#include "SampleData.h"
#include "SqliteWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

EError systemError(const QString &what, const QString &path)
{
    return EError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno))));
}

void makeOwnerOnlyFolders(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    makeOwnerOnlyFolders(QFileInfo(folder).path());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw systemError(QStringLiteral("cannot create the folder"), folder);
}

// An empty file is a valid empty database, so the engine opens it as it is
// and keeps the owner-only mode it was created with.
QString createTemporaryFile(const QString &path)
{
    QByteArray name = QFile::encodeName(path + QStringLiteral(".tmp-XXXXXX"));
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0)
        throw systemError(QStringLiteral("cannot create a temporary file beside"), path);
    ::close(descriptor);
    return QFile::decodeName(name);
}

// link() refuses an existing target where rename() would replace it.
void moveIntoPlace(const QString &temporary, const QString &path)
{
    if (::link(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        throw systemError(QStringLiteral("cannot put the database at"), path);
    ::unlink(QFile::encodeName(temporary).constData());
}

void fill(const QString &temporary, SampleSize size, std::uint64_t seed)
{
    SqliteWriter writer(temporary);
    SampleGenerator generator(size, seed);
    generator.generate(writer);
    writer.finish();
}

}  // namespace

void writeSampleFile(const QString &path, SampleSize size, std::uint64_t seed)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw EError(QStringLiteral("%1 already exists; it is left as it is").arg(path));
    makeOwnerOnlyFolders(QFileInfo(path).absolutePath());
    const QString temporary = createTemporaryFile(path);
    try {
        fill(temporary, size, seed);
        moveIntoPlace(temporary, path);
    } catch (...) {
        ::unlink(QFile::encodeName(temporary).constData());
        throw;
    }
}
