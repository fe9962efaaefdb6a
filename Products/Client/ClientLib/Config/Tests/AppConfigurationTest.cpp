// The configuration record over its key-file store: defaults, migration,
// corrections, round trips, the registration layer, durability of writes,
// concurrent getters, and the protected block of secrets.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Config/AppSecretService.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestSanitizer.h"
#include <gio/gio.h>

namespace {

// A file that cannot be opened gives an empty text and no failure, so a test that looks for the
// absence of something must know that the file exists.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private HOME and XDG folders, a machine id of its own, the "App" log
// category and the malloc allocator.
class ConfigTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    // The order counts: root_ is used for the paths below and so needs the private home first, and
    // the log must run before its category is registered.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-config", {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "DBUS_SESSION_BUS_ADDRESS"}));
        for (const char *var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"}) {
            unsetenv(var);
        }
        // The secrets go to the file unless a test starts its own keyring.
        if (getenv("KEL_SECRET_SERVICE_CHILD") == nullptr) {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        // GSettings must not answer from the machine's own proxy settings.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // A fixed id gives each test the same starting secret, whatever machine it runs on.
        WriteMachineId("0123456789abcdef0123456789abcdef");
        AppConfigurationStoreSetFolder((root_ + "/config/TalvoDesktop").c_str());
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        category_ = KelLogRegisterCategory("App", "Main Application");
    }

    // The store's folder, the machine-id path and the held identity belong to the process and
    // would reach the next test. They are put back before the private home they point into is
    // left.
    void TearDown() override {
        AppConfigurationStoreSetFolder(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
        LeavePrivateHome();
    }

    // The reset makes the new id count, since HoldIdentity would otherwise go on with the key it
    // has. Called in the middle of a test, this plays the part of another machine.
    void WriteMachineId(const std::string &id) {
        std::ofstream(root_ + "/machine-id") << id << "\n";
        AppCryptographySetMachineIdPath_((root_ + "/machine-id").c_str());
        AppCryptographyResetIdentity_();
    }

    std::string FilePath() const { return root_ + "/config/TalvoDesktop/configuration"; }

    // The stored file as GLib reads it.
    GKeyFile *LoadFile() {
        // The caller frees the result. The check is an EXPECT because googletest's ASSERT macros
        // cannot be used in a function that returns a value.
        GKeyFile *file = g_key_file_new();
        EXPECT_TRUE(g_key_file_load_from_file(file, FilePath().c_str(), G_KEY_FILE_NONE, nullptr));
        return file;
    }

    // Makes the folder itself, because tests call this before the store has run, and replaces the
    // whole file.
    void WriteFile(const std::string &text) {
        EXPECT_EQ(system(("mkdir -p '" + root_ + "/config/TalvoDesktop'").c_str()), 0);
        std::ofstream(FilePath()) << text;
    }

    AppConfiguration_ *Construct(AppConfiguration_ *config) {
        return AppConfigurationConstruct(config, "", KelMallocAllocatorGet());
    }

    KelInt category_ = -1;
};

// Reads the written file through GLib instead of the getters, so that an error shared by the
// store's reading and writing cannot hide.
TEST_F(ConfigTest, AFreshStoreWritesEveryDefaultAndTheCorrections) {
    keltest::LogCapture log("warning@App");
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    AppConfigurationDestruct(&config);
    EXPECT_TRUE((log.Count("Migrating configuration data...") > 0));

    GKeyFile *file = LoadFile();
    struct stat st {};
    ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root_ + "/config/TalvoDesktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const struct {
        const AppConfigurationKeyEntry_ *table;
        KelUint32 count;
    } tables[] = {{kAppConfigStringTable, kAppConfigStringCount},
                  {kAppConfigUnsignedTable, kAppConfigUnsignedCount},
                  {kAppConfigBoolTable, kAppConfigBoolCount}};
    for (const auto &t : tables) {
        for (KelUint32 i = 0; i < t.count; ++i) {
            // Entries without the flag are left out of the file, as "EnableLogWindow" shows
            // further down.
            if ((t.table[i].flags & kAppConfigFlagDefault) != 0) {
                EXPECT_TRUE(g_key_file_has_key(file, "2.0", t.table[i].key, nullptr)) << t.table[i].key;
            }
        }
    }
    // Lists have no such condition: each one must be in the file, flagged or not.
    for (KelUint32 i = 0; i < kAppConfigListCount; ++i) {
        EXPECT_TRUE(g_key_file_has_key(file, "2.0", kAppConfigListTable[i].key, nullptr)) << kAppConfigListTable[i].key;
    }
    gsize n = 0;
    gchar **white = g_key_file_get_string_list(file, "2.0", "Sharable Window White List", &n, nullptr);
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(white[0], "Creo Parametric");
    EXPECT_STREQ(white[3], "hyperspace");
    g_strfreev(white);
    gchar *zone = g_key_file_get_string(file, "2.0", "Protected Zone", nullptr);
    // No secret has been set, so the key is there with an empty value.
    EXPECT_STREQ(zone, "");
    g_free(zone);
    EXPECT_EQ(g_key_file_get_uint64(file, "2.0", "Speaker Volume V01", nullptr), 16383u);
    EXPECT_EQ(g_key_file_get_uint64(file, "2.0", "Microphone Master Volume", nullptr), 19661u);
    EXPECT_EQ(g_key_file_get_uint64(file, "2.0", "Speaker Volume Boost", nullptr), 400u);
    EXPECT_EQ(g_key_file_get_uint64(file, "2.0", "Proxy Settings", nullptr), 24u);
    EXPECT_FALSE(g_key_file_get_boolean(file, "2.0", "UpgradeToXmlCompleted", nullptr));
    EXPECT_FALSE(g_key_file_has_key(file, "2.0", "EnableLogWindow", nullptr));  // no flag D
    g_key_file_free(file);

