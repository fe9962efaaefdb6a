// The conference-message documents: root element "ConfMsgMessage" holding
// one camera, VISCA, text, block-media or media-off command. The records and
// their operations are generated from Schema/KelCsConfMsgParser.xsd at build
// time.
#ifndef KEL_CONFERENCESERVER_CONFMSG_KELCSCONFMSGPARSER_H
#define KEL_CONFERENCESERVER_CONFMSG_KELCSCONFMSGPARSER_H

#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsgParserSchema.h"

// The namespace the documents are written with ("KelCsConfMsgParser" is its prefix).
extern const char *const kKelCsConfMsgNamespace;

#endif
