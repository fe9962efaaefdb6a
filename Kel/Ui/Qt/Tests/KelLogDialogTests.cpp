// The log category dialog: the grid made without Qt against a real log
// listener, and the Qt window on the offscreen platform (one window however
// often it is shown, a fresh one after the user closes it).
#include <gtest/gtest.h>
#include <strings.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Ui/Qt/KelLogDialog.h"
#include "Kel/Ui/Qt/KelLogDialogGrid.h"

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

namespace {

void Ignore(KelLogListener *, const KelLogRecord *) {}

// Forty categories of mixed case, registered once for the program (the log
// module keeps them while it runs).
const std::vector<std::string> &TestCategories() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v = {"abc", "ABD", "Abe"};
        for (int i = 0; v.size() < 40; ++i) {
            v.push_back((i % 2 ? "logdlg" : "LogDlg") + std::to_string(100 - i));
        }
        return v;
    }();
    return names;
}

class KelLogDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelOsInitialize());
        for (const std::string &n : TestCategories()) {
            ASSERT_GE(KelLogRegisterCategory(n.c_str(), "A category of the dialog's tests"), 0);
        }
        ASSERT_NE(KelLogListenerConstruct(&listener_, Ignore, nullptr, alloc_.Get()), nullptr);
        made_ = true;
    }
    void TearDown() override {
        if (made_) {
            KelLogListenerDestruct(&listener_);
        }
        KelOsUninitialize();
    }
    size_t RowOf(const KelLogDialogGrid &grid, const char *name) {
        for (size_t r = 0; r < grid.rows.size(); ++r) {
            if (grid.rows[r].name == name) {
                return r;
            }
        }
        ADD_FAILURE() << name;
        return 0;
    }
    bool Has(int level, const char *name) {
        return KelLogListenerHasLevelAndCategory(&listener_, KelLogGetLevelByIndex(static_cast<KelUint>(level)),
                                                 KelLogGetCategoryByName(name));
    }
    KelTestAllocator alloc_;
    KelLogListener listener_;
    bool made_ = false;
};

constexpr int kInfo = 3;
constexpr int kDebug = 4;

TEST_F(KelLogDialogTest, RowsAreEveryCategorySortedWithoutCase) {
    KelLogListenerSetLevelAndCategory(&listener_, KelLogGetLevelByIndex(kDebug), KelLogGetCategoryByName("ABD"), true);
    KelLogDialogGrid grid;
    KelLogDialogGridBuild(&grid, &listener_);
    EXPECT_EQ(grid.rows.size(), static_cast<size_t>(KelLogGetNumberOfCategories()));
    EXPECT_GE(grid.rows.size(), 40u);
    for (size_t r = 1; r < grid.rows.size(); ++r) {
        EXPECT_LE(strcasecmp(grid.rows[r - 1].name.c_str(), grid.rows[r].name.c_str()), 0) << r;
    }
    EXPECT_LT(RowOf(grid, "abc"), RowOf(grid, "ABD"));
    EXPECT_LT(RowOf(grid, "ABD"), RowOf(grid, "Abe"));
    const KelLogDialogGridRow &abd = grid.rows[RowOf(grid, "ABD")];
    EXPECT_TRUE(abd.levels[kDebug]);
    EXPECT_FALSE(abd.levels[kInfo]);
    EXPECT_FALSE(abd.categoryOn);  // category cells start unchecked
    EXPECT_EQ(KelLogDialogGridDescription(&grid, RowOf(grid, "abc")), "A category of the dialog's tests");
}