    // A second start: no migration, volumes as stored.
    keltest::LogCapture again("warning@App");
    ASSERT_NE(Construct(&config), nullptr);
    EXPECT_FALSE((again.Count("Migrating configuration data...") > 0));
    // Still the volume of the first start: the halving that ProxyAndVolumeCorrections shows must
    // not be repeated at each construction.
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(&config), 16383u);
    EXPECT_EQ(AppConfigurationGetNumOfSharableWindowWhiteList(&config), 4u);
    EXPECT_STREQ(AppConfigurationGetUserID(&config), "");
    AppConfigurationDestruct(&config);
}

// The old values stand in [General], which is the unversioned level in the file, and there is no
// [2.0] group yet.
TEST_F(ConfigTest, MigrationCopiesOnlyMigratedKeysOfTheUnversionedLevel) {
    WriteFile("[General]\nCurrent Language=5\nMedia Low Port=40000\nFecc Controller=0\n"
              "Web Proxy Address=proxy.example\nServer Address=manager.example\nMicrophonesV01=mic a;mic b;\n"
              "Enable Auto Answer=true\n");
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&config), 5u);
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&config), 40000u);
    EXPECT_EQ(AppConfigurationGetFeccController(&config), 1u);  // not migrated: default
    EXPECT_STREQ(AppConfigurationGetWebProxyAddress(&config), "proxy.example");
    // Present in the old group as well, but this key is not among those migrated.
    EXPECT_STREQ(AppConfigurationGetServerAddress(&config), "");
    // The semicolon at the end closes the second entry and does not open a third.
    ASSERT_EQ(AppConfigurationGetNumOfMicrophones(&config), 2u);
    EXPECT_STREQ(AppConfigurationGetMicrophoneAt(&config, 1), "mic b");
    EXPECT_TRUE(AppConfigurationAutoAnswerEnabled(&config));
    AppConfigurationDestruct(&config);
}

TEST_F(ConfigTest, ProxyAndVolumeCorrections) {
    struct Case {
        KelUint32 stored;
        KelUint32 expected;
    } cases[] = {{0x20, 0x38}, {0x9, 0x19}, {0x28, 0x28}, {0x1c8, 0x18}, {0, 0x18}};
    // 0x20 gains 0x18, 0x9 gains 0x10 and 0x28 stays as it is. 0x1c8 loses 0x1c0 and gains 0x10,
    // which leaves 0x18, the same value that 0 turns into and that a fresh store writes as 24.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        WriteFile("[2.0]\nCurrent Language=0\nProxy Settings=" + std::to_string(c.stored) +
                  "\nSpeaker Volume Boost=0\nSpeaker Volume V01=1000\n");
        AppConfiguration_ config;
        ASSERT_NE(Construct(&config), nullptr);
        EXPECT_EQ(AppConfigurationGetProxySettings(&config), c.expected);
        // With a stored boost of 0, the volume of 1000 is halved to 500 and the boost itself
        // becomes 400.
        EXPECT_EQ(AppConfigurationGetSpeakerVolume(&config), 500u);
        EXPECT_EQ(AppConfigurationGetSpeakerVolumeBoost(&config), 400u);
        AppConfigurationDestruct(&config);
    }
}

