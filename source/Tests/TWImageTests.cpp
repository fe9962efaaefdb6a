// The image cache and the image widgets, offscreen: one decoded pair per
// path with its "@2x." variant (or the standard file again), the widgets'
// drawing rules, and goldens of an image button in its four states.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Widgets/TWHLayout.h"
#include "source/Widgets/TWImage.h"
#include "source/Widgets/TWImageButton.h"
#include "source/Widgets/TWImageResourceManager.h"
#include "source/Widgets/TWImageWidget.h"

namespace {

// Writes a picture of one colour and size.
QString Picture(const QTemporaryDir &dir, const QString &name, QSize size, QColor colour) {
    // A new QImage has undefined pixels until it is filled.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    // The format follows from the name's suffix. A failed save is recorded, but the path is still
    // returned and the test goes on.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

// Counts the log lines that contain the text, a line with several matches counting once. Tests
// pass a full path in the text where they need the lines of one file.
int CountLines(const std::string &what) {
    int n = 0;
    for (const std::string &line : TalvoClientFakeLogLines()) {
        n += line.find(what) != std::string::npos ? 1 : 0;
    }
    return n;
}

class TWImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TalvoClientFakeReset();
        // The cache and its flag are shared by the whole process. The flag is cleared before and
        // after a test, so that one which stops halfway with it set doesn't change the sizes seen
        // by the next.
        TWImageResourceManager::Shared().highDpi = 0;
    }
    void TearDown() override { TWImageResourceManager::Shared().highDpi = 0; }
    // A fresh folder for each test gives fresh paths, so pictures cached by an earlier test are
    // not met again under the same name.
    QTemporaryDir dir_;
};

TEST_F(TWImageTest, OnePairPerPathWithItsHighDpiVariantOrTheStandardFileAgain) {
    const struct {
        const char *name;
        const char *highName;  // null: no variant on disk
        QSize standard;
        QSize high;            // the size drawn with the high-DPI flag set
    } cases[] = {
        {"plain.png", "plain@2x.png", QSize(10, 6), QSize(20, 12)},
        {"alone.png", nullptr, QSize(7, 5), QSize(7, 5)},
        // Every dot of the path gets "@2x" in front of it.
        {"two.dots.png", "two@2x.dots@2x.png", QSize(4, 4), QSize(8, 8)},
    };
    TWImageResourceManager &cache = TWImageResourceManager::Shared();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The standard file is red and the variant blue, so a pixel tells which one was drawn.
        // Since dots anywhere in the path are changed, the folder's own path must have none for
        // the variant to be found.
        const QString path = Picture(dir_, c.name, c.standard, Qt::red);
        if (c.highName != nullptr) {
            Picture(dir_, c.highName, c.high, Qt::blue);
        }
        // Counts are compared with the value before, as the shared cache may already hold entries
        // from other tests.
        const int before = cache.Count();
        TWImage first(path);
        TWImage second(path);
        EXPECT_EQ(cache.Count(), before + 1);
        EXPECT_EQ(CountLines("Adding image: " + path.toStdString()), 1);
        // Equal pointers: the second image shares the first one's decoded picture.
        EXPECT_EQ(first.GetImage(), second.GetImage());
        EXPECT_EQ(first.size(), c.standard);
        // The flag is read at the time of the call: the image was made while it was 0 and still
        // changes its size. For plain.png size() goes from 10x6 to 20x12, while sizeStandardDPI()
        // stays at 10x6.
        cache.highDpi = 1;
        EXPECT_EQ(first.size(), c.high);
        EXPECT_EQ(first.sizeStandardDPI(), c.standard);
        EXPECT_EQ(first.GetImage()->pixelColor(0, 0), c.highName != nullptr ? QColor(Qt::blue) : QColor(Qt::red));
        cache.highDpi = 0;
    }
    EXPECT_EQ(TWImage::HighDpiPath(":/images/a.b.png"), ":/images/a@2x.b@2x.png");
    // Two spellings of one resource are two entries.
    const int before = cache.Count();
    // The key is the path's text as given, so the two spellings don't share an entry. The count of
    // two expects neither of them to be cached beforehand.
    TWImage withSlash(":/images/btn_copy.png");
    TWImage withoutSlash(":images/btn_copy.png");
    EXPECT_EQ(cache.Count(), before + 2);
    EXPECT_EQ(withSlash.size(), QSize(72, 30));
}

