/*
 * Builds a fixed-size settings window whose side-bar row picks a page of a stack, and keeps its
 * widgets in step with configuration records that travel as signals. Showing the window sends one
 * read per record type; OnResponse takes the answers, fills the status and options pages, and
 * stores the network, devices and video fields aside. An edit reaches OnDataChanged, which
 * compares a text key of the widgets with the stored one and, if they differ, sends a full record
 * and reads the options back. The syncing_ flag keeps programmatic fills from being written back,
 * and a write waits until the three stored pages have been read.
 */
#include "source/Configuration/TWConfigurationWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStringList>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponse.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"

namespace {

// Looks the key up in the "QTTW" translation context; Qt hands back the key itself when no
// translation is installed.
QString ConfigurationText(const char *key) { return QCoreApplication::translate("QTTW", key); }

// Row order is the contract: row n here must be the language of languageSuffixes[n], because only
// the row number links the two. Row 8, for instance, is 简体中文 here and "zh_cn" there. The strings
// are UTF-8 and need fromUtf8 when they are added to the list.
const char *const kConfigLanguageNames[TWConfigurationWindow::kLanguageCount] = {
    "English", "Deutsch", "Español", "Français", "Italiano", "日本語", "한국어", "Português", "简体中文",
    "Polski",  "Suomi",   "繁體中文", "ไทย",      "Русский",  "Türkçe", "Norsk", "Svenska",   "Dutch"};

// In the order of the Section values, since PopulateSideBar adds them one after another and the
// resulting row number is used as the section.
const char *const kConfigSectionKeys[6] = {"APP_STRINGS_CASWT_STATUS", "APP_STRINGS_CASWT_NETWORK",
                                     "APP_STRINGS_CASWT_DEVICES", "APP_STRINGS_CASWT_VIDEO",
                                     "APP_STRINGS_CASWT_OPTIONS", "APP_STRINGS_CASWT_ABOUT"};

// Object names by position in the page stack. The first six positions match the side-bar rows;
// position 6 is kDevicesMacPage, which OnSectionChanged shows in place of position 2.
const char *const kConfigPageNames[7] = {"Status", "Network", "Devices", "Video", "Options", "About", "DevicesMac"};

// Four action states count as being in a call; in other states the status page shows the "not in
// conference" text, whatever the answer says.
bool ConfigInCall(TWControllerActionState state) {
    return state == TW_CONTROLLER_ACTION_STATE_IN_MY_ROOM || state == TW_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL ||
           state == TW_CONTROLLER_ACTION_STATE_IN_ROOM || state == TW_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE;
}

bool ConfigSignedIn(TWControllerPortalState state) {
    return state == TW_CONTROLLER_PORTAL_STATE_LOGGED_IN || state == TW_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

// One character per box, so the flags keep fixed positions at the end of the configuration key.
QString ConfigFlag(const QCheckBox *box) { return box->isChecked() ? "1" : "0"; }

// "Dec 16 2026" (the compiler's date) as 12/16/2026.
QString ConfigBuildDate() {
    static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // __DATE__ pads a one-digit day with a second space ("Jan  5 2026"); simplified() folds it to
    // one, so the split still gives three parts.
    const QStringList parts = QString(__DATE__).simplified().split(' ');
    int month = 0;
    // The size test sits in the loop condition so that parts[0] is not read unless the date split
    // as expected; otherwise month stays 0.
    for (int i = 0; i < 12 && parts.size() == 3; ++i) {
        if (parts[0] == months[i]) {
            month = i + 1;
        }
    }
    // Zero-padded fields: "Jan  5 2026" gives month 1, day 5, year 2026 and so 01/05/2026. value()
    // yields an empty string for a missing part, which toInt() turns into 0.
    return QString("%1/%2/%3")
        .arg(month, 2, 10, QChar('0'))
        .arg(parts.value(1).toInt(), 2, 10, QChar('0'))
        .arg(parts.value(2).toInt(), 4, 10, QChar('0'));
}

// The parent owns the label. The caller picks the format by content: rich text for labels that
// receive markup, and there inserted names must be escaped first; plain text for the others.
QLabel *ConfigNewLabel(QWidget *parent, const char *name, Qt::TextFormat format) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(format);
    label->setWordWrap(true);
    return label;
}

QCheckBox *ConfigNewCheckBox(QWidget *parent, const char *name) {
    auto *box = new QCheckBox(parent);
    box->setObjectName(name);
    return box;
}

}  // namespace

