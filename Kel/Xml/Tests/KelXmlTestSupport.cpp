/*
 * Turns the tokenizer's callbacks into short event strings and feeds it a text through one or more
 * streams. Attach puts the recorder's address into the parser's userData, where each callback
 * finds it again, so the recorder must stay in place while the parser is in use. The feeding
 * functions share one helper, which builds a reader and a stream for a single parse call; what
 * lasts from one piece to the next is the state in the parser.
 */
#include "Kel/Xml/Tests/KelXmlTestSupport.h"

#include "Kel/Xml/KelXmlMemoryReader.h"

namespace {

KelXmlEventRecorder *RecorderOf(KelXmlParser *p) { return static_cast<KelXmlEventRecorder *>(p->userData); }

std::string Text(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }

KelBool OnStart(KelXmlParser *p, const KelString *name) {
    RecorderOf(p)->events.push_back("S(" + Text(name) + ")");
    return true;
}
KelBool OnEndOfStart(KelXmlParser *p, const KelString *name) {
    RecorderOf(p)->events.push_back("E(" + Text(name) + ")");
    return true;
}
KelBool OnEnd(KelXmlParser *p, const KelString *name) {
    RecorderOf(p)->events.push_back("/(" + Text(name) + ")");
    return true;
}
KelBool OnAttribute(KelXmlParser *p, const KelString *name, const KelString *value) {
    RecorderOf(p)->events.push_back("A(" + Text(name) + "=" + Text(value) + ")");
    return true;
}
KelBool OnContent(KelXmlParser *p, const KelString *text) {
    KelXmlEventRecorder *r = RecorderOf(p);
    // Joining drops empty pieces and inserts the text before the closing bracket of the last
    // event: "T(x)" and "y" become "T(xy)". Any other event in between starts a new T.
    if (r->joinText) {
        if (text->length == 0) {
            return true;
        }
        if (!r->events.empty() && r->events.back().rfind("T(", 0) == 0) {
            std::string &last = r->events.back();
            last.insert(last.size() - 1, Text(text));
            return true;
        }
    }
    r->events.push_back("T(" + Text(text) + ")");
    return true;
}
KelBool OnComment(KelXmlParser *p, const KelString *text) {
    RecorderOf(p)->events.push_back("C(" + Text(text) + ")");
    return true;
}
KelBool OnPi(KelXmlParser *p, const KelString *target, const KelString *data) {
    RecorderOf(p)->events.push_back("P(" + Text(target) + "|" + Text(data) + ")");
    return true;
}

// Reads the bytes from "from" up to, not including, "to". The flag last makes the end of the range
// the end of input; spans lets the tokenizer fetch several bytes at a time.
bool Feed(KelXmlParser *parser, const std::string &text, size_t from, size_t to, bool last, bool spans) {
    KelXmlMemoryReader piece;
    KelXmlMemoryReaderConstruct(&piece, text.data() + from, to - from, last);
    KelUtf8Stream stream;
    KelUtf8StreamConstruct(&stream, ReadCharFromBuffer_, &piece);
    if (spans) {
        KelUtf8StreamSetSpanReader(&stream, KelXmlMemoryReaderReadSpan);
    }
    return KelXmlParserParse(parser, &stream);
}

}  // namespace

void KelXmlEventRecorder::Attach(KelXmlParser *parser) {
    parser->userData = this;
    KelXmlParserRegisterStartOfStartTagCallback(parser, OnStart);
    KelXmlParserRegisterEndOfStartTagCallback(parser, OnEndOfStart);
    KelXmlParserRegisterEndTagCallback(parser, OnEnd);
    KelXmlParserRegisterAttributeCallback(parser, OnAttribute);
    KelXmlParserRegisterContentCallback(parser, OnContent);
    KelXmlParserRegisterCommentCallback(parser, OnComment);
    KelXmlParserRegisterProcessingInstructionCallback(parser, OnPi);
}

std::string KelXmlEventRecorder::Joined() const {
    std::string all;
    for (const std::string &e : events) {
        all += e;
    }
    return all;
}

bool KelXmlFeed::Whole(KelXmlParser *parser, const std::string &text, bool spans) {
    return Feed(parser, text, 0, text.size(), true, spans);
}

bool KelXmlFeed::Split(KelXmlParser *parser, const std::string &text, size_t at) {
    if (!Feed(parser, text, 0, at, false, true)) {
        return false;
    }
    return Feed(parser, text, at, text.size(), true, true);
}

bool KelXmlFeed::ByteByByte(KelXmlParser *parser, const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!Feed(parser, text, i, i + 1, false, false)) {
            return false;
        }
    }
    // An empty last piece brings the end of input without another byte, so an empty text is ended
    // properly too.
    return Feed(parser, text, text.size(), text.size(), true, false);
}