TEST_F(TWImageTest, AFileThatCannotBeReadIsLoggedDrawsNothingAndIsTriedAgain) {
    const QString path = dir_.filePath("missing.png");
    TWImage image(path);
    EXPECT_EQ(image.size(), QSize(0, 0));
    EXPECT_EQ(image.GetImage(), nullptr);
    // A failed load leaves no entry behind, which is what lets the same path succeed further down.
    EXPECT_FALSE(TWImageResourceManager::Shared().DoesImageExist(path));
    QImage canvas(4, 4, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    image.draw(painter, QRect(0, 0, 4, 4), 1.0);
    // The pointer form of draw accepts null: it logs that and returns.
    image.draw(static_cast<QPainter *>(nullptr), QRect(0, 0, 4, 4), 1.0);
    painter.end();
    EXPECT_EQ(canvas.pixelColor(1, 1), QColor(Qt::white));
    // One line although size, GetImage and draw were called after the failure: using the image
    // doesn't try the file again.
    EXPECT_EQ(CountLines("Unable to load image: " + path.toStdString()), 1);
    EXPECT_EQ(CountLines("NULL painter"), 1);
    Picture(dir_, "missing.png", QSize(3, 3), Qt::green);
    // The file now exists under the same path, and a new image object picks it up.
    TWImage again(path);
    EXPECT_EQ(again.size(), QSize(3, 3));
}

TEST_F(TWImageTest, AnImageWidgetStretchesItsImageOverItsArea) {
    const QString path = Picture(dir_, "stretch.png", QSize(100, 30), Qt::blue);
    TWImageWidget widget;
    widget.Setup(path);
    // The proportions differ on purpose: 151/100 is 1.51 and 50/30 about 1.67. Scaled with its
    // proportions kept, the image would be 151 by about 45 and leave part of the height uncovered.
    widget.resize(151, 50);
    const QImage shot = widget.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(151, 50));
    // Three corners and the centre; (150, 49) is the last pixel of a 151x50 area.
    for (const QPoint p : {QPoint(0, 0), QPoint(150, 49), QPoint(75, 25), QPoint(150, 0)}) {
        EXPECT_EQ(shot.pixelColor(p), QColor(Qt::blue)) << p.x() << "," << p.y();
    }
}

TEST_F(TWImageTest, TheButtonsSizeLoaderAndFade) {
    TWImageButton empty;
    // The size of a button that has no image yet.
    EXPECT_EQ(empty.sizeHint(), QSize(120, 20));
    TWImageButton button;
    button.Setup(":/images/btn_copy.png", ":/images/btn_copy_tap.png");
    EXPECT_EQ(button.sizeHint(), QSize(72, 30));
    EXPECT_EQ(button.minimumSizeHint(), QSize(72, 30));
    std::vector<int> angles;
    // A step is 5 degrees, so entry i holds 5 * (i + 1): entry 70 is 355, and entry 71 would be
    // 360 and wraps to 0.
    for (int i = 0; i < 72; ++i) {
        button.OnLoaderImageRotation();
        angles.push_back(button.ImageRotation());
    }
    EXPECT_EQ(angles.front(), 5);
    EXPECT_EQ(angles[70], 355);
    EXPECT_EQ(angles[71], 0);
    for (int i = 0; i < 20; ++i) {
        button.OnLoaderImageRotation();
    }
    // The reset puts the shown angle at 0 but not the running one. The 20 steps before it reached
    // 100, so the next step gives 105 and not 5.
    button.OnResetImageRotation();
    EXPECT_EQ(button.ImageRotation(), 0);
    button.OnLoaderImageRotation();
    EXPECT_EQ(button.ImageRotation(), 105);
    // The animation comes without a parent, so the caller owns it. Declared after the button, it
    // is also destroyed before it.
    std::unique_ptr<QPropertyAnimation> fade(button.GetFadeAnimation(true, 300));
    EXPECT_EQ(fade->parent(), nullptr);
    EXPECT_EQ(fade->startValue().toDouble(), 0.0);
    EXPECT_EQ(fade->endValue().toDouble(), 1.0);
    EXPECT_EQ(fade->duration(), 300);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);
    // Linear: half the time, half the opacity (the clock held still).
    fade->start();
    // Paused, the animation moves only through setCurrentTime, which makes 150 of 300 ms exactly
    // half on a slow machine too.
    fade->pause();
    fade->setCurrentTime(150);
    EXPECT_NEAR(button.opacity(), 0.5, 0.01);
    fade->setCurrentTime(300);
    EXPECT_NEAR(button.opacity(), 1.0, 0.01);
}