// Gives each key a value made from its index, so two keys that share or swap their place in the
// file show up as wrong values after the second construction.
TEST_F(ConfigTest, EveryKeyRoundTripsThroughASecondConstruction) {
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    std::vector<std::string> texts;
    for (KelUint32 i = 0; i < kAppConfigStringCount; ++i) {
        // The equals sign, semicolon, brackets and backslash have a meaning in key files, so they
        // test the escaping; the last word tests text beyond ASCII.
        texts.push_back("text " + std::to_string(i) + " with = ; [brackets] and \\ and ünïcode");
        ASSERT_TRUE(AppConfigurationStringSet_(&config, i, texts.back().c_str(), true));
    }
    for (KelUint32 i = 0; i < kAppConfigUnsignedCount; ++i) {
        // Construction corrects these two, so a free value would not come back as it was set.
        if (i != kAppConfigUnsignedProxySettings && i != kAppConfigUnsignedSpeakerVolumeBoost) {
            // Counts down from 0xfffffff0, which also finds a store that treats the numbers as
            // signed.
            ASSERT_TRUE(AppConfigurationUnsignedSet_(&config, i, 0xfffffff0u - i, true));
        }
    }
    for (KelUint32 i = 0; i < kAppConfigBoolCount; ++i) {
        if (i != kAppConfigBoolUpgradeToXmlCompleted) {
            ASSERT_TRUE(AppConfigurationBoolSet_(&config, i, static_cast<KelUint8>(i % 2), true));
        }
    }
    for (KelUint32 i = 0; i < kAppConfigListCount; ++i) {
        // Removes the defaults first, such as the four white list entries, so that the counts
        // below are exact.
        ASSERT_TRUE(AppConfigurationListClear_(&config, i));
        // An index with remainder 2 stores "entry;0", "entry;1" and the empty entry added
        // afterwards, three in all. The semicolon inside an entry must not split it.
        for (KelUint32 k = 0; k < i % 3; ++k) {
            ASSERT_TRUE(AppConfigurationListAdd_(&config, i, ("entry;" + std::to_string(k)).c_str()));
        }
        // An empty last entry is the hard case, since it could be taken for the mere end of the
        // list.
        ASSERT_TRUE(AppConfigurationListAdd_(&config, i, ""));
    }
    AppConfigurationDestruct(&config);

    ASSERT_NE(Construct(&config), nullptr);
    for (KelUint32 i = 0; i < kAppConfigStringCount; ++i) {
        EXPECT_EQ(AppConfigurationStringGet_(&config, i), texts[i]) << kAppConfigStringTable[i].key;
    }
    for (KelUint32 i = 0; i < kAppConfigUnsignedCount; ++i) {
        if (i != kAppConfigUnsignedProxySettings && i != kAppConfigUnsignedSpeakerVolumeBoost) {
            EXPECT_EQ(AppConfigurationUnsignedGet_(&config, i), 0xfffffff0u - i) << kAppConfigUnsignedTable[i].key;
        }
    }
    for (KelUint32 i = 0; i < kAppConfigBoolCount; ++i) {
        if (i != kAppConfigBoolUpgradeToXmlCompleted) {
            EXPECT_EQ(AppConfigurationBoolGet_(&config, i), i % 2 == 1) << kAppConfigBoolTable[i].key;
        }
    }
    for (KelUint32 i = 0; i < kAppConfigListCount; ++i) {
        ASSERT_EQ(AppConfigurationListCount_(&config, i), i % 3 + 1) << kAppConfigListTable[i].key;
        for (KelUint32 k = 0; k < i % 3; ++k) {
            EXPECT_EQ(std::string(AppConfigurationListAt_(&config, i, k)), "entry;" + std::to_string(k));
        }
        EXPECT_STREQ(AppConfigurationListAt_(&config, i, i % 3), "");
        EXPECT_STREQ(AppConfigurationListAt_(&config, i, i % 3 + 1), "");  // beyond the count
    }
    AppConfigurationDestruct(&config);
}

