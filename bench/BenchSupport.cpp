/*
 * Turns raw benchmark measurements into a printed result. Durations are reduced by median or
 * percentile, made into text by the format functions and gathered as rows in a Report, which
 * writes nothing until print is called. One flag is shared by the whole process: verdict sets it
 * on a wrong answer and exitCode reads it, so exitCode belongs after the last verdict.
 */
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace bench {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // An even count has no middle element, so the two around the centre are averaged: 1, 2, 4, 8
    // gives middle 2 and (2 + 4) / 2 = 3.
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The product is cut down to an index: 10 values at 0.95 give 9.5, so index 9, the largest.
    // The min keeps a fraction of 1 from reading past the end.
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

static long statusKib(int pid, const std::string &key)
{
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole key match, not just a prefix of a longer one. stol skips the
        // blanks before the number and stops at the unit after it.
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    // Reached when the process has no readable status file or the key is not in it.
    return -1;
}

long peakResidentKib(int pid)
{
    return statusKib(pid, "VmHWM");
}

long residentKib(int pid)
{
    return statusKib(pid, "VmRSS");
}

static std::string printed(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string formatMilliseconds(double seconds)
{
    return printed("%.1f ms", seconds * 1e3);
}

std::string formatMicroseconds(double seconds)
{
    return printed("%.1f µs", seconds * 1e6);
}

std::string formatMebibytes(long kib)
{
    return printed("%.1f MiB", kib / 1024.0);
}

std::string formatRatio(double ratio)
{
    return printed("%.2f ×", ratio);
}

std::string formatDecimal(double value)
{
    return printed("%.2f", value);
}

std::string passFail(bool pass)
{
    return pass ? "pass" : "FAIL";
}

namespace {
bool anyWrongAnswers = false;
}

std::string verdict(bool withinTarget, long wrongAnswers)
{
    if (wrongAnswers == 0)
        return passFail(withinTarget);
    // The flag is never cleared, so later good rows cannot hide an earlier wrong answer.
    anyWrongAnswers = true;
    return "FAIL (" + std::to_string(wrongAnswers) + " wrong)";
}

int exitCode()
{
    return anyWrongAnswers ? 1 : 0;
}

Report::Report(std::string title, std::vector<std::string> columns)
    : m_title(std::move(title)), m_columns(std::move(columns))
{
}

void Report::add(std::vector<std::string> cells)
{
    m_rows.push_back(std::move(cells));
}

void Report::note(std::string text)
{
    m_notes.push_back(std::move(text));
}

static void printRow(const std::vector<std::string> &cells)
{
    std::cout << '|';
    for (const std::string &cell : cells)
        std::cout << ' ' << cell << " |";
    std::cout << '\n';
}

void Report::print() const
{
    std::cout << "### " << m_title << "\n\n";
    printRow(m_columns);
    std::cout << '|';
    for (size_t i = 0; i < m_columns.size(); ++i)
        std::cout << "---|";
    std::cout << '\n';
    for (const auto &row : m_rows)
        printRow(row);
    // Markdown needs the blank line, or the first note would be read as another table row.
    if (!m_notes.empty())
        std::cout << '\n';
    for (const std::string &text : m_notes)
        std::cout << text << "\n\n";
    std::cout << '\n' << std::flush;
}

static int optionIndex(int argc, char **argv, const std::string &name)
{
    // Stops one short of the last argument, so the returned index is always valid; a closing
    // "--name" with no value counts as absent. The first match wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == "--" + name)
            return i + 1;
    }
    return -1;
}

int intOption(int argc, char **argv, const std::string &name, int fallback)
{
    const int index = optionIndex(argc, argv, name);
    // stoi throws when the value does not start with a number.
    return index < 0 ? fallback : std::stoi(argv[index]);
}

std::string textOption(int argc, char **argv, const std::string &name, const std::string &fallback)
{
    const int index = optionIndex(argc, argv, name);
    return index < 0 ? fallback : argv[index];
}

}  // namespace bench
