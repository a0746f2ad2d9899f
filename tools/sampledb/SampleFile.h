#pragma once

#include "SampleSize.h"

#include <QString>
#include <cstdint>

// Writes a new sample database at path, creating missing folders for the
// owner alone. Never replaces a file: throws EError if one is there, or
// appears meanwhile, and EDatabaseError with the engine's text if writing fails.
// Until it is complete and synced the database lies under a temporary name beside path.
// With LeaveIt a file already there, or put there by another writer while
// this one wrote, is no failure: the call returns false and leaves it.
enum class WhenPresent { Refuse, LeaveIt };
bool writeSampleFile(const QString &path, SampleSize size, std::uint64_t seed, WhenPresent whenPresent);
