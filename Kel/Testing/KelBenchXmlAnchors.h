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

#endif