// Normal, pointer over it, held down (the tapped image over the active one)
// and disabled, as a user sees them on a grey panel.
TEST_F(TWImageTest, TheButtonInItsFourStatesLooksAsItShould) {
    QWidget panel;
    panel.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x40, 0x40, 0x48));
    panel.setPalette(palette);
    panel.resize(56, 56);
    // Pictures of their own: the product's active and tapped artwork looks
    // like its normal one, which would hide a wrong choice.
    QImage tapped(32, 32, QImage::Format_ARGB32);
    // Transparent but for a white 16x16 square in the middle, so the active image stays visible
    // around it when the button is down.
    tapped.fill(Qt::transparent);
    {
        QPainter painter(&tapped);
        painter.fillRect(QRect(8, 8, 16, 16), Qt::white);
    }
    ASSERT_TRUE(tapped.save(dir_.filePath("tapped.png")));
    auto *button = new TWImageButton(&panel);
    button->Setup(Picture(dir_, "normal.png", QSize(32, 32), QColor(0x20, 0x60, 0xd0)),
                  Picture(dir_, "active.png", QSize(32, 32), QColor(0x20, 0xb0, 0x50)),
                  Picture(dir_, "disabled.png", QSize(32, 32), QColor(0x90, 0x90, 0x90)));
    button->AddTappedImage(dir_.filePath("tapped.png"));
    button->setGeometry(QRect(QPoint(4, 4), QSize(48, 48)));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // An empty text means the picture matches its golden. EXPECT lets the remaining states be
    // compared after a mismatch.
    const auto shoot = [&](const char *name) {
        const QString difference = keltest::QtCompareGolden(panel.grab().toImage(), name);
        EXPECT_TRUE(difference.isEmpty()) << name << ": " << difference.toStdString();
    };
    // (200, 200) lies well outside the 56x56 panel, so the pointer can't cause a hover picture
    // here.
    QCursor::setPos(panel.mapToGlobal(QPoint(200, 200)));
    shoot("TWImageButton-normal");
    QCursor::setPos(button->mapToGlobal(QPoint(24, 24)));
    // Sent by hand, so the hover state doesn't depend on the platform delivering an event for the
    // moved cursor.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->GetFocusElement(), 1);
    shoot("TWImageButton-hover");
    button->setDown(true);
    shoot("TWImageButton-down");
    // Released before it is disabled, so the last picture shows the disabled state alone.
    button->setDown(false);
    button->setEnabled(false);
    shoot("TWImageButton-disabled");
}

