// Conference messages: every constructor read back by its reader, through
// the XML text both ways; what constructors refuse; what readers refuse and
// the lines they log; the module's version.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsg.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

class KelCsConfMsgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelCsConfMsgInitialize());
        ASSERT_NE(KelStringConstructCStr(&camera, "cam-1", KelMallocAllocatorGet()), nullptr);
    }
    void TearDown() override {
        KelStringDestruct(&camera);
        KelCsConfMsgUninitialize();
    }
    // The message written to text and read back (the caller destroys it).
    static KelCsConfMsgParserMessage *ThroughXml(const KelCsConfMsgParserMessage *m) {
        KelString text;
        EXPECT_NE(KelCsConfMsgEncodeToXml(&text, m), nullptr);
        KelCsConfMsgParserMessage *back = KelCsConfMsgCreateFromXml(KelStringGetCStr(&text), text.length);
        KelStringDestruct(&text);
        return back;
    }
    static KelCsConfMsgParserMessage *Read(const std::string &body) {
        const std::string doc = "<ConfMsgMessage><Version>1.0.2</Version><MessageId>9</MessageId>" + body +
                                "</ConfMsgMessage>";
        return KelCsConfMsgCreateFromXml(doc.data(), doc.size());
    }
    KelString camera;
};

std::string Str(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }

