/*
 * Generates the sample into a temporary file and has it placed at the path only once it is
 * complete.
 */
#include "SampleFile.h"

#include "Exceptions.h"
#include "NewFile.h"
#include "SampleData.h"
#include "SqliteWriter.h"

namespace {

// The writer is local, so it is destroyed before the caller places the file.
void fill(const QString &temporary, SampleSize size, std::uint64_t seed)
{
    SqliteWriter writer(temporary);
    SampleGenerator generator(size, seed);
    generator.generate(writer);
    writer.finish();
}

}  // namespace

bool writeSampleFile(const QString &path, SampleSize size, std::uint64_t seed, WhenPresent whenPresent)
{
    const bool leaveIt = whenPresent == WhenPresent::LeaveIt;
    // Checked first to spare the work of generating.
    if (pathTaken(path)) {
        if (leaveIt)
            return false;
        throw EError(QStringLiteral("%1 already exists; it is left as it is").arg(path));
    }
    NewFile file(path);
    fill(file.temporaryPath(), size, seed);
    if (leaveIt)
        return file.placeIfAbsent();
    file.placeAsNew();
    return true;
}
