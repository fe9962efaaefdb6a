#include "Kel/ConferenceServer/ConfMsg/KelCsConfMsgParser.h"

const char *const kKelCsConfMsgNamespace = "http://talvo.example.net/ns/KelCsConfMsgParser.xsd";
