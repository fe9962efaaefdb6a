// The sounds through a real sound server: a private PulseAudio server (its
// own program: Qt's sound connection is made once a process, so no other
// test may point it elsewhere first).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>

#include "Kel/Testing/KelTestPulseServer.h"
#include "Kel/Testing/KelTestQt.h"
#include "source/linux/TWMacSound.h"

namespace {

TEST(TWMacSoundOnAServer, TheRingIsPlayedOnTheDefaultSpeaker) {
    keltest::PulseServer pulse;
    std::string why;
    ASSERT_TRUE(pulse.Start(&why)) << why;
    QTemporaryDir dir;
    const QString ring = dir.path() + "/incomingCall.wav";
    ASSERT_TRUE(QFile::copy(":/sounds/incomingCall.wav", ring));
    TWMacSound::playSound(ring);
    // The ring is a stream on spk0 while it plays.
    bool playing = false;
    for (int i = 0; i < 100 && !playing; ++i) {
        QTest::qWait(50);
        std::string inputs;
        ASSERT_TRUE(pulse.Pactl({"list", "short", "sink-inputs"}, &inputs));
        playing = !inputs.empty();
    }
    EXPECT_TRUE(playing) << "no stream reached the sound server";
    EXPECT_TRUE(QTest::qWaitFor([] { return TWMacSound::ActivePlayers() == 0; }, 20000));
    // Qt lets go of its stream from the server's callbacks: done once the
    // server has no stream left (else its record outlives the test).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::string inputs;
            return pulse.Pactl({"list", "short", "sink-inputs"}, &inputs) && inputs.empty();
        },
        20000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