// Works on the store directly, without a configuration record, and so calls the initialisation and
// its counterpart itself.
TEST_F(ConfigTest, RegisteredDefaultsAnswerOnlyAtTheUnversionedLevel) {
    const AppConfigurationKeyEntry_ strings[] = {{"Only Registered", 0, "value", kAppConfigFlagDefault}};
    // Two numbers that differ in the flag: only the flagged one may answer as a registered
    // default.
    const AppConfigurationKeyEntry_ numbers[] = {{"Registered Number", 7, nullptr, kAppConfigFlagDefault},
                                                 {"Not Registered", 8, nullptr, 0}};
    ASSERT_TRUE(AppConfigurationInitialize_("", strings, 1, numbers, 2, nullptr, 0));
    char *text = nullptr;
    ASSERT_TRUE(AppConfigurationQueryValueWithVersion_("", "Only Registered", kAppConfigTypeString, &text,
                                                       KelMallocAllocatorGet()));
    EXPECT_STREQ(text, "value");
    // A text query hands over memory that the caller returns with its length plus one for the
    // terminator.
    KelAllocatorDeallocate(KelMallocAllocatorGet(), text, strlen(text) + 1);
    KelUint32 number = 0;
    EXPECT_TRUE(AppConfigurationQueryValueWithVersion_("", "Registered Number", kAppConfigTypeUnsigned, &number,
                                                       KelMallocAllocatorGet()));
    EXPECT_EQ(number, 7u);
    // The form without a version asks at level "2.0", where registered defaults do not answer.
    EXPECT_FALSE(AppConfigurationQueryValue_("Registered Number", kAppConfigTypeUnsigned, &number,
                                             KelMallocAllocatorGet()));
    EXPECT_FALSE(AppConfigurationQueryValueWithVersion_("", "Not Registered", kAppConfigTypeUnsigned, &number,
                                                        KelMallocAllocatorGet()));
    // Nothing of the registration reaches the file.
    const KelUint32 one = 1;
    // One real value has to be written first. Without a file, ReadAll would give an empty text and
    // the search below would prove nothing.
    ASSERT_TRUE(AppConfigurationSetValue_("Written", kAppConfigTypeUnsigned, &one, KelMallocAllocatorGet()));
    EXPECT_EQ(ReadAll(FilePath()).find("Registered"), std::string::npos);
    // A value of another kind reads as missing.
    ASSERT_TRUE(AppConfigurationSetValue_("Text", kAppConfigTypeString, "abc", KelMallocAllocatorGet()));
    EXPECT_FALSE(AppConfigurationQueryValue_("Text", kAppConfigTypeUnsigned, &number, KelMallocAllocatorGet()));
    // Binary of length 0, then read with a larger buffer.
    ASSERT_TRUE(AppConfigurationSetValueWithLength_("Bytes", kAppConfigTypeBinary, "", 0, KelMallocAllocatorGet()));
    KelUint8 buffer[16];
    // Starts at 16 so that the expected 0 must come from the call.
    KelUint32 length = sizeof buffer;
    EXPECT_TRUE(AppConfigurationQueryValueWithLength_("Bytes", kAppConfigTypeBinary, buffer, &length,
                                                      KelMallocAllocatorGet()));
    EXPECT_EQ(length, 0u);
    // An unknown type number is refused and not stored as bytes.
    EXPECT_FALSE(AppConfigurationSetValue_("Bad", 9, &one, KelMallocAllocatorGet()));
    // The public forms are the same store: what one form writes the other reads.
    const KelUint32 five = 5;
    ASSERT_TRUE(AppConfigurationSetValue("Public", kAppConfigTypeUnsigned, &five, KelMallocAllocatorGet()));
    EXPECT_TRUE(AppConfigurationQueryValue_("Public", kAppConfigTypeUnsigned, &number, KelMallocAllocatorGet()));
    EXPECT_EQ(number, 5u);
    ASSERT_TRUE(AppConfigurationSetValueWithVersionAndLength("2.0", "Public Bytes", kAppConfigTypeBinary, "xyz", 3));
    // Set back to the full room before each read, because the call before it lowered the value.
    length = sizeof buffer;
    EXPECT_TRUE(AppConfigurationQueryValueWithLength("Public Bytes", kAppConfigTypeBinary, buffer, &length,
                                                     KelMallocAllocatorGet()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "xyz");
    ASSERT_TRUE(AppConfigurationSetValueWithLength("Public Bytes", kAppConfigTypeBinary, "ab", 2,
                                                   KelMallocAllocatorGet()));
    length = sizeof buffer;
    EXPECT_TRUE(AppConfigurationQueryValueWithVersionAndLength("2.0", "Public Bytes", kAppConfigTypeBinary, buffer,
                                                               &length, KelMallocAllocatorGet()));
    EXPECT_EQ(length, 2u);
    // Values under a path are not kept: refused both ways, nothing written;
    // every key counts as present.
    const std::string before = ReadAll(FilePath());
    EXPECT_FALSE(AppConfigurationSetValueWithPath("Root", "Audio/Devices", "Gain", kAppConfigTypeUnsigned, &five,
                                                  KelMallocAllocatorGet()));
    // A value that nothing else uses here shows that the refused query leaves the caller's
    // variable alone.
    number = 77;
    EXPECT_FALSE(AppConfigurationQueryValueWithPath("Root", "Audio/Devices", "Public", kAppConfigTypeUnsigned, &number,
                                                    KelMallocAllocatorGet()));
    EXPECT_EQ(number, 77u);
    // Comparing the whole text finds any write, not just one under the refused key.
    EXPECT_EQ(ReadAll(FilePath()), before);
    EXPECT_TRUE(AppConfigurationKeyExists("Never Written"));
    AppConfigurationUninitialize_();
}

TEST_F(ConfigTest, ADamagedFileIsKeptAsideAndDefaultsApply) {
    // The group line has no closing bracket, so GLib cannot parse the file. Its bytes must survive
    // unchanged under ".bad" while a new file takes its place.
    WriteFile("[2.0\nthis is not a key file\n");
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    EXPECT_EQ(AppConfigurationGetMediaLowPort(&config), 50000u);
    AppConfigurationDestruct(&config);
    EXPECT_EQ(ReadAll(FilePath() + ".bad"), "[2.0\nthis is not a key file\n");
    // Loaded just for the check inside LoadFile that the new file can be parsed.
    GKeyFile *file = LoadFile();
    g_key_file_free(file);
}

// A child process writes without a pause until SIGKILL ends it, which leaves it no chance to tidy
// up. What it leaves must be no file at all or one that is complete.
TEST_F(ConfigTest, AWriterKilledAtAnyPointLeavesTheOldOrTheNewFile) {
    // Passed with a count of 0 each time, so nothing is registered and the file holds just what
    // the child writes.
    const AppConfigurationKeyEntry_ none[] = {{"x", 0, "", 0}};
    const uint32_t seed = keltest::Seed(69);
    std::mt19937 random(seed);
    for (int round = 0; round < 8; ++round) {
        // Shows the seed with a failure, so the same series of delays can be run again.
        SCOPED_TRACE(keltest::SeedText(seed));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!AppConfigurationInitialize_("", none, 0, none, 0, none, 0)) {
                // _exit leaves the child without running the exit handlers and buffers it copied
                // from the test process.
                _exit(2);
            }
            std::string filler(2000, 'f');
            // Has no end of its own; the parent's kill stops it. The 2,000 characters of filler
            // make each write longer, and one letter changes per round so that the contents
            // differ.
            for (KelUint32 i = 0;; ++i) {
                AppConfigurationSetValue_("Counter", kAppConfigTypeUnsigned, &i, nullptr);
                filler[i % filler.size()] = static_cast<char>('a' + i % 26);
                AppConfigurationSetValue_("Filler", kAppConfigTypeString, filler.c_str(), nullptr);
            }
        }
        // Waits between 2 and just under 22 ms, so that the kills fall on different points of a
        // write.
        usleep(2000 + random() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        // Waits for the child's end, so no write is under way while the file is examined.
        waitpid(child, &status, 0);
        struct stat st {};
        if (stat(FilePath().c_str(), &st) != 0) {
            continue;  // killed before the first rename
        }
        GKeyFile *file = g_key_file_new();
        EXPECT_TRUE(g_key_file_load_from_file(file, FilePath().c_str(), G_KEY_FILE_NONE, nullptr));
        // Counter is the first key the child ever writes, so any file that exists must contain it.
        EXPECT_TRUE(g_key_file_has_key(file, "2.0", "Counter", nullptr));
        g_key_file_free(file);
    }
}

