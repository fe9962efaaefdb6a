// The single sign-on page in the program's own web view on a private Xvfb,
// through an authenticating squid on loopback: the view goes through the
// proxy the network settings name and answers its question with the
// credentials the controller keeps (the page's name is one only squid knows,
// so nothing reaches it past the proxy); credentials the proxy refuses are
// offered once and the load ends with the proxy's refusal (the engine would
// retry them some thirty times). A sign-on page over TLS with a self-signed
// certificate is refused and logged, and loads once the certificate is in the
// trusted bundle. Every wait is bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Kel/Testing/Peers/KelTestStunnel.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerPrivate.h"
#include "source/Controller/TWControllerWindows.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Login/TWLoggingInWindow.h"
#include "source/Tests/Support/TWFakeKCP.h"
#include "source/Tests/Support/TWFakeLog.h"
#include "source/Tests/Support/TWHttpFolderServer.h"

#ifdef TALVO_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

namespace {

constexpr int kPageWaitMs = 60000;

#ifdef TALVO_WEBENGINE
int AsksLogged() {
    int asks = 0;
    for (const std::string &line : TalvoClientFakeLogLines()) {
        asks += line.find("The web proxy asks the sign-in page for its credentials") != std::string::npos;
    }
    return asks;
}
#endif

TEST(SamlProxyWebEngine, TheSignOnPageGoesThroughTheAuthenticatingProxyWithTheKeptCredentials) {
    KEL_TEST_QT_NEEDS_X11();
#ifndef TALVO_WEBENGINE
    GTEST_SKIP() << "built without Qt WebEngine";
#else
    // Chromium's sandbox needs a user namespace that root is refused here; no GPU on Xvfb.
    keltest::QtEnvVar flags("QTWEBENGINE_CHROMIUM_FLAGS", geteuid() == 0 ? "--disable-gpu --no-sandbox" : "--disable-gpu");
    // The view drawn without OpenGL: Mesa's JIT registers its unwind tables
    // through libgcc, whose lock the sanitizer's slow unwinder (on for Qt)
    // takes again from the allocation inside it, and the program stops there.
    keltest::QtEnvVar quick("QT_QUICK_BACKEND", "software");
    keltest::QtEnvVar gallium("GALLIUM_DRIVER", "softpipe");
    QTemporaryDir site;
    QFile page(QDir(site.path()).filePath("sso.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>Signed on</title></head><body><h1>Signed on through the proxy</h1></body></html>");
    page.close();
    TWHttpFolderServer server;
    const std::string serverWhy = server.Start(site.path(), 10000);
    if (!serverWhy.empty()) {
        GTEST_SKIP() << serverWhy;
    }
    keltest::TestSquid squid;
    keltest::TestSquid::Options options;
    options.basic = true;
    options.hosts = {{"sso.portal.test", "127.0.0.1"}};
    std::string why;
    if (!squid.Start(options, &why)) {
        GTEST_SKIP() << why;
    }
    TWApplication::SetConfig("external", "AuthenticationMethod", QString("SAML"));
    TWApplication::SetConfig("external", "SAMLAuthenticationUrl",
                             QString("http://sso.portal.test:%1/sso.html").arg(server.port));
    TWController controller(new TWFakeKCP());
    QSharedPointer<TWControllerPrivate> d = controller.GetPrivate();
    d->webProxyEnabled = true;
    d->webProxyHost = "127.0.0.1";
    d->webProxyPort = static_cast<uint16_t>(squid.Port());
    d->webProxyUser = QString::fromStdString(options.user);

    // Refused first (the engine keeps credentials a proxy took, not refused ones).
    struct Case {
        const char *password;
        const char *title;
    };
    for (const Case &c : {Case{"wrong", nullptr}, Case{"s3cret", "Signed on"}}) {
        SCOPED_TRACE(c.password);
        TalvoClientFakeReset();
        d->webProxyPassword = c.password;
        ASSERT_TRUE(controller.GetWindows()->ShowSamlWindow(TWCustomizationManagerDefs::SamlUrlLogin, true));
        auto *view = qobject_cast<QWebEngineView *>(controller.GetWindows()->GetSamlWindow());
        ASSERT_NE(view, nullptr);
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        ASSERT_TRUE(loaded.wait(kPageWaitMs) || loaded.count() > 0) << "the page neither loaded nor failed in time";
        EXPECT_GE(AsksLogged(), 1);
        if (c.title != nullptr) {
            EXPECT_TRUE(loaded.first().at(0).toBool());
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->title() == c.title; }, kPageWaitMs))
                << view->title().toStdString();
            // A picture of the screen as the user sees it (the view draws off the widget tree).
            QTest::qWait(500);
            QDir().mkpath("shots");
            QApplication::primaryScreen()->grabWindow(0).save("shots/TWSamlWindow-through-proxy.png");
        } else {
            // Refused: offered once, then the proxy's refusal stands.
            EXPECT_EQ(AsksLogged(), 1);
            EXPECT_TRUE(TWFakeLogHas("The web proxy refused the sign-in page's credentials"));
            EXPECT_NE(view->title(), "Signed on");
        }
        controller.GetWindows()->HideSamlWindow();
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    TWApplication::SetConfig("external", "AuthenticationMethod", QString());
    TWApplication::SetConfig("external", "SAMLAuthenticationUrl", QString());
#endif
}

