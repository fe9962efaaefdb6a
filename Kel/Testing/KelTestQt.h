// Support for the UI test programs (their main is KelTestQtMain.cpp): a HOME
// and XDG folders of their own, private D-Bus buses, the window manager, a
// tray and python-dbusmock services on the program's Xvfb, each peer started
// and stopped by pid; golden pictures compared with a tolerance.
#ifndef KEL_TESTING_KELTESTQT_H
#define KEL_TESTING_KELTESTQT_H

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXvfb.h"

namespace keltest {

// Set by "--update-goldens" on the test program's command line.
inline bool &QtGoldenUpdate() {
    static bool update = false;
    return update;
}
// True in an xcb program that found no Xvfb: its tests skip.
inline bool &QtNoDisplay() {
    static bool none = false;
    return none;
}
// The program's private X server (xcb programs), else null.
inline Xvfb *&QtXvfb() {
    static Xvfb *server = nullptr;
    return server;
}

// Skips the test when the program has no X server of its own.
#define KEL_TEST_QT_NEEDS_X11()                                      \
    do {                                                             \
        if (keltest::QtNoDisplay()) {                                \
            GTEST_SKIP() << "no Xvfb: the test needs an X server"; \
        }                                                            \
    } while (0)

// Tests labelled "desktop" need a real desktop session (polkit's pkexec, a
// suspend); they run only by hand, with KEL_TEST_DESKTOP=1.
#define KEL_TEST_QT_NEEDS_DESKTOP()                                                 \
    do {                                                                            \
        if (!qEnvironmentVariableIsSet("KEL_TEST_DESKTOP")) {                       \
            GTEST_SKIP() << "needs a desktop session: run by hand with KEL_TEST_DESKTOP=1"; \
        }                                                                           \
    } while (0)

// Makes one environment variable take a value for the object's life.
class QtEnvVar {
  public:
    QtEnvVar(const char *name, const QByteArray &value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~QtEnvVar() {
        if (had_) {
            qputenv(name_.c_str(), old_);
        } else {
            qunsetenv(name_.c_str());
        }
    }
    QtEnvVar(const QtEnvVar &) = delete;
    QtEnvVar &operator=(const QtEnvVar &) = delete;

  private:
    std::string name_;
    bool had_;
    QByteArray old_;
};

// A fresh HOME with its own XDG folders (config, data, state, cache, runtime),
// removed with the object. A test making its own keeps the program's apart.
class QtHome {
  public:
    QtHome()
        : home_("HOME", Path("home")),
          config_("XDG_CONFIG_HOME", Path("home/.config")),
          data_("XDG_DATA_HOME", Path("home/.local/share")),
          state_("XDG_STATE_HOME", Path("home/.local/state")),
          cache_("XDG_CACHE_HOME", Path("home/.cache")),
          runtime_("XDG_RUNTIME_DIR", Path("runtime")) {
        QFile::setPermissions(dir_.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
    }
    QString Home() const { return dir_.path() + "/home"; }
    QString Runtime() const { return dir_.path() + "/runtime"; }

  private:
    QByteArray Path(const char *relative) {
        const QString path = dir_.path() + "/" + relative;
        QDir().mkpath(path);
        return path.toLocal8Bit();
    }
    QTemporaryDir dir_;
    QtEnvVar home_, config_, data_, state_, cache_, runtime_;
};

// A private D-Bus bus (session or system configuration) on a socket in a
// folder of its own, started and stopped by pid. Use() points the
// environment's bus address at it for the object's life.
class DbusBus {
  public:
    enum Kind { Session, System };
    explicit DbusBus(Kind kind) : kind_(kind) {
        const std::string daemon = KelTestFindProgram("dbus-daemon");
        if (daemon.empty() || !dir_.isValid()) {
            return;
        }
        const std::string address = "unix:path=" + dir_.path().toStdString() + "/bus";
        // The stock session configuration with our own address: a system-bus
        // configuration would need root and the system's policy files.
        const QString config = dir_.path() + "/bus.conf";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write(QByteArray("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>") +
                   (kind == Session ? "session" : "system") + "</type><listen>" + address.c_str() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        PeerOptions options;
        options.pipeStdout = true;
        options.quietStderr = true;
        if (!daemon_.Start(daemon, {"--config-file=" + config.toStdString(), "--nofork", "--print-address=1"},
                           options)) {
            return;
        }
        std::string line;
        if (daemon_.ReadLine(&line, std::chrono::seconds(10)) && !line.empty()) {
            address_ = line;
        }
    }
    ~DbusBus() {
        used_.clear();
        daemon_.Terminate();
    }
    DbusBus(const DbusBus &) = delete;
    DbusBus &operator=(const DbusBus &) = delete;

    // Empty when the bus did not come up.
    const std::string &Address() const { return address_; }
    void Use() {
        if (!address_.empty()) {
            used_.emplace_back(new QtEnvVar(kind_ == Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS",
                                            QByteArray::fromStdString(address_)));
        }
    }

  private:
    Kind kind_;
    QTemporaryDir dir_;
    Peer daemon_;
    std::string address_;
    std::vector<std::unique_ptr<QtEnvVar>> used_;
};

// A python-dbusmock template (for instance "logind" with the name
// "org.freedesktop.login1") on a private bus, stopped by pid. Ready() once
// the name is owned; false when python3-dbusmock is missing.
class DbusMock {
  public:
    DbusMock(const DbusBus &bus, bool system, const std::string &templ, const QString &name) {
        // The distribution's Python: the one that has python3-dbusmock.
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : KelTestFindProgram("python3");
        if (python.empty() || bus.Address().empty()) {
            return;
        }
        PeerOptions options = PeerOptions::WithEnvironment(
            {std::string(system ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + bus.Address()});
        options.quietStderr = true;
        std::vector<std::string> args = {"-m", "dbusmock"};
        if (system) {
            args.push_back("--system");
        }
        args.insert(args.end(), {"--template", templ});
        if (!mock_.Start(python, args, options)) {
            return;
        }
        const QString connection = "keltest-dbusmock-" + QString::number(mock_.pid);
        {
            QDBusConnection watch = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), connection);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (watch.isConnected() && !mock_.Ended() && std::chrono::steady_clock::now() < end) {
                if (watch.interface()->isServiceRegistered(name).value()) {
                    ready_ = true;
                    break;
                }
                usleep(50000);
            }
        }
        QDBusConnection::disconnectFromBus(connection);
    }
    ~DbusMock() { mock_.Terminate(); }
    bool Ready() const { return ready_; }

