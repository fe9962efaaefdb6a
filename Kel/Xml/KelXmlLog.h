// The Xml module's log categories: "KelXmlParser" for the tokenizer and
// "KelXsdParser" for the schema-driven reader and the built-in conversions.
// Each index is -1 while the module is stopped, so that a parser used
// outside the module logs nothing rather than into a stale index that the
// log module may since have handed to another category.
#ifndef KEL_XML_KELXMLLOG_H
#define KEL_XML_KELXMLLOG_H

#include <atomic>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelTypes.h"

extern std::atomic<KelInt> kelXmlParserLogCategory_;
extern std::atomic<KelInt> kelXsdParserLogCategory_;

inline KelInt KelXmlParserLogCategory_(void) { return kelXmlParserLogCategory_.load(std::memory_order_relaxed); }
inline KelInt KelXsdParserLogCategory_(void) { return kelXsdParserLogCategory_.load(std::memory_order_relaxed); }

#endif
