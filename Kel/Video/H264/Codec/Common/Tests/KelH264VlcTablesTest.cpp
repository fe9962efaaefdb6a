// The compiled CAVLC code tables, the coded_block_pattern mapping and the 8x8
// CABAC context increments against the data files they were transcribed from
// (a copy lives in Fixtures/h264-tables).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"

namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::string>;

std::vector<Row> ReadTable(const char *name) {
    // The path is built from __FILE__, so the fixtures are found whatever the working directory
    // is, as long as the source tree is still where it was compiled.
    const fs::path p = fs::path(__FILE__).parent_path() / "Fixtures" / "h264-tables" / name;
    std::ifstream f(p);
    // ASSERT_ macros need a function returning void, so a missing file is only recorded here. The
    // caller then gets no rows, and its ASSERT_EQ on the row count ends the test.
    EXPECT_TRUE(f.good()) << p;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        Row r;
        std::string cell;
        while (in >> cell) r.push_back(cell);
        if (!r.empty()) rows.push_back(r);
    }
    return rows;
}

// A compiled codeword as the file spells it ("-" when it has none).
std::string Spell(const KelVlcCode &c) {
    if (c.length == 0) return "-";
    std::string s;
    // The code sits in the low bits and is spelt from its highest bit down, which keeps leading
    // zeros: length 3 with bits 1 gives "001".
    for (int b = c.length - 1; b >= 0; --b) s += ((c.bits >> b) & 1) ? '1' : '0';
    return s;
}

TEST(KelH264VlcTables, CodedBlockPattern) {
    const auto rows = ReadTable("table_9-4_coded_block_pattern.txt");
    // Without the exact count, an empty or shortened file would pass, since the loop would simply
    // check fewer rows.
    ASSERT_EQ(rows.size(), 48u);
    for (const Row &r : rows) {
        const int k = std::stoi(r[0]);
        EXPECT_EQ(tblAVC9_4a[k][0], std::stoi(r[1])) << k;
        EXPECT_EQ(tblAVC9_4a[k][1], std::stoi(r[2])) << k;
    }
}

TEST(KelH264VlcTables, CoeffToken) {
    const auto rows = ReadTable("table_9-5_coeff_token.txt");
    ASSERT_EQ(rows.size(), 68u);
    for (const Row &r : rows) {
        const int t1 = std::stoi(r[0]), tc = std::stoi(r[1]);
        // The file puts t1 before tc, but the compiled table is indexed by class, then tc, then
        // t1.
        for (int c = 0; c < 5; ++c) EXPECT_EQ(Spell(KelTblCoeffToken[c][tc][t1]), r[2 + c]) << tc << " " << t1 << " class " << c;
    }
}

TEST(KelH264VlcTables, TotalZerosAndRunBefore) {
    const auto tz = ReadTable("table_9-7_9-8_total_zeros_4x4.txt");
    ASSERT_EQ(tz.size(), 16u);
    for (const Row &r : tz)
        for (int k = 0; k < 15; ++k) EXPECT_EQ(Spell(KelTblTotalZeros4x4[k][std::stoi(r[0])]), r[1 + k]) << r[0] << " " << k;
    const auto dc = ReadTable("table_9-9_total_zeros_chroma_dc.txt");
    ASSERT_EQ(dc.size(), 8u);
    for (const Row &r : dc) {
        const int z = std::stoi(r[0]);
        // Rows 4 to 7 must hold "-" in these columns; testing z first keeps the lookup from being
        // made for them.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(z < 4 ? Spell(KelTblTotalZerosChromaDc[k][z]) : "-", r[1 + k]) << z << " " << k;
    }
    const auto rb = ReadTable("table_9-10_run_before.txt");
    ASSERT_EQ(rb.size(), 15u);
    for (const Row &r : rb)
        for (int k = 0; k < 7; ++k) EXPECT_EQ(Spell(KelTblRunBefore[k][std::stoi(r[0])]), r[1 + k]) << r[0] << " " << k;
}

TEST(KelH264VlcTables, CabacIncrementsOf8x8Blocks) {
    const auto rows = ReadTable("table_9-43_ctxIdxInc_8x8.txt");
    ASSERT_EQ(rows.size(), 63u);
    for (const Row &r : rows) {
        const int i = std::stoi(r[0]);
        EXPECT_EQ(tblScfCtxIdxInc8x8[i], std::stoi(r[1])) << i;
        EXPECT_EQ(tblLastScfCtxIdxInc8x8[i], std::stoi(r[3])) << i;
    }
}

}  // namespace
