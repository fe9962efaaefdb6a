/*
 * Defines the namespace string that the header declares for the documents.
 */
#include "Kel/ConferenceServer/ConfData/KelCsConfDataParser.h"

const char *const kKelCsConfDataNamespace = "http://talvo.example.net/ns/KelCsConfDataParser.xsd";
