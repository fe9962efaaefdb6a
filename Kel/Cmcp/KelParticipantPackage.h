// The participant event package ("content" documents, version 4): the roster
// of a conference, whole ("full") or its changes ("partial"), each
// participant with its media sources. The focus writes it into notifies; the
// endpoint's membership reads it into roster events.
//
// The records and their operations (prefix KelPartPkg) are generated from
// Schema/KelParticipantPackage.xsd into "Kel/Cmcp/KelParticipantPackageSchema.h".
// The identity record is the common protocol schema's and the source
// properties are the capability description's (KelProtocolIdentity,
// KelScelProperty).
//
// A status or event text outside its list fails the whole document, so a
// reader never branches on a value that no text gave. CheckVersion requires
// the optional version attribute to be present and 4; reading itself accepts
// any version or none.
#ifndef KEL_CMCP_KELPARTICIPANTPACKAGE_H
#define KEL_CMCP_KELPARTICIPANTPACKAGE_H

#include "Kel/Cmcp/KelParticipantPackageSchema.h"

// Indexes of the status and event texts.
inline constexpr KelPartPkgParticipantPackageStatus kelPartPkgStatusFull = 0;
inline constexpr KelPartPkgParticipantPackageStatus kelPartPkgStatusPartial = 1;
inline constexpr KelPartPkgParticipantEvent kelPartPkgEventLeave = 0;
inline constexpr KelPartPkgParticipantEvent kelPartPkgEventUpdate = 1;
inline constexpr KelPartPkgParticipantEvent kelPartPkgEventJoin = 2;

#endif