// Compared without regard to case with the saved "language" setting, and passed to
// TWLanguage::GetLanguageTypeFromSuffix on a write. Reorder or extend it together with
// kConfigLanguageNames and kLanguageCount.
const char *const TWConfigurationWindow::languageSuffixes[kLanguageCount] = {
    "en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_cn", "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl"};

// Creates the widgets, then the record for the stored pages, and calls LocalizeUI last because
// that function sets texts on nearly all of them. No configuration is requested here; the reads
// start in showEvent.
TWConfigurationWindow::TWConfigurationWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWConfigurationWindow");
    // With CustomizeWindowHint just the listed title-bar parts are asked for, so there is no
    // maximize button, in keeping with the fixed size set below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    sectionsList_ = new QListWidget(this);
    sectionsList_->setObjectName("SectionsList");
    sectionsList_->setFixedWidth(207);
    sectionsList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sectionsList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    sectionPages_ = new QStackedWidget(this);
    sectionPages_->setObjectName("SectionPages");
    outer->addWidget(sectionsList_);
    outer->addWidget(sectionPages_, 1);

    QWidget *pages[7];
    for (int i = 0; i < 7; ++i) {
        // Created without a parent; addWidget gives the page to the stack, which then owns it.
        // Pages must be added in index order, because the stack index is the page number.
        pages[i] = new QWidget();
        pages[i]->setObjectName(kConfigPageNames[i]);
        sectionPages_->addWidget(pages[i]);
    }

    // Status
    auto *status = new QVBoxLayout(pages[Status]);
    status->setContentsMargins(30, 30, 30, 30);
    currentUserInfoLabel_ = ConfigNewLabel(pages[Status], "CurrentUserInfoLabel", Qt::RichText);
    currentConferenceInfoLabel_ = ConfigNewLabel(pages[Status], "CurrentConferenceInfoLabel", Qt::RichText);
    usingSecureConnectionLabel_ = ConfigNewLabel(pages[Status], "UsingSecureConnectionLabel", Qt::PlainText);
    status->addWidget(currentUserInfoLabel_);
    status->addWidget(currentConferenceInfoLabel_);
    status->addWidget(usingSecureConnectionLabel_);
    status->addStretch(1);

    // Network, Devices (shown as DevicesMac) and Video: not built yet.
    const int notBuilt[3] = {Network, kDevicesMacPage, Video};
    for (int i = 0; i < 3; ++i) {
        auto *layout = new QVBoxLayout(pages[notBuilt[i]]);
        layout->setContentsMargins(30, 30, 30, 30);
        notAvailableLabels_[i] = ConfigNewLabel(pages[notBuilt[i]], "NotAvailableLabel", Qt::PlainText);
        notAvailableLabels_[i]->setStyleSheet("color: gray;");
        layout->addWidget(notAvailableLabels_[i]);
        layout->addStretch(1);
    }

    // Options
    auto *options = new QVBoxLayout(pages[Options]);
    options->setContentsMargins(30, 30, 30, 30);
    currentLanguageList_ = new QListWidget(pages[Options]);
    currentLanguageList_->setObjectName("CurrentLanguageList");
    currentLanguageList_->setFixedSize(200, 150);
    for (const char *name : kConfigLanguageNames) {
        currentLanguageList_->addItem(QString::fromUtf8(name));
    }
    autoStartCheckbox_ = ConfigNewCheckBox(pages[Options], "AutoStartCheckbox");
    autoAnswerCallsCheckbox_ = ConfigNewCheckBox(pages[Options], "AutoAnswerCallsCheckbox");
    playToneCheckbox_ = ConfigNewCheckBox(pages[Options], "PlayToneCheckbox");
    fullScreenCheckbox_ = ConfigNewCheckBox(pages[Options], "FullScreenCheckbox");
    showParticipantNameCheckbox_ = ConfigNewCheckBox(pages[Options], "ShowParticipantNameCheckbox");
    options->addWidget(currentLanguageList_);
    for (QCheckBox *box : {autoStartCheckbox_, autoAnswerCallsCheckbox_, playToneCheckbox_, fullScreenCheckbox_,
                           showParticipantNameCheckbox_}) {
        options->addWidget(box);
        // clicked fires on user action but not on setChecked(), so filling the boxes from an
        // answer does not reach OnDataChanged. Using toggled or stateChanged here would change
        // that.
        connect(box, &QCheckBox::clicked, this, &TWConfigurationWindow::OnDataChanged);
    }
    options->addStretch(1);
    // Unlike clicked, this signal also fires when code selects a row, which is why SyncOptionsPage
    // raises syncing_ around its fill. It is connected after the list has been filled.
    connect(currentLanguageList_, &QListWidget::currentRowChanged, this, &TWConfigurationWindow::OnDataChanged);

    // About
    auto *about = new QVBoxLayout(pages[About]);
    about->setContentsMargins(30, 30, 30, 30);
    productLabel_ = ConfigNewLabel(pages[About], "TalvoDesktopProductLabel", Qt::PlainText);
    QFont productFont = productLabel_->font();
    productFont.setPointSizeF(productFont.pointSizeF() * 1.6);
    productFont.setBold(true);
    productLabel_->setFont(productFont);
    buildNumberLabel_ = ConfigNewLabel(pages[About], "BuildNumberLabel", Qt::PlainText);
    dateBuiltLabel_ = ConfigNewLabel(pages[About], "DateBuilt", Qt::PlainText);
    aboutTextLabel_ = ConfigNewLabel(pages[About], "lblAboutText", Qt::RichText);
    aboutTextLabel_->setOpenExternalLinks(true);
    aboutTextLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    checkForUpdatesButton_ = new QPushButton(pages[About]);
    checkForUpdatesButton_->setObjectName("CheckForUpdatesButton");
    connect(checkForUpdatesButton_, &QPushButton::clicked, this, &TWConfigurationWindow::OnCheckForUpdates);
    about->addWidget(productLabel_);
    about->addWidget(buildNumberLabel_);
    about->addWidget(dateBuiltLabel_);
    about->addSpacing(12);
    about->addWidget(aboutTextLabel_, 1);
    about->addWidget(checkForUpdatesButton_, 0, Qt::AlignLeft);

    connect(sectionsList_, &QListWidget::currentRowChanged, this, &TWConfigurationWindow::OnSectionChanged);
    setFixedSize(920, 565);
    unshown_ = std::make_unique<TWRequestResponseGetOrUpdateConfiguration>();
    // This also runs PopulateSideBar, which selects the status row with signals blocked; the stack
    // starts on its first page, so row and page agree. The window is not visible yet, so no status
    // read is sent.
    LocalizeUI();
    sectionsList_->setCurrentRow(Status);
}