// Each constructor, the message read back from its text, and the check of
// its reader.
TEST_F(KelCsConfMsgTest, EveryCommandReadsBackThroughItsReader) {
    const KelUint left = KELCSCONFMSG_PAN_LEFT, in = KELCSCONFMSG_FOCUS_IN;
    struct Row {
        const char *name;
        std::function<KelCsConfMsgParserMessage *(KelCsConfMsgParserMessage *)> build;
        KelUint type;
        std::function<void(const KelCsConfMsgParserMessage *)> check;
    };
    const KelString *cam = &camera;
    const Row rows[] = {
        {"camera start", [&](auto *m) { return KelCsConfMsgConstructCameraStart(m, 1, cam, &left, nullptr, nullptr, &in, 0); },
         KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             const KelUint *pan, *tilt, *zoom, *focus;
             KelUint timeout = 0;
             ASSERT_TRUE(KelCsConfMsgGetCameraStart(m, &pan, &tilt, &zoom, &focus, &timeout));
             EXPECT_EQ(timeout, 800u);  // 0 asks for the longest
             ASSERT_NE(pan, nullptr);
             EXPECT_EQ(*pan, KELCSCONFMSG_PAN_LEFT);
             EXPECT_EQ(tilt, nullptr);
             EXPECT_EQ(zoom, nullptr);
             ASSERT_NE(focus, nullptr);
             EXPECT_EQ(*focus, KELCSCONFMSG_FOCUS_IN);
             KelUint command = 99;
             ASSERT_TRUE(KelCsConfMsgGetCameraType(m, &command));
             EXPECT_EQ(command, KELCSCONFMSG_CAMERA_START);
             const KelString *id = nullptr;
             ASSERT_TRUE(KelCsConfMsgGetCameraId(m, &id));
             EXPECT_EQ(Str(id), "cam-1");
         }},
        {"camera continue", [&](auto *m) { return KelCsConfMsgConstructCameraContinue(m, 2, cam); },
         KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint command = 99;
             ASSERT_TRUE(KelCsConfMsgGetCameraType(m, &command));
             EXPECT_EQ(command, KELCSCONFMSG_CAMERA_CONTINUE);
         }},
        {"camera stop", [&](auto *m) { return KelCsConfMsgConstructCameraStop(m, 3, cam); }, KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint command = 99;
             ASSERT_TRUE(KelCsConfMsgGetCameraType(m, &command));
             EXPECT_EQ(command, KELCSCONFMSG_CAMERA_STOP);
             KelUint source = 0;
             EXPECT_FALSE(KelCsConfMsgGetCameraSelectSource(m, &source));  // another command
         }},
        {"select source", [&](auto *m) { return KelCsConfMsgConstructCameraSelectSource(m, 4, cam, 15); },
         KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint v = 0;
             ASSERT_TRUE(KelCsConfMsgGetCameraSelectSource(m, &v));
             EXPECT_EQ(v, 15u);
             EXPECT_FALSE(KelCsConfMsgGetCameraSourceSwitched(m, &v));
         }},
        {"source switched", [&](auto *m) { return KelCsConfMsgConstructCameraSourceSwitched(m, 5, cam, 0); },
         KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint v = 9;
             ASSERT_TRUE(KelCsConfMsgGetCameraSourceSwitched(m, &v));
             EXPECT_EQ(v, 0u);
         }},
        {"store preset", [&](auto *m) { return KelCsConfMsgConstructCameraStorePreset(m, 6, cam, 3); },
         KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint v = 0;
             ASSERT_TRUE(KelCsConfMsgGetCameraStorePreset(m, &v));
             EXPECT_EQ(v, 3u);
             EXPECT_FALSE(KelCsConfMsgGetCameraActivatePreset(m, &v));
         }},
        {"activate preset", [&](auto *m) { return KelCsConfMsgConstructCameraActivatePreset(m, 7, cam, 7); },
         KELCSCONFMSG_TYPE_CAMERA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint v = 0;
             ASSERT_TRUE(KelCsConfMsgGetCameraActivatePreset(m, &v));
             EXPECT_EQ(v, 7u);
         }},
        {"visca",
         [&](auto *m) {
             KelDataBuffer data;
             KelDataBufferConstruct(&data, 4, KelMallocAllocatorGet());
             const KelUint8 bytes[] = {0x81, 0x00, 0x09, 0xFF};
             std::copy(bytes, bytes + 4, KelDataBufferGetData(&data));
             KelDataBufferSetLength(&data, 4);
             KelCsConfMsgParserMessage *r = KelCsConfMsgConstructVisca(m, 8, cam, KELCSCONFMSG_VISCA_CUSTOM, &data);
             KelDataBufferDestruct(&data);
             return r;
         },
         KELCSCONFMSG_TYPE_VISCA,
         [](const KelCsConfMsgParserMessage *m) {
             const KelString *id = nullptr;
             KelUint type = 0;
             const KelDataBuffer *data = nullptr;
             ASSERT_TRUE(KelCsConfMsgGetVisca(m, &id, &type, &data));
             EXPECT_EQ(Str(id), "cam-1");
             EXPECT_EQ(type, KELCSCONFMSG_VISCA_CUSTOM);
             EXPECT_EQ(std::vector<KelUint8>(data->start, data->start + data->length),
                       (std::vector<KelUint8>{0x81, 0x00, 0x09, 0xFF}));
             EXPECT_FALSE(KelCsConfMsgGetCameraId(m, &id));
         }},
        {"text to one", [&](auto *m) { return KelCsConfMsgConstructText(m, 9, cam, false); }, KELCSCONFMSG_TYPE_TEXT,
         [](const KelCsConfMsgParserMessage *m) {
             const KelString *text = nullptr;
             KelBool all = true;
             ASSERT_TRUE(KelCsConfMsgGetText(m, &text, &all));
             EXPECT_EQ(Str(text), "cam-1");
             EXPECT_FALSE(all);
         }},
        {"text to all", [&](auto *m) { return KelCsConfMsgConstructText(m, 10, cam, true); }, KELCSCONFMSG_TYPE_TEXT,
         [](const KelCsConfMsgParserMessage *m) {
             const KelString *text = nullptr;
             KelBool all = false;
             ASSERT_TRUE(KelCsConfMsgGetText(m, &text, &all));
             EXPECT_TRUE(all);
         }},
        {"block media", [&](auto *m) { return KelCsConfMsgConstructBlockMedia(m, 11, KELCSCONFMSG_STREAM_SHARE, true, true); },
         KELCSCONFMSG_TYPE_BLOCKMEDIA,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint stream = 9;
             KelBool block = false, all = false;
             ASSERT_TRUE(KelCsConfMsgGetBlockMedia(m, &stream, &block, &all));
             EXPECT_EQ(stream, KELCSCONFMSG_STREAM_SHARE);
             EXPECT_TRUE(block);
             EXPECT_TRUE(all);
             EXPECT_FALSE(KelCsConfMsgGetMediaOff(m, &stream, &block, &all));
         }},
        {"media off", [&](auto *m) { return KelCsConfMsgConstructMediaOff(m, 12, KELCSCONFMSG_STREAM_AUDIO, false, false); },
         KELCSCONFMSG_TYPE_MEDIAOFF,
         [](const KelCsConfMsgParserMessage *m) {
             KelUint stream = 9;
             KelBool off = true, all = true;
             ASSERT_TRUE(KelCsConfMsgGetMediaOff(m, &stream, &off, &all));
             EXPECT_EQ(stream, KELCSCONFMSG_STREAM_AUDIO);
             EXPECT_FALSE(off);
             EXPECT_FALSE(all);
         }},
    };
    KelUint id = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        KelCsConfMsgParserMessage built;
        ASSERT_EQ(row.build(&built), &built);
        EXPECT_EQ(KelCsConfMsgGetType(&built), row.type);
        EXPECT_EQ(KelCsConfMsgGetId(&built), id);
        EXPECT_EQ(Str(KelCsConfMsgGetMessageVersion(&built)), "1.0.2");
        row.check(&built);
        KelCsConfMsgParserMessage *back = ThroughXml(&built);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(KelCsConfMsgGetId(back), id);
        EXPECT_TRUE(KelCsConfMsgParserMessageEqual(&built, back));
        row.check(back);
        KelCsConfMsgParserMessageDestroy(back);
        KelCsConfMsgParserMessageDestruct(&built);
        ++id;
    }
}