// One writer uses a small known set of values and four readers accept nothing else, so a text or
// number caught half changed shows as a failure.
TEST_F(ConfigTest, SettersOnOneThreadGettersOnFour) {
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const char *user = AppConfigurationGetUserID(&config);
                // Empty before the first set, and starting with "user" after it.
                EXPECT_EQ(strncmp(user, "user", 4) == 0 || user[0] == '\0', true);
                const KelUint32 port = AppConfigurationGetMediaLowPort(&config);
                // 50000 is the default before the first set; the writer then goes from 1000 to
                // 1049.
                EXPECT_TRUE(port == 50000u || (port >= 1000 && port < 1050));
                // The results of these three calls are not checked. They run beside the setters so
                // that a crash or a reported data race can show.
                AppConfigurationEntryToneEnabled(&config);
                AppConfigurationGetNumOfPortalHistory(&config);
                AppConfigurationGetPortalHistoryAt(&config, 0);
                // Request threads read the token while a sign-in sets it.
                char token[257];
                // The token is copied into the reader's own buffer, so the comparison works on a
                // text that later sets cannot change.
                ASSERT_TRUE(AppConfigurationCopyAuthToken(&config, token, sizeof token));
                const std::string copied(token);
                EXPECT_TRUE(copied.empty() || copied == std::string(40, 'a') || copied == std::string(20, 'b'))
                    << copied;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        // Alternates 20 times 'b' with 40 times 'a', starting with 'b'. A mixture of the two would
        // have the wrong letters or the wrong length.
        AppConfigurationSetAuthToken(&config, std::string(i % 2 ? 40 : 20, i % 2 ? 'a' : 'b').c_str());
        AppConfigurationSetUserID(&config, ("user" + std::to_string(i)).c_str());
        AppConfigurationSetMediaLowPort(&config, 1000 + i);
        AppConfigurationSetEntryTone(&config, i % 2);
        AppConfigurationAddPortalHistory(&config, "https://portal.example");
    }
    // The readers end after the last set and are joined before the record is destructed, because
    // they hold a reference to it.
    done = true;
    for (std::thread &t : readers) {
        t.join();
    }
    AppConfigurationDestruct(&config);
}

