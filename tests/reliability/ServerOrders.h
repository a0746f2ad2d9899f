#pragma once

#include "TestDatabase.h"

#include <memory>

// The windows' two tables on the suite's server, in a schema of the test's
// own, with orders 10248 (3 details), 10249 (2) and 10250 (none); and the
// deployed configuration file that sends the windows there, in the
// configuration folder the test has set (as OrderFixture does).
std::unique_ptr<TestDatabase> ordersOnServer();
