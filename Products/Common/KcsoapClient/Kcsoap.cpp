/*
 * Defines the namespace constant; the header's extern declaration gives it external linkage.
 */
#include "Products/Common/KcsoapClient/Kcsoap.h"

const char *const kKcsoapNamespace = "http://talvo.example.net/ns/Kcsoap.xsd";
