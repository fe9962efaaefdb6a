// The front window a share follows: the application's name, the window
// system's identifier of the window (0 when none) and whether the choice
// overrides the tracked front window. A plain value, held in shared pointers.
#ifndef SOURCE_TWTOPSCREENWINDOW_H
#define SOURCE_TWTOPSCREENWINDOW_H

#include <QString>

class TWTopScreenWindow {
  public:
    TWTopScreenWindow() { Init(QString(), 0, false); }
    TWTopScreenWindow(const QString &application, unsigned window, bool override) {
        Init(application, window, override);
    }

    void Init(const QString &application, unsigned window, bool override) {
        SetApplication(application);
        SetWindow(window);
        SetOverride(override);
    }

    void SetApplication(const QString &name) { application = name; }
    void SetWindow(unsigned id) { window = id; }
    void SetOverride(bool value) { override = value; }

    const QString &GetApplication() const { return application; }
    unsigned GetWindow() const { return window; }
    bool GetOverride() const { return override; }

  private:
    QString application;
    unsigned window = 0;
    bool override = false;
};

#endif
