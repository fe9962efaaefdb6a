// The configuration window: its read protocol, the key that decides when it
// writes, what a write carries, the language it announces, its sections and
// pages, the about page, and the controller's road to it from the menu
// (offscreen; the window alone, then with the controller over a scripted
// bridge whose answers pass through the settings store's thread).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWApplication.h"
#include "source/Configuration/TWConfigurationWindow.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/linux/TWRunAtStartupManager.h"

namespace {

using Record = TWRequestResponseGetOrUpdateConfiguration;

// Takes the records the window sends (the window gives them away).
struct Sent {
    explicit Sent(TWConfigurationWindow *window) {
        QObject::connect(window, &TWConfigurationWindow::SendRequest, [this](TWRequestResponse *r) {
            records.emplace_back(static_cast<Record *>(r));
        });
    }
    std::vector<int> Types() const {
        std::vector<int> types;
        for (const auto &r : records) {
            types.push_back(r->ConfigurationType);
        }
        return types;
    }
    std::vector<std::unique_ptr<Record>> records;
};

Record *Answer(int type, bool success = true) {
    auto *answer = new Record();
    answer->ConfigurationType = type;
    answer->SetResponse(success ? TW_RESPONSE_TYPE_SUCCESS : TW_RESPONSE_TYPE_FAILURE);
    return answer;
}

// Answers every page the way a library with a proxy and 720p15 would.
void AnswerThePages(TWConfigurationWindow &window, bool success = true) {
    Record *network = Answer(TW_CONFIGURATION_TYPE_NETWORK, success);
    network->NetworkUseProxyServer = true;
    network->NetworkProxyserverAddress = "proxy.test";
    network->NetworkProxyServerPort = 3128;
    network->NetworkMediaPortRangeFrom = 50000;
    network->NetworkMediaPortRangeTo = 50100;
    Record *devices = Answer(TW_CONFIGURATION_TYPE_DEVICES, success);
    devices->DevicesSelectedCamera = 2;
    devices->DevicesEchoCancellation = true;
    Record *video = Answer(TW_CONFIGURATION_TYPE_VIDEO, success);
    video->Video720p15 = true;
    Record *options = Answer(TW_CONFIGURATION_TYPE_OPTIONS, success);
    options->OptionsPlayToneForParticipants = true;
    // Any order: the baseline is taken at the fourth page answer.
    window.OnResponse(video);
    window.OnResponse(options);
    window.OnResponse(network);
    window.OnResponse(devices);
}

class ConfigurationWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        TWApplication::LoadLanguage("en");
        TWApplication::SetConfig("general", "language", "");
    }
    template <class T>
    T *Child(QWidget &window, const char *name) {
        T *child = window.findChild<T *>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

TEST_F(ConfigurationWindow, ShowingReadsTheFivePagesInOrder) {
    TWConfigurationWindow window(nullptr, nullptr);
    Sent sent(&window);
    window.show();
    EXPECT_EQ(sent.Types(), (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto &r : sent.records) {
        EXPECT_EQ(r->Requester, &window);
    }
}

TEST_F(ConfigurationWindow, EditsWriteOnceTheLibraryHasToldEveryPage) {
    TWConfigurationWindow window(nullptr, nullptr);
    Sent sent(&window);
    auto *autoAnswer = Child<QCheckBox>(window, "AutoAnswerCallsCheckbox");
    auto *playTone = Child<QCheckBox>(window, "PlayToneCheckbox");
    ASSERT_TRUE(autoAnswer && playTone);
    const auto writes = [&] {
        int n = 0;
        for (const auto &r : sent.records) {
            n += r->ConfigurationType == TW_CONFIGURATION_TYPE_SET;
        }
        return n;
    };
    // Before the pages were read nothing is written back (it would blank them).
    autoAnswer->click();
    EXPECT_EQ(writes(), 0);
    autoAnswer->click();
    // Failed reads do not count as read.
    AnswerThePages(window, false);
    playTone->click();
    EXPECT_EQ(writes(), 0);
    // Filling the pages writes nothing, though their widgets change.
    AnswerThePages(window);
    EXPECT_TRUE(playTone->isChecked());
    EXPECT_EQ(writes(), 0);
    EXPECT_FALSE(window.IsChanged());
    // A change writes the whole configuration once, then reads the options again.
    sent.records.clear();
    autoAnswer->click();
    ASSERT_EQ(sent.Types(), (std::vector<int>{TW_CONFIGURATION_TYPE_SET, TW_CONFIGURATION_TYPE_OPTIONS}));
    const Record &w = *sent.records[0];
    EXPECT_EQ(w.Requester, &window);
    EXPECT_TRUE(w.OptionsAutoAnswerEnabled);
    EXPECT_TRUE(w.OptionsPlayToneForParticipants);
    EXPECT_FALSE(w.OptionsStartConferenceFullScreen);
    // The pages the window does not show go back as they were read.
    EXPECT_TRUE(w.NetworkUseProxyServer);
    EXPECT_EQ(w.NetworkProxyserverAddress, "proxy.test");
    EXPECT_EQ(w.NetworkProxyServerPort, 3128);
    EXPECT_EQ(w.NetworkMediaPortRangeFrom, 50000);
    EXPECT_EQ(w.NetworkMediaPortRangeTo, 50100);
    EXPECT_EQ(w.DevicesSelectedCamera, 2);
    EXPECT_TRUE(w.DevicesEchoCancellation);
    EXPECT_TRUE(w.Video720p15);
    EXPECT_FALSE(w.Video360p30);
    // Back again: one more write (the key of the first write is the baseline).
    autoAnswer->click();
    EXPECT_EQ(writes(), 2);
    // A language row that is already current changes nothing.
    Child<QListWidget>(window, "CurrentLanguageList")->setCurrentRow(0);
    EXPECT_EQ(writes(), 2);
}

TEST_F(ConfigurationWindow, EveryLanguageNameHasAFaceThatDrawsIt) {
    TWConfigurationWindow window(nullptr, nullptr);
    auto *list = Child<QListWidget>(window, "CurrentLanguageList");
    ASSERT_EQ(list->count(), TWConfigurationWindow::kLanguageCount);
    // The list's font with the faces it falls back to: no letter drawn as a box.
    const QFontMetrics metrics(list->font());
    for (int row = 0; row < list->count(); ++row) {
        const QString name = list->item(row)->text();
        const QVector<uint> units = name.toUcs4();
        EXPECT_TRUE(std::all_of(units.begin(), units.end(), [&](uint u) { return metrics.inFontUcs4(u); }))
            << name.toStdString() << ": no installed face has its letters (scripts/setup installs them)";
    }
}

TEST_F(ConfigurationWindow, ChoosingALanguageAnnouncesItAndTheStoredOneIsShown) {
    const struct {
        const char *stored;
        int row;
    } shown[] = {{"", 0}, {"FR", 3}, {"zh_tw", 11}, {"po", 9}, {"xx", -1}};
    for (const auto &c : shown) {
        SCOPED_TRACE(c.stored);
        TWApplication::SetConfig("general", "language", c.stored);
        TWConfigurationWindow window(nullptr, nullptr);
        window.OnResponse(Answer(TW_CONFIGURATION_TYPE_OPTIONS));
        EXPECT_EQ(Child<QListWidget>(window, "CurrentLanguageList")->currentRow(), c.row);
    }
    TWApplication::SetConfig("general", "language", "");
    TWConfigurationWindow window(nullptr, nullptr);
    Sent sent(&window);
    QSignalSpy languages(&window, &TWConfigurationWindow::LanguageChanged);
    AnswerThePages(window);
    auto *list = Child<QListWidget>(window, "CurrentLanguageList");
    ASSERT_EQ(list->count(), TWConfigurationWindow::kLanguageCount);
    EXPECT_EQ(list->item(1)->text(), "Deutsch");
    list->setCurrentRow(1);
    ASSERT_EQ(languages.count(), 1);
    EXPECT_EQ(languages[0][0].value<TWLanguage>(), TWLanguage(TWLanguage::GetLanguageTypeFromSuffix("de")));
}

TEST_F(ConfigurationWindow, SectionsShowTheirPagesDevicesItsLinuxPage) {
    TWConfigurationWindow window(nullptr, nullptr);
    auto *sections = Child<QListWidget>(window, "SectionsList");
    ASSERT_NE(sections, nullptr);
    const QStringList names = {"Status", "Network", "Devices", "Video", "Options", "About"};
    ASSERT_EQ(sections->count(), names.size());
    const int pages[] = {0, 1, 6, 3, 4, 5};
    for (int row = 0; row < names.size(); ++row) {
        EXPECT_EQ(sections->item(row)->text(), names[row]);
        window.SelectSection(row);
        EXPECT_EQ(window.GetCurrentPage(), pages[row]) << row;
    }
    EXPECT_EQ(window.size(), QSize(920, 565));
    EXPECT_EQ(window.windowTitle(), "Quor - Configuration and Status");
}

TEST_F(ConfigurationWindow, TheAboutPageNamesTheProductItsBuildAndLinks) {
    TWConfigurationWindow window(nullptr, nullptr);
    window.SyncAboutPage();
    EXPECT_EQ(Child<QLabel>(window, "TalvoDesktopProductLabel")->text(), "Quor");
    EXPECT_TRUE(QRegularExpression("^built on \\d\\d/\\d\\d/\\d{4}$")
                    .match(Child<QLabel>(window, "DateBuilt")->text())
                    .hasMatch())
        << Child<QLabel>(window, "DateBuilt")->text().toStdString();
    auto *text = Child<QLabel>(window, "lblAboutText");
    EXPECT_EQ(text->textFormat(), Qt::RichText);
    EXPECT_TRUE(text->openExternalLinks());
    EXPECT_EQ(text->textInteractionFlags(),
              Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    EXPECT_TRUE(text->text().contains("<a href=\"https://"));
    EXPECT_FALSE(text->text().contains("%1"));
    // The update check is hidden: no update service answers yet.
    EXPECT_TRUE(Child<QPushButton>(window, "CheckForUpdatesButton")->isHidden());
}

// The portal's texts land inside the page's markup as text.
TEST_F(ConfigurationWindow, TheStatusPageShowsThePortalsNamesAsText) {
    TWConfigurationWindow window(nullptr, nullptr);
    auto *user = Child<QLabel>(window, "CurrentUserInfoLabel");
    Record *status = Answer(TW_CONFIGURATION_TYPE_STATUS);
    status->StatusCurrentUserInfo = "<img src=x>zoe";
    status->StatusCurrentSecureConnectionState = 1;
    window.OnResponse(status);
    EXPECT_EQ(user->text(), "Not logged in");  // not signed in
    window.OnPortalStateChanged(TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    status = Answer(TW_CONFIGURATION_TYPE_STATUS);
    status->StatusCurrentUserInfo = "<img src=x>zoe";
    status->StatusCurrentSecureConnectionState = 1;
    window.OnResponse(status);
    EXPECT_EQ(user->text(), "Username:<strong>&lt;img src=x&gt;zoe</strong>");
    EXPECT_EQ(Child<QLabel>(window, "UsingSecureConnectionLabel")->text(), "Using secure connection");
    EXPECT_EQ(Child<QLabel>(window, "CurrentConferenceInfoLabel")->text(), "Not in conference");
    // A read that failed holds no status: the page keeps what it shows.
    status = Answer(TW_CONFIGURATION_TYPE_STATUS, false);
    status->StatusCurrentUserInfo = "mallory";
    window.OnResponse(status);
    EXPECT_EQ(user->text(), "Username:<strong>&lt;img src=x&gt;zoe</strong>");
    EXPECT_EQ(Child<QLabel>(window, "UsingSecureConnectionLabel")->text(), "Using secure connection");
    // Signed out: nobody.
    window.OnPortalStateChanged(TW_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
    EXPECT_EQ(user->text(), "Not logged in");
    EXPECT_EQ(Child<QLabel>(window, "UsingSecureConnectionLabel")->text(), "");
}

// ---- through the controller ----

class ConfigurationThroughTheController : public ::testing::Test {
  protected:
    void SetUp() override {
        TWApplication::LoadLanguage("en");
        TWApplication::SetConfig("general", "language", "");
        TWControllerTimingReset();
        bridge = new TWFakeKCP();
        // The library's configuration (answered on the bridge's thread):
        // every page read answers, the options with the entry tone on; a
        // write is recorded.
        bridge->SetScript(TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, [this](TWRequestResponse *r) {
            auto *record = static_cast<Record *>(r);
            if (record->ConfigurationType == TW_CONFIGURATION_TYPE_SET) {
                std::lock_guard<std::mutex> lock(mutex);
                written.push_back(record->OptionsAutoAnswerEnabled);
                writtenProxy = record->NetworkProxyserverAddress;
            } else if (record->ConfigurationType == TW_CONFIGURATION_TYPE_NETWORK) {
                record->NetworkProxyserverAddress = "proxy.test";
            } else if (record->ConfigurationType == TW_CONFIGURATION_TYPE_OPTIONS) {
                record->OptionsPlayToneForParticipants = true;
            }
            record->SetResponse(TW_RESPONSE_TYPE_SUCCESS);
            return true;
        });
        controller = std::make_unique<TWController>(bridge);
    }
    void TearDown() override {
        controller.reset();
        TWControllerTimingReset();
    }
    TWFakeKCP *bridge = nullptr;
    std::unique_ptr<TWController> controller;
    std::mutex mutex;
    std::vector<bool> written;
    QString writtenProxy;
};

TEST_F(ConfigurationThroughTheController, TheMenuOpensItOnItsSectionAndEditsReachTheLibrary) {
    QSignalSpy toWindow(controller.get(), &TWController::SendConfigurationWindowResponse);
    EXPECT_EQ(controller->GetConfigurationWindow(), nullptr);
    controller->OnShowConfigurationWindowWithAbout();
    TWConfigurationWindow *window = controller->GetConfigurationWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->GetCurrentPage(), TWConfigurationWindow::About);
    // Configuration: the same window, on the section it shows.
    window->SelectSection(TWConfigurationWindow::Options);
    controller->OnShowConfigurationWindow();
    EXPECT_EQ(controller->GetConfigurationWindow(), window);
    EXPECT_EQ(window->GetCurrentPage(), TWConfigurationWindow::Options);
    // The five reads went through the settings store one at a time and
    // every answer came back to the window (the options one too, as the
    // window asked for it).
    ASSERT_TRUE(QTest::qWaitFor([&] { return toWindow.count() >= 5; }, 20000)) << toWindow.count();
    auto *playTone = window->findChild<QCheckBox *>("PlayToneCheckbox");
    auto *autoAnswer = window->findChild<QCheckBox *>("AutoAnswerCallsCheckbox");
    ASSERT_TRUE(playTone && autoAnswer);
    EXPECT_TRUE(playTone->isChecked());
    // An edit is written through the store to the library, with the pages
    // the window does not show as the library told them.
    autoAnswer->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !written.empty();
        },
        20000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(written, std::vector<bool>{true});
    EXPECT_EQ(writtenProxy, "proxy.test");
}

}  // namespace
