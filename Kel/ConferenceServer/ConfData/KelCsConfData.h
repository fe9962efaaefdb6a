// The conference-data module: its counted initialisation (core utilities,
// operating-system layer, XML layer, conference-server utilities), the log
// category "KelCsConfData" that the messages and the store write to, and the
// format version "1.0.1.0" with the rule by which a peer's version is
// accepted (same major and minor number).
#ifndef KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATA_H
#define KEL_CONFERENCESERVER_CONFDATA_KELCSCONFDATA_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// Reference counted; the first successful call registers the category and
// builds the version text. False with everything undone on failure.
KelBool KelCsConfDataInitialize(void);
void KelCsConfDataUninitialize(void);

KelInt KelCsConfDataGetLog(void);

// "1.0.1.0".
const char *KelCsConfDataGetVersion(void);
// The version as a string of the malloc allocator; valid while initialised.
const KelString *KelCsConfDataGetVersionStr(void);
// Writes major, minor, patch and build through each pointer that is not null.
void KelCsConfDataGetVersionNums(KelUint *major, KelUint *minor, KelUint *patch, KelUint *build);

// Reads up to four "."-separated decimal numbers; every given output is set
// to 0 first. False for a null text or an empty first field; an empty later
// field ends the parse with true, leaving the rest 0; anything after a fourth
// "." is ignored.
KelBool KelCsConfDataVersionStrToNums(const char *text, KelUint *major, KelUint *minor, KelUint *patch,
                                      KelUint *build);
// True when the text parses and its major and minor numbers are this module's.
KelBool KelCsConfDataVersionCheck(const char *text);

#endif
