// The controller: owns the windows and the client-library bridge, sends the
// windows' requests to the bridge and routes its answers back. A first form:
// it makes the bridge connections; the windows join as they are built.
#ifndef SOURCE_TWCONTROLLER_H
#define SOURCE_TWCONTROLLER_H

#include <QObject>
#include <QString>

#include "source/TWKCPBase.h"
#include "source/TWRequestResponse.h"

class TWController : public QObject {
    Q_OBJECT

  public:
    // bridge: the bridge to use (tests give a fake); null builds the real one,
    // which starts the client library (and may throw TWGUIException).
    explicit TWController(TWKCPBase *bridge = nullptr, QObject *parent = nullptr);
    // Quits the bridge synchronously, then deletes it.
    ~TWController() override;

    TWKCPBase *GetBridge() const { return bridge_; }
    void StartUp();

  signals:
    void SendRequest(TWRequestResponse *request);
    // Answers and notifications for the call window.
    void SendCallWindowResponse(TWRequestResponse *response);
    // A request answered that no window took (for tests and the log).
    void ResponseUnclaimed(TWRequestResponse *response);

  public slots:
    void OnPlugInResponse(TWRequestResponse *response);
    void OnRequest(TWRequestResponse *request);
    void OnKeyPressedOnVideoRenderWindow();
    void OnRetainLastLoggedEntityID(QString entityID);
    void OnSignedOut();
    void OnServerSignOut();
    void OnCallStateIdle();
    void OnConferenceForming(int numSteps);
    void OnConferenceProgressing();
    void OnConferenceActive(QString conferenceIndicator, bool canControlMeeting);
    void OnConferenceEnded(bool deliberateHangUpByOtherParty);
    void OnPreDirectCallingJoiningOrInvitingComplete();
    void OnReadyToQuit();

  private:
    TWKCPBase *bridge_;
    QString lastLoggedEntityId_;
};

#endif
