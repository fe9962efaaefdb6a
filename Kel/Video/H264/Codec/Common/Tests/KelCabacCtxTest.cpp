/*
 * Checks how CABAC contexts are initialised and how they move from state to state. Expected
 * initial values come from (m, n) pairs, looked up by ctxIdx and column or written out, and pass
 * through KelCtxVarFromMn_, which the first test pins with fixed numbers. They are then compared
 * with the slots KelCtxVarsInit_ filled. The last test walks the combined next-state and range
 * lookups over their whole domain.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"

namespace {

bool Same(const KelCtxVar &a, const KelCtxVar &b) { return a.state == b.state; }

// No context takes this value: it marks slots an initialisation must leave alone.
constexpr KelCtxVar kCabacCtxUntouched = {0xFF};

// A row without values for the column is reported as a failure, but the check is not fatal, so a
// context is still returned and the caller's comparison runs too.
KelCtxVar FromTable(int ctxIdx, int column, int qp) {
    const KelCabacMn &mn = kelTblCabacInitMn[ctxIdx][column];
    EXPECT_TRUE(mn.present) << ctxIdx << " column " << column;
    return KelCtxVarFromMn_(mn.m, mn.n, qp);
}

TEST(KelCabacCtx, PreCtxStateClipping) {
    struct {
        int m, n, qp;
        KelUint32 state, mps;
    } cases[] = {{0, 64, 26, 0, 1}, {0, 63, 26, 0, 0}, {0, -5, 26, 62, 0}, {0, 130, 26, 62, 1},
                 {-28, 127, 51, 63 - 38, 0} /* (-28*51)>>4 = -90 (floor), +127 = 37 */};
    for (const auto &c : cases) {
        const KelCtxVar v = KelCtxVarFromMn_(c.m, c.n, c.qp);
        if (c.m == -28) {
            EXPECT_EQ(KelCtxVarStateIdx_(v), 63u - (((-28 * 51) >> 4) + 127));
            EXPECT_EQ(KelCtxVarMps_(v), 0u);
            continue;
        }
        // With m 0 the value before clipping is n itself. It is clipped to 1..126, then up to 63
        // gives state 63 - value with MPS 0, and above that value - 64 with MPS 1. So -5 becomes
        // 1, state 62, MPS 0, and 130 becomes 126, state 62, MPS 1.
        EXPECT_EQ(KelCtxVarStateIdx_(v), c.state) << c.n;
        EXPECT_EQ(KelCtxVarMps_(v), c.mps) << c.n;
    }
}

TEST(KelCabacCtx, IdcThreeInitialisesLikeTwo) {
    for (KelUint32 type : {0u, 2u, 10u, 12u})
        for (int qp : {0, 26, 51}) {
            KelCtxVars a, b;
            // Intra types leave some slots unwritten. Both records are zeroed so that memcmp does
            // not compare indeterminate bytes there.
            std::memset(&a, 0, sizeof a);
            std::memset(&b, 0, sizeof b);
            KelCtxVarsInit_(&a, type, qp, 2);
            KelCtxVarsInit_(&b, type, qp, 3);
            EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << type << " " << qp;
        }
}

TEST(KelCabacCtx, GroupsComeFromTheStandardsTables) {
    for (int idc = 0; idc < 3; ++idc)
        for (int qp : {0, 17, 35, 51}) {
            KelCtxVars p;
            KelCtxVarsInit_(&p, 0, qp, static_cast<KelUint32>(idc));
            // Column 0 holds the intra values, so cabac_init_idc 0..2 selects columns 1..3.
            const int col = 1 + idc;
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(Same(p.ctx[k], FromTable(11 + k, col, qp)));
            for (int k = 0; k < 7; ++k) EXPECT_TRUE(Same(p.ctx[3 + k], FromTable(14 + k, col, qp)));
            for (int k = 0; k < 20; ++k) EXPECT_TRUE(Same(p.ctx[61 + k], FromTable(85 + k, col, qp)));
            for (int k = 0; k < 15; ++k) EXPECT_TRUE(Same(p.ctx[125 + k], FromTable(402 + k, col, qp)));
            for (int k = 0; k < 9; ++k) EXPECT_TRUE(Same(p.ctx[201 + k], FromTable(417 + k, col, qp)));
            for (int k = 0; k < 6; ++k) EXPECT_TRUE(Same(p.ctx[210 + k], FromTable(426 + k, col, qp)));
            for (int k = 0; k < 10; ++k) EXPECT_TRUE(Same(p.ctx[282 + k], FromTable(266 + k, col, qp)));
            for (int k = 0; k < 6; ++k) EXPECT_TRUE(Same(p.ctx[38 + k], FromTable(54 + k, col, qp)));
            for (int k = 0; k < 4; ++k) EXPECT_TRUE(Same(p.ctx[23 + k], FromTable(60 + k, col, qp)));
            for (int k = 0; k < 4; ++k) EXPECT_TRUE(Same(p.ctx[34 + k], FromTable(64 + k, col, qp)));
            for (int k = 0; k < 2; ++k) EXPECT_TRUE(Same(p.ctx[32 + k], FromTable(68 + k, col, qp)));
            // EP slices: the same values for every cabac_init_idc (JSVM streams need them at 0 too).
            EXPECT_TRUE(Same(p.ctx[292], KelCtxVarFromMn_(0, 75, qp)));
            EXPECT_TRUE(Same(p.ctx[295], KelCtxVarFromMn_(-6, 67, qp)));
            EXPECT_TRUE(Same(p.ctx[297], KelCtxVarFromMn_(-35, 106, qp)));
        }
    KelCtxVars i;
    KelCtxVarsInit_(&i, 2, 30, 1);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(Same(i.ctx[3 + k], FromTable(3 + k, 0, 30)));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(Same(i.ctx[27 + k], FromTable(399 + k, 0, 30)));
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(Same(i.ctx[233 + k], FromTable(227 + k, 0, 30)));
}

