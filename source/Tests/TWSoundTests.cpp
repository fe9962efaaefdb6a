// The sound store behind the play-sound request: one buffer per path for the
// whole process, and nothing stored for a file that did not load whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "source/Requests/TWRequestResponsePlaySound.h"
#include "source/Application/TWSound.h"

namespace {

using Cmd = TWRequestResponsePlaySoundDefs::Command_;

// Opening for writing truncates, so a later call replaces the old content. The file is closed when
// it goes out of scope, which puts the bytes on disk before the caller loads them. A failed
// assertion leaves only this helper, not the test that called it.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(TWSound, OnePointerAPathReadOnceAndKeptAfterTheRecordsAreGone) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/ring.wav";
    WriteFile(path, "RIFF-ring-bytes");
    // The store lasts for the whole process and other tests may have filled it, so counts are
    // compared with this starting value.
    const int before = TWSound::StoredCount();
    auto *first = new TWRequestResponsePlaySound(path, TWRequestResponsePlaySoundDefs::Ringtone);
    ASSERT_TRUE(first->Load());
    unsigned char *bytes = first->GetSoundData();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "RIFF-ring-bytes", 15), 0);
    EXPECT_EQ(first->GetRequestType(), 1059);
    // The record goes before its bytes are compared again below, so that comparison holds only if
    // the store, not the record, owns the buffer.
    delete first;
    // The second load of the path touches no file: it is gone from disk.
    ASSERT_TRUE(QFile::remove(path));
    TWRequestResponsePlaySound second(path, TWRequestResponsePlaySoundDefs::Sound);
    ASSERT_TRUE(second.Load());
    EXPECT_EQ(second.GetSoundData(), bytes);
    EXPECT_EQ(std::memcmp(bytes, "RIFF-ring-bytes", 15), 0);
    EXPECT_EQ(TWSound::StoredCount(), before + 1);
    // Another text for the same file is another entry.
    WriteFile(path, "again");
    // The dot segment leads to the same file, but entries are told apart by the path's text, so
    // this load reads the disk again and gets a buffer of its own.
    TWRequestResponsePlaySound relative(dir.path() + "/./ring.wav", TWRequestResponsePlaySoundDefs::Sound);
    ASSERT_TRUE(relative.Load());
    EXPECT_NE(relative.GetSoundData(), bytes);
    EXPECT_EQ(TWSound::StoredCount(), before + 2);
}

TEST(TWSound, AFileThatDoesNotLoadWholeIsNotStoredAndIsTriedAgain) {
    QTemporaryDir dir;
    const QString empty = dir.path() + "/empty.wav";
    WriteFile(empty, "");
    const int before = TWSound::StoredCount();
    const struct {
        QString path;
        int result;
    } cases[] = {
        {dir.path() + "/missing.wav", TWSound::CannotOpen},
        {empty, TWSound::Empty},
        {dir.path(), TWSound::CannotOpen},  // a folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TWRequestResponsePlaySound record(c.path, TWRequestResponsePlaySoundDefs::Sound);
        // Each path is tried twice, first for the exact reason and then through the record's own
        // yes or no, so a first failure must not make the second attempt succeed.
        EXPECT_EQ(TWSound::Load(&record), c.result);
        EXPECT_FALSE(record.Load());
        EXPECT_EQ(record.GetSoundData(), nullptr);
    }
    EXPECT_EQ(TWSound::StoredCount(), before);
    // The same path that was just refused as empty now has content, so a remembered failure would
    // show here.
    WriteFile(empty, "now there");
    TWRequestResponsePlaySound record(empty, TWRequestResponsePlaySoundDefs::Sound);
    EXPECT_TRUE(record.Load());
}

TEST(TWRequestResponsePlaySound, TheBridgeSendsTheCommandsInEventWithThePointerAsPayload) {
    const struct {
        Cmd command;
        int inEvent;
    } cases[] = {
        {TWRequestResponsePlaySoundDefs::Sound, TALVO_CLIENT_IN_EVENT_PLAY_SOUND},
        {TWRequestResponsePlaySoundDefs::Ringtone, TALVO_CLIENT_IN_EVENT_PLAY_RINGTONE},
        {TWRequestResponsePlaySoundDefs::CallingTone, TALVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE},
    };
    unsigned char bytes[4] = {1, 2, 3, 4};
    for (const auto &c : cases) {
        TWRequestResponsePlaySound record("/x.wav", c.command);
        // The record is handed an array on the test's stack and is destroyed at the end of each
        // round, so it must not free what it was given.
        record.SetSoundData(bytes);
        EXPECT_EQ(record.InEventCode(), c.inEvent);
        const QByteArray payload = record.InEventPayload();
        // The payload is the address itself, 8 bytes on a 64-bit build, and not the four sound
        // bytes. It therefore means something only inside this process.
        ASSERT_EQ(payload.size(), static_cast<int>(sizeof(void *)));
        unsigned char *carried = nullptr;
        std::memcpy(&carried, payload.constData(), sizeof carried);
        EXPECT_EQ(carried, bytes);
    }
}

}  // namespace
