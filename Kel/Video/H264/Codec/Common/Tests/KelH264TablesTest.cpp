// Every compiled standard table against the data file it was transcribed
// from (a copy lives in Fixtures/h264-tables).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelH264VlcTables.h"

namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::string>;

// Splits the file into rows of cells separated by white space, skipping blank lines and lines that
// start with '#'. A file that cannot be opened is reported here and yields no rows, so each caller
// asserts the row count before it indexes.
std::vector<Row> ReadTable(const char *name) {
    const fs::path p = fs::path(KelTestSourcePath(__FILE__)).parent_path() / "Fixtures" / "h264-tables" / name;
    std::ifstream f(p);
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

// std::stoi throws on a cell such as "-", so tables with empty entries must test for the dash
// first.
int Num(const std::string &s) { return std::stoi(s); }

TEST(KelH264Tables, ChromaQp) {
    const auto rows = ReadTable("table_8-15_chroma_qp.txt");
    // 22 rows cover 30 to 51, the stretch where the mapping is neither the identity nor clipped.
    // The loops around it check the rest of the range from -12 to 63.
    ASSERT_EQ(rows.size(), 22u);
    for (int q = -12; q < 0; ++q) EXPECT_EQ(KelTblQPItoQPC[q + KelQpOffsetCMax], 0);
    for (int q = 0; q < 30; ++q) EXPECT_EQ(KelTblQPItoQPC[q + KelQpOffsetCMax], q);
    for (const Row &r : rows) EXPECT_EQ(KelTblQPItoQPC[Num(r[0]) + KelQpOffsetCMax], Num(r[1])) << r[0];
    // Beyond 51 the index is clipped, so the entries repeat the value for 51.
    for (int q = 52; q < 64; ++q) EXPECT_EQ(KelTblQPItoQPC[q + KelQpOffsetCMax], 39);
}

TEST(KelH264Tables, DeblockingThresholds) {
    const auto ab = ReadTable("table_8-16_alpha_beta.txt");
    ASSERT_EQ(ab.size(), 52u);
    for (const Row &r : ab) {
        EXPECT_EQ(tblAlpha[Num(r[0])], Num(r[1])) << r[0];
        EXPECT_EQ(tblBeta[Num(r[0])], Num(r[2])) << r[0];
    }
    const auto tc = ReadTable("table_8-17_tc0.txt");
    ASSERT_EQ(tc.size(), 52u);
    for (const Row &r : tc) {
        // The index `b` starts at 0 while the file's values start in cell 1, hence the shift by
        // one.
        for (int b = 0; b < 3; ++b) EXPECT_EQ(tblTC0[Num(r[0])][b], Num(r[1 + b])) << r[0];
        // The fourth entry has no column in the file and is expected to stay zero.
        EXPECT_EQ(tblTC0[Num(r[0])][3], 0);
    }
}

TEST(KelH264Tables, Scans) {
    const auto s4 = ReadTable("table_8-13_scan_4x4.txt");
    ASSERT_EQ(s4.size(), 16u);
    for (const Row &r : s4) {
        const int i = Num(r[0]);
        EXPECT_EQ(KelTblScanOrder4x4[i][0], Num(r[1]));
        EXPECT_EQ(KelTblScanOrder4x4[i][1], Num(r[2]));
        // The raster position has its own column, so it is checked independently of the coordinate
        // pair above and the two compiled tables cannot drift apart.
        EXPECT_EQ(kelTblScan4x4Raster[i], Num(r[3]));
    }
    const auto s8 = ReadTable("table_8-14_scan_8x8.txt");
    ASSERT_EQ(s8.size(), 64u);
    for (const Row &r : s8) {
        const int i = Num(r[0]);
        EXPECT_EQ(KelTblScanOrder8x8[i][0], Num(r[1]));
        EXPECT_EQ(KelTblScanOrder8x8[i][1], Num(r[2]));
        EXPECT_EQ(kelTblScan8x8Raster[i], Num(r[3]));
    }
}

TEST(KelH264Tables, CabacEngine) {
    const auto rl = ReadTable("table_9-44_rangeTabLPS.txt");
    ASSERT_EQ(rl.size(), 64u);
    // One row for each of the 64 probability states, with one value for each of the 4 quantized
    // ranges.
    for (const Row &r : rl)
        for (int q = 0; q < 4; ++q) EXPECT_EQ(tblRLps[Num(r[0])][q], Num(r[1 + q])) << r[0];
    const auto st = ReadTable("table_9-45_state_transition.txt");
    ASSERT_EQ(st.size(), 64u);
    for (const Row &r : st) {
        EXPECT_EQ(transIdxLPS[Num(r[0])], Num(r[1])) << r[0];
        EXPECT_EQ(transIdxMPS[Num(r[0])], Num(r[2])) << r[0];
    }
}

TEST(KelH264Tables, CabacInitMn) {
    const auto mn = ReadTable("table_9-12_to_9-33_cabac_init_mn.txt");
    ASSERT_EQ(mn.size(), 1024u);
    // The file lists all 1024 contexts, but only the first 460 are compared with the compiled
    // table.
    for (int ctx = 0; ctx < 460; ++ctx) {
        const Row &r = mn[ctx];
        // Rows are picked by position here, not by their first cell, so a missing or reordered row
        // has to stop the test before it shifts every later comparison.
        ASSERT_EQ(Num(r[0]), ctx);
        for (int c = 0; c < 4; ++c) {
            // Each column takes two cells: `c` = 0 reads cells 1 and 2, `c` = 3 reads 7 and 8. A
            // dash in the first means there is no pair, and the second is then not parsed.
            const KelCabacMn &e = kelTblCabacInitMn[ctx][c];
            if (r[1 + 2 * c] == "-") {
                EXPECT_FALSE(e.present) << ctx << " column " << c;
            } else {
                EXPECT_TRUE(e.present) << ctx << " column " << c;
                EXPECT_EQ(e.m, Num(r[1 + 2 * c])) << ctx << " column " << c;
                EXPECT_EQ(e.n, Num(r[2 + 2 * c])) << ctx << " column " << c;
            }
        }
    }
}

// A compiled codeword as the file spells it ("-" when it has none).
std::string Spell(const KelVlcCode &c) {
    if (c.length == 0) return "-";
    std::string s;
    // Goes from the highest bit down and keeps leading zeros, which are part of the code: length 3
    // with bits 1 gives "001", not "1".
    for (int b = c.length - 1; b >= 0; --b) s += ((c.bits >> b) & 1) ? '1' : '0';
    return s;
}

TEST(KelH264Tables, CodedBlockPattern) {
    const auto rows = ReadTable("table_9-4_coded_block_pattern.txt");
    ASSERT_EQ(rows.size(), 48u);
    for (const Row &r : rows) {
        const int k = std::stoi(r[0]);
        EXPECT_EQ(tblAVC9_4a[k][0], std::stoi(r[1])) << k;
        EXPECT_EQ(tblAVC9_4a[k][1], std::stoi(r[2])) << k;
    }
}

TEST(KelH264Tables, CoeffToken) {
    const auto rows = ReadTable("table_9-5_coeff_token.txt");
    // 17 totals (0 to 16) times 4 counts of trailing ones. The 6 pairs with more trailing ones
    // than coefficients are impossible and have no codeword.
    ASSERT_EQ(rows.size(), 68u);
    for (const Row &r : rows) {
        const int t1 = std::stoi(r[0]), tc = std::stoi(r[1]);
        // The compiled table is indexed by total first, then trailing ones, the reverse of the
        // cell order in the file.
        for (int c = 0; c < 5; ++c) EXPECT_EQ(Spell(KelTblCoeffToken[c][tc][t1]), r[2 + c]) << tc << " " << t1 << " class " << c;
    }
}

TEST(KelH264Tables, TotalZerosAndRunBefore) {
    const auto tz = ReadTable("table_9-7_9-8_total_zeros_4x4.txt");
    ASSERT_EQ(tz.size(), 16u);
    // Columns stand for 1 to 15 coefficients, so `k` is that number minus one.
    for (const Row &r : tz)
        for (int k = 0; k < 15; ++k) EXPECT_EQ(Spell(KelTblTotalZeros4x4[k][std::stoi(r[0])]), r[1 + k]) << r[0] << " " << k;
    const auto dc = ReadTable("table_9-9_total_zeros_chroma_dc.txt");
    ASSERT_EQ(dc.size(), 8u);
    for (const Row &r : dc) {
        const int z = std::stoi(r[0]);
        // The file has rows up to 7 zeros, but the compiled table holds just 0 to 3. The test on
        // `z` avoids reading past its end and requires a dash in the file for the higher rows.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(z < 4 ? Spell(KelTblTotalZerosChromaDc[k][z]) : "-", r[1 + k]) << z << " " << k;
    }
    const auto rb = ReadTable("table_9-10_run_before.txt");
    ASSERT_EQ(rb.size(), 15u);
    // Runs go from 0 to 14; the 7 columns are for 1 to 6 zeros left and, last, for more than 6.
    for (const Row &r : rb)
        for (int k = 0; k < 7; ++k) EXPECT_EQ(Spell(KelTblRunBefore[k][std::stoi(r[0])]), r[1 + k]) << r[0] << " " << k;
}

TEST(KelH264Tables, CabacIncrementsOf8x8Blocks) {
    const auto rows = ReadTable("table_9-43_ctxIdxInc_8x8.txt");
    // 63 rather than 64 rows, because the last coefficient position is inferred and has no flags
    // of its own.
    ASSERT_EQ(rows.size(), 63u);
    for (const Row &r : rows) {
        const int i = std::stoi(r[0]);
        EXPECT_EQ(tblScfCtxIdxInc8x8[i], std::stoi(r[1])) << i;
        // Cell 2 holds the increments for field-coded blocks and is skipped; the last-coefficient
        // increments follow in cell 3.
        EXPECT_EQ(tblLastScfCtxIdxInc8x8[i], std::stoi(r[3])) << i;
    }
}

}  // namespace
