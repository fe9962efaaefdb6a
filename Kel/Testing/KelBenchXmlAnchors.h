// Anchor code shared by the XML benchmarks: a document as the calls a writer
// makes (recorded once by each benchmark), and libxml2's xmlTextWriter
// replaying those calls into a reused memory buffer; and libxml2's SAX2 push
// parser tokenizing a text into empty handlers.
#ifndef KEL_TESTING_KELBENCHXMLANCHORS_H
#define KEL_TESTING_KELBENCHXMLANCHORS_H

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"

struct KelBenchXmlWriteEvent {
    enum Kind { kStart, kText, kRaw, kEnd } kind;
    std::string text;  // element name, character data or raw text
    std::vector<std::pair<std::string, std::string>> attributes;
};

inline const xmlChar *KelBenchXmlChars(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); }

// The libxml2 write anchor: one xmlTextWriter per iteration over the same
// buffer, emptied first; bytes processed are the written document's length.
inline void KelBenchLibxml2WriteEvents(benchmark::State &state, const std::vector<KelBenchXmlWriteEvent> &events) {
    xmlBufferPtr buffer = xmlBufferCreate();
    int64_t bytes = 0;
    for (auto _ : state) {
        xmlBufferEmpty(buffer);
        xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
        for (const KelBenchXmlWriteEvent &e : events) {
            switch (e.kind) {
                case KelBenchXmlWriteEvent::kStart:
                    xmlTextWriterStartElement(writer, KelBenchXmlChars(e.text));
                    for (const auto &[name, value] : e.attributes) {
                        xmlTextWriterWriteAttribute(writer, KelBenchXmlChars(name), KelBenchXmlChars(value));
                    }
                    break;
                case KelBenchXmlWriteEvent::kText:
                    xmlTextWriterWriteString(writer, KelBenchXmlChars(e.text));
                    break;
                case KelBenchXmlWriteEvent::kRaw:
                    xmlTextWriterWriteRaw(writer, KelBenchXmlChars(e.text));
                    break;
                case KelBenchXmlWriteEvent::kEnd:
                    xmlTextWriterEndElement(writer);
                    break;
            }
        }
        xmlFreeTextWriter(writer);  // flushes into the buffer
        bytes = xmlBufferLength(buffer);
        benchmark::DoNotOptimize(xmlBufferContent(buffer));
    }
    xmlBufferFree(buffer);
    state.SetBytesProcessed(state.iterations() * bytes);
}

inline void KelBenchSaxStart_(void *, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **, int,
                              int, const xmlChar **) {}
inline void KelBenchSaxEnd_(void *, const xmlChar *, const xmlChar *, const xmlChar *) {}
inline void KelBenchSaxCharacters_(void *, const xmlChar *, int) {}

// The libxml2 read anchor: one SAX2 push parser, reset between iterations,
// tokenizing text into empty handlers; refused text stops the benchmark with
// refusal as its error.
inline void KelBenchLibxml2SaxRead(benchmark::State &state, const std::string &text, const char *refusal) {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = KelBenchSaxStart_;
    sax.endElementNs = KelBenchSaxEnd_;
    sax.characters = KelBenchSaxCharacters_;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    for (auto _ : state) {
        xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, nullptr);
        xmlParseChunk(ctxt, text.data(), static_cast<int>(text.size()), 1);
        if (!ctxt->wellFormed) {
            state.SkipWithError(refusal);
            break;
        }
    }
    xmlFreeParserCtxt(ctxt);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

inline void KelBenchRecordStart_(void *user, const xmlChar *name, const xmlChar *, const xmlChar *, int,
                                 const xmlChar **, int count, int, const xmlChar **attributes) {
    KelBenchXmlWriteEvent e{KelBenchXmlWriteEvent::kStart, reinterpret_cast<const char *>(name), {}};
    for (int i = 0; i < count; ++i) {
        const xmlChar *const *a = attributes + 5 * i;  // name, prefix, URI, value, end
        e.attributes.emplace_back(reinterpret_cast<const char *>(a[0]),
                                  std::string(reinterpret_cast<const char *>(a[3]), static_cast<size_t>(a[4] - a[3])));
    }
    static_cast<std::vector<KelBenchXmlWriteEvent> *>(user)->push_back(std::move(e));
}

inline void KelBenchRecordEnd_(void *user, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<std::vector<KelBenchXmlWriteEvent> *>(user)->push_back({KelBenchXmlWriteEvent::kEnd, {}, {}});
}

inline void KelBenchRecordText_(void *user, const xmlChar *text, int length) {
    auto *events = static_cast<std::vector<KelBenchXmlWriteEvent> *>(user);
    const std::string s(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
    if (!events->empty() && events->back().kind == KelBenchXmlWriteEvent::kText) {
        events->back().text += s;
    } else {
        events->push_back({KelBenchXmlWriteEvent::kText, s, {}});
    }
}

// The document as the calls a writer makes, recorded with libxml2's SAX2
// parser; false when libxml2 refuses the text.
inline bool KelBenchLibxml2RecordEvents(const std::string &text, std::vector<KelBenchXmlWriteEvent> *events) {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = KelBenchRecordStart_;
    sax.endElementNs = KelBenchRecordEnd_;
    sax.characters = KelBenchRecordText_;
    return xmlSAXUserParseMemory(&sax, events, text.data(), static_cast<int>(text.size())) == 0;
}

// The libxml2 write anchor for a text: its writer calls recorded once, then
// replayed each iteration.
inline void KelBenchLibxml2WriteDocument(benchmark::State &state, const std::string &text) {
    std::vector<KelBenchXmlWriteEvent> events;
    if (!KelBenchLibxml2RecordEvents(text, &events)) {
        state.SkipWithError("libxml2 refuses the document");
        return;
    }
    KelBenchLibxml2WriteEvents(state, events);
}

// Our side of a read benchmark: the whole document into records and freed again.
template <typename T>
void KelBenchReadRecords(benchmark::State &state, const std::string &text,
                         T *(*create)(const char *, size_t, KelAllocator *), void (*destroy)(T *),
                         KelAllocator *allocator) {
    for (auto _ : state) {
        T *r = create(text.data(), text.size(), allocator);
        if (r == nullptr) {
            state.SkipWithError("the document does not read");
            break;
        }
        destroy(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Our side of a write benchmark: the records of the document written again
// into one reused string (namespace flag ns, compact flag compact), which
// must give the same text.
template <typename T>
void KelBenchWriteRecords(benchmark::State &state, const std::string &text,
                          T *(*create)(const char *, size_t, KelAllocator *), void (*destroy)(T *),
                          KelBool (*encode)(const T *, KelBool, KelBool, KelString *), KelBool ns, KelBool compact,
                          KelAllocator *allocator) {
    T *r = create(text.data(), text.size(), allocator);
    if (r == nullptr) {
        state.SkipWithError("the document does not read");
        return;
    }
    KelString out;
    KelStringConstructDefault(&out, allocator);
    for (auto _ : state) {
        out.length = 0;
        if (!encode(r, ns, compact, &out)) {
            state.SkipWithError("the document does not write");
            break;
        }
        benchmark::DoNotOptimize(out.text);
    }
    if (std::string(KelStringGetCStr(&out), out.length) != text) {
        state.SkipWithError("the records write another text");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    KelStringDestruct(&out);
    destroy(r);
}

#endif
