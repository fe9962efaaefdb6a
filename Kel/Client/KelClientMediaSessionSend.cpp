// The media session's send path: frames to encoders, packets to their
// connection, and the shaper's send and drop callbacks.
#include "Kel/Client/KelClientMediaSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Video/Common/KelVideoFrame.h"
#include "Kel/Client/KelClientMediaSessionInternal.h"

using KelClientMediaSessionInternal::IsSecondaryOf;
using KelClientMediaSessionInternal::kCategoryNew;
using KelClientMediaSessionInternal::kCategoryRetransmission;
using KelClientMediaSessionInternal::kTrackerOffered;
using KelClientMediaSessionInternal::kTrackerRetransmitted;
using KelClientMediaSessionInternal::kTrackerSent;

namespace {

// A retransmission counts in its own tracker and again as sent, so the sent rate covers both
// categories. The last update feeds the total over all source types. For 8000 bits, a
// retransmission adds 8000 to three trackers and a new packet adds 8000 to two.
void UpdateBitRate(KelClientMediaSession *s, KelUint32 bits, KelUint32 type, KelUint32 category, KelTime now) {
    if (category == kCategoryRetransmission) {
        KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerRetransmitted, bits, now);
    }
    KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerSent, bits, now);
    KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, kelClientMediaSessionAllTypes, 0, bits, now);
}

}  // namespace

// The checks run from sender to connection to destinations, and the first that fails decides the
// status. Frames offered before the destinations are set are refused here, so no encoding work is
// spent on packets that could not leave.
KelInt KelClientMediaSessionSendFrameEx(KelClientMediaSession *s, KelUint32 sourceId, KelMediaFrame *frame) {
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, sourceId);
    if (sender == nullptr) {
        return KEL_CLIENT_SEND_NO_SENDER;
    }
    KelInt status;
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, KelClientSenderGetSourceType(sender));
    if (mc == nullptr) {
        status = KEL_CLIENT_SEND_NO_CONNECTION;
    } else if (!KelMediaConnectionAreDestinationsSet(mc)) {
        status = KEL_CLIENT_SEND_NOT_CONNECTED;
    } else {
        // The encoder's own status is passed through unchanged, so callers can see results other
        // than the ones assigned above.
        status = KelClientSenderEncode(sender, frame);
    }
    KelClientSenderRemoveReference(sender);
    return status;
}

// Any status but KEL_CLIENT_SEND_OK becomes false. Callers that need the reason use the Ex form.
KelBool KelClientMediaSessionSendFrame(KelClientMediaSession *s, KelUint32 sourceId, KelMediaFrame *frame) {
    return KelClientMediaSessionSendFrameEx(s, sourceId, frame) == KEL_CLIENT_SEND_OK;
}

