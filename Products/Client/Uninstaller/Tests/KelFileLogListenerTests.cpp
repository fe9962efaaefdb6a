/*
 * Checks the uninstaller's file log by comparing the bytes on disk with exact expected texts. The
 * fixture starts the log module and gives each test a fresh directory; Open constructs and
 * registers a listener there, Log sends it a record through the log module, and Close unregisters
 * and destructs it. Wrapping, full records, truncation, file mode, refused paths and borrowed
 * streams are covered in turn.
 */
#include "Products/Client/Uninstaller/KelFileLogListener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

// Read in binary so that lengths and padding compare byte for byte. A file that cannot be opened
// reads as empty.
std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log path lies in a directory made anew for each test, so no test sees the log of another.
// TearDown removes the directory and then shuts down the allocator and the log module in reverse
// order of their start.
class FileLogListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        category_ = KelLogRegisterCategory("UninstallerApp", "Uninstaller");
        ASSERT_GE(category_, 0);
        char pattern[] = "/tmp/kel-filelog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/TalvoDesktopUninstaller.log";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }

    // A listener on path_ that takes every level of the category.
    bool Open(KelFileLogListener *listener, KelInt32 limit, bool messageOnly) {
        if (KelFileLogListenerConstruct(listener, path_.c_str(), limit, KelMallocAllocatorGet()) == nullptr) {
            return false;
        }
        KelFileLogListenerSetMessageOnly(listener, messageOnly);
        EXPECT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(KelFileLogListenerGetListener(listener),
                                                                   "fatal error warning info sent", false));
        // Registered last, when mode and filter are already in place, so the first record that
        // arrives is written in the form the test expects.
        EXPECT_TRUE(KelLogRegisterListener(KelFileLogListenerGetListener(listener)));
        return true;
    }
    void Close(KelFileLogListener *listener) {
        // Unregistering comes first, so no record can reach the listener once its stream is
        // closed.
        EXPECT_TRUE(KelLogUnregisterListener(KelFileLogListenerGetListener(listener)));
        KelFileLogListenerDestruct(listener);
    }
    void Log(const std::string &message) {
        // Calls the log function directly with a fixed file, line and function name, so the source
        // place in a full record is known and can be matched.
        KelLogDo_(KEL_LOG_LEVEL_INFO, category_, "Uninstaller.cpp", 12, "performRemoval", message.c_str());
    }

    KelInt category_ = -1;
    std::string dir_;
    std::string path_;
};

// Each step logs one message-only record (its text and a line break) and
// states the whole file afterwards; the limit is 200 bytes.
TEST_F(FileLogListenerTest, WrapsPastTheLimitAndBlanksOlderRecordsOnTheNextWrap) {
    // With its line break each short record takes 50 bytes, so four of them end exactly at 200.
    // The long one takes 160 and, written from 50, ends at 210.
    const std::string a(49, 'a'), b(49, 'b'), c(49, 'c'), d(49, 'd'), e(49, 'e'), f(49, 'f');
    const std::string longOne(159, 'L');
    struct Step {
        std::string message;
        std::string file;  // expected contents after the record
        const char *why;
    };
    const std::vector<Step> steps = {
        {a, a + "\n", "first record at the start"},
        {b, a + "\n" + b + "\n", "appended"},
        {c, a + "\n" + b + "\n" + c + "\n", "appended"},
        {d, a + "\n" + b + "\n" + c + "\n" + d + "\n", "ends exactly at 200: no wrap"},
        {e, a + "\n" + b + "\n" + c + "\n" + d + "\n" + e + "\n", "passes 200: written whole, then wraps"},
        {f, f + "\n" + b + "\n" + c + "\n" + d + "\n" + e + "\n", "at the start; older text stays behind"},
        {longOne, f + "\n" + longOne + "\n" + std::string(40, ' '),
         "passes 200 at 210, below the high-water mark 250: blanked up to it"},
        {a, a + "\n" + longOne + "\n" + std::string(40, ' '), "at the start again"},
    };
    KelFileLogListener listener;
    ASSERT_TRUE(Open(&listener, 200, true));
    for (const Step &step : steps) {
        SCOPED_TRACE(step.why);
        Log(step.message);
        // The file can be read while the listener is still open because each record is flushed as
        // it is written.
        EXPECT_EQ(ReadWhole(path_), step.file);
    }
    Close(&listener);
    // The end mark lands at the write position, inside the file after a wrap.
    const std::string last = steps.back().file;
    // The last record ended at 50, and the end mark is 11 bytes long, so it covers bytes 50 to 60.
    // Everything from 61 on is still the older text.
    EXPECT_EQ(ReadWhole(path_), last.substr(0, 50) + "### END ###" + last.substr(61));
}

