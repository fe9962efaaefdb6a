/*
 * Defines the one shared namespace string that parser.h declares extern.
 */
#include "Products/Common/KcapClient/KCAPParser.h"

const char *const kKcap20Namespace = "http://talvo.example.net/ns/KCAP20.xsd";