// Takes one finished packet from a sender. Audio goes to the connection at once, while other types
// are handed to the bandwidth manager, which later calls SendShaped or DropShaped for them. The
// result is a length in bytes with the per-packet overhead included, and is 0 when there is no
// connection or sender, or when the packet could not be built or sent.
KelUint32 KelClientMediaSessionSend(KelClientMediaSession *s, KelUint32 type, const KelRtpHeader *header,
                                    KelRtpExtensionHeader *extension, const KelDataBuffer *payload,
                                    const KelVector_KelUlpFecPacketPtr *fecPackets, KelTime sendTime, KelBool isIntra,
                                    KelUint32 precedenceClass, KelUint8 priority, KelUint16 sequenceNumber) {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    // The overhead is part of this length: 12 header bytes, 1000 payload bytes and 28 of overhead
    // make 1040, offered to the tracker below as 8320 bits.
    const KelUint32 wireLength = static_cast<KelUint32>(KelRtpHeaderGetEncodedLength(header) +
                                                        KelDataBufferGetLength(payload) +
                                                        kelMediaConnectionPacketOverhead);
    // Only classes 0 to 2 are columns for RTP; column 3 is RTCP's. A larger class gives -1, which
    // means no precedence is configured. The type is used as an index here before any lookup, so
    // it must be a valid row of the table.
    const KelInt32 precedence = precedenceClass < 3 ? s->precedence[type][precedenceClass] : -1;
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    // Application packets may travel on the video connection when they have none of their own. The
    // type itself is not changed, so precedence, trackers and shaping still treat them as
    // application.
    if (mc == nullptr && type == KEL_SOURCETYPE_APPLICATION) {
        mc = KelClientMediaSessionFindConnection(s, KEL_SOURCETYPE_VIDEO);
    }
    if (mc == nullptr) {
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Media connection not found for source type %u", type);
        return 0;
    }
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, header->sourceId);
    if (sender == nullptr) {
        return 0;
    }
    // An infinite send time is the mark of a retransmission. It travels on as the packet's media
    // time, where SendShaped reads it again.
    const KelUint32 category = sendTime == KEL_TIME_INFINITE ? kCategoryRetransmission : kCategoryNew;
    // Only new packets count as offered; otherwise a lossy link would raise the apparent demand
    // through its own retransmissions.
    if (category == kCategoryNew) {
        KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerOffered, wireLength * 8, now);
    }
    KelUint32 result = 0;
    if (type == KEL_SOURCETYPE_AUDIO) {
        KelClientSenderIncrementTotalBytesSent(
            sender, static_cast<KelUint32>(KelRtpHeaderGetEncodedLength(header) + KelDataBufferGetLength(payload)));
        // Audio skips the shaper, so it leaves no queued marks to clear and its trackers are
        // updated right here with the length the connection reports.
        result = KelMediaConnectionSendRtp(mc, header, extension, payload, sendTime, precedence, &s->aba, fecPackets);
        if (result > 0) {
            UpdateBitRate(s, result * 8, type, category, now);
        }
    } else {
        KelMediaConnectionRtpData *data =
            KelMediaConnectionRtpDataCreate(mc, static_cast<KelSourceType>(type), header, extension, payload, nullptr,
                                            nullptr, header->sourceId, sendTime, precedence, isIntra, false,
                                            fecPackets, sequenceNumber, s->allocator);
        if (data != nullptr) {
            // A packet that carries a FEC list and is sent under the sender's secondary ID is
            // itself a FEC packet. It gets no queued mark, and ReleaseShaped clears none for it,
            // by the same test.
            const KelBool fecOnSecondary =
                fecPackets != nullptr && IsSecondaryOf(KelClientSenderGetSource(sender), header->sourceId);
            // Marked before the shaper has it: a shaper with room sends at
            // once, and its release must find the marks to clear.
            {
                KelMutexLocker lock(&s->senderLock);
                if (isIntra) {
                    KelClientSenderIncrementQueuedIntraCount(sender);
                }
                if (!fecOnSecondary) {
                    KelClientSenderSetPacketQueued(sender, sequenceNumber, true);
                }
            }
            // Fed without the sender lock: the shaper's timer drops and
            // releases packets under the shaper's own locks and takes the
            // sender lock inside them. The shaper's queue follows the
            // category (new packets NORM, retransmissions HIGH); the codec's
            // priority is the packet's drop category there (0 to 7, higher
            // dropped first).
            if (!KelBandwidthManagerSend(&s->bandwidthManager, type, data, wireLength, header->timestamp,
                                         sequenceNumber, category, priority, header->sourceId)) {
                // On refusal the packet still belongs to this method: the marks are taken back
                // under the same conditions that set them, and the data is destroyed. Once the
                // shaper has accepted it, data must not be touched here, since SendShaped or
                // DropShaped may already have freed it.
                KelMutexLocker lock(&s->senderLock);
                if (isIntra) {
                    KelClientSenderDecrementQueuedIntraCount(sender);
                }
                if (!fecOnSecondary) {
                    KelClientSenderSetPacketQueued(sender, sequenceNumber, false);
                }
                KelMediaConnectionRtpDataDestroy(data);
            }
            result = wireLength;
        }
    }
    KelClientSenderRemoveReference(sender);
    return result;
}

namespace {

// The bookkeeping a shaped packet leaves behind, sent or dropped; under the sender lock.
void ReleaseShaped(KelClientMediaSession *s, KelClientSender *sender, KelMediaConnectionRtpData *data,
                   KelBool isFec) {
    // Undoes the marks made in KelClientMediaSessionSend, so the two must test the same
    // conditions. The intra count is checked for zero first, which keeps it from wrapping below
    // zero.
    KelMutexLocker lock(&s->senderLock);
    if (data->intra && KelClientSenderGetQueuedIntraCount(sender) != 0) {
        KelClientSenderDecrementQueuedIntraCount(sender);
    }
    if (!isFec) {
        KelClientSenderSetPacketQueued(sender, data->packetCacheIndex, false);
    }
}

}  // namespace