TEST_F(ConfigTest, SecretSlotsCutTheirTextsAndCountDomains) {
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    ASSERT_TRUE(AppConfigurationSetPassword(&config, std::string(300, 'p').c_str()));
    ASSERT_TRUE(AppConfigurationSetPassphrase(&config, std::string(1500, 'q').c_str()));
    // Texts that are too long are cut and not refused: 300 characters become 255 and 1,500 become
    // 1,023, which leaves one place for a terminator in 256 and 1,024 bytes.
    EXPECT_EQ(std::string(AppConfigurationGetPassword(&config)), std::string(255, 'p'));
    EXPECT_EQ(std::string(AppConfigurationGetPassphrase(&config)), std::string(1023, 'q'));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&config, "a.example", 0));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&config, "b.example", 1));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&config, "d.example", 3));
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&config, std::string(255, 'z').c_str(), 9));
    // The slots go from 0 to 9, so 10 is refused.
    EXPECT_FALSE(AppConfigurationSetApprovedDomainNamesListAt(&config, "x", 10));
    // Slots 0, 1, 3 and 9 are filled, but counting stops at the first empty one, which is slot 2.
    EXPECT_EQ(AppConfigurationGetNumOfApprovedDomains(&config), 2u);
    // A language above 17 is no error: the call succeeds and the value becomes 0.
    ASSERT_TRUE(AppConfigurationSetCurrentLanguage(&config, 18));
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&config), 0u);
    ASSERT_TRUE(AppConfigurationSetCurrentLanguage(&config, 17));
    EXPECT_EQ(AppConfigurationGetCurrentLanguage(&config), 17u);
    AppConfigurationDestruct(&config);
    // The secrets never reach the file in the clear.
    EXPECT_EQ(ReadAll(FilePath()).find("ppppp"), std::string::npos);

    ASSERT_NE(Construct(&config), nullptr);
    EXPECT_EQ(std::string(AppConfigurationGetPassword(&config)), std::string(255, 'p'));
    EXPECT_STREQ(AppConfigurationGetApprovedDomainNamesListAt(&config, 3), "d.example");
    // The last slot comes back 16 characters shorter than it was set, 239 instead of 255. That is
    // the size of the marker that WriteMarker puts over the end of the block.
    EXPECT_EQ(std::string(AppConfigurationGetApprovedDomainNamesListAt(&config, 9)), std::string(239, 'z'));
    AppConfigurationDestruct(&config);
}

