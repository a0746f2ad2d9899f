#include "SampleFile.h"

#include "Exceptions.h"
#include "NewFile.h"
#include "SampleData.h"
#include "SqliteWriter.h"

namespace {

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
    if (pathTaken(path))
        throw EError(QStringLiteral("%1 already exists; it is left as it is").arg(path));
    NewFile file(path);
    fill(file.temporaryPath(), size, seed);
    file.placeAsNew();
}