TEST_F(KelCsConfMsgTest, ConstructorsRefuse) {
    keltest::LogCapture log("error@KelCsConfMsg");
    const KelUint up = KELCSCONFMSG_TILT_UP;
    KelCsConfMsgParserMessage m;
    struct Row {
        const char *name;
        KelCsConfMsgParserMessage *result;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"timeout past 800", KelCsConfMsgConstructCameraStart(&m, 1, &camera, nullptr, &up, nullptr, nullptr, 801), {}},
        {"no direction", KelCsConfMsgConstructCameraStart(&m, 1, &camera, nullptr, nullptr, nullptr, nullptr, 5),
         {"ConfMsgConstructCameraStart failed - No parameters set."}},
        {"source 16", KelCsConfMsgConstructCameraSelectSource(&m, 1, &camera, 16), {}},
        {"preset 16", KelCsConfMsgConstructCameraActivatePreset(&m, 1, &camera, 16), {}},
        {"no camera", KelCsConfMsgConstructCameraStop(&m, 1, nullptr), {}},
        {"no storage", KelCsConfMsgConstructText(nullptr, 1, &camera, false), {}},
        {"no VISCA bytes", KelCsConfMsgConstructVisca(&m, 1, &camera, 1, nullptr), {}},
        {"share off", KelCsConfMsgConstructMediaOff(&m, 1, KELCSCONFMSG_STREAM_SHARE, true, false),
         {"ConfMsgConstructMediaOff failed - Share stream type not allwoed."}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.result, nullptr) << row.name;
    }
    std::vector<std::string> expected;
    for (const Row &row : rows) {
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    }
    EXPECT_EQ(log.Messages("ERROR"), expected);
}