  private:
    Peer mock_;
    bool ready_ = false;
};

// A program on the test program's Xvfb (openbox as the window manager,
// trayer as the tray), stopped by pid with the object.
class X11Peer {
  public:
    X11Peer(const char *program, const std::vector<std::string> &args) {
        const std::string path = KelTestFindProgram(program);
        if (path.empty() || QtXvfb() == nullptr) {
            return;
        }
        PeerOptions options = PeerOptions::WithEnvironment({"DISPLAY=" + QtXvfb()->Display()});
        options.quietStderr = true;
        // Its own input: a window manager reading the terminal would be stopped.
        options.pipeStdin = true;
        running_ = peer_.Start(path, args, options);
    }
    ~X11Peer() { peer_.Terminate(); }
    bool Running() { return running_ && !peer_.Ended(); }
    // Waits until a window manager announces itself on the root window
    // (_NET_SUPPORTING_WM_CHECK); false after limit.
    static bool WaitForWindowManager(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const std::string xprop = KelTestFindProgram("xprop");
        if (xprop.empty() || QtXvfb() == nullptr) {
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Peer probe;
            PeerOptions options = PeerOptions::WithEnvironment({"DISPLAY=" + QtXvfb()->Display()});
            options.pipeStdout = true;
            options.quietStderr = true;
            if (probe.Start(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}, options)) {
                const std::string out = probe.ReadAll();
                probe.ExitStatus(std::chrono::seconds(5));
                // The root keeps the property after its manager is gone (an
                // earlier test's): only a window that still exists counts.
                const size_t at = out.find("# 0x");
                if (at != std::string::npos) {
                    const size_t end = out.find_first_not_of("0123456789abcdefx", at + 2);
                    const std::string id = out.substr(at + 2, end == std::string::npos ? end : end - at - 2);
                    Peer check;
                    PeerOptions quiet = PeerOptions::WithEnvironment({"DISPLAY=" + QtXvfb()->Display()});
                    quiet.pipeStdout = true;
                    quiet.quietStderr = true;
                    if (check.Start(xprop, {"-id", id, "WM_NAME"}, quiet)) {  // BadWindow: exits 1
                        check.ReadAll();
                        if (check.ExitStatus(std::chrono::seconds(5)) == 0) {
                            return true;
                        }
                    }
                }
            }
            usleep(50000);
        }
        return false;
    }

