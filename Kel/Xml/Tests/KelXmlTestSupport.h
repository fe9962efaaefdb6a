// Test support for the XML tests: a tokenizer that records its events, and
// streams that deliver a text in pieces.
#ifndef KEL_XML_TESTS_KELXMLTESTSUPPORT_H
#define KEL_XML_TESTS_KELXMLTESTSUPPORT_H

#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Xml/KelXmlParser.h"

// Records every callback of a tokenizer as one line: S(name) start of start
// tag, E(name) end of start tag, /(name) end tag, A(name=value) attribute,
// T(text) content, C(text) comment, P(target|data) processing instruction.
struct KelXmlEventRecorder {
    std::vector<std::string> events;
    bool joinText = false;  // append consecutive content to one T event

    void Attach(KelXmlParser *parser);
    std::string Joined() const;
};

// Feeds a text to the tokenizer in the given pieces (each a KelUtf8Stream
// that reports "no byte now" at its end, the last one the end of input), or
// byte by byte. Returns the result of the last parse call that returned.
struct KelXmlFeed {
    static bool Whole(KelXmlParser *parser, const std::string &text, bool spans = true);
    static bool Split(KelXmlParser *parser, const std::string &text, size_t at);
    static bool ByteByByte(KelXmlParser *parser, const std::string &text);
};

#endif