// Received messages of the right kind whose values are missing or out of
// range: refused with the reader's line. Another kind: refused silently.
TEST_F(KelCsConfMsgTest, ReadersRefuseMissingValues) {
    const std::string cam = "<CameraId>c</CameraId>";
    struct Row {
        const char *name;
        std::string body;
        std::function<KelBool(const KelCsConfMsgParserMessage *)> read;
        const char *line;  // null: refused without a line
    };
    const auto start = [](const KelCsConfMsgParserMessage *m) {
        const KelUint *p, *t, *z, *f;
        KelUint timeout;
        return KelCsConfMsgGetCameraStart(m, &p, &t, &z, &f, &timeout);
    };
    const auto select = [](const KelCsConfMsgParserMessage *m) {
        KelUint v;
        return KelCsConfMsgGetCameraSelectSource(m, &v);
    };
    const auto visca = [](const KelCsConfMsgParserMessage *m) {
        const KelString *id;
        KelUint type;
        const KelDataBuffer *data;
        return KelCsConfMsgGetVisca(m, &id, &type, &data);
    };
    const auto text = [](const KelCsConfMsgParserMessage *m) {
        const KelString *t;
        KelBool all;
        return KelCsConfMsgGetText(m, &t, &all);
    };
    const auto block = [](const KelCsConfMsgParserMessage *m) {
        KelUint s;
        KelBool b, all;
        return KelCsConfMsgGetBlockMedia(m, &s, &b, &all);
    };
    const auto off = [](const KelCsConfMsgParserMessage *m) {
        KelUint s;
        KelBool b, all;
        return KelCsConfMsgGetMediaOff(m, &s, &b, &all);
    };
    const char *timeoutLine = "ConfMsgGetCameraStart failed - timeout parameter missing or out of range.";
    const Row rows[] = {
        {"start, timeout 0", "<Camera>" + cam + "<Command>Start</Command><Pan>Left</Pan><Timeout>0</Timeout></Camera>",
         start, timeoutLine},
        {"start, timeout 1000",
         "<Camera>" + cam + "<Command>Start</Command><Pan>Left</Pan><Timeout>1000</Timeout></Camera>", start,
         timeoutLine},
        {"start, no timeout", "<Camera>" + cam + "<Command>Start</Command><Pan>Left</Pan></Camera>", start, timeoutLine},
        {"start, no direction", "<Camera>" + cam + "<Command>Start</Command><Timeout>5</Timeout></Camera>", start,
         "ConfMsgGetCameraStart failed - message did not contain at least one directional parameter."},
        {"start, another command", "<Camera>" + cam + "<Command>Stop</Command></Camera>", start, nullptr},
        {"select source 16", "<Camera>" + cam + "<Command>SelectSource</Command><Val>16</Val></Camera>", select,
         "ConfMsgGetCameraSelectSource failed - source number parameter missing or out of range."},
        {"select source, no number", "<Camera>" + cam + "<Command>SelectSource</Command></Camera>", select,
         "ConfMsgGetCameraSelectSource failed - source number parameter missing or out of range."},
        {"select source of a text", "<TextMsg><Text>t</Text></TextMsg>", select, nullptr},
        {"visca, no bytes", "<Visca>" + cam + "<MsgType>Command</MsgType></Visca>", visca,
         "ConfMsgGetVisca failed - required parameter missing."},
        {"visca, no camera", "<Visca><CameraId></CameraId><MsgType>Command</MsgType><Msg>AQ==</Msg></Visca>", visca,
         "ConfMsgGetVisca failed - required parameter missing."},
        {"visca, no type", "<Visca>" + cam + "</Visca>", visca, nullptr},
        {"text, none", "<TextMsg></TextMsg>", text, "ConfMsgGetText failed - required parameter missing."},
        {"block, no stream", "<BlockMedia></BlockMedia>", block,
         "ConfMsgGetBlockMedia failed - required stream parameter missing."},
        {"media off, no stream", "<MediaOff></MediaOff>", off, "GetMediaOff failed - required stream parameter missing."},
        {"media off of a block", "<BlockMedia><Stream>Video</Stream><Block>true</Block></BlockMedia>", off, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        keltest::LogCapture log("error@KelCsConfMsg");
        KelCsConfMsgParserMessage *m = Read(row.body);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(row.read(m));
        std::vector<std::string> expected;
        if (row.line != nullptr) {
            expected.push_back(row.line);
        }
        EXPECT_EQ(log.Messages("ERROR"), expected);
        KelCsConfMsgParserMessageDestroy(m);
    }
    // Null messages and outputs.
    KelUint v;
    EXPECT_FALSE(KelCsConfMsgGetCameraStorePreset(nullptr, &v));
    KelCsConfMsgParserMessage *m = Read("<Camera>" + cam + "<Command>StorePreset</Command><Val>2</Val></Camera>");
    EXPECT_FALSE(KelCsConfMsgGetCameraStorePreset(m, nullptr));
    EXPECT_TRUE(KelCsConfMsgGetCameraStorePreset(m, &v));
    KelCsConfMsgParserMessageDestroy(m);
}

TEST_F(KelCsConfMsgTest, KindsAndVersion) {
    EXPECT_EQ(KelCsConfMsgGetType(nullptr), 0u);
    EXPECT_EQ(KelCsConfMsgGetId(nullptr), 0u);
    EXPECT_EQ(KelCsConfMsgGetMessageVersion(nullptr), nullptr);
    KelCsConfMsgParserMessage *other = Read("<Later>x</Later>");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(KelCsConfMsgGetType(other), KELCSCONFMSG_TYPE_OTHER);
    KelCsConfMsgParserMessageDestroy(other);
    const std::pair<KelUint, const char *> names[] = {{0, "Unknown"}, {1, "Camera"}, {2, "Visca"},  {3, "Text"},
                                                      {4, "BlockMedia"}, {5, "MediaOff"}, {6, "Other"}, {7, "Unknown"}};
    for (const auto &[type, name] : names) {
        EXPECT_STREQ(KelCsConfMsgGetTypeStr(type), name);
    }
    EXPECT_EQ(KelCsConfMsgCreateFromXml(nullptr, 3), nullptr);
    EXPECT_EQ(KelCsConfMsgCreateFromXml("<x/>", 0), nullptr);

    EXPECT_STREQ(KelCsConfMsgGetVersion(), "1.0.2");
    EXPECT_EQ(Str(KelCsConfMsgGetVersionStr()), "1.0.2");
    KelUint n[4] = {9, 9, 9, 9};
    KelCsConfMsgGetVersionNums(&n[0], &n[1], &n[2], &n[3]);
    EXPECT_EQ(std::vector<KelUint>(n, n + 4), (std::vector<KelUint>{1, 0, 2, 0}));
    const std::pair<const char *, bool> checks[] = {{"1.0.9", true},  {"1.0", true},    {"1.0.2", true},
                                                    {"1.1.2", false}, {"2.0.2", false}, {"", false}};
    for (const auto &[text, ok] : checks) {
        EXPECT_EQ(KelCsConfMsgVersionCheck(text), ok) << text;
    }
    KelUint a = 9, b = 9;
    EXPECT_TRUE(KelCsConfMsgVersionStrToNums("1..5", &a, &b, nullptr, nullptr));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);
    EXPECT_FALSE(KelCsConfMsgVersionStrToNums(".1", &a, nullptr, nullptr, nullptr));
}

TEST_F(KelCsConfMsgTest, EncodingNeedsStorageAndMessage) {
    KelString out;
    EXPECT_EQ(KelCsConfMsgEncodeToXml(&out, nullptr), nullptr);
    KelCsConfMsgParserMessage m;
    ASSERT_NE(KelCsConfMsgConstructCameraStop(&m, 0, &camera), nullptr);
    EXPECT_EQ(KelCsConfMsgEncodeToXml(nullptr, &m), nullptr);
    ASSERT_NE(KelCsConfMsgEncodeToXml(&out, &m), nullptr);
    EXPECT_EQ(Str(&out), std::string("<KelCsConfMsgParser:ConfMsgMessage xmlns:KelCsConfMsgParser=\"") +
                             kKelCsConfMsgNamespace +
                             "\"><Version>1.0.2</Version><MessageId>0</MessageId><Camera><CameraId>cam-1</CameraId>"
                             "<Command>Stop</Command></Camera></KelCsConfMsgParser:ConfMsgMessage>");
    KelStringDestruct(&out);
    KelCsConfMsgParserMessageDestruct(&m);
}

}  // namespace
