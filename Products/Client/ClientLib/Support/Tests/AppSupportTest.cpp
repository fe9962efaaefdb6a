// Log files (rotation, cleanup, modes, line forms), the string store's
// language files, and the trusted-certificate bundle.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"
#include "Products/Client/ClientLib/Support/AppConsole.h"
#include "Products/Client/ClientLib/Support/AppLogSettings.h"
#include "Products/Client/ClientLib/Support/AppStrings.h"

namespace {

// Each test gets its own directory under /tmp, which goes with everything in it when the object
// leaves scope. Listeners and settings that write there are therefore destructed by hand before
// the end of the scope.
class TempDir {
  public:
    TempDir() {
        char dir[] = "/tmp/kel-clientlib-XXXXXX";
        path_ = mkdtemp(dir) != nullptr ? dir : "";
    }
    ~TempDir() {
        // An empty path_ marks a directory that could not be made, and then no rm is run.
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
    }
    std::string Slash() const { return path_ + "/"; }
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

// Returns the names sorted, because readdir promises no order. Names starting with a dot are left
// out, which drops "." and ".." along with hidden files. A directory that cannot be opened gives
// an empty list.
std::vector<std::string> List(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps every byte as written, so line breaks and lengths compare exactly. A file that
// cannot be opened reads as an empty string, so a missing file shows up as failed text checks.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the file is complete on disk when
// Touch returns.
void Touch(const std::string &path) { std::ofstream(path) << "old\n"; }

// Keeps the log module and a category alive for the file tests.
class LogFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        category_ = KelLogRegisterCategory("App", "Main Application");
    }
    // Undoes SetUp in reverse order. Tests destruct their listeners and settings in their own
    // body, while the log module and the allocator still exist.
    void TearDown() override {
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }
    KelInt category_ = -1;
};

// The number to keep counts the new listener's own log: keeping 10 of 12 leaves 9 old files beside
// it. Keeping 0 removes all old files, and with 5 allowed the 2 old ones and the new one all fit.
TEST_F(LogFixture, FileCleanupKeepsTheNewestAndSparesStatusFiles) {
    struct Case {
        KelUint32 keep;
        int oldFiles;
        int expectedOld;  // old matching files left
    } cases[] = {{10, 12, 9}, {0, 4, 0}, {5, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        TempDir dir;
        for (int i = 0; i < c.oldFiles; ++i) {
            char name[64];
            // The number is padded to two digits, so the order of the names is also the order of
            // age and the highest number is the newest file.
            snprintf(name, sizeof name, "Talvo_20200101_0000%02d.log", i);
            Touch(dir.Slash() + name);
        }
        Touch(dir.Slash() + "Talvo_S_status.txt");
        Touch(dir.Slash() + "Other.log");
        // Must come before the listener is constructed: the old files are expected to be gone as
        // soon as construction returns.
        AppFileLogSetMaxLogFiles(c.keep);
        AppFileLogListener listener;
        // The folder without its "/": listed with one, named as given.
        ASSERT_NE(AppFileLogListenerConstruct(&listener, dir.Slash().c_str(), "Talvo_", -1, KelMallocAllocatorGet()),
                  nullptr);
        std::vector<std::string> names = List(dir.Path());
        const int old = static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string &n) {
            // rfind with position 0 tests for a prefix. "Talvo_2020" matches the planted dated
            // files but neither the status file nor Other.log, so only removable files are
            // counted.
            return n.rfind("Talvo_2020", 0) == 0;
        }));
        EXPECT_EQ(old, c.expectedOld);
        EXPECT_NE(std::find(names.begin(), names.end(), "Talvo_S_status.txt"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "Other.log"), names.end());
        if (c.expectedOld > 0) {
            char newest[64];
            snprintf(newest, sizeof newest, "Talvo_20200101_0000%02d.log", c.oldFiles - 1);
            EXPECT_NE(std::find(names.begin(), names.end(), newest), names.end());
        }
        AppFileLogListenerDestruct(&listener);
    }
    // The setter takes no listener, so its value outlasts this test. It is set to 5 here so that
    // tests running later do not inherit the last case.
    AppFileLogSetMaxLogFiles(5);
}

