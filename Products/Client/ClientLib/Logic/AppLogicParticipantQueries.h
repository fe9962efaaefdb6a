// The read-only participant queries of a call: how many remote participants
// there are, and each one's address, name, video size and receive figures,
// counted from 0 in the call engine's order.
//
// Threads: a request call or the statistics thread while the event thread
// changes the call; the engine's accessors are thread-safe and each query
// holds a reference on the participant it reads.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPARTICIPANTQUERIES_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICPARTICIPANTQUERIES_H

#include "Kel/Client/KelRemoteParticipant.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppFramework_;

// The call engine's local participant of a joined call's block, or null.
KelLocalParticipant *AppLogicCallLocalParticipant(AppLogic_ *logic);
// The number of remote participants; 0 without a block or local participant.
KelUint32 GetNumParticipants(AppFramework_ *block, KelAllocator *allocator);
// Only in a joined call: true and *out a new reference on the participant at
// index (the caller destructs it) when the index is valid.
KelBool GetParticipantAt(AppLogic_ *logic, KelUint32 index, KelRemoteParticipant *out, KelAllocator *allocator);
// The participant's address written out into text (cut to size, always
// terminated); false, text untouched, when there is none.
KelBool GetParticipantUriAt(AppLogic_ *logic, KelUint32 index, char *text, KelSizeT size, KelAllocator *allocator);
// The participant's display name (empty when it has none), cut to size;
// false, text untouched, when there is no participant at index.
KelBool GetParticipantNameAt(AppLogic_ *logic, KelUint32 index, char *text, KelSizeT size, KelAllocator *allocator);
// The rectangle {left, top, left + width, top + height} of the participant's
// video as it is received (cleared first; the last video source that
// reports a size wins).
void GetParticipantVideoResolutionAt(AppLogic_ *logic, KelUint32 index, KelInt32 rectangle[4],
                                     KelAllocator *allocator);
// Address, name, the receive figures of the participant's video sources and
// its received rates (while the statistics keep them).
void FillRemoteParticipantStatistics(AppLogic_ *logic, const KelRemoteParticipant *participant,
                                     TalvoClientParticipantStatistics_ *statistics, KelAllocator *allocator);
// The bytes received so far from the participant at index by its sources
// of one kind (the last such source's count); 0 outside a joined call or
// for an index out of range.
inline constexpr KelUint32 kAppParticipantVideoBytes = 0;
inline constexpr KelUint32 kAppParticipantAudioBytes = 1;
KelUint32 GetParticipantSourceBytesRecvAt(AppLogic_ *logic, KelUint32 sourceType, KelUint32 index,
                                          KelAllocator *allocator);
// Request 101608's record, cleared, then for the first 24 remote
// participants of a joined call: name, address, and the receive figures of
// their sources (a video source's frame rates, picture size and bytes, an
// audio source's bytes; the last source of a kind wins) and the count.
void AppLogicFillParticipantInfo(AppLogic_ *logic, TalvoClientRequestParticipantInfo_ *info, KelAllocator *allocator);
// A remote participant's address as text; false when it has none.
KelBool AppLogicParticipantUriText(const KelRemoteParticipant *participant, KelString *text);
// The participant's address and name written into fixed text fields, cut to
// their sizes: the name always ("" without one), the address only when it
// has one (false then).
KelBool AppLogicParticipantCopyIdentity(const KelRemoteParticipant *participant, char *uri, KelSizeT uriSize,
                                        char *name, KelSizeT nameSize, KelAllocator *allocator);

#endif