TEST(SamlProxyWebEngine, ASelfSignedSignOnPageLoadsOnlyOnceTheBundleTrustsIt) {
    KEL_TEST_QT_NEEDS_X11();
#ifndef TALVO_WEBENGINE
    GTEST_SKIP() << "built without Qt WebEngine";
#else
    keltest::QtEnvVar flags("QTWEBENGINE_CHROMIUM_FLAGS", geteuid() == 0 ? "--disable-gpu --no-sandbox" : "--disable-gpu");
    keltest::QtEnvVar quick("QT_QUICK_BACKEND", "software");
    keltest::QtEnvVar gallium("GALLIUM_DRIVER", "softpipe");
    QTemporaryDir site;
    QFile page(QDir(site.path()).filePath("sso.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>Signed on</title></head><body><h1>Signed on over TLS</h1></body></html>");
    page.close();
    TWHttpFolderServer server;
    const std::string serverWhy = server.Start(site.path(), 10000);
    if (!serverWhy.empty()) {
        GTEST_SKIP() << serverWhy;
    }
    // A self-signed certificate for "localhost", made by openssl.
    const QString openssl = QString::fromStdString(KelTestFindProgram("openssl"));
    ASSERT_FALSE(openssl.isEmpty());
    QTemporaryDir keys;
    const QString cert = keys.filePath("cert.pem");
    const QString key = keys.filePath("key.pem");
    ASSERT_EQ(QProcess::execute(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                          "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                                          "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert}),
              0);
    keltest::TestStunnel tls;
    std::string why;
    if (!tls.Start(cert.toStdString(), key.toStdString(), server.port, &why)) {
        GTEST_SKIP() << why;
    }
    const QList<QSslCertificate> certificate = QSslCertificate::fromPath(cert);
    ASSERT_EQ(certificate.size(), 1);
    TWApplication::SetConfig("external", "AuthenticationMethod", QString("SAML"));
    const QString url = QString("https://localhost:%1/sso.html").arg(tls.Port());
    TWApplication::SetConfig("external", "SAMLAuthenticationUrl", url);
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    TWController controller(new TWFakeKCP());
    struct Case {
        bool inBundle;
        bool loads;
    };
    for (const Case &c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.inBundle ? "in the bundle" : "self-signed");
        TalvoClientFakeReset();
        // What the start-up does with the library's bundle: its certificates
        // join Qt's default list. (Set outright, which also spares each check
        // a read of the whole system folder.)
        QList<QSslCertificate> trusted = original.caCertificates();
        if (c.inBundle) {
            trusted += certificate;
        }
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QSslSocket::setDefaultCaCertificates(trusted);
        QT_WARNING_POP
        QSslConfiguration configuration = original;
        configuration.setCaCertificates(trusted);
        QSslConfiguration::setDefaultConfiguration(configuration);
        // The sign-on page replaces the logging-in window.
        controller.ShowLoggingInWindow();
        controller.ShowSamlWindow(TWCustomizationManagerDefs::SamlUrlLogin, true);
        EXPECT_FALSE(controller.GetLoggingInWindow()->isVisible());
        auto *view = qobject_cast<QWebEngineView *>(controller.GetWindows()->GetSamlWindow());
        ASSERT_NE(view, nullptr);
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        ASSERT_TRUE(loaded.wait(kPageWaitMs) || loaded.count() > 0) << "the page neither loaded nor failed in time";
        EXPECT_TRUE(TWFakeLogHas(("****SSl error**** ")) && TWFakeLogHas(url.toStdString()));
        EXPECT_EQ(loaded.first().at(0).toBool(), c.loads);
        if (c.loads) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->title() == "Signed on"; }, kPageWaitMs))
                << view->title().toStdString();
        } else {
            EXPECT_TRUE(TWFakeLogHas("The sign-in page's certificate is refused"));
            EXPECT_NE(view->title(), "Signed on");
        }
        controller.GetWindows()->HideSamlWindow();
    }
    QSslConfiguration::setDefaultConfiguration(original);
    TWApplication::SetConfig("external", "AuthenticationMethod", QString());
    TWApplication::SetConfig("external", "SAMLAuthenticationUrl", QString());
#endif
}

}  // namespace
