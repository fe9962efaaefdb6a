// A share list: the screens and application windows the user can share,
// filled once, either from the list the client library reported (a share
// list answer, tracked without being kept alive) or, when that is gone or
// was never given, by looking at the desktop itself (PopulateAppScreens, the
// platform's subclass). The call window and its share drop-downs build these
// and mark the windows the user chose; the controller keeps the last one
// built and the last one in use. Lookups answer null, -1 or false.
//
// Callers: construct (empty or as a copy), SetShareListFromBackend(nullptr),
// one BuildScreenAppInfoFromBackend or BuildScreenAppInfo, then read.
// UI thread only.
#ifndef SOURCE_TWSCREENAPPSHAREMANAGERBASE_H
#define SOURCE_TWSCREENAPPSHAREMANAGERBASE_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include "source/Sharing/SharedWindow.h"
#include "source/Sharing/TWSharedApp.h"
#include "source/Sharing/TWSharedScreen.h"

class TWController;
class TWRequestResponseScreenSharingAction;

class TWScreenAppShareManagerBase : public QObject {
    Q_OBJECT

  public:
    TWScreenAppShareManagerBase();
    // Copies the screens and the windows (unchosen); no share list is tracked.
    TWScreenAppShareManagerBase(const TWScreenAppShareManagerBase &other);
    ~TWScreenAppShareManagerBase() override;

    // Tracks that answer (null: none); it is never kept alive by the manager.
    void SetShareListFromBackend(TWRequestResponseScreenSharingAction *list);
    // SetShareListFromBackend, then BuildScreenAppInfo.
    void BuildScreenAppInfoFromBackend(TWRequestResponseScreenSharingAction *list);
    // Fills from the tracked answer while it exists, else from the desktop.
    // Appends: a manager is filled once.
    void BuildScreenAppInfo();
    // The answer's screens and, for a list the call window's toolbar asked
    // for (origin 0), its windows.
    void ParseWindowsAndScreensFromBackend(TWRequestResponseScreenSharingAction *list);
    void ParseScreenFromBackend(const TWSharedScreen &screen);
    void ParseWindowFromBackend(const SharedWindow &window);
    void AddScreen(const TWSharedScreen &screen);
    void AddApp(const TWSharedApp &app);

    int GetScreenCount() const { return screens.size(); }
    int GetAppCount() const { return apps.size(); }
    // Valid until the next insertion into that list; null outside it.
    TWSharedScreen *GetScreen(int index);
    TWSharedApp *GetApp(int index);
    // The index of the window (-1 names the first entry, whatever it is);
    // with onlySelected, -1 unless the user chose it (the first entry for -1
    // excepted). -1 when not found.
    int FindIndex(int windowId, bool onlySelected) const;
    // With several shares at once on: whether a chosen window belongs to the
    // presentation program a window's text ("<application>-<title>") names,
    // by its application part or else its title part.
    bool FindApp(const QString &text) const;
    // With several shares at once on: whether a chosen window belongs to
    // that application (the text before a window name's first "-").
    bool FindAnyApp(const QString &application) const;
    void Debug() const;

    // Tests: the controller the presentation programs are asked of (null:
    // the application's).
    static void SetControllerForTests(TWController *controller);
    // The controller asked about presentation programs: the one tests set,
    // else the application's (null when there is none).
    static TWController *Controller();

  protected:
    // Fills the lists by looking at the desktop.
    virtual void PopulateAppScreens() = 0;
    // Sets an entry's icon from a window the library reported.
    virtual void SetApplicationIcon(const SharedWindow &window, TWSharedApp &app) = 0;

  private:
    // The text of a window's name before its first "-".
    static QString ApplicationOf(const QString &name);

    QPointer<TWRequestResponseScreenSharingAction> backendList;
    QVector<TWSharedScreen> screens;
    QVector<TWSharedApp> apps;
};

#endif