TEST_F(FileLogListenerTest, FullRecordsCarryLevelCategoryThreadPlaceAndMessage) {
    KelFileLogListener listener;
    // A negative limit turns wrapping off, and the false selects full records instead of the
    // message alone.
    ASSERT_TRUE(Open(&listener, -1, false));
    EXPECT_FALSE(KelFileLogListenerGetMessageOnly(&listener));
    Log("Uninstaller succeeded");
    // Debug is not among the levels that Open lets through, so this record must leave no trace in
    // the file.
    KelLogDo_(KEL_LOG_LEVEL_DEBUG, category_, "x.cpp", 1, "f", "not in the filter");
    Close(&listener);
    const std::string text = ReadWhole(path_);
    EXPECT_NE(text.find(": INFO: UninstallerApp: "), std::string::npos) << text;
    EXPECT_NE(text.find(": Uninstaller.cpp:12: performRemoval: Uninstaller succeeded\n### END ###"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("not in the filter"), std::string::npos);
}

TEST_F(FileLogListenerTest, TruncatesAnEarlierLogAndCreatesItPrivate) {
    KelFileLogListener listener;
    ASSERT_TRUE(Open(&listener, 5000000, true));
    Log("one");
    Close(&listener);
    EXPECT_EQ(ReadWhole(path_), "one\n### END ###");
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // These 44 bytes are longer than the 11 of the end mark, so the tail would remain visible if
    // the second run did not empty the file.
    std::ofstream(path_) << "a much longer text than the next run writes\n";
    ASSERT_TRUE(Open(&listener, 5000000, true));
    Close(&listener);
    EXPECT_EQ(ReadWhole(path_), "### END ###");
}

// The open must fail without touching the file behind the link, so its text is compared
// afterwards. The second path fails for another reason: opening creates a file but not its missing
// directory. Neither failure leaves a listener to destruct.
TEST_F(FileLogListenerTest, RefusesASymbolicLinkAtTheLogPath) {
    const std::string target = dir_ + "/elsewhere";
    std::ofstream(target) << "kept\n";
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    KelFileLogListener listener;
    EXPECT_EQ(KelFileLogListenerConstruct(&listener, path_.c_str(), 100, KelMallocAllocatorGet()), nullptr);
    EXPECT_EQ(ReadWhole(target), "kept\n");
    EXPECT_EQ(KelFileLogListenerConstruct(&listener, (dir_ + "/missing/x.log").c_str(), 100,
                                          KelMallocAllocatorGet()),
              nullptr);
}

TEST_F(FileLogListenerTest, AStreamListenerNeverWrapsAndLeavesTheStreamOpen) {
    FILE *stream = std::fopen(path_.c_str(), "w+");
    ASSERT_NE(stream, nullptr);
    KelFileLogListener listener;
    ASSERT_NE(KelFileLogListenerConstructOnStream(&listener, stream, KelMallocAllocatorGet()), nullptr);
    EXPECT_EQ(KelFileLogListenerGetMaxSize(&listener), -1);
    KelFileLogListenerSetMessageOnly(&listener, true);
    KelLogListenerSetLevelsAndCategoriesFromString(KelFileLogListenerGetListener(&listener), "info", false);
    KelLogRegisterListener(KelFileLogListenerGetListener(&listener));
    // Three records of 81 bytes make 243 in all, made of 'x', 'y' and 'z'. They must follow one
    // another, since the listener on a stream has the limit -1.
    for (int i = 0; i < 3; ++i) {
        Log(std::string(80, static_cast<char>('x' + i)));
    }
    Close(&listener);
    // Writing after Close shows that destructing only flushed the stream. The new text has to
    // follow the end mark, and closing the stream is left to the test.
    EXPECT_EQ(std::fputs("\nstill open", stream) >= 0, true);
    std::fclose(stream);
    EXPECT_EQ(ReadWhole(path_), std::string(80, 'x') + "\n" + std::string(80, 'y') + "\n" + std::string(80, 'z') +
                                    "\n### END ###\nstill open");
}

}  // namespace
