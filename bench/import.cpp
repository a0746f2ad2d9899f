// orderdesk-import of a large Jet file into a new SQLite file, against the
// floor of mdb-export writing the same tables to /dev/null: both read the
// file through libmdb, the floor converts and prints every value, the
// import converts, stores and indexes them. Each run is a fresh process of
// each, interleaved.
//   bench_import --program build/tools/import/orderdesk-import --source FILE
//                [--runs N] [--emoji-table NAME]
// With --emoji-table, that table's rows hold "a" + the character whose code
// point is the first column + "a" (the ACE fixture, grown), and every
// imported row is checked to hold it.
#include "BenchSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// mdbtools.h includes glib inside extern "C"; included first, glib is skipped there.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>

namespace {

struct Table
{
    std::string name;
    long rows;
};

std::vector<Table> tablesOf(const std::string &path)
{
    std::vector<Table> tables;
    MdbHandle *mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb || !mdb_read_catalog(mdb, MDB_TABLE))
        return tables;
    for (guint index = 0; index < mdb->num_catalog; ++index) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, index));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry))
            continue;
        MdbTableDef *table = mdb_read_table(entry);
        tables.push_back({entry->object_name, table ? long(table->num_rows) : -1});
        mdb_free_tabledef(table);
    }
    mdb_close(mdb);
    return tables;
}

// Runs a program with its output thrown away; seconds, and its peak memory in KiB.
struct Finished
{
    double seconds;
    long peakKib;
    bool succeeded;
};

Finished runQuietly(const std::vector<std::string> &arguments)
{
    const auto begin = bench::Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {bench::secondsSince(begin), usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

long scalar(sqlite3 *db, const std::string &statement)
{
    sqlite3_stmt *query = nullptr;
    long value = -1;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW)
        value = long(sqlite3_column_int64(query, 0));
    sqlite3_finalize(query);
    return value;
}

std::string quoted(const std::string &name)
{
    std::string text = "\"";
    for (char c : name)
        text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

// Wrong answers of one import: rows missing or extra, and emoji rows not as they were.
long wrongAnswers(const std::string &path, const std::vector<Table> &tables, const std::string &emojiTable)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 1;
    }
    long wrong = 0;
    for (const Table &table : tables)
        wrong += std::labs(scalar(db, "SELECT count(*) FROM " + quoted(table.name)) - table.rows);
    if (!emojiTable.empty())
        wrong += scalar(db, "SELECT count(*) FROM " + quoted(emojiTable) + " WHERE data IS NOT 'a' || char(key) || 'a'");
    sqlite3_close(db);
    return wrong;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string program = bench::textOption(argc, argv, "program");
    const std::string source = bench::textOption(argc, argv, "source");
    const std::string emojiTable = bench::textOption(argc, argv, "emoji-table");
    const int runs = bench::intOption(argc, argv, "runs", 5);
    const std::vector<Table> tables = tablesOf(source);
    if (program.empty() || tables.empty()) {
        std::cerr << "usage: bench_import --program PATH --source FILE [--runs N] [--emoji-table NAME]\n";
        return 2;
    }
    char folder[] = "/tmp/bench_import-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string out = std::string(folder) + "/imported.db";
    long rows = 0;
    for (const Table &table : tables)
        rows += table.rows;

    std::vector<double> imports, exports;
    long wrong = 0, peakKib = 0;
    for (int run = 0; run < runs; ++run) {
        const Finished imported = runQuietly({program, source, "--out", out});
        imports.push_back(imported.seconds);
        peakKib = std::max(peakKib, imported.peakKib);
        wrong += imported.succeeded ? wrongAnswers(out, tables, emojiTable) : rows;
        std::remove(out.c_str());
        double exported = 0;
        for (const Table &table : tables)
            exported += runQuietly({"mdb-export", source, table.name}).seconds;
        exports.push_back(exported);
    }
    rmdir(folder);

    const double ratio = bench::median(imports) / bench::median(exports);
    bench::Report report("7. Import of a Jet file (" + std::to_string(rows) + " rows in " + std::to_string(tables.size()) +
                             " table" + (tables.size() == 1 ? "" : "s") + ", median of " + std::to_string(runs) + ")",
                         {"measure", "median", "ratio", "target", "result"});
    report.add({"floor: mdb-export of every table to /dev/null", bench::formatMilliseconds(bench::median(exports)), "", "", ""});
    report.add({"orderdesk-import into a new SQLite file", bench::formatMilliseconds(bench::median(imports)), bench::formatRatio(ratio),
                "≤ 1.50 ×", bench::verdict(ratio <= 1.5, wrong)});
    report.add({"peak resident memory of the import", bench::formatMebibytes(peakKib), "", "", ""});
    if (wrong)
        report.note("**Wrong answers: " + std::to_string(wrong) + "** (rows missing, extra, or not as in the source).");
    report.note("Every import is checked: each table's row count against the file's, and" +
                std::string(emojiTable.empty() ? " nothing more." : " every row of " + emojiTable + " against the emoji its key names.") +
                " The import also builds the file's indexes, which mdb-export does not.");
    report.print();
    return bench::exitCode();
}