// Each message-only line is 35 bytes with its line break, so five lines make 175 bytes against a
// limit of 100. The third line already brings the total to 105, so at least one change of file
// must happen within the loop.
TEST_F(LogFixture, RotationBySizeMessageOnlyLinesAndOwnerOnlyFiles) {
    TempDir dir;
    // Ten files leave room for those made by the rotation, so the first one is still there to be
    // read at the end.
    AppFileLogSetMaxLogFiles(10);
    AppLogSettings settings;
    ASSERT_NE(AppLogSettingsConstruct(&settings, false, dir.Slash().c_str(), "Rot_", 100, KelMallocAllocatorGet()),
              nullptr);
    ASSERT_TRUE(AppLogSettingsSetLogParamFromString(&settings, kAppLogSettingsFile, "info@App"));
    ASSERT_TRUE(AppLogSettingsSetMessageOnly(&settings, kAppLogSettingsFile, true));
    EXPECT_TRUE(AppLogSettingsSetLogParamFromString(&settings, kAppLogSettingsConsole, "bogus"));  // no console
    char first[kAppFileLogPathMax];
    // The path is taken before any record is logged and again after the loop. The two must differ,
    // which shows that rotation opens a file under a new name.
    AppFileLogListenerGetLogFilePath(first, sizeof first);
    for (int i = 0; i < 5; ++i) {
        KEL_LOG_INFO(category_, "line number %d of the rotation test", i);
    }
    char current[kAppFileLogPathMax];
    AppFileLogListenerGetLogFilePath(current, sizeof current);
    // Only the file logger has a dialog; without a Qt application it is
    // built and shows nothing, and goes with the settings.
    AppLogSettingsShowDialog(&settings, kAppLogSettingsConsole);
    EXPECT_FALSE(settings.dialogBuilt);
    AppLogSettingsShowDialog(&settings, kAppLogSettingsFile);
    EXPECT_TRUE(settings.dialogBuilt);
    AppLogSettingsDestruct(&settings);
    // The files are read only after the settings are destructed, since the end mark is expected in
    // the last file by then. The first file must instead end its life with the mark that points to
    // a new log.
    const std::string old = ReadAll(first);
    EXPECT_EQ(old.rfind("line number 0 of the rotation test\n", 0), 0u) << old;
    EXPECT_NE(old.find("### MOVED TO NEW LOG ###"), std::string::npos);
    EXPECT_NE(std::string(first), std::string(current));
    EXPECT_NE(ReadAll(current).find("### END ###"), std::string::npos);
    for (const std::string &name : List(dir.Path())) {
        struct stat st {};
        ASSERT_EQ(stat((dir.Slash() + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    AppFileLogSetMaxLogFiles(5);
}

// Message-only mode is not switched on here, so lines carry level, category and source place. The
// limit of 1000000 bytes keeps both records in one file, so the path fetched after logging is the
// file that would hold them.
TEST_F(LogFixture, FullLinesNameLevelCategoryAndPlace) {
    TempDir dir;
    AppLogSettings settings;
    ASSERT_NE(AppLogSettingsConstruct(&settings, false, dir.Slash().c_str(), "Full_", 1000000, KelMallocAllocatorGet()),
              nullptr);
    ASSERT_TRUE(AppLogSettingsSetLogParamFromString(&settings, kAppLogSettingsFile, "warning@App"));
    KEL_LOG_WARNING(category_, "%s", "the message");
    KEL_LOG_INFO(category_, "%s", "filtered out");
    char path[kAppFileLogPathMax];
    AppFileLogListenerGetLogFilePath(path, sizeof path);
    AppLogSettingsDestruct(&settings);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find(" WARN  App           the message"), std::string::npos) << path << text;
    // Only the file name and the colon are matched, so the test does not depend on the line on
    // which the warning is logged.
    EXPECT_NE(text.find("AppSupportTest.cpp:"), std::string::npos);
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
}

TEST(AppConsole, OutputOnlyWhileOnAndEveryLineReachesTheCallback) {
    // Static, so that the lambda below can use it without a capture; only a lambda without
    // captures converts to a plain function pointer. It keeps its contents when the test is
    // repeated in one process, hence the clear.
    static std::vector<std::string> lines;
    lines.clear();
    AppConsoleSetLogCallback([](const char *line) { lines.push_back(line); });
    ConsoleMsg("hidden %d\n", 1);
    AppConsoleEnable();
    ConsoleMsg("shown %d\n", 2);
    ConsoleRaw("raw\n");
    AppConsoleDisable();
    ConsoleRaw("hidden again\n");
    // The callback is process-wide, so it is taken out again before other tests use the console.
    AppConsoleSetLogCallback(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"shown 2\n", "raw\n"}));
}

// ---- strings ----

std::string Utf16(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class StringsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        KelLogRegisterCategory("App", "Main Application");
        table_ = {"zero", "one", "two", "end"};
    }
    void TearDown() override {
        // The default table is process-wide and points into table_, so it is cleared before the
        // fixture and its vector go away.
        AppStringsSetDefaultStringTable(nullptr);
        AppStringsSetNumStrings(0);
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
    }
    std::vector<const char *> table_;
};

