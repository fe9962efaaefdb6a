// The configuration window: a side bar of six sections (Status, Network,
// Devices, Video, Options, About) beside a stack of pages. It never touches
// the configuration itself: it reads a page by sending a configuration
// record of the page's type, fills the page from the answer, and writes by
// sending one record of type 9 filled from every editable widget, at once
// on every edit that changes the configuration's key (there is no Apply).
// Records travel through the controller and its settings store to the
// bridge and come back to OnResponse.
//
// Built so far: the status page (who is signed in, the conference), the
// options page (language, start at login, the four call options) and the
// about page; the network, devices and video pages say they are not
// available yet and take no part in the key.
#ifndef SOURCE_TWCONFIGURATIONWINDOW_H
#define SOURCE_TWCONFIGURATIONWINDOW_H

#include <QString>

#include <memory>

#include "source/Widgets/TWControlledWindowWidget.h"
#include "source/Controller/TWControllerDefs.h"
#include "source/Application/TWLanguage.h"
#include "source/linux/TWRunAtStartupManager.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class TWController;
class TWRequestResponse;
class TWRequestResponseGetOrUpdateConfiguration;

class TWConfigurationWindow : public TWControlledWindowWidget {
    Q_OBJECT
  public:
    // Side-bar rows; the Devices row shows the page DevicesMac (6).
    enum Section { Status = 0, Network = 1, Devices = 2, Video = 3, Options = 4, About = 5 };
    static constexpr int kDevicesMacPage = 6;
    static constexpr int kLanguageCount = 18;

    TWConfigurationWindow(QWidget *parent, TWController *controller);
    ~TWConfigurationWindow() override;

    // Makes the side-bar row current (its page follows).
    void SelectSection(int row);
    int GetCurrentPage() const;

    // Null: sends the page's read request; a record: fills the page from it.
    void SyncStatusPage(TWRequestResponseGetOrUpdateConfiguration *answer);
    void SyncNetworkPage(TWRequestResponseGetOrUpdateConfiguration *answer);
    void SyncDevicesPage(TWRequestResponseGetOrUpdateConfiguration *answer);
    void SyncVideoPage(TWRequestResponseGetOrUpdateConfiguration *answer);
    void SyncOptionsPage(TWRequestResponseGetOrUpdateConfiguration *answer);
    // Fills the about page from the program's own data.
    void SyncAboutPage();

    // The widgets' state as one text; a write follows when it differs from
    // the text taken at the last read or write.
    QString GetConfigurationHashKey() const;
    void ResetChanged();
    bool IsChanged() const { return changed_; }

    // The language suffixes in the order of the language list's rows.
    static const char *const languageSuffixes[kLanguageCount];

  signals:
    void SendRequest(TWRequestResponse *requestResponse);
    void ShowStatistics();
    // A logging key: log filter, log settings, developer settings, missed calls.
    void SigLogging(TWLoggingOperation operation);
    void CheckForUpdates(bool isManualCheck);
    void LanguageChanged(TWLanguage newLanguage);

  public slots:
    void OnSectionChanged(int row);
    // Answers to the window's own records; the window owns (and deletes) them.
    void OnResponse(TWRequestResponse *response);
    void OnDataChanged();
    void OnRefreshDevices();
    void OnCheckForUpdates();

  protected:
    void showEvent(QShowEvent *event) override;
    void PortalStateChanged(TWControllerPortalState state) override;
    void ActionStateChanged(TWControllerActionState state) override;
    void LocalizeUI() override;

  private:
    void PopulateSideBar();
    void ShowSignedInUser(const QString &user);
    void SendReadRequest(int type, const char *pageText, const char *configText);
    void BuildConfigurationHash();
    void BuildAndSendConfigurationUpdateRequest();
    // Keeps what an answer says of the pages the window does not show yet.
    void KeepUnshownPage(const TWRequestResponseGetOrUpdateConfiguration &answer);

    QListWidget *sectionsList_ = nullptr;
    QStackedWidget *sectionPages_ = nullptr;
    // Status
    QLabel *currentUserInfoLabel_ = nullptr;
    QLabel *currentConferenceInfoLabel_ = nullptr;
    QLabel *usingSecureConnectionLabel_ = nullptr;
    // Options
    QListWidget *currentLanguageList_ = nullptr;
    QCheckBox *autoStartCheckbox_ = nullptr;
    QCheckBox *autoAnswerCallsCheckbox_ = nullptr;
    QCheckBox *playToneCheckbox_ = nullptr;
    QCheckBox *fullScreenCheckbox_ = nullptr;
    QCheckBox *showParticipantNameCheckbox_ = nullptr;
    // About
    QLabel *productLabel_ = nullptr;
    QLabel *buildNumberLabel_ = nullptr;
    QLabel *dateBuiltLabel_ = nullptr;
    QLabel *aboutTextLabel_ = nullptr;
    QPushButton *checkForUpdatesButton_ = nullptr;
    // Pages not built yet carry one note each.
    QLabel *notAvailableLabels_[3] = {};

    // The network, devices and video pages as last read: a write carries
    // them back unchanged. Until all three have been read, nothing is
    // written to the library (it would blank what the window never read).
    std::unique_ptr<TWRequestResponseGetOrUpdateConfiguration> unshown_;
    int unshownRead_ = 0;
    TWRunAtStartupManager runAtStartup_;
    QString storedKey_;
    int pageAnswerCount_ = 0;
    bool changed_ = false;
    bool syncing_ = false;
};

#endif
