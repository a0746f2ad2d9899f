#pragma once

#include <chrono>
#include <string>
#include <vector>

// Small helpers shared by the benchmarks: clocks, medians, memory, reports.
namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
double median(std::vector<double> values);
double percentile(std::vector<double> values, double fraction);  // 0.95 for the 95th

// Peak and current resident set of a process, in KiB, from /proc/PID/status.
long peakResidentKib(int pid = 0);
long residentKib(int pid = 0);

std::string formatMilliseconds(double seconds);
std::string formatMicroseconds(double seconds);
std::string formatMebibytes(long kib);
std::string formatRatio(double ratio);
std::string formatDecimal(double value);  // two decimals
std::string passFail(bool pass);
// The result of a row whose answers can be wrong: "pass" only when its time
// met the target and no answer was wrong; a wrong answer fails the row
// whatever its time and makes exitCode() 1.
std::string verdict(bool withinTarget, long wrongAnswers);
// 0, or 1 once any row had wrong answers: main's return after printing.
int exitCode();

// A markdown table printed to stdout, so run.sh can gather the sections.
class Report
{
public:
    Report(std::string title, std::vector<std::string> columns);
    void add(std::vector<std::string> cells);
    void note(std::string text);
    void print() const;

private:
    std::string m_title;
    std::vector<std::string> m_columns;
    std::vector<std::vector<std::string>> m_rows;
    std::vector<std::string> m_notes;
};

// Reads an integer option "--name value"; the fallback where absent.
int intOption(int argc, char **argv, const std::string &name, int fallback);
std::string textOption(int argc, char **argv, const std::string &name, const std::string &fallback = {});

}  // namespace bench
