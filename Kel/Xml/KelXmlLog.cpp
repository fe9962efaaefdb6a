/*
 * Defines the module's two log category indexes, which start at -1.
 */
#include "Kel/Xml/KelXmlLog.h"

std::atomic<KelInt> kelXmlParserLogCategory_{-1};
std::atomic<KelInt> kelXsdParserLogCategory_{-1};