  private:
    Peer peer_;
    bool running_ = false;
};
inline std::vector<std::string> OpenboxArgs() { return {"--sm-disable"}; }
inline std::vector<std::string> TrayerArgs() {
    return {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32"};
}

// The fonts of the program's resources (":/fonts"), so that pictures use the
// same glyphs everywhere; the application's default font becomes the first.
inline void QtLoadBundledFonts() {
    QString first;
    QDirIterator it(":/fonts", {"*.ttf", "*.otf"}, QDir::Files);
    while (it.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(it.next());
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (first.isEmpty() && !families.isEmpty()) {
            first = families.first();
        }
    }
    if (!first.isEmpty()) {
        QFont font(first);
        font.setPixelSize(13);
        QApplication::setFont(font);
    }
}

// Compares a picture with Tests/goldens/<name>.png (the program runs in its
// Tests folder). A pixel differs when a channel is more than channelTolerance
// apart; the picture matches when at most pixelTolerance of its pixels
// differ. Every shot is also kept as Tests/shots/<name>.png to look at.
// With --update-goldens the golden is rewritten and the comparison passes.
// Returns an empty text on a match, else what differs.
inline QString QtCompareGolden(const QImage &shot, const QString &name, int channelTolerance = 8,
                               double pixelTolerance = 0.002) {
    QDir().mkpath("shots");
    QDir().mkpath("goldens");
    const QImage picture = shot.convertToFormat(QImage::Format_ARGB32);
    picture.save("shots/" + name + ".png");
    const QString goldenPath = "goldens/" + name + ".png";
    if (QtGoldenUpdate()) {
        return picture.save(goldenPath) ? QString() : "cannot write " + goldenPath;
    }
    QImage golden(goldenPath);
    if (golden.isNull()) {
        return "no golden " + goldenPath + " (run the program with --update-goldens)";
    }
    golden = golden.convertToFormat(QImage::Format_ARGB32);
    if (golden.size() != picture.size()) {
        return QString("size %1x%2, golden %3x%4")
            .arg(picture.width())
            .arg(picture.height())
            .arg(golden.width())
            .arg(golden.height());
    }
    qint64 differing = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb *a = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        const QRgb *b = reinterpret_cast<const QRgb *>(golden.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) > channelTolerance ||
                std::abs(qGreen(a[x]) - qGreen(b[x])) > channelTolerance ||
                std::abs(qBlue(a[x]) - qBlue(b[x])) > channelTolerance ||
                std::abs(qAlpha(a[x]) - qAlpha(b[x])) > channelTolerance) {
                ++differing;
            }
        }
    }
    const qint64 allowed = static_cast<qint64>(pixelTolerance * picture.width() * picture.height());
    if (differing > allowed) {
        return QString("%1 pixels differ (at most %2); see shots/%3.png").arg(differing).arg(allowed).arg(name);
    }
    return QString();
}

}  // namespace keltest

#endif