TEST_F(KelLogDialogTest, ClicksSwitchTheListener) {
    KelLogListenerSetLevelAndCategory(&listener_, KelLogGetLevelByIndex(kInfo), KelLogGetCategoryByName("Abe"), true);
    KelLogDialogGrid grid;
    KelLogDialogGridBuild(&grid, &listener_);
    const size_t abe = RowOf(grid, "Abe");
    // A category cell clicked twice: all nine levels on, then all off,
    // whatever single levels were on before.
    for (bool expected : {true, false}) {
        KelLogDialogGridClickCategory(&grid, abe);
        for (int level = 0; level < kelLogDialogLevels; ++level) {
            EXPECT_EQ(Has(level, "Abe"), expected) << level;
            EXPECT_EQ(grid.rows[abe].levels[level], expected);
        }
    }
    // A level cell toggles one level.
    KelLogDialogGridClickLevel(&grid, abe, kDebug);
    EXPECT_TRUE(Has(kDebug, "Abe"));
    EXPECT_FALSE(Has(kInfo, "Abe"));
    KelLogDialogGridClickLevel(&grid, abe, kDebug);
    EXPECT_FALSE(Has(kDebug, "Abe"));
    // The "Info" header clicked twice: on for every category, then off.
    for (bool expected : {true, false}) {
        KelLogDialogGridClickHeader(&grid, kInfo);
        for (const std::string &n : TestCategories()) {
            EXPECT_EQ(Has(kInfo, n.c_str()), expected) << n;
        }
        EXPECT_FALSE(Has(kDebug, "abc"));
    }
    // "Verbose" follows the listener's full-record flag.
    EXPECT_TRUE(grid.verbose);  // a new listener writes full records
    KelLogDialogGridClickVerbose(&grid);
    EXPECT_FALSE(listener_.verbose);
    KelLogDialogGridClickVerbose(&grid);
    EXPECT_TRUE(listener_.verbose);
}

TEST_F(KelLogDialogTest, OneWindowUntilClosedThenAFreshOne) {
    const size_t listenerBlocks = alloc_.BlocksLive();
    KelLogDialog dialog;
    ASSERT_NE(KelLogDialogConstruct(&dialog, "Logging", &listener_, alloc_.Get()), nullptr);
    KelLogDialogShowDialog(&dialog);
    QDialog *first = KelLogDialogGetWindow_(&dialog);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Logging");
    KelLogDialogShowDialog(&dialog);
    EXPECT_EQ(KelLogDialogGetWindow_(&dialog), first);
    auto *table = first->findChild<QTableWidget *>();
    auto *verbose = first->findChild<QCheckBox *>();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(verbose, nullptr);
    EXPECT_EQ(table->rowCount(), KelLogGetNumberOfCategories());
    EXPECT_EQ(table->columnCount(), 10);
    EXPECT_EQ(table->horizontalHeaderItem(4)->text(), "Info");
    EXPECT_TRUE(verbose->isChecked());

    // Clicks in the window reach the listener.
    int abc = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->text() == "abc") {
            abc = r;
        }
    }
    ASSERT_GE(abc, 0);
    emit table->cellClicked(abc, 0);
    EXPECT_TRUE(Has(kDebug, "abc"));
    EXPECT_EQ(table->item(abc, kDebug + 1)->checkState(), Qt::Checked);
    emit table->horizontalHeader()->sectionClicked(kDebug + 1);
    EXPECT_TRUE(Has(kDebug, "ABD"));
    verbose->click();
    EXPECT_FALSE(listener_.verbose);

    first->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return KelLogDialogGetWindow_(&dialog) == nullptr; }, 10000));
    // Changes made while no window is open show in the next one.
    KelLogListenerSetLevelAndCategory(&listener_, KelLogGetLevelByIndex(kDebug), KelLogGetCategoryByName("abc"),
                                      false);
    KelLogDialogShowDialog(&dialog);
    QDialog *second = KelLogDialogGetWindow_(&dialog);
    ASSERT_NE(second, nullptr);
    table = second->findChild<QTableWidget *>();
    EXPECT_EQ(table->item(abc, kDebug + 1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(second->findChild<QCheckBox *>()->isChecked());
    KelLogDialogDestruct(&dialog);
    EXPECT_EQ(alloc_.BlocksLive(), listenerBlocks);  // the dialog's name and controller are gone
}

}  // namespace
