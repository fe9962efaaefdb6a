// The conference-control protocol's documents ("commands" and "replies"):
// start and stop of the module, the conversions of view policies,
// generations and sources between the documents (commands and the
// participant package) and the signalling model, and the texts of the
// result codes. The records and their operations are generated from
// Schema/KelCmcp.xsd into "Kel/Cmcp/KelCmcpSchema.h".
#ifndef KEL_CMCP_KELCMCP_H
#define KEL_CMCP_KELCMCP_H

#include "Kel/Cmcp/KelCmcpSchema.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call runs the Utils, Os, Xml and capability
// description initialisers in that order; true on success.
KelBool KelCmcpInitialize(void);
// The last release runs the uninitialisers in reverse order.
void KelCmcpUninitialize(void);

// Self-view policy: the documents and the signalling model number it alike
// (0 show self, 1 hide self, 2 show self if no other); 1 and 2 are kept, any
// other value becomes 0.
KelUint KelCmcpSelfViewPolicyToSelfViewPolicy(KelCmcpSelfViewPolicy policy);
KelCmcpSelfViewPolicy KelCmcpSelfViewPolicyFromSelfViewPolicy(KelUint policy);
// Dynamic-view policy (0 show if not statically viewed, 1 show even if
// statically viewed): 0 and 1 are kept, any other value becomes 1.
KelUint KelCmcpDynamicViewPolicyToDynamicViewPolicy(KelCmcpDynamicViewPolicy policy);
KelCmcpDynamicViewPolicy KelCmcpDynamicViewPolicyFromDynamicViewPolicy(KelUint policy);

// The generation's id, on exactly when its state is "on", and the show
// parameters its params element holds (none without the element). Null for
// a null generation or record.
KelGenerationParameters *KelGenerationParametersConstructFromProtocol(KelGenerationParameters *params,
                                                                      const KelCmcpGeneration *generation,
                                                                      KelAllocator *allocator);

// A signalling source from a participant-package source: the type text
// names a source type in any letter case (else null: the caller skips the
// source); id, and when present name, enabled and secondary id; one
// property per properties element, in order. The label and unparsed content
// are dropped. Null, with nothing left to destroy, when memory runs out.
KelSource *KelSourceConstructFromPartPkg(KelSource *source, const KelPartPkgSource *pkgSource,
                                         KelAllocator *allocator);
// The reverse: id, the type's text, the name (also when empty), the enabled
// element only for an enabled source (absent reads back as disabled), the
// secondary id when the source has one, and the properties in order. Null,
// with nothing left to destroy, when memory runs out.
KelPartPkgSource *KelPartPkgSourceConstructFromGeneric(KelPartPkgSource *pkgSource, const KelSource *source,
                                                       KelAllocator *allocator);

// The constant text of a result code, "Unknown error" for a code that is
// not one.
const char *KelCmcpResultCodeToStr(KelInt code);

#endif
