// The controller's private data: the box for messages about ended calls, a
// few flags and texts its answers fill, its two timers, the web proxy the
// sign-in browser uses and the names of presentation programs for window
// sharing. A plain class; it dies with the controller.
#ifndef SOURCE_TWCONTROLLERPRIVATE_H
#define SOURCE_TWCONTROLLERPRIVATE_H

#include <stdint.h>

#include <QDateTime>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

class TWMessageBox;

// A modal box with one OK button (the controller's own notices).
void TWControllerShowModalMessage(const QString &text);

class TWControllerPrivate {
  public:
    TWControllerPrivate();
    ~TWControllerPrivate();
    TWControllerPrivate(const TWControllerPrivate &) = delete;
    TWControllerPrivate &operator=(const TWControllerPrivate &) = delete;

    // Shows the text in the call-ended box, modally.
    void ShowCallEndedMessage(const QString &text);
    // With slideShows, whether the name is one of the programs or slide
    // shows; otherwise one of the programs (exact, case-sensitive).
    bool IsThisApplicationShareString(const QString &name, bool slideShows) const;
    // The guest room link held over a restart ("LinkOnRestart", top level of
    // the settings store); a missing key reads as empty.
    QSharedPointer<QString> GetLinkOnRestart() const;
    void SetLinkOnRestart(const QString &link);

    QSharedPointer<TWMessageBox> callEndedMessageBox;
    QString downloadUrl;
    QString downloadPath;
    bool fullScreen = false;
    QDateTime recordedCheckTime;
    bool audioMute = false;
    bool serverAudioMute = false;
    bool serverVideoMute = false;
    bool manualCheck = false;
    QString portalExtensionPrefix;
    int32_t savedPortalState = 0;
    QSharedPointer<QTimer> transitionalTimer;
    QSharedPointer<QTimer> wakeUpDelayTimer;
    bool webProxyEnabled = false;
    QString webProxyHost;
    uint16_t webProxyPort = 0;
    QString webProxyUser;
    // Kept in memory only.
    QString webProxyPassword;
    QSet<QString> presentationPrograms;
    QSet<QString> presentationProgramsAndSlideShows;
};

#endif
