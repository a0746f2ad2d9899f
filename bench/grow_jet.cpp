// Makes a large Jet or ACE file out of a small one for the import benchmark:
// the data pages of one table repeated, its usage map turned into the form
// that reaches any page, and its row count raised to match. Indexes are not
// extended; the import and mdb-export read tables page by page, not through
// them.
//   bench_grow_jet --source FILE --table NAME --copies N --out FILE
#include "BenchSupport.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

// mdbtools.h includes glib inside extern "C"; included first, glib is skipped there.
#include <glib.h>
#include <iconv.h>
#include <mdbtools.h>

namespace {

std::uint32_t get32(const std::vector<char> &bytes, size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t get16(const std::vector<char> &bytes, size_t at)
{
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

void put32(std::vector<char> &bytes, size_t at, std::uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

struct Layout
{
    size_t pageSize;
    size_t tablePage;
    size_t rowCountOffset;
    size_t usageMapOffset;
    size_t tableRowsOffset;
    unsigned rows;
};

bool layoutOf(const std::string &path, const std::string &table, Layout &layout)
{
    MdbHandle *mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb || !mdb_read_catalog(mdb, MDB_TABLE))
        return false;
    MdbTableDef *definition = mdb_read_table_by_name(mdb, const_cast<gchar *>(table.c_str()), MDB_TABLE);
    if (!definition)
        return false;
    layout = {size_t(mdb->fmt->pg_size), size_t(definition->entry->table_pg), mdb->fmt->row_count_offset,
              mdb->fmt->tab_usage_map_offset, mdb->fmt->tab_num_rows_offset, definition->num_rows};
    mdb_free_tabledef(definition);
    mdb_close(mdb);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string source = bench::textOption(argc, argv, "source");
    const std::string table = bench::textOption(argc, argv, "table");
    const std::string out = bench::textOption(argc, argv, "out");
    const int copies = bench::intOption(argc, argv, "copies", 1000);
    Layout layout;
    if (source.empty() || out.empty() || !layoutOf(source, table, layout)) {
        std::cerr << "bench_grow_jet: cannot read table " << table << " of " << source << '\n';
        return 1;
    }
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t page = layout.pageSize;
    std::vector<size_t> dataPages;
    for (size_t index = 0; index < bytes.size() / page; ++index) {
        if (bytes[index * page] == MDB_PAGE_DATA && get32(bytes, index * page + 4) == layout.tablePage)
            dataPages.push_back(index);
    }
    // The usage map is a row on some page: its offset and end from that page's row table.
    const std::uint32_t mapPageRow = get32(bytes, layout.tablePage * page + layout.usageMapOffset);
    const size_t mapPage = mapPageRow >> 8, mapRow = mapPageRow & 0xff;
    const size_t rowTable = mapPage * page + layout.rowCountOffset;
    const size_t mapStart = mapPage * page + (get16(bytes, rowTable + 2 + mapRow * 2) & 0x1fff);
    const size_t mapEnd = mapPage * page + (mapRow == 0 ? page : get16(bytes, rowTable + mapRow * 2) & 0x1fff);

    std::vector<size_t> tablePages = dataPages;
    for (int copy = 0; copy < copies; ++copy) {
        for (size_t original : dataPages) {
            tablePages.push_back(bytes.size() / page);
            bytes.insert(bytes.end(), bytes.begin() + std::ptrdiff_t(original * page), bytes.begin() + std::ptrdiff_t((original + 1) * page));
        }
    }
    // A map of type 1: pointers to bitmap pages, each covering (page - 4) * 8 pages.
    const size_t pagesPerMap = (page - 4) * 8;
    const size_t mapsNeeded = (bytes.size() / page + 16) / pagesPerMap + 1;
    if (1 + 4 * mapsNeeded > mapEnd - mapStart) {
        std::cerr << "bench_grow_jet: too many copies for the table's usage map\n";
        return 1;
    }
    std::vector<size_t> mapPages;
    for (size_t map = 0; map < mapsNeeded; ++map) {
        mapPages.push_back(bytes.size() / page);
        std::vector<char> bitmap(page, 0);
        bitmap[0] = MDB_PAGE_MAP;
        bitmap[1] = 1;
        bytes.insert(bytes.end(), bitmap.begin(), bitmap.end());
    }
    for (size_t tablePage : tablePages) {
        const size_t map = tablePage / pagesPerMap, bit = tablePage % pagesPerMap;
        bytes[mapPages[map] * page + 4 + bit / 8] |= char(1 << (bit % 8));
    }
    std::fill(bytes.begin() + std::ptrdiff_t(mapStart), bytes.begin() + std::ptrdiff_t(mapEnd), 0);
    bytes[mapStart] = 1;
    for (size_t map = 0; map < mapPages.size(); ++map)
        put32(bytes, mapStart + 1 + 4 * map, std::uint32_t(mapPages[map]));
    put32(bytes, layout.tablePage * page + layout.tableRowsOffset, std::uint32_t(layout.rows * (copies + 1)));

    std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::cout << out << ": " << layout.rows * (copies + 1) << " rows of " << table << " on " << tablePages.size() << " pages\n";
    return 0;
}
