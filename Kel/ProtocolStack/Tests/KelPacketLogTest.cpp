// What the reader logs about packets it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

keltest::LogText Error(const std::string &message) { return {"ERROR", "KelXsdParser", message}; }

// Each refusal here logs two error lines: the element as written in the document, prefix included,
// then the missing attribute.
TEST(KelPacketLogTest, RefusedPacketsNameWhatIsMissing) {
    KelTestAllocator alloc;
    keltest::LogCapture log("debug@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    // An empty error list also means that the document must parse.
    struct {
        const char *doc;
        std::vector<keltest::LogText> errors;
    } cases[] = {
        {"<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"7\"><x/></request><ack>5</ack>"
         "</packet>",
         {}},
        {"<Kel:packet xmlns:Kel=\"u\" srcUri=\"a\" dstUri=\"b\"></Kel:packet>",
         {Error("Missing attributes for element <Kel:packet>:"), Error("  \"version\"")}},
        {"<packet dstUri=\"b\" version=\"2\"><response><x/></response></packet>",
         {Error("Missing attributes for element <packet>:"), Error("  \"srcUri\"")}},
        {"<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><response><x/></response></packet>",
         {Error("Missing attributes for element <response>:"), Error("  \"transactionId\"")}},
    };
    for (const auto &c : cases) {
        // Drops the lines of the previous case, which would otherwise count against this one.
        log.Clear();
        KelPacket *packet = KelPacketCreateFromXml(c.doc, alloc.Get());
        // A failed expectation does not end the loop, so one bad case does not hide the later
        // ones; the null check below keeps that possible.
        EXPECT_EQ(packet != nullptr, c.errors.empty()) << c.doc;
        if (packet != nullptr) {
            KelPacketDestroy(packet);
        }
        std::vector<keltest::LogText> errors;
        for (const keltest::LogText &line : log.Texts()) {
            EXPECT_EQ(line.category, "KelXsdParser");
            // The capture takes debug lines too; their category is checked, but they are left out
            // of the comparison.
            if (line.level != "DEBUG") {
                errors.push_back(line);
            }
        }
        EXPECT_EQ(errors, c.errors) << c.doc;
    }
}

}  // namespace