// On a screen scaled by 2 a button paints the "@2x" file; the screen's
// scale is fixed when the program starts, so the check runs in a copy of this
// program started with QT_SCREEN_SCALE_FACTORS=2.
TEST_F(TWImageTest, AScaledScreenDrawsTheHighDpiVariant) {
    // The variable marks the copy. Without it the copy would take this branch too and start yet
    // another one.
    if (!qEnvironmentVariableIsSet("TW_IMAGE_TEST_SCALED")) {
        // The filter repeats this test's own name; renaming the test means changing it here as
        // well.
        const keltest::RunResult run = keltest::RunToEnd(
            {"/proc/self/exe", "--gtest_filter=TWImageTest.AScaledScreenDrawsTheHighDpiVariant"}, "",
            [] {
                keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment(
                    {"TW_IMAGE_TEST_SCALED=1", "QT_SCREEN_SCALE_FACTORS=2"});
                // Both output streams are collected, so the copy's own failure messages appear in
                // this test's message.
                options.pipeStdout = true;
                options.stderrToStdout = true;
                return options;
            }());
        EXPECT_EQ(run.status, 0) << run.output;
        return;
    }
    QWidget probe;
    probe.show();
    // Everything below relies on the scale being in effect, so the test stops here if it is not.
    ASSERT_EQ(probe.devicePixelRatioF(), 2.0);
    const QString normal = Picture(dir_, "scaled.png", QSize(20, 20), Qt::red);
    Picture(dir_, "scaled@2x.png", QSize(40, 40), Qt::blue);
    TWImageButton button;
    button.Setup(normal, normal);
    button.resize(button.sizeHint());
    // The size hint stays in logical pixels: 20x20, although the file drawn is 40x40.
    EXPECT_EQ(button.sizeHint(), QSize(20, 20));
    const QImage shot = button.grab().toImage();
    // SetUp cleared the flag and the test doesn't set it, so the 1 comes from the code under test.
    EXPECT_EQ(TWImageResourceManager::Shared().highDpi, 1);
    // 20 logical pixels at a scale of 2 make 40 device pixels.
    EXPECT_EQ(shot.size(), QSize(40, 40));
    EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::blue));
}

}  // namespace

TEST(TWHLayout, AListRowsCheckBoxIsFoundThroughItsLayout) {
    QListWidget list;
    // Without a layout the other two flags have no effect, and a plain layout leaves withBox
    // unused. Giving the list as parent appends the item to it.
    const auto addRow = [&list](bool withLayout, bool withBox, bool plainLayout) {
        auto *item = new QListWidgetItem(&list);
        if (!withLayout) {
            return item;
        }
        auto *row = new QWidget;
        if (plainLayout) {
            new QHBoxLayout(row);
        } else {
            auto *layout = new TWHLayout(row);
            if (withBox) {
                layout->checkBox = new QCheckBox(row);
                layout->addWidget(layout->checkBox);
            }
        }
        // The list takes ownership of the row widget, and the row owns its layout and box.
        list.setItemWidget(item, row);
        return item;
    };
    QListWidgetItem *boxed = addRow(true, true, false);
    QListWidgetItem *boxless = addRow(true, false, false);
    QListWidgetItem *plain = addRow(true, false, true);
    QListWidgetItem *bare = addRow(false, false, false);
    QCheckBox *box = TWHLayout::FindRowCheckBox(&list, boxed);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), list.itemWidget(boxed));
    // A row without a box, one with another kind of layout, an item without a widget and a null
    // item all give null, so callers have to check the result.
    EXPECT_EQ(TWHLayout::FindRowCheckBox(&list, boxless), nullptr);
    EXPECT_EQ(TWHLayout::FindRowCheckBox(&list, plain), nullptr);
    EXPECT_EQ(TWHLayout::FindRowCheckBox(&list, bare), nullptr);
    EXPECT_EQ(TWHLayout::FindRowCheckBox(&list, nullptr), nullptr);
    // The row widget owns the box: the layout leaves it alone when it goes.
    QPointer<QCheckBox> watched(box);
    // Deleting a layout doesn't delete the widgets it arranges. The QPointer would turn null if
    // the box were destroyed along with it.
    delete list.itemWidget(boxed)->layout();
    EXPECT_FALSE(watched.isNull());
}