// With 4 strings a language file must hold exactly 3 lines. A run of breaks counts as one, and the
// last line needs none, so "nul\n\n\nun\ndeux" has 3. Two or four lines are read in full but give
// no entries. The odd file has 5 units and one stray byte, 11 bytes in all.
TEST_F(StringsTest, LanguageFilesOfEveryShapeLoadOrStayEmpty) {
    TempDir dir;
    struct File {
        const char *name;
        std::string bytes;
        bool loaded;  // read in full
        KelUint32 entries;
    } files[] = {
        {"crlf.txt", Utf16("null\r\neins\r\nzwei\r\n"), true, 3},
        {"lf.txt", Utf16("nul\n\n\nun\ndeux"), true, 3},
        {"short.txt", Utf16("a\nb\n"), true, 0},
        {"long.txt", Utf16("a\nb\nc\nd\n"), true, 0},
        {"odd.txt", Utf16("a\nb\nc") + "x", false, 0},
        {"missing.txt", "", false, 0},
    };
    std::vector<const char *> names;
    for (const File &f : files) {
        if (std::string(f.name) != "missing.txt") {
            std::ofstream(dir.Slash() + f.name, std::ios::binary) << f.bytes;
        }
        names.push_back(f.name);
    }
    // A named string, because the information holds only a pointer to its characters.
    const std::string folder = dir.Slash();
    // loadedLanguages starts with all 16 bits set, so the zeros expected for languages 4 and 5
    // prove that loading clears bits as well as setting them.
    TalvoClientAppStringsInfo_ info{table_.data(), 4, names.data(), 6, folder.c_str(), 0xffff};
    AppStrings_ store;
    ASSERT_NE(AppStringsConstruct(&store, &info, KelMallocAllocatorGet()), nullptr);
    for (KelUint32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ((info.loadedLanguages >> i) & 1, files[i].loaded ? 1u : 0u);
        EXPECT_EQ(AppStringsGetLanguageEntryCount(&store, i), files[i].entries);
    }
    const StringTableEntry_ *entry = AppStringsGetLanguageEntry(&store, 0, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->length, 10u);  // "eins" and its terminator in UTF-16

    // Checked before any language is set successfully: the refused change must leave the default
    // "one" in place, which could not be seen once another language had replaced it.
    EXPECT_FALSE(AppStringsSetCurrentLanguage(&store, 2));  // mismatched: empty
    EXPECT_STREQ(AppStringsGetStringPrivate(1), "one");
    EXPECT_TRUE(AppStringsSetCurrentLanguage(&store, 7));  // falls back to 0
    EXPECT_EQ(AppStringsGetCurrentLanguage(&store), 0);
    EXPECT_STREQ(AppStringsGetStringPrivate(0), "null");
    EXPECT_STREQ(AppStringsGetStringPrivate(2), "zwei");
    EXPECT_STREQ(AppStringsGetStringPrivate(3), "end");  // the end marker stays
    EXPECT_STREQ(AppStringsGetStringPrivate(4), "");
    // Changing from language 0 to language 1 replaces entries that were already translated, so
    // "zwei" gives way to "deux".
    EXPECT_TRUE(AppStringsSetCurrentLanguage(&store, 1));
    EXPECT_STREQ(AppStringsGetStringPrivate(2), "deux");
    AppStringsDestruct(&store);
}