// Defined here, where the record type is complete: the header only forward-declares it, and the
// unique_ptr member needs the full type to delete it.
TWConfigurationWindow::~TWConfigurationWindow() = default;

namespace {

// Copies the fields of one page (network, devices or video) between records.
void ConfigCopyPage(int page, const TWRequestResponseGetOrUpdateConfiguration &a, TWRequestResponseGetOrUpdateConfiguration &k) {
    switch (page) {
        case TW_CONFIGURATION_TYPE_NETWORK:
            k.NetworkValidateServerCertificate = a.NetworkValidateServerCertificate;
            k.NetworkMediaPortRangeFrom = a.NetworkMediaPortRangeFrom;
            k.NetworkMediaPortRangeTo = a.NetworkMediaPortRangeTo;
            k.NetworkAlwaysUseTalvoProxy = a.NetworkAlwaysUseTalvoProxy;
            k.NetworkUseSettingsFromOS = a.NetworkUseSettingsFromOS;
            k.NetworkAutomaticallyDetectSettings = a.NetworkAutomaticallyDetectSettings;
            k.NetworkUseAutomaticConfigurationScript = a.NetworkUseAutomaticConfigurationScript;
            k.NetworkAutomaticConfigurationScript = a.NetworkAutomaticConfigurationScript;
            k.NetworkUseProxyServer = a.NetworkUseProxyServer;
            k.NetworkProxyserverAddress = a.NetworkProxyserverAddress;
            k.NetworkProxyServerPort = a.NetworkProxyServerPort;
            k.NetworkWebProxyUsername = a.NetworkWebProxyUsername;
            k.NetworkWebProxyPassword = a.NetworkWebProxyPassword;
            break;
        case TW_CONFIGURATION_TYPE_DEVICES:
            k.DevicesSelectedSpeaker = a.DevicesSelectedSpeaker;
            k.DevicesSelectedMicrophone = a.DevicesSelectedMicrophone;
            k.DevicesSelectedCamera = a.DevicesSelectedCamera;
            k.DevicesAutoAdjustMicrophoneLevel = a.DevicesAutoAdjustMicrophoneLevel;
            k.DevicesEchoCancellation = a.DevicesEchoCancellation;
            break;
        case TW_CONFIGURATION_TYPE_VIDEO:
            k.Video360p30 = a.Video360p30;
            k.Video450p30 = a.Video450p30;
            k.Video720p15 = a.Video720p15;
            k.Video720p30 = a.Video720p30;
            k.Video1080p30 = a.Video1080p30;
            k.VideoBestFrameRate = a.VideoBestFrameRate;
            k.VideoBestQuality = a.VideoBestQuality;
            k.VideoBestResolution = a.VideoBestResolution;
            k.VideoLimitedBandwidth = a.VideoLimitedBandwidth;
            break;
        default:
            break;
    }
}

// The position in this array is the page's bit in unshownRead_: network 1, devices 2, video 4.
constexpr int kConfigUnshownPages[3] = {TW_CONFIGURATION_TYPE_NETWORK, TW_CONFIGURATION_TYPE_DEVICES,
                                  TW_CONFIGURATION_TYPE_VIDEO};

}  // namespace

