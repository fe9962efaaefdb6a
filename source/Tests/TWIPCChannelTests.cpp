// The single-instance channel in one process: a server on a runtime folder
// of the test's own, peers writing raw bytes, and the client against a live
// server, a stale socket entry and no server at all.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "Kel/Testing/KelTestQt.h"
#include "source/Application/TWIPCClient.h"
#include "source/Application/TWIPCServer.h"

namespace {

const char kName[] = "QTTW-IPC-SERVER";

QByteArray Howdy() { return QByteArray::fromHex("0000000A0048004F0057004400590000").left(14); }

class TWIPCChannelTest : public ::testing::Test {
  protected:
    keltest::QtHome home_;
};

TEST_F(TWIPCChannelTest, TheGreetingTravelsAsAVersion7StreamText) {
    EXPECT_EQ(TWIPCClient::Encode("HOWDY").toHex(), Howdy().toHex());
    EXPECT_EQ(TWIPCClient::Encode(QString()).toHex(), QByteArray("ffffffff"));
}

TEST_F(TWIPCChannelTest, TheSocketIsTheUsersOwn) {
    EXPECT_EQ(TWIPCServer::FullName(kName), home_.Runtime() + "/" + kName);
    TWIPCServer server(kName, nullptr);
    ASSERT_FALSE(server.ListenFailed()) << server.ListenError().toStdString();
    EXPECT_EQ(QFileInfo(home_.Runtime() + "/" + kName).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              0);
    // Without a runtime folder the name carries the user id.
    keltest::QtEnvVar noRuntime("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(TWIPCServer::FullName(kName), QString(kName) + "-" + QString::number(getuid()));
}

// What a peer writes, in parts, before it closes: the messages the server reports.
TEST_F(TWIPCChannelTest, EachConnectionGivesAtMostOneMessage) {
    const struct {
        const char *what;
        std::vector<QByteArray> parts;
        bool reported;
        QString message;
    } cases[] = {
        {"the greeting", {Howdy()}, true, "HOWDY"},
        {"the greeting in 2 and 12 bytes", {Howdy().left(2), Howdy().mid(2)}, true, "HOWDY"},
        {"the greeting in 4 and 10 bytes", {Howdy().left(4), Howdy().mid(4)}, true, "HOWDY"},
        {"2 bytes", {Howdy().left(2)}, true, ""},
        {"3 bytes", {Howdy().left(3)}, true, ""},
        {"1 byte", {Howdy().left(1)}, false, ""},
        {"nothing", {}, false, ""},
        {"the null text", {QByteArray::fromHex("ffffffff")}, true, ""},
        {"any other text", {TWIPCClient::Encode("hello there")}, true, "hello there"},
        {"two messages on one connection", {Howdy() + TWIPCClient::Encode("again")}, true, "HOWDY"},
    };
    TWIPCServer server(kName, nullptr);
    ASSERT_FALSE(server.ListenFailed());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy spy(&server, &TWIPCServer::messageReceived);
        QLocalSocket peer;
        peer.connectToServer(TWIPCServer::FullName(kName));
        ASSERT_TRUE(peer.waitForConnected(5000));
        for (const QByteArray &part : c.parts) {
            peer.write(part);
            ASSERT_TRUE(peer.waitForBytesWritten(5000));
            // Let the server see each part on its own.
            QTest::qWait(20);
        }
        peer.disconnectFromServer();
        if (c.reported) {
            ASSERT_TRUE(spy.count() > 0 || spy.wait(5000));
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy.at(0).at(0).toString(), c.message);
        }
        // Give a wrong second report its chance.
        QTest::qWait(50);
        EXPECT_EQ(spy.count(), c.reported ? 1 : 0);
    }
}

TEST_F(TWIPCChannelTest, AStalledPeerHoldsNothingAndIsDroppedAfterTheDeadline) {
    TWIPCServer server(kName, nullptr);
    ASSERT_FALSE(server.ListenFailed());
    QSignalSpy spy(&server, &TWIPCServer::messageReceived);
    QLocalSocket staller;
    staller.connectToServer(TWIPCServer::FullName(kName));
    ASSERT_TRUE(staller.waitForConnected(5000));
    staller.write(Howdy().left(1));
    ASSERT_TRUE(staller.waitForBytesWritten(5000));
    // Meanwhile the event loop runs: a timer fires and a second peer is heard.
    QTimer ticker;
    int fired = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&fired] { ++fired; });
    ticker.start(10);
    TWIPCClient second(kName, nullptr);
    second.send_MessageToServer("HOWDY");
    EXPECT_FALSE(second.Failed());
    ASSERT_TRUE(spy.count() > 0 || spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toString(), "HOWDY");
    EXPECT_TRUE(QTest::qWaitFor([&fired] { return fired >= 3; }, 5000));
    // The stalled peer is let go (its deadline is far below this wait).
    QSignalSpy gone(&staller, &QLocalSocket::disconnected);
    EXPECT_TRUE(staller.state() == QLocalSocket::UnconnectedState || gone.wait(20000));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(TWIPCChannelTest, TheClientFailsWithoutAServerAndTakesOverAStaleEntryOnly) {
    const QString path = TWIPCServer::FullName(kName);
    {
        // No entry at all.
        TWIPCClient client(kName, nullptr);
        client.send_MessageToServer("HOWDY");
        EXPECT_TRUE(client.Failed());
    }
    {
        // A socket file nobody listens on, as a killed instance leaves it.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        ASSERT_LT(static_cast<size_t>(native.size()), sizeof address.sun_path);
        memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
        ASSERT_TRUE(QFileInfo::exists(path));
        TWIPCClient client(kName, nullptr);
        client.send_MessageToServer("HOWDY");
        EXPECT_TRUE(client.Failed());
        EXPECT_FALSE(QFileInfo::exists(path));
        TWIPCServer server(kName, nullptr);
        EXPECT_FALSE(server.ListenFailed());
    }
    {
        // A live server keeps its entry when a client reaches it.
        TWIPCServer server(kName, nullptr);
        ASSERT_FALSE(server.ListenFailed());
        QSignalSpy spy(&server, &TWIPCServer::messageReceived);
        TWIPCClient client(kName, nullptr);
        client.send_MessageToServer("HOWDY");
        EXPECT_FALSE(client.Failed());
        EXPECT_TRUE(QFileInfo::exists(path));
        ASSERT_TRUE(spy.count() > 0 || spy.wait(5000));
        EXPECT_EQ(spy.at(0).at(0).toString(), "HOWDY");
    }
}

}  // namespace