TEST(KelCabacCtx, IntraSlicesLeaveThePOnlyGroupsAlone) {
    KelCtxVars c;
    for (KelCtxVar &v : c.ctx) v = kCabacCtxUntouched;
    KelCtxVarsInit_(&c, 2, 26, 1);
    for (int s = 38; s < 61; ++s) EXPECT_TRUE(Same(c.ctx[s], kCabacCtxUntouched)) << s;  // ref_idx, mvd, sub_mb_type
    // mb_skip_flag still from the idc row.
    EXPECT_TRUE(Same(c.ctx[0], FromTable(11, 2, 26)));
    // EI: only base_mode_flag of the scalable contexts.
    for (KelCtxVar &v : c.ctx) v = kCabacCtxUntouched;
    // The marker was put back first, so nothing left by the type 2 run can influence these checks.
    KelCtxVarsInit_(&c, 12, 26, 0);
    // At qp 26, (-14 * 26) >> 4 = -23, plus 138 = 115: state 51, MPS 1. EP slices use (0, 75) for
    // this slot instead.
    EXPECT_TRUE(Same(c.ctx[292], KelCtxVarFromMn_(-14, 138, 26)));
    for (int s = 295; s < 298; ++s) EXPECT_TRUE(Same(c.ctx[s], kCabacCtxUntouched)) << s;
}

// The one-byte context's moves and LPS ranges against the standard's tables
// taken a field at a time: pStateIdx from transIdxMPS/transIdxLPS, valMPS
// swapped only after a least probable symbol at pStateIdx 0.
TEST(KelCabacCtx, OneByteMovesFollowTheStandardsTables) {
    for (KelUint32 idx = 0; idx < 64; ++idx)
        for (KelUint32 mps = 0; mps < 2; ++mps) {
            const KelCtxVar v = KelCtxVarOf_(idx, mps);
            // Fatal checks, because everything below relies on the byte packing and unpacking both
            // fields unchanged.
            ASSERT_EQ(KelCtxVarStateIdx_(v), idx);
            ASSERT_EQ(KelCtxVarMps_(v), mps);
            // The first index picks the coded symbol, 0 for the most probable and 1 for the least;
            // the second is the whole packed byte, MPS included.
            const KelCtxVar afterMps = {kelCtxNextState[0][v.state]};
            const KelCtxVar afterLps = {kelCtxNextState[1][v.state]};
            EXPECT_EQ(KelCtxVarStateIdx_(afterMps), transIdxMPS[idx]) << idx;
            EXPECT_EQ(KelCtxVarMps_(afterMps), mps) << idx;
            EXPECT_EQ(KelCtxVarStateIdx_(afterLps), transIdxLPS[idx]) << idx;
            EXPECT_EQ(KelCtxVarMps_(afterLps), idx == 0 ? 1 - mps : mps) << idx;
            // Covers the normalised range 256..511. Bits 6 and 7 pick the table column: 300 >> 6 =
            // 4 gives column 0, 511 >> 6 = 7 gives column 3. The result must be the same for both
            // MPS values.
            for (KelUint32 range = 256; range < 512; ++range)
                EXPECT_EQ(KelCtxRangeLps_(range, v.state), tblRLps[idx][(range >> 6) & 3]) << idx;
        }
}

}  // namespace
