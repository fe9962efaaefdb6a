// KelExtensionHeader: an RTP header extension offered on a stream: its URI,
// local id and direction.
#ifndef KEL_SIGNALING_KELEXTENSIONHEADER_H
#define KEL_SIGNALING_KELEXTENSIONHEADER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// Directions, shared with the session description's direction texts.
enum : KelInt {
    KEL_EXTENSIONHEADER_SENDRECV = 0,
    KEL_EXTENSIONHEADER_INACTIVE = 1,
    KEL_EXTENSIONHEADER_RECVONLY = 2,
    KEL_EXTENSIONHEADER_SENDONLY = 3,
};

struct KelExtensionHeader {
    KelString uri;
    KelInt id;
    KelInt direction;
};

// Direction 1 (inactive); users wanting both directions set 0. Null when the
// URI cannot be copied.
KelExtensionHeader *KelExtensionHeaderConstruct(KelExtensionHeader *h, const char *uri, KelInt id,
                                                KelAllocator *allocator);
KelExtensionHeader *KelExtensionHeaderConstructCopy(KelExtensionHeader *h, const KelExtensionHeader *other);
KelExtensionHeader *KelExtensionHeaderAssign(KelExtensionHeader *h, const KelExtensionHeader *other);
void KelExtensionHeaderDestruct(KelExtensionHeader *h);
void KelExtensionHeaderSwap(KelExtensionHeader *a, KelExtensionHeader *b);

const KelString *KelExtensionHeaderGetUri(const KelExtensionHeader *h);
const char *KelExtensionHeaderGetUriCStr(const KelExtensionHeader *h);
KelInt KelExtensionHeaderGetId(const KelExtensionHeader *h);
KelInt KelExtensionHeaderGetDirection(const KelExtensionHeader *h);
KelBool KelExtensionHeaderSetDirection(KelExtensionHeader *h, KelInt direction);

// Extension headers never compare equal or less: two lists of them are
// equal only when both are empty.
KelBool KelExtensionHeaderEqual(const KelExtensionHeader *a, const KelExtensionHeader *b);
KelBool KelExtensionHeaderLess(const KelExtensionHeader *a, const KelExtensionHeader *b);

KEL_ELEMENT_TRAITS_ORDERED(KelExtensionHeader);
KEL_VECTOR_INSTANCE(KelExtensionHeader);

// Removes the offered entries whose URI no supported entry has (ignoring
// case) and turns the kept ones to the local point of view: sendonly
// becomes recvonly and recvonly sendonly. Ids and URI texts stay as offered.
void KelExtensionHeaderCompareAndMerge_(KelVector_KelExtensionHeader *offered,
                                        const KelVector_KelExtensionHeader *supported);

#endif