// Constructing without information succeeds with zero languages. Index 0 is then beyond the
// languages too, so even the fallback has nothing to set.
TEST_F(StringsTest, NoInformationMeansNoLanguages) {
    AppStrings_ store;
    ASSERT_NE(AppStringsConstruct(&store, nullptr, KelMallocAllocatorGet()), nullptr);
    EXPECT_EQ(AppStringsGetNumLanguages(&store), 0u);
    EXPECT_FALSE(AppStringsSetCurrentLanguage(&store, 0));
    AppStringsDestruct(&store);
}

// ---- certificate bundle ----

std::string OpensslPem(const std::string &openssl, const std::string &pem) {
    std::string command = openssl + " x509 -in '" + pem + "' -outform PEM";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char chunk[4096];
        KelSizeT n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
            out.append(chunk, n);
        }
        pclose(p);
    }
    return out;
}

TEST_F(LogFixture, BundleHoldsTheValidSystemCertificatesAsOpensslWritesThem) {
    keltest::TestCertificates certificates;
    std::string why;
    if (!certificates.Make(&why)) {
        // Test certificates that cannot be made on this machine skip the test rather than fail it.
        GTEST_SKIP() << why;
    }
    const std::string openssl = KelTestFindProgram("openssl");
    TempDir dir;
    const std::string anchors = dir.Slash() + "anchors.pem";
    {
        std::ofstream out(anchors);
        out << ReadAll(certificates.Path("ca.pem")) << ReadAll(certificates.Path("expired.pem"))
            << ReadAll(certificates.Path("localhost.pem"));
    }
    const char *saved = getenv("SSL_CERT_FILE");
    // Copied because a later setenv may invalidate the text that getenv returned. After that the
    // pointer only tells whether the variable was set at all.
    const std::string savedText = saved != nullptr ? saved : "";
    setenv("SSL_CERT_FILE", anchors.c_str(), 1);
    // A folder text shorter than 2 characters takes the fallback folder.
    EXPECT_TRUE(AppCertificateStoreInitialize(dir.Slash().c_str(), "x", ""));
    EXPECT_EQ(std::string(pathToCaCertsFile), dir.Slash() + "ca-certificates.crt");
    const std::string expected = OpensslPem(openssl, certificates.Path("ca.pem")) +
                                 OpensslPem(openssl, certificates.Path("localhost.pem"));
    EXPECT_EQ(ReadAll(pathToCaCertsFile), expected);
    TempDir other;
    EXPECT_TRUE(AppCertificateStoreInitialize(dir.Slash().c_str(), other.Slash().c_str(), ""));
    EXPECT_EQ(ReadAll(other.Slash() + "ca-certificates.crt"), expected);
    setenv("SSL_CERT_FILE", (dir.Slash() + "none.pem").c_str(), 1);
    // With no file at the given path there are no anchors to write, and initialization must report
    // failure.
    EXPECT_FALSE(AppCertificateStoreInitialize(dir.Slash().c_str(), "", ""));
    if (saved != nullptr) {
        setenv("SSL_CERT_FILE", savedText.c_str(), 1);
    } else {
        // An unset variable is not the same as an empty one, so it is removed again rather than
        // set to "".
        unsetenv("SSL_CERT_FILE");
    }
}

// Three bytes make four characters, so at line length 4 each full line holds three bytes:
// "abcdefg" gives two full lines and then "Zw==" for the last byte. Empty input writes nothing,
// not even a line break.
TEST(AppCertificateStore, Base64LinesBreakAtTheLineLength) {
    struct Case {
        std::string bytes;
        const char *text;
    } cases[] = {
        {"", ""},
        {"a", "YQ==\n"},
        {"abcdef", "YWJj\nZGVm\n"},  // line length 4: exactly full lines, no empty one
        {"abcdefg", "YWJj\nZGVm\nZw==\n"},
    };
    for (const Case &c : cases) {
        char *buffer = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&buffer, &size);
        ASSERT_TRUE(AppUtilBase64EncodeToFile(f, reinterpret_cast<const KelUint8 *>(c.bytes.data()), c.bytes.size(), 4));
        // buffer and size are only valid once the memory stream is flushed or closed. The buffer
        // then belongs to the caller, who frees it.
        fclose(f);
        EXPECT_EQ(std::string(buffer, size), c.text);
        free(buffer);
    }
}

}  // namespace