// Called by the shaper when it is a packet's turn. The packet belongs to this method from here on
// and is destroyed on each path. True is returned only if the connection really sent it.
KelBool KelClientMediaSessionSendShaped(void *user, void *packet, KelUint32, KelUint32) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    auto *data = static_cast<KelMediaConnectionRtpData *>(packet);
    KelMediaConnection *mc = data->connection;
    const KelBool enabled = KelMediaConnectionIsEnabled(mc);
    KelClientSender *sender = KelClientMediaSessionGetSendStream(s, data->ssrc);
    // The sender may have been removed while the packet waited in the queue. Its queue marks went
    // with it, so only the packet is left to release.
    if (sender == nullptr) {
        KEL_LOG_INFO(kelClientSenderLogCategory,
                     "Failed to find client sender when sending queued RTP packet (ssrc: %d)",
                     static_cast<int>(data->ssrc));
        KelMediaConnectionRtpDataDestroy(data);
        return false;
    }
    const KelBool isFec =
        data->hasFecPackets && IsSecondaryOf(KelClientSenderGetSource(sender), data->header.sourceId);
    const char *intraText = data->intra ? "TRUE" : "FALSE";
    const char *fecText = isFec ? "TRUE" : "FALSE";
    if (enabled) {
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc, intraText, fecText);
    } else {
        KEL_LOG_DEBUG(kelClientSenderLogCategory,
                      "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc, intraText, fecText);
    }
    // Done before the enabled check, so that a packet held back by a disabled connection does not
    // stay marked as queued.
    ReleaseShaped(s, sender, data, isFec);
    KelBool sent = false;
    if (enabled) {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        const KelBool retransmission = data->mediaTime == KEL_TIME_INFINITE;
        if (data->intra) {
            // Recorded when the frame actually leaves rather than when it was queued, so shaping
            // delay is included. The retransmit time below follows the same rule.
            KelClientSenderSetLastIntraTime(sender, now);
        }
        if (retransmission) {
            KelClientSenderSetPacketRetransmitTime(sender, data->packetCacheIndex, now);
        }
        // A media packet passes its FEC list along to the connection as it is sent. A FEC packet
        // must not, so its list is used up and cleared below and null is passed in its place.
        const KelVector_KelUlpFecPacketPtr *fecList = data->hasFecPackets ? &data->fecPackets : nullptr;
        if (isFec) {
            // The FEC payload is written now that the media packets it covers
            // went out with their final headers.
            if (KelVectorSize(&data->fecPackets) == 1) {
                KelUlpFecPacketEncodePayload(KelSharedPtrGet(KelVectorAt(&data->fecPackets, 0)), &data->payload,
                                             data->allocator);
            }
            KelVectorClear(&data->fecPackets);
            fecList = nullptr;
        }
        const KelUint32 n = KelMediaConnectionSendRtp(mc, &data->header, data->hasList ? &data->list : nullptr,
                                                      &data->payload, data->mediaTime, data->precedence, &s->aba,
                                                      fecList);
        if (n > 0) {
            UpdateBitRate(s, n * 8, KelClientSenderGetSourceType(sender),
                          retransmission ? kCategoryRetransmission : kCategoryNew, now);
            // The connection's count includes the overhead, which is taken off again so that the
            // sender's total holds header and payload bytes, as on the audio path: 1040 sent adds
            // 1012.
            KelClientSenderIncrementTotalBytesSent(sender, n - kelMediaConnectionPacketOverhead);
            sent = true;
        } else {
            KEL_LOG_ERROR(kelClientSenderLogCategory, "Failed to send shaped RTP packet");
        }
    }
    KelClientSenderRemoveReference(sender);
    KelMediaConnectionRtpDataDestroy(data);
    return sent;
}

// Called by the shaper for a packet it gives up on. The marks are cleared just as for a sent
// packet, and no rate tracker is updated since nothing left. The packet is destroyed on both
// paths.
void KelClientMediaSessionDropShaped(void *user, void *packet) {
    auto *s = static_cast<KelClientMediaSession *>(user);
    auto *data = static_cast<KelMediaConnectionRtpData *>(packet);
    // During destruction the senders are no longer looked up; freeing the packet is all that is
    // left to do.
    if (s->destructing) {
        KelMediaConnectionRtpDataDestroy(data);
        return;
    }
    if (KelClientSender *sender = KelClientMediaSessionGetSendStream(s, data->ssrc)) {
        const KelBool isFec =
            data->hasFecPackets && IsSecondaryOf(KelClientSenderGetSource(sender), data->header.sourceId);
        KEL_LOG_DEBUG(kelClientSenderLogCategory, "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc, data->intra ? "TRUE" : "FALSE", isFec ? "TRUE" : "FALSE");
        ReleaseShaped(s, sender, data, isFec);
        KelClientSenderRemoveReference(sender);
    } else {
        KEL_LOG_DEBUG(kelClientSenderLogCategory,
                      "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                      static_cast<unsigned>(data->header.sequenceNumber), static_cast<unsigned>(data->packetCacheIndex),
                      data->ssrc);
    }
    KelMediaConnectionRtpDataDestroy(data);
}
