#pragma once

#include "SampleSize.h"

#include <QString>
#include <cstdint>

// Writes a new sample database at path, creating missing folders for the
// owner alone. Never replaces a file: throws EError if one is there, or
// appears meanwhile, and EDatabaseError with the engine's text if writing fails.
// Until it is complete and synced the database lies under a temporary name beside path.
void writeSampleFile(const QString &path, SampleSize size, std::uint64_t seed);
