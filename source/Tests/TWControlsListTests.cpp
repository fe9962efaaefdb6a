// The controls list framework, offscreen: one hovered row at a time, a row
// that expands only after the pointer rests on it and shrinks when it
// leaves, enter and leave ignored while frozen or while the list is being
// cleared (a hover set by code still counts), the context binding a model
// once, and the three paint styles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidgetItem>
#include <QPainter>
#include <QTest>

#include "Kel/Testing/KelTestQt.h"
#include "source/Widgets/TWControlsListView.h"
#include "source/Widgets/TWControlsListViewBackgroundRowWidget.h"
#include "source/Widgets/TWControlsListViewContext.h"
#include "source/Widgets/TWModel.h"

namespace {

constexpr int kControlsWaitMs = 10000;

class ControlsRow : public TWControlsListViewBackgroundRowWidget {
  public:
    explicit ControlsRow(int style = 1) { paintStyle = style; }
};

void ControlsEnter(QWidget *widget) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(widget, &enter);
}

void ControlsLeave(QWidget *widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

class ControlsList : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expansion's wait never ends by itself here: a test runs it when
        // it means the pointer to have rested (on a loaded machine a short
        // real wait could end before a leave the test sends at once).
        TWControlsListTimingGet() = TWControlsListTiming{600000, 5};
        for (int i = 0; i < 3; ++i) {
            auto *item = new QListWidgetItem(&view);
            item->setSizeHint(QSize(20, 30));
            rows[i] = new ControlsRow();
            rows[i]->SetListItem(item);
            view.setItemWidget(item, rows[i]);
        }
        view.resize(200, 200);
        view.show();
    }
    void TearDown() override {
        TWControlsListTimingGet() = TWControlsListTiming();
        TWControlsListViewRowWidget::enterLeaveEventsFreeze = false;
    }
    TWControlsListView view;
    ControlsRow *rows[3] = {};
};

TEST_F(ControlsList, OneRowIsHoveredAndItExpandsOnlyAfterThePointerRests) {
    ControlsEnter(rows[0]);
    EXPECT_TRUE(rows[0]->GetHoverState());
    EXPECT_TRUE(rows[0]->IsExpansionPending());
    EXPECT_EQ(rows[0]->alpha(), 255);
    rows[0]->OnRowExpansionTimer();  // the pointer rested
    EXPECT_TRUE(rows[0]->IsExpanded());
    EXPECT_FALSE(rows[0]->IsExpansionPending());
    EXPECT_EQ(rows[0]->GetListItem()->sizeHint().height(), 60);
    // Another row entered: the first collapses at once to its standard height.
    ControlsEnter(rows[1]);
    EXPECT_FALSE(rows[0]->GetHoverState());
    EXPECT_EQ(rows[0]->GetListItem()->sizeHint().height(), 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[0]->alpha() == 0; }, kControlsWaitMs));
    // Left before its time: no expansion, the highlight gone at once.
    ControlsLeave(rows[1]);
    EXPECT_FALSE(rows[1]->IsExpansionPending());
    EXPECT_FALSE(rows[1]->IsExpanded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[1]->alpha() == 0; }, kControlsWaitMs));
    EXPECT_EQ(rows[1]->GetListItem()->sizeHint().height(), 30);
    // A hover that starts again while an expansion waits replaces it (the
    // first timer is freed: LeakSanitizer), and one expansion follows.
    ControlsEnter(rows[2]);
    ControlsEnter(rows[2]);
    EXPECT_TRUE(rows[2]->IsExpansionPending());
    rows[2]->OnRowExpansionTimer();
    EXPECT_TRUE(rows[2]->IsExpanded());
}

TEST_F(ControlsList, FreezingOrClearingStopsEnterAndLeaveButNotAHoverSetByCode) {
    TWControlsListViewRowWidget::enterLeaveEventsFreeze = true;
    ControlsEnter(rows[0]);
    EXPECT_FALSE(rows[0]->GetHoverState());
    rows[1]->SetHoverState(true);
    EXPECT_TRUE(rows[1]->GetHoverState());
    TWControlsListViewRowWidget::enterLeaveEventsFreeze = false;
    // A row that cannot expand shows no highlight.
    rows[2]->SetCanExpand(false);
    ControlsEnter(rows[2]);
    EXPECT_TRUE(rows[2]->GetHoverState());
    EXPECT_EQ(rows[2]->alpha(), 0);
    EXPECT_FALSE(rows[1]->GetHoverState()) << "the row entered took the hover";
    rows[0]->SetBeingRemoved(true);
    ControlsEnter(rows[0]);
    EXPECT_FALSE(rows[0]->GetHoverState());
    view.ClearListView();
    EXPECT_EQ(view.count(), 0);
}

class ControlsModel : public TWModel {
  public:
    int size() override { return 0; }
    void clear() override {}
};

class ControlsContext : public TWControlsListViewContext {
  public:
    using TWControlsListViewContext::TWControlsListViewContext;
    std::vector<std::string> calls;

  protected:
    void PopulateView(bool inPlace) override { calls.push_back(inPlace ? "update" : "rebuild"); }
    void ModelAboutToChange() override { calls.push_back("about"); }
    void ModelDidChange() override { calls.push_back("did"); }
};

TEST(ControlsContextTest, AModelIsBoundOnceAndUpdatesNeedOne) {
    TWControlsListView view;
    auto *context = new ControlsContext(&view);  // the view owns it
    EXPECT_EQ(context->parent(), &view);
    context->UpdateView(true);
    EXPECT_TRUE(context->calls.empty());
    ControlsModel model;
    context->SetModel(nullptr);
    context->SetModel(&model);
    context->SetModel(&model);
    context->UpdateView(true);
    EXPECT_EQ(context->calls, (std::vector<std::string>{"about", "did", "rebuild", "update"}));
    EXPECT_EQ(context->GetModel(), &model);
}

TEST(ControlsRowPaint, GradientsFlatColoursOrNothing) {
    for (int style : {1, 2, 3}) {
        ControlsRow row(style);
        row.resize(120, 30);
        QImage shot(row.size(), QImage::Format_ARGB32);
        shot.fill(Qt::blue);
        row.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);  // the row's own painting only
        const QColor middle = shot.pixelColor(60, 15);
        if (style == 3) {
            EXPECT_EQ(middle, QColor(Qt::blue)) << "nothing painted";
        } else {
            EXPECT_NEAR(middle.red(), style == 2 ? 240 : 235, 3) << style;
            EXPECT_EQ(middle.red(), middle.blue()) << style;
        }
    }
}

}  // namespace
