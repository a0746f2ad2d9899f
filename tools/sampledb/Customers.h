#pragma once

#include "SampleData.h"

// Shops and a few private buyers, each with its own delivery address.
std::vector<Customer> inventCustomers(int count, Random &random);
