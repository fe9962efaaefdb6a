// The selected-participant event package ("content" documents, version 2):
// the conference's selected participants, in the order of the focus's
// selection list, each as its URI text with a generation number (its
// position in the list) and an "active" flag. The focus writes it into
// notifies; the endpoint's membership reads the URIs from it.
//
// The records and their operations (prefix KelSelPartPkg) are generated from
// Schema/KelSelectedParticipantPackage.xsd into
// "Kel/Cmcp/KelSelectedParticipantPackageSchema.h". A selected participant's
// URI is its simple content: GetBase_/SetBase_ and their WithString_ forms.
// The generation's range of 0 to 7 is recorded in the tables, never
// enforced. CheckVersion requires the optional version attribute to be
// present and 2; reading itself accepts any version or none.
#ifndef KEL_CMCP_KELSELECTEDPARTICIPANTPACKAGE_H
#define KEL_CMCP_KELSELECTEDPARTICIPANTPACKAGE_H

#include "Kel/Cmcp/KelSelectedParticipantPackageSchema.h"

#endif
