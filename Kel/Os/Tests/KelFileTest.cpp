/*
 * Checks the file wrapper against real files in the temporary directory. The fixture makes an
 * empty file and a closed wrapper for each test; the test opens, writes and reads through that one
 * object, and the teardown closes it and deletes the file. Since a second open of an open file is
 * refused, each change of mode goes through a close or destruct first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Kel/Os/KelFile.h"
#include "Kel/Os/KelLog.h"

namespace {

// A temporary file path, removed after the test.
class KelFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/KelFileTestXXXXXX";
        // mkstemp creates the file and hands back an open descriptor, which is closed at once
        // because the tests open the file again by its path.
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
        // Starts out closed, so the teardown can call close whether or not the test opened
        // anything.
        KelFileConstructDefault(&file);
    }
    void TearDown() override {
        KelFileClose(&file);
        unlink(path.c_str());
    }
    // A failed assertion in a helper ends just the helper; the calling test goes on.
    void WriteContent(const void *data, size_t size) {
        ASSERT_TRUE(KelFileOpen(&file, path.c_str(), KEL_FILE_MODE_WRITE | KEL_FILE_MODE_BINARY));
        ASSERT_EQ(size, KelFileWrite(&file, data, size));
        ASSERT_TRUE(KelFileClose(&file));
    }
    void OpenForReading() { ASSERT_TRUE(KelFileOpen(&file, path.c_str(), KEL_FILE_MODE_READ)); }

    std::string path;
    KelFile file;
};

TEST_F(KelFileTest, WritesReadsAndPositions) {
    ASSERT_EQ(&file, KelFileConstruct(&file, path.c_str(), KEL_FILE_MODE_WRITE));
    EXPECT_FALSE(KelFileOpen(&file, path.c_str(), KEL_FILE_MODE_READ));  // already open
    EXPECT_EQ(5u, KelFileWrite(&file, "hello", 5));
    EXPECT_TRUE(KelFileFlush(&file));
    // A space, "wor" and "42" make 6 characters, which brings the position from 5 to 11.
    EXPECT_EQ(6, KelFilePrintf(&file, " %s%d", "wor", 42));  // the file stays usable after a flush
    EXPECT_EQ(11, KelFileGetPosition(&file));
    EXPECT_TRUE(KelFileClose(&file));
    EXPECT_FALSE(KelFileClose(&file));

    // Append adds to the end.
    ASSERT_TRUE(KelFileOpen(&file, path.c_str(), KEL_FILE_MODE_WRITE | KEL_FILE_MODE_APPEND));
    EXPECT_EQ(1u, KelFileWrite(&file, "!", 1));
    // Destructing an open file closes it and reports success, which lets the same object be opened
    // again below.
    EXPECT_TRUE(KelFileDestruct(&file));

    OpenForReading();
    EXPECT_EQ(12, KelFileGetSize(&file));
    EXPECT_EQ(0, KelFileGetPosition(&file));  // the size query moves back
    char buffer[32] = {};
    EXPECT_TRUE(KelFileSetPosition(&file, 6));
    // 32 bytes are asked for and 6 are left, so the read comes back short and sets the end-of-file
    // state.
    EXPECT_EQ(6u, KelFileRead(&file, buffer, sizeof buffer));
    EXPECT_STREQ("wor42!", buffer);
    EXPECT_TRUE(KelFileAtEof(&file));
    EXPECT_FALSE(KelFileSetPosition(&file, -1));
    EXPECT_EQ(12, KelFileGetPosition(&file));
}

TEST_F(KelFileTest, ModesOutsideTheTableFailToOpen) {
    // Together the two lists cover each value from 0 to 16.
    for (KelUint mode : {0u, 4u, 5u, 8u, 12u, 13u, 16u}) {
        EXPECT_EQ(nullptr, KelFileConstruct(&file, path.c_str(), mode)) << mode;
    }
    for (KelUint mode : {1u, 2u, 3u, 6u, 7u, 9u, 10u, 11u, 14u, 15u}) {
        ASSERT_EQ(&file, KelFileConstruct(&file, path.c_str(), mode)) << mode;
        EXPECT_TRUE(KelFileClose(&file));
    }
}

TEST_F(KelFileTest, ClosedFileRefusesEveryOperation) {
    char buffer[4];
    EXPECT_EQ(0u, KelFileRead(&file, buffer, sizeof buffer));
    EXPECT_EQ(nullptr, KelFileReadCStr(&file, buffer, sizeof buffer, "\n", 0));
    EXPECT_EQ(0u, KelFileWrite(&file, "x", 1));
    EXPECT_EQ(0, KelFilePrintf(&file, "%d", 1));
    EXPECT_EQ(-1, KelFileGetPosition(&file));
    EXPECT_FALSE(KelFileSetPosition(&file, 0));
    EXPECT_FALSE(KelFileAtEof(&file));
    // A closed file reports the size of an empty one, while the position query signals failure
    // with -1.
    EXPECT_EQ(0, KelFileGetSize(&file));
    EXPECT_FALSE(KelFileFlush(&file));
}

TEST_F(KelFileTest, ReadCStrSplitsAtDelimiters) {
    struct Case {
        KelSizeT size;
        KelUint flags;
        const char *text;
    };
    // The size includes the terminating zero, so 3 leaves room for "ab" and 1 for an empty text.
    const Case cases[] = {
        {16, 0, "abc"},
        {16, kelFileReadCStrKeepDelimiter, "abc\n"},
        {3, 0, "ab"},
        {4, kelFileReadCStrKeepDelimiter, "abc"},  // the kept delimiter is lost in a full buffer
        {1, 0, ""},
    };
    WriteContent("abc\nrest", 8);
    for (const Case &c : cases) {
        OpenForReading();
        char buffer[16];
        // Filled with a visible character, so a missing terminator would show up in the
        // comparison.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(buffer, KelFileReadCStr(&file, buffer, c.size, "\n", c.flags));
        EXPECT_STREQ(c.text, buffer) << c.size << " " << c.flags;
        // The line is consumed up to and including its delimiter even if the buffer held less, so
        // the next read starts at "rest".
        EXPECT_EQ(4, KelFileGetPosition(&file));
        KelFileClose(&file);
    }
    OpenForReading();
    char buffer[16];
    // With no room even for a terminator, the call fails.
    EXPECT_EQ(nullptr, KelFileReadCStr(&file, buffer, 0, "\n", 0));
}

TEST_F(KelFileTest, ReadCStrTerminatesWhatItReadBeforeTheEnd) {
    const char content[] = {'o', 'n', 'e', '\0', 't', 'w', 'o'};
    WriteContent(content, sizeof content);
    OpenForReading();
    char buffer[8];
    EXPECT_EQ(buffer, KelFileReadCStr(&file, buffer, sizeof buffer, ",", 0));  // a zero byte always ends a text
    EXPECT_STREQ("one", buffer);
    memset(buffer, 'x', sizeof buffer);
    // The file ends before a delimiter is found, which gives null although text was read. Callers
    // that need an unterminated last line must look at the buffer.
    EXPECT_EQ(nullptr, KelFileReadCStr(&file, buffer, sizeof buffer, ",", 0));
    EXPECT_STREQ("two", buffer);  // null result, yet a terminated buffer
    EXPECT_TRUE(KelFileAtEof(&file));
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(nullptr, KelFileReadCStr(&file, buffer, sizeof buffer, ",", 0));
    EXPECT_STREQ("", buffer);
}

TEST(KelFileStandardTest, WrapTheStandardStreams) {
    ASSERT_TRUE(KelLogInitialize());
    EXPECT_TRUE(KelFileInitialize());
    EXPECT_EQ(stdin, KelFileGetStdin()->stream);
    EXPECT_EQ(stdout, KelFileGetStdout()->stream);
    EXPECT_EQ(stderr, KelFileGetStderr()->stream);
    KelFileUninitialize();
    KelLogUninitialize();
}

}  // namespace