TEST_F(ConfigTest, TheBlockEnciphersWithEqualMarkersAndDiffersEachTime) {
    std::vector<KelUint8> block(kAppProtectedBlockSize + 32, 0);
    // Fills just the middle. Bytes 0 to 15 and 5648 to 5663 are left out because the markers
    // overwrite them.
    for (KelSizeT i = 16; i < 5648; ++i) {
        block[i] = static_cast<KelUint8>(i * 7);
    }
    std::vector<KelUint8> first = block;
    KelUint32 length = kAppProtectedBlockSize;
    ASSERT_EQ(AppCryptographyCryptBuffer(first.data(), &length, true, KelMallocAllocatorGet()), kAppCryptoOk);
    EXPECT_EQ(length, 5672u);
    std::vector<KelUint8> second = block;
    KelUint32 length2 = kAppProtectedBlockSize;
    ASSERT_EQ(AppCryptographyCryptBuffer(second.data(), &length2, true, KelMallocAllocatorGet()), kAppCryptoOk);
    // Key, vector and data are equal, so the difference comes from the random marker alone; CBC
    // carries it from the first block into those that follow.
    EXPECT_NE(std::vector<KelUint8>(first.begin(), first.begin() + 5672),
              std::vector<KelUint8>(second.begin(), second.begin() + 5672));

    std::vector<KelUint8> plain = first;
    ASSERT_EQ(AppCryptographyCryptBuffer(plain.data(), &length, false, KelMallocAllocatorGet()), kAppCryptoOk);
    EXPECT_EQ(length, 5664u);
    EXPECT_EQ(memcmp(plain.data(), plain.data() + 5648, 16), 0);
    // 5,632 is the block's 5,664 bytes less the two markers of 16, so this covers all of the
    // caller's data.
    EXPECT_EQ(memcmp(plain.data() + 16, block.data() + 16, 5632), 0);

    std::vector<KelUint8> changed = first;
    // A changed first byte spoils the first 8-byte block and one bit of the second, both inside
    // the front marker. The padding at the end stays valid, so it is the marker check that must
    // refuse.
    changed[0] ^= 1;
    KelUint32 n = 5672;
    const KelInt32 result = AppCryptographyCryptBuffer(changed.data(), &n, false, KelMallocAllocatorGet());
    EXPECT_EQ(result, kAppCryptoMarkerMismatch);

    WriteMachineId("ffffffffffffffffffffffffffffffff");
    std::vector<KelUint8> foreign = first;
    n = 5672;
    // Asks just for a failure, since a foreign key is mostly stopped by the padding check but can
    // pass it by chance and then fail at the markers.
    EXPECT_NE(AppCryptographyCryptBuffer(foreign.data(), &n, false, KelMallocAllocatorGet()), kAppCryptoOk);
}

// Makes a stored block unreadable in two ways, by changing its bytes and by changing the machine
// it is read on, and expects the same outcome for both.
TEST_F(ConfigTest, AStoredBlockThatDoesNotDecipherEmptiesEverySecret) {
    struct Case {
        const char *name;
        bool foreignMachine;
    } cases[] = {{"changed first byte", false}, {"other machine", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so that the password is enciphered under the same id whatever
        // the case before left.
        WriteMachineId("0123456789abcdef0123456789abcdef");
        AppConfiguration_ config;
        ASSERT_NE(Construct(&config), nullptr);
        ASSERT_TRUE(AppConfigurationSetPassword(&config, "secret"));
        AppConfigurationDestruct(&config);
        if (c.foreignMachine) {
            WriteMachineId("fedcba9876543210fedcba9876543210");
        } else {
            GKeyFile *file = LoadFile();
            gchar *zone = g_key_file_get_string(file, "2.0", "Protected Zone", nullptr);
            gsize size = 0;
            guchar *bytes = g_base64_decode(zone, &size);
            // Changes the cipher bytes and not the Base64 text, so the value still decodes and the
            // failure comes from deciphering.
            bytes[0] ^= 0x80;
            gchar *again = g_base64_encode(bytes, size);
            g_key_file_set_string(file, "2.0", "Protected Zone", again);
            ASSERT_TRUE(g_key_file_save_to_file(file, FilePath().c_str(), nullptr));
            g_free(again);
            g_free(bytes);
            g_free(zone);
            g_key_file_free(file);
        }
        // Starts after the preparation, so that it records the second construction alone.
        keltest::LogCapture log("error@App");
        ASSERT_NE(Construct(&config), nullptr);
        EXPECT_STREQ(AppConfigurationGetPassword(&config), "");
        AppConfigurationDestruct(&config);
        EXPECT_TRUE(!log.Find("Cryptography error = ").empty());
        GKeyFile *file = LoadFile();
        gchar *zone = g_key_file_get_string(file, "2.0", "Protected Zone", nullptr);
        // The unreadable block does not stay in the file; the next start finds an empty zone.
        EXPECT_STREQ(zone, "");
        g_free(zone);
        g_key_file_free(file);
    }
}

TEST_F(ConfigTest, WithoutAMachineIdAKeptRandomSecretServes) {
    AppCryptographySetMachineIdPath_((root_ + "/no-such-file").c_str());
    AppCryptographyResetIdentity_();
    char first[41];
    ASSERT_TRUE(AppCryptographyGetEndpointIdentifier(first, sizeof first));
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/state/TalvoDesktop/identity").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Forgets the identity held in memory, so the second identifier can be equal only if the
    // secret was read back from its file.
    AppCryptographyResetIdentity_();
    char second[41];
    ASSERT_TRUE(AppCryptographyGetEndpointIdentifier(second, sizeof second));
    EXPECT_STREQ(first, second);
}

// The pid of the process that owns a bus name on the session bus; 0 when none.
pid_t BusNameOwnerPid(const char *name) {
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return 0;
    }
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // Stays 0 when the call fails, for example because nobody owns the name.
    guint32 pid = 0;
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return static_cast<pid_t>(pid);
}

