#pragma once

#include <QString>

// How many rows the sample gets.
struct SampleSize
{
    int orders = 0;
    int details = 0;
};

inline constexpr int firstOrderNumber = 10248;
inline constexpr int productCount = 77;

// "small", "large" or "ORDERS:DETAILS". Throws EError on anything else,
// or on more details than distinct products allow.
SampleSize parseSampleSize(const QString &text);