// Copies the fields, because OnResponse deletes the answer afterwards. A later answer for the same
// page overwrites the earlier values and leaves its bit set.
void TWConfigurationWindow::KeepUnshownPage(const TWRequestResponseGetOrUpdateConfiguration &answer) {
    for (int i = 0; i < 3; ++i) {
        if (answer.ConfigurationType == kConfigUnshownPages[i]) {
            ConfigCopyPage(kConfigUnshownPages[i], answer, *unshown_);
            // After network and video have arrived the mask is 1 | 4 = 5; the devices answer adds
            // 2 and makes 7, the value a write requires.
            unshownRead_ |= 1 << i;
        }
    }
}

// Refills the list in the current language while keeping the selected row.
void TWConfigurationWindow::PopulateSideBar() {
    const int row = sectionsList_->currentRow();
    // Clearing and refilling would emit currentRowChanged and could switch the page. The selection
    // ends where it began, so the page on show needs no update.
    const QSignalBlocker blocker(sectionsList_);
    sectionsList_->clear();
    for (const char *key : kConfigSectionKeys) {
        sectionsList_->addItem(ConfigurationText(key));
    }
    // The row is -1 on the first fill, when nothing has been selected yet; the status row is taken
    // then.
    sectionsList_->setCurrentRow(row < 0 ? Status : row);
}

void TWConfigurationWindow::SelectSection(int row) { sectionsList_->setCurrentRow(row); }

// Returns the stack position, so with the Devices row selected the result is 6, not 2.
int TWConfigurationWindow::GetCurrentPage() const { return sectionPages_->currentIndex(); }

void TWConfigurationWindow::OnSectionChanged(int row) {
    // Qt reports row -1 when the list has no current item; the page on show then stays.
    if (row < 0) {
        return;
    }
    sectionPages_->setCurrentIndex(row == Devices ? kDevicesMacPage : row);
}

// Sends five reads and fills the about page directly. The network, devices, video and options
// answers are the four that BuildConfigurationHash counts before taking a new baseline key; the
// status answer is not counted.
void TWConfigurationWindow::showEvent(QShowEvent *event) {
    TWWindowWidget::showEvent(event);
    SyncStatusPage(nullptr);
    SyncNetworkPage(nullptr);
    SyncDevicesPage(nullptr);
    SyncVideoPage(nullptr);
    SyncOptionsPage(nullptr);
    SyncAboutPage();
    // Start at login is not part of the configuration record, so it is read from the startup
    // manager instead of waiting for an answer.
    autoStartCheckbox_->setChecked(runAtStartup_.IsRunningAtStartup());
}

// The record is handed on through the signal and must not be used or deleted here afterwards; the
// answer that comes back is deleted in OnResponse. Requester names this window as the sender.
void TWConfigurationWindow::SendReadRequest(int type, const char *pageText, const char *configText) {
    TW_LOG(TW_LOG_DEBUG, pageText);
    auto *request = new TWRequestResponseGetOrUpdateConfiguration();
    request->ConfigurationType = type;
    request->Requester = this;
    TW_LOG(TW_LOG_DEBUG, configText);
    emit SendRequest(request);
}