// Run inside a private session bus (the test below starts it): gnome-keyring
// holds the block and the file's "Protected Zone" stays empty.
TEST_F(ConfigTest, SecretServiceHoldsTheBlock) {
#if KEL_TEST_UNDER_TSAN
    GTEST_SKIP() << "GLib's D-Bus worker thread is not instrumented for ThreadSanitizer";
#endif
    // The test runs in two passes. The outer one, without the variable, starts this same program
    // on a private bus with a filter for this test; the inner one finds the variable set, takes
    // the daemon's path from it and does the real work.
    if (getenv("KEL_SECRET_SERVICE_CHILD") == nullptr) {
        const std::string session = KelTestFindProgram("dbus-run-session");
        const std::string keyring = KelTestFindProgram("gnome-keyring-daemon");
        if (session.empty() || keyring.empty()) {
            GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing (apt-get install dbus gnome-keyring)";
        }
        char self[4096];
        // readlink writes no terminator, so one byte is kept back for it.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        const std::string command = "KEL_SECRET_SERVICE_CHILD='" + keyring + "' '" + session + "' -- '" + self +
                                    "' --gtest_filter=ConfigTest.SecretServiceHoldsTheBlock > '" + root_ +
                                    "/child.txt' 2>&1";
        const int status = system(command.c_str());
        EXPECT_EQ(status, 0) << ReadAll(root_ + "/child.txt");
        // A status of 0 could also come from a run that skipped the test or matched none, so the
        // output must speak of one test passed.
        EXPECT_NE(ReadAll(root_ + "/child.txt").find("[  PASSED  ] 1 test"), std::string::npos)
            << ReadAll(root_ + "/child.txt");
        return;
    }
    // The new bus must start without the service, otherwise the waiting loop would not be waiting
    // for the daemon started here.
    ASSERT_FALSE(AppSecretServiceAvailable());
    // The daemon reads the keyring's password from standard input, which lets it unlock without
    // asking anyone.
    const std::string start = std::string("printf kel-test | '") + getenv("KEL_SECRET_SERVICE_CHILD") +
                              "' --unlock --components=secrets > /dev/null";
    ASSERT_EQ(system(start.c_str()), 0);
    // Tries up to 100 times, 50 ms apart, which is about five seconds.
    for (int i = 0; i < 100 && !AppSecretServiceAvailable(); ++i) {
        usleep(50000);  // the daemon claims its bus name after forking
    }
    ASSERT_TRUE(AppSecretServiceAvailable());
    // The daemon has forked away from the shell that started it, so the bus is asked for the pid
    // needed to stop it.
    const pid_t daemon = BusNameOwnerPid("org.freedesktop.secrets");
    // A product name of its own keeps this item apart from one stored under the default name.
    AppCryptographySetProductName_("TalvoKeyringTest");
    AppConfiguration_ config;
    ASSERT_NE(Construct(&config), nullptr);
    ASSERT_TRUE(AppConfigurationSetPassword(&config, "kept in the keyring"));
    AppConfigurationDestruct(&config);
    GKeyFile *file = LoadFile();
    gchar *zone = g_key_file_get_string(file, "2.0", "Protected Zone", nullptr);
    // With the zone empty, the password found by the second construction cannot have come from the
    // file.
    EXPECT_STREQ(zone, "");
    g_free(zone);
    g_key_file_free(file);
    ASSERT_NE(Construct(&config), nullptr);
    EXPECT_STREQ(AppConfigurationGetPassword(&config), "kept in the keyring");
    AppConfigurationDestruct(&config);
    EXPECT_TRUE(AppSecretServiceClear("TalvoKeyringTest"));
    // Null brings back the default name. TearDown does not do this, and the name belongs to the
    // process.
    AppCryptographySetProductName_(nullptr);
    // A pid of 0 would make kill signal the test's own process group.
    if (daemon > 0) {
        kill(daemon, SIGTERM);
    }
}

}  // namespace
