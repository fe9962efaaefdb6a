// The conference-data documents: root element "ConfDataMessage" with its
// camera, recorder, participant and router tables. The records and their
// operations are generated from Schema/KelCsConfDataParser.xsd at build time.
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARSER_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATAPARSER_H

#include "Kel/ConferenceServer/ConfData/KelCsConfDataParserSchema.h"

// The namespace the documents are written with ("KelCsConfDataParser" is its prefix).
extern const char *const kKelCsConfDataNamespace;

#endif