// The window's own portalState and actionState outrank the answer: a name or conference in the
// record is shown only if these states still say signed in or in a call. This matters when the
// state changes between request and answer.
void TWConfigurationWindow::SyncStatusPage(TWRequestResponseGetOrUpdateConfiguration *answer) {
    if (answer == nullptr) {
        SendReadRequest(TW_CONFIGURATION_TYPE_STATUS, "Requesting Status Page Data", "Requesting Config for Status");
        return;
    }
    syncing_ = true;
    TW_LOG(TW_LOG_DEBUG, "Received data with which to update status");
    // The user and conference names come from the portal: shown as text
    // inside the page's markup, never as markup of their own.
    if (!ConfigSignedIn(portalState)) {
        currentUserInfoLabel_->setText(ConfigurationText("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
    } else if (!answer->StatusCurrentUserInfo.isEmpty()) {
        ShowSignedInUser(answer->StatusCurrentUserInfo);
    }
    // Type 0 means no conference. Type 1 shows the bare title, types 2 and 3 wrap it in "call to"
    // and "call from"; another value leaves the description empty.
    if (ConfigInCall(actionState) && answer->StatusCurrentConferenceType != 0) {
        QString description;
        const QString title = answer->StatusCurrentConferenceTitle.toHtmlEscaped();
        if (answer->StatusCurrentConferenceType == 1) {
            description = title;
        } else if (answer->StatusCurrentConferenceType == 2 || answer->StatusCurrentConferenceType == 3) {
            description = ConfigurationText(answer->StatusCurrentConferenceType == 2
                                                ? "APP_STRINGS_ZOV_CONFIGURATION_STRING_CALL_TO"
                                                : "APP_STRINGS_ZOV_CONFIGURATION_STRING_CALL_FROM")
                              .arg("<strong>", title, "</strong>");
        }
        // The nine strings go into one arg() call, which replaces the markers in a single pass. A
        // title containing "%4" is therefore left as it is; chained arg() calls would treat it as
        // a marker. The resolution is printed with up to six significant digits, so 720 reads
        // "720".
        currentConferenceInfoLabel_->setText(
            TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_ZOV_CONFIGURATION_STRING_IN_CONFERENCE")
                .arg("<strong>" + description + "</strong>", "", "", "<strong>",
                     answer->StatusCurrentConferenceTalvoRouter.toHtmlEscaped() + "</strong>", "", "<strong>",
                     QString::number(answer->StatusCurrentConferenceHDResolution, 'g', 6) + "</strong>", ""));
    } else {
        currentConferenceInfoLabel_->setText(ConfigurationText("APP_STRINGS_CASWST_NOT_IN_CONFERENCE"));
    }
    // States 0, 1 and 2 are handled; another value leaves the label as it was. Signing out clears
    // it whatever the answer holds.
    if (!ConfigSignedIn(portalState)) {
        usingSecureConnectionLabel_->clear();
    } else if (answer->StatusCurrentSecureConnectionState == 0) {
        usingSecureConnectionLabel_->clear();
    } else if (answer->StatusCurrentSecureConnectionState == 1) {
        usingSecureConnectionLabel_->setText(ConfigurationText("APP_STRINGS_CASWST_USING_SECURE_CONNECTION"));
    } else if (answer->StatusCurrentSecureConnectionState == 2) {
        usingSecureConnectionLabel_->setText(
            ConfigurationText("APP_STRINGS_CASWST_USING_SECURE_CONNECTION_NO_SERVER_VALIDATION"));
    }
    syncing_ = false;
}

// The label is rich text, so the name is escaped before it is put between the tags: "a&b" becomes
// "a&amp;b" and is displayed as a&b. Used for the name in an answer and for the one the controller
// knows.
void TWConfigurationWindow::ShowSignedInUser(const QString &user) {
    currentUserInfoLabel_->setText(ConfigurationText("APP_STRINGS_CASWNT_USERNAME") + "<strong>" +
                                   user.toHtmlEscaped() + "</strong>");
}

// Sends the read for null and does nothing with a record: OnResponse passes network answers to
// KeepUnshownPage instead. The devices and video versions work the same way.
void TWConfigurationWindow::SyncNetworkPage(TWRequestResponseGetOrUpdateConfiguration *answer) {
    if (answer == nullptr) {
        SendReadRequest(TW_CONFIGURATION_TYPE_NETWORK, "Requesting Network Page Data", "Requesting Config for Network");
    }
}

// Besides showEvent, OnRefreshDevices and the device-change answers in OnResponse call this with
// null, so the stored device selection follows such changes.
void TWConfigurationWindow::SyncDevicesPage(TWRequestResponseGetOrUpdateConfiguration *answer) {
    if (answer == nullptr) {
        SendReadRequest(TW_CONFIGURATION_TYPE_DEVICES, "Requesting Devices Page Data", "Requesting Config for Devices");
    }
}

void TWConfigurationWindow::SyncVideoPage(TWRequestResponseGetOrUpdateConfiguration *answer) {
    if (answer == nullptr) {
        SendReadRequest(TW_CONFIGURATION_TYPE_VIDEO, "Requesting Video Page Data", "Requesting Config for Video");
    }
}

void TWConfigurationWindow::SyncOptionsPage(TWRequestResponseGetOrUpdateConfiguration *answer) {
    if (answer == nullptr) {
        SendReadRequest(TW_CONFIGURATION_TYPE_OPTIONS, "Requesting Options Page Data", "Requesting Config for Options");
        return;
    }
    // Selecting a language row below fires OnDataChanged. Without this flag a half-filled page
    // could be sent back as if the user had edited it.
    syncing_ = true;
    // The language comes from the application's own settings, not from the answer; an empty
    // setting selects row 0, English.
    const QString language = TWApplication::GetConfig("general", "language").toString();
    if (language.isEmpty()) {
        currentLanguageList_->setCurrentRow(0);
    } else {
        // Case is ignored, so "ZH_CN" finds "zh_cn" at row 8. A suffix that is not in the table
        // leaves the selection alone.
        for (int row = 0; row < kLanguageCount; ++row) {
            if (language.toLower() == QString(languageSuffixes[row]).toLower()) {
                currentLanguageList_->setCurrentRow(row);
                break;
            }
        }
    }
    TW_LOG(TW_LOG_DEBUG, "Received data with which to update Options page");
    autoStartCheckbox_->setChecked(runAtStartup_.IsRunningAtStartup());
    autoAnswerCallsCheckbox_->setChecked(answer->OptionsAutoAnswerEnabled);
    playToneCheckbox_->setChecked(answer->OptionsPlayToneForParticipants);
    showParticipantNameCheckbox_->setChecked(answer->OptionsShowParticipantName);
    fullScreenCheckbox_->setChecked(answer->OptionsStartConferenceFullScreen);
    syncing_ = false;
}

// Needs no request: the texts come from the translations, the customization manager, the
// controller and the build date. It runs again on portal changes because the button's state
// depends on the sign-in.
void TWConfigurationWindow::SyncAboutPage() {
    syncing_ = true;
    const QString text =
        QString("%1 %2 %3")
            .arg(ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT1"), ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT2"),
                 ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT3")) +
        " " +
        ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT4")
            .arg("<a href=\"https://www.talvo.example.net/support\">www.talvo.example.net/support</a>") +
        "<br><br>" +
        ConfigurationText("APP_STRINGS_CASWAT_ABOUT_PATENT")
            .arg("<a href=\"https://www.talvo.example.net/patents\">www.talvo.example.net/patents</a>") +
        "<br><br>" +
        "support@talvo.example.net<br>+1 555 0100<br>"
        "<a href=\"https://www.talvo.example.net\">www.talvo.example.net</a>";
    TW_LOG(TW_LOG_DEBUG, text);
    aboutTextLabel_->setText(text);
    aboutTextLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                             Qt::LinksAccessibleByKeyboard);
    productLabel_->setText(*TWCustomizationManager::GetProductNameWithTm());
    // The build tag reads TAG_TW_<major>_<minor>_<patch>_<build>.
    const QStringList tag = controller != nullptr ? controller->GetBuildTag().split('_') : QStringList();
    // TAG_TW_3_2_1_45 splits into six parts and is shown as "3.2.1 (45)". A tag with another
    // number of parts, or no controller, leaves the label unchanged.
    if (tag.size() == 6) {
        buildNumberLabel_->setText(QString("%1.%2.%3 (%4)").arg(tag[2], tag[3], tag[4], tag[5]));
    }
    dateBuiltLabel_->setText("built on " + ConfigBuildDate());
    const bool canCheck = controller != nullptr && controller->AmISignedInOrGuest();
    checkForUpdatesButton_->setEnabled(canCheck);
    checkForUpdatesButton_->setCursor(canCheck ? Qt::PointingHandCursor : Qt::IBeamCursor);
    // No update service answers yet: the check is reachable only through the meta-object.
    checkForUpdatesButton_->hide();
    syncing_ = false;
}

// The row is padded to 48 characters and five flags follow, 53 in total. Row 8 with just auto
// answer and the tone on gives 47 spaces, "8" and "01100". The padding keeps row digits and flags
// apart. A new editable widget must be added here, or editing it would not count as a change.
QString TWConfigurationWindow::GetConfigurationHashKey() const {
    const QString key = QString::number(currentLanguageList_->currentRow()).rightJustified(48, ' ') +
                        ConfigFlag(autoStartCheckbox_) + ConfigFlag(autoAnswerCallsCheckbox_) + ConfigFlag(playToneCheckbox_) +
                        ConfigFlag(fullScreenCheckbox_) + ConfigFlag(showParticipantNameCheckbox_);
    TW_LOG(TW_LOG_DEBUG, QString("Config Hash: %1").arg(key));
    return key;
}

// Makes the widgets' present state the baseline for later comparisons. It also restarts the answer
// count, so a reset between two answers makes BuildConfigurationHash wait for four more.
void TWConfigurationWindow::ResetChanged() {
    changed_ = false;
    pageAnswerCount_ = 0;
    storedKey_ = GetConfigurationHashKey();
}

// Called for options, network, devices and video answers, in whatever order they arrive and failed
// ones included. The fourth sets the baseline and restarts the count.
void TWConfigurationWindow::BuildConfigurationHash() {
    if (++pageAnswerCount_ == 4) {
        ResetChanged();
    }
}

// Runs on user edits and on row changes made by code. A difference found while syncing_ is set
// marks the window changed but writes nothing; otherwise the edit is applied at once.
void TWConfigurationWindow::OnDataChanged() {
    // Back at the baseline, for example after the list reselects the stored row: there is nothing
    // to write.
    if (GetConfigurationHashKey() == storedKey_) {
        TW_LOG(TW_LOG_DEBUG, "Strings matched. ResteChanged being called");
        ResetChanged();
        return;
    }
    changed_ = true;
    if (syncing_) {
        return;
    }
    // Start at login is applied here on the machine itself; the record sent next has no field
    // filled for it.
    if (autoStartCheckbox_->isChecked()) {
        runAtStartup_.EnableRunningAtStartup();
    } else {
        runAtStartup_.DisableRunningAtStartup();
    }
    BuildAndSendConfigurationUpdateRequest();
    // Read back, so that the page shows the values actually held. This also corrects the
    // call-option boxes after a write that was withheld.
    SendReadRequest(TW_CONFIGURATION_TYPE_OPTIONS, "Requesting Options Page Data", "Requesting Config for Options");
}

void TWConfigurationWindow::BuildAndSendConfigurationUpdateRequest() {
    TW_LOG(TW_LOG_DEBUG, "Reached BuildAndSendConfigurationUpdateRequest");
    const int row = currentLanguageList_->currentRow();
    // Row -1 means no language is selected. The change is announced before the test of
    // unshownRead_, so switching language works even while the record cannot be written yet.
    if (row >= 0 && row < kLanguageCount) {
        const int language = TWLanguage::GetLanguageTypeFromSuffix(languageSuffixes[row]);
        if (language != 0 && language != GetCurrentLanguage()) {
            emit LanguageChanged(TWLanguage(language));
        }
    }
    // 7 is the three page bits together (1 | 2 | 4). The edit still becomes the baseline, so the
    // same state does not trigger another attempt.
    if (unshownRead_ != 7) {
        TW_LOG(TW_LOG_WARNING, "The configuration is not written: the library has not told all of it yet");
        ResetChanged();
        return;
    }
    // The record writes every page at once: those the window does not show
    // go back as they were read.
    auto *request = new TWRequestResponseGetOrUpdateConfiguration();
    for (int page : kConfigUnshownPages) {
        ConfigCopyPage(page, *unshown_, *request);
    }
    request->ConfigurationType = TW_CONFIGURATION_TYPE_SET;
    request->Requester = this;
    request->OptionsAutoAnswerEnabled = autoAnswerCallsCheckbox_->isChecked();
    request->OptionsPlayToneForParticipants = playToneCheckbox_->isChecked();
    request->OptionsShowParticipantName = showParticipantNameCheckbox_->isChecked();
    request->OptionsStartConferenceFullScreen = fullScreenCheckbox_->isChecked();
    emit SendRequest(request);
    ResetChanged();
}

// Takes ownership of a non-null record and deletes it at the end, whatever its type. The functions
// called in between must copy what they want to keep and must not store the pointer.
void TWConfigurationWindow::OnResponse(TWRequestResponse *response) {
    if (response == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL response received");
        return;
    }
    if (response->GetRequestType() == TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {
        auto *answer = static_cast<TWRequestResponseGetOrUpdateConfiguration *>(response);
        switch (answer->ConfigurationType) {
            // A page whose read failed keeps what it shows (the record
            // holds no configuration, only its defaults).
            case TW_CONFIGURATION_TYPE_STATUS:
                if (answer->GetResponse() == TW_RESPONSE_TYPE_SUCCESS) {
                    SyncStatusPage(answer);
                }
                break;
            case TW_CONFIGURATION_TYPE_OPTIONS:
                if (answer->GetResponse() == TW_RESPONSE_TYPE_SUCCESS) {
                    SyncOptionsPage(answer);
                }
                // Counted after a failure too; otherwise one failed read would hold back the new
                // baseline key.
                BuildConfigurationHash();
                break;
            case TW_CONFIGURATION_TYPE_NETWORK:
            case TW_CONFIGURATION_TYPE_DEVICES:
            case TW_CONFIGURATION_TYPE_VIDEO:
                if (answer->GetResponse() == TW_RESPONSE_TYPE_SUCCESS) {
                    KeepUnshownPage(*answer);
                }
                BuildConfigurationHash();
                break;
            case TW_CONFIGURATION_TYPE_DEVICES_CHANGED:
            case TW_CONFIGURATION_TYPE_DEVICE_SELECT:
            case TW_CONFIGURATION_TYPE_DEVICE_SELECTION_CHANGED:
                // These answers only report that something about the devices changed, so a fresh
                // read is sent; its answer arrives as a devices record.
                SyncDevicesPage(nullptr);
                break;
            default:
                break;
        }
    }
    delete response;
}

void TWConfigurationWindow::OnRefreshDevices() { SyncDevicesPage(nullptr); }

void TWConfigurationWindow::OnCheckForUpdates() { emit CheckForUpdates(true); }

// Updates the user line at once from what the window and controller know, then asks for the full
// status. The test uses the portalState member, not the unnamed argument.
void TWConfigurationWindow::PortalStateChanged(TWControllerPortalState) {
    if (!ConfigSignedIn(portalState)) {
        currentUserInfoLabel_->setText(ConfigurationText("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
        usingSecureConnectionLabel_->clear();
    } else if (controller != nullptr) {
        ShowSignedInUser(controller->GetLoggedUsername());
    }
    // A hidden window sends no status read; showEvent will send one when it opens.
    if (isVisible()) {
        SyncStatusPage(nullptr);
    }
    SyncAboutPage();
}

void TWConfigurationWindow::ActionStateChanged(TWControllerActionState) {
    if (isVisible()) {
        SyncStatusPage(nullptr);
    }
}

// Called from the constructor as well, so it must cope with empty labels and must run after the
// widgets exist.
void TWConfigurationWindow::LocalizeUI() {
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm() + " - " +
                   ConfigurationText("APP_STRINGS_CASW_TITLE"));
    autoStartCheckbox_->setText(TWCustomizationManager::GetCustomizedTranslated("APP_STRINGS_CASWOT_START_WITH_WINDOWS"));
    autoAnswerCallsCheckbox_->setText(ConfigurationText("APP_STRINGS_CASWOT_AUTO_ANSWER"));
    playToneCheckbox_->setText(ConfigurationText("APP_STRINGS_CASWOT_PLAY_TONE"));
    fullScreenCheckbox_->setText(ConfigurationText("APP_STRINGS_CASWOT_FULL_SCREEN"));
    showParticipantNameCheckbox_->setText(ConfigurationText("APP_STRINGS_CASWOT_SHOW_PARTICIPANT_NAME"));
    checkForUpdatesButton_->setText(ConfigurationText("APP_STRINGS_TIM_CHECK_UPDATES"));
    for (QLabel *label : notAvailableLabels_) {
        label->setText(ConfigurationText("APP_STRINGS_UTW_CFG_PAGE_NOT_AVAILABLE"));
    }
    // Until the library's status comes, the signed-in user is the one the
    // sign-in named.
    if (!ConfigSignedIn(portalState)) {
        // A signed-in name is filled in only while the label is empty, so a name from a status
        // answer is not replaced here. The conference line below follows the same rule.
        currentUserInfoLabel_->setText(ConfigurationText("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
    } else if (currentUserInfoLabel_->text().isEmpty() && controller != nullptr) {
        ShowSignedInUser(controller->GetLoggedUsername());
    }
    if (currentConferenceInfoLabel_->text().isEmpty()) {
        currentConferenceInfoLabel_->setText(ConfigurationText("APP_STRINGS_CASWST_NOT_IN_CONFERENCE"));
    }
    // The status lines are composed from translated text; a new answer rebuilds them in the
    // current language.
    if (isVisible()) {
        SyncStatusPage(nullptr);
    }
    SyncAboutPage();
    PopulateSideBar();
}
