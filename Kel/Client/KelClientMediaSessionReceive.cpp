// The media session's receive path: the RTP session's callbacks (packets,
// RTCP reports and feedback), intra and NACK requests, received payloads.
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

using KelClientMediaSessionInternal::Guarded;
using KelClientMediaSessionInternal::kOneSecond;
using KelClientMediaSessionInternal::TouchDecoderCache;
using KelClientMediaSessionInternal::kOverheadBits;
using KelClientMediaSessionInternal::kTrackerReceived;

namespace {

// Each callback climbs two links: the RTP session's user data is the connection, and the
// connection's user data is the media session. The connection is handed out even when the result
// is null. Callers test the returned session alone, which is enough, because a session can be
// reached only through a non-null connection.
KelClientMediaSession *SessionOf(KelRtpSession *rtpSession, KelMediaConnection **mc) {
    *mc = static_cast<KelMediaConnection *>(KelRtpSessionGetUserData(rtpSession));
    return *mc ? static_cast<KelClientMediaSession *>(KelMediaConnectionGetUserData(*mc)) : nullptr;
}

}  // namespace

// The session is looked up only to learn that the connection is still attached to one. The
// progress itself concerns the connection, which re-evaluates its state.
void KelClientMediaSessionOnStartupProgress(KelRtpSession *rtpSession, KelBool) {
    KelMediaConnection *mc;
    if (SessionOf(rtpSession, &mc) != nullptr) {
        KelMediaConnectionUpdateConnection_(mc);
    }
}

// A failed check goes to the application only if it registered connectivityCheckFailed. With no
// such callback a failure takes the same path as success, so the connection's destinations are
// still completed.
void KelClientMediaSessionOnSetDestinationComplete(KelRtpSession *rtpSession, KelBool complete) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s == nullptr) {
        return;
    }
    if (complete || s->callbacks.connectivityCheckFailed == nullptr) {
        // The buffer is raised to the session's size but not lowered: a connection already at
        // 200000 bytes keeps them when the session asks for 100000.
        if (KelMediaConnectionGetRtpReceiveBufferSize(mc) < s->rtpReceiveBufferSize) {
            KelMediaConnectionSetRtpReceiveBufferSize(mc, s->rtpReceiveBufferSize);
        }
        // Column 3 of the precedence table belongs to RTCP, while the send path reads columns 0 to
        // 2 for RTP. A value of -1 means nothing was configured, and the connection's setting is
        // left alone.
        const KelInt32 rtcp = s->precedence[KelMediaConnectionGetSourceType(mc)][3];
        if (rtcp != -1) {
            KelMediaConnectionSetRtcpPrecedence(mc, rtcp);
        }
        KelMediaConnectionDestinationsComplete(mc);
        return;
    }
    // Without a remote connection there is no source type to ask for, and 5 is passed instead.
    const KelUint32 type = mc->remoteConnection ? static_cast<KelUint32>(KelConnectionGetSourceType(mc->remoteConnection)) : 5u;
    Guarded(s, [&] { s->callbacks.connectivityCheckFailed(s, type, s->owner); });
}

void KelClientMediaSessionOnNetworkError(KelRtpSession *rtpSession, KelInt status, KelBool rtcp, KelBool flag) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s != nullptr && s->callbacks.networkError) {
        // The callback runs inside the caller guard, so once the session is being destroyed the
        // error is dropped rather than reported to an owner that is going away.
        Guarded(s, [&] { s->callbacks.networkError(s, KelSocketStatusToStr(static_cast<KelSocketStatus>(status)), rtcp, flag, s->owner); });
    }
}

// A packet is first described into mp, then offered raw to the application, then given to the
// receiver of its source, and last counted for bandwidth. From the point where mp is constructed,
// each way out has to destruct it.
void KelClientMediaSessionOnRtpReceived(KelRtpSession *rtpSession, KelRtpHeader *header, KelDataBuffer *payload,
                                        KelBool flag, const KelTransportPacketInfo *info) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s == nullptr) {
        return;  // a packet for a connection being taken down
    }
    // Starts as the connection's type and is replaced below by the receiver's own type once one is
    // found. An application stream carried on the video connection is therefore counted as
    // application, not as video.
    KelUint32 type = KelMediaConnectionGetSourceType(mc);
    const KelUint32 wireLength =
        static_cast<KelUint32>(KelDataBufferGetLength(payload) + KelRtpHeaderGetEncodedLength(header));
    // The receive time recorded with the packet is preferred, so that time spent waiting between
    // the socket and this callback does not distort the measured rate. The clock is read only when
    // no such time came along.
    const KelTime arrival = info != nullptr && info->receiveTime != KEL_TIME_INFINITE
                                ? info->receiveTime
                                : KelTimeGetCurrentMonotonicTime();
    KelMediaPayload mp;
    if (KelMediaPayloadConstructDefault(&mp, s->allocator) == nullptr) {
        // KelMediaConnectionReceiveRtp, which normally counts the packet, is not reached on this
        // path, so the packet is counted here.
        KelMediaConnectionRtpPacketReceived(mc);
        return;
    }
    // Counts the packet, describes it ("#PKT" and the elements), feeds the
    // connection's receive tracker and the ABA.
    if (!KelMediaConnectionReceiveRtp(mc, header, payload, info, &s->aba, &mp)) {
        KelMediaPayloadDestruct(&mp);
        return;
    }
    KelBool taken = false;
    // The guard is entered even when there is no receivedRtp callback: a refusal means the session
    // is being destroyed, and the packet must then not reach the receiver lookup below.
    if (!KelCallerGuardEnterCallback(&s->callerGuard)) {
        KelMediaPayloadDestruct(&mp);
        return;
    }
    if (s->callbacks.receivedRtp) {
        taken = s->callbacks.receivedRtp(s, header, payload, flag, s->owner);
    }
    KelCallerGuardLeaveCallback(&s->callerGuard);
    // When the application has taken the packet, no receiver sees it and no unknown source is
    // reported, but its bits are still counted at the end.
    if (!taken) {
        KelClientReceiver *r = KelClientMediaSessionGetRecvStream(s, header->sourceId);
        // The application may register a receiver from inside newSource. The lookup is repeated
        // afterwards, so the packet that announced the source is delivered too. If the guard
        // refuses, registered stays false and the source is treated as unknown.
        if (r == nullptr && s->callbacks.newSource) {
            KelBool registered = false;
            Guarded(s, [&] {
                registered = s->callbacks.newSource(s, header->sourceId, type, header->payloadType, s->owner);
            });
            if (registered) {
                r = KelClientMediaSessionGetRecvStream(s, header->sourceId);
            }
        }
        if (r == nullptr) {
            KelClientMediaSessionReportUnknownSource_(s, header->sourceId, arrival);
        } else {
            type = KelClientReceiverGetSourceType(r);
            if (type == KEL_SOURCETYPE_VIDEO || type == KEL_SOURCETYPE_APPLICATION) {
                // Touch takes the receiver lock itself, so that lock must not be held here. Audio
                // receivers are left out because the cache holds video and application receivers
                // only.
                TouchDecoderCache(s, r);
            }
            KelClientReceiverReceivePacket(r, header, &mp);
            // The lookup handed out a reference, which keeps the receiver alive through the
            // delivery even if it is unregistered meanwhile. This may be the last one, so r must
            // not be used afterwards.
            KelClientReceiverRemoveReference(r);
        }
    }
    // The fixed per-packet overhead is added to the header and payload bits: a 12-byte header with
    // a 1000-byte payload counts as 1012 * 8 + 224 = 8320 bits.
    KelBandwidthManagerUpdateBitRate(&s->bandwidthManager, type, kTrackerReceived, wireLength * 8 + kOverheadBits,
                                     arrival);
    KelMediaPayloadDestruct(&mp);
}

// Limits the log to ten lines per ten-second window, and to one line per source ID for as long as
// the ID is remembered. If 25 new IDs send one packet each within a window, ten are logged and 15
// are counted; the first unknown packet after the window ends reports the 15.
void KelClientMediaSessionReportUnknownSource_(KelClientMediaSession *s, KelUint32 ssrc, KelTime now) {
    constexpr KelTime kWindow = 10 * kOneSecond;
    constexpr KelUint32 kLinesPerWindow = 10;
    constexpr KelUint32 kKept = sizeof s->unknownSources / sizeof s->unknownSources[0];
    bool report = false;
    KelUint32 notReported = 0;
    KelTime windowLength = 0;
    {
        KelMutexLocker lock(&s->receiverLock);
        // A window restarts when nothing has been logged in it, when ten seconds have passed, or
        // when now lies before its start. The last case matters because arrival times may come
        // from the packet rather than from the clock, and need not be in order.
        if (s->unknownLinesInWindow == 0 || now - s->unknownWindowStart >= kWindow || now < s->unknownWindowStart) {
            notReported = s->unknownNotReported;
            windowLength = now - s->unknownWindowStart;
            s->unknownWindowStart = now;
            s->unknownLinesInWindow = 0;
            s->unknownNotReported = 0;
        }
        // Only the filled part of the array is searched, so unused entries cannot match a real
        // source ID.
        const KelUint32 *end = s->unknownSources + s->unknownSourcesKept;
        if (std::find(static_cast<const KelUint32 *>(s->unknownSources), end, ssrc) == end) {
            if (s->unknownLinesInWindow < kLinesPerWindow) {
                ++s->unknownLinesInWindow;
                // The array is a ring: once it is full, the next new ID overwrites the oldest,
                // which may then be logged again if it is still sending. IDs that were only
                // counted are not stored, so further packets from them are counted again.
                s->unknownSources[s->unknownSourceNext] = ssrc;
                s->unknownSourceNext = (s->unknownSourceNext + 1) % kKept;
                s->unknownSourcesKept = std::min(s->unknownSourcesKept + 1, kKept);
                report = true;
            } else {
                ++s->unknownNotReported;
            }
        }
    }
    // Logged after the lock is released: a listener may take its time.
    if (notReported != 0) {
        KEL_LOG_WARNING(kelClientLogCategory, "%u more packets received for unknown source IDs in %lld s",
                        notReported, static_cast<long long>(windowLength / kOneSecond));
    }
    if (report) {
        KEL_LOG_WARNING(kelClientLogCategory, "Packet received for unknown source ID %lu",
                        static_cast<unsigned long>(ssrc));
    }
}

namespace {

// Each block's source names a stream sent from here, and reporter is the party describing how it
// arrived. Blocks that match no sender's primary ID are skipped without a log line, unlike
// feedback messages. The reference from the lookup is dropped per block.
void ProcessReportBlocks(KelClientMediaSession *s, KelUint32 reporter, const KelVector_KelRtcpReportBlock *blocks) {
    for (const KelRtcpReportBlock *b = blocks->begin; b != blocks->end; ++b) {
        KelBool secondary;
        if (KelClientSender *sender = KelClientMediaSessionGetSendStreamByPrimaryId(s, b->source, &secondary)) {
            KelClientSenderProcessReceiverReport(sender, reporter, b);
            KelClientSenderRemoveReference(sender);
        }
    }
}

// The sender a feedback message names, or null after the log line.
KelClientSender *FeedbackSender(KelClientMediaSession *s, KelUint32 ssrc, const char *unknown, const char *secondary) {
    // The lookup sets isSecondary even when it returns null, and that picks the log text. A
    // non-null result carries a reference the caller must remove.
    KelBool isSecondary;
    KelClientSender *sender = KelClientMediaSessionGetSendStreamByPrimaryId(s, ssrc, &isSecondary);
    if (sender == nullptr) {
        KEL_LOG_WARNING(kelClientSenderLogCategory, isSecondary ? secondary : unknown,
                        static_cast<unsigned long>(ssrc));
    }
    return sender;
}

// Run after either kind of ABA feedback: the connection gets the new round-trip time, then the
// bandwidth is divided again on the updated estimate.
void AfterAbaFeedback(KelClientMediaSession *s, KelMediaConnection *mc) {
    KelMediaConnectionSetRtt(mc, KelAbaGetRtt(&s->aba));
    KelBandwidthReallocationCalculate(s);
}

}  // namespace

void KelClientMediaSessionOnRtcpReceived(KelRtpSession *rtpSession, KelRtcpSubpacket *p) {
    KelMediaConnection *mc;
    KelClientMediaSession *s = SessionOf(rtpSession, &mc);
    if (s == nullptr) {
        return;
    }
    switch (KelRtcpSubpacketGetType(p)) {
        case KEL_RTCP_SR: {
            KelBool secondary;
            // A sender report serves two sides: its clock pair goes to the receiver of that
            // source, for mapping RTP to wall-clock time, and its report blocks go to the local
            // senders they describe.
            if (KelClientReceiver *r = KelClientMediaSessionGetRecvStreamByPrimaryId(s, p->sr.source, &secondary)) {
                KelClientReceiverProcessSenderReport(r, &p->sr);
                KelClientReceiverRemoveReference(r);
            }
            ProcessReportBlocks(s, p->sr.source, &p->sr.reportBlocks);
            break;
        }
        case KEL_RTCP_RR:
            ProcessReportBlocks(s, p->rr.source, &p->rr.reportBlocks);
            break;
        case KEL_RTCP_BYE:
            // The application learns of departures through signalling; the
            // receiver stays registered until it is unregistered there.
            break;
        case KEL_RTCP_RTPFB:
            if (p->rtpfb.common.fmt == KEL_RTCP_RTPFB_NACK) {
                const KelRtcpRtpfbNack *n = &p->rtpfb.nack;
                KelClientSender *sender =
                    FeedbackSender(s, n->mediaSource, "Received RTP FB NACK for unknown source %lu",
                                   "Received RTP FB NACK for secondary source %lu");
                if (sender == nullptr) {
                    break;
                }
                // One explicit sequence number plus one for each of the 16 bitmap bits gives at
                // most 17 entries.
                KelUint16 lost[17];
                int count = 0;
                lost[count++] = n->sequenceNumber;
                // Bit n stands for the packet n + 1 after the base: base 100 with bitmap 0x0005
                // yields 100, 101 and 103. The cast keeps the numbers in 16 bits, so base 65535
                // with bit 0 set yields 0.
                for (int bit = 0; bit < 16; ++bit) {
                    if (n->lostPacketBitmap & (1u << bit)) {
                        lost[count++] = static_cast<KelUint16>(n->sequenceNumber + bit + 1);
                    }
                }
                for (int i = 0; i < count; ++i) {
                    KelBool handled = false;
                    if (!Guarded(s, [&] {
                            if (s->callbacks.receivedNack) {
                                handled = s->callbacks.receivedNack(s, n->mediaSource, lost[i], s->owner);
                            }
                        })) {
                        // A refused guard ends only this loop, so the sender's reference is still
                        // removed below.
                        break;
                    }
                    // A callback that returns true has dealt with the loss itself, and the sender
                    // then does not retransmit. Without a callback handled stays false and the
                    // sender does the work.
                    if (!handled) {
                        KelClientSenderProcessNack(sender, lost[i]);
                    }
                }
                KelClientSenderRemoveReference(sender);
            } else if (p->rtpfb.common.fmt == KEL_RTCP_RTPFB_ABAFB) {
                // ABA feedback can arrive in this form or as payload-specific feedback below. Both
                // forms end in AfterAbaFeedback.
                KelAbaOldFeedbackReceived(&s->aba, &p->rtpfb.abafb);
                AfterAbaFeedback(s, mc);
            }
            break;
        case KEL_RTCP_PSFB:
            if (KelRtcpPsfbGetFeedbackMessageType(&p->psfb) == KEL_RTCP_PSFB_FIR) {
                const KelVector_KelRtcpPsfbFirEntry *entries = &p->psfb.fir.fci;
                // One message can hold requests for several sources. An entry for an unknown
                // source is skipped so that the remaining ones are still served.
                for (const KelRtcpPsfbFirEntry *e = entries->begin; e != entries->end; ++e) {
                    KelClientSender *sender = FeedbackSender(s, e->ssrc, "Received PSFB FIR for unknown source %lu",
                                                             "Received PSFB FIR for secondary source %lu");
                    if (sender == nullptr) {
                        continue;
                    }
                    KelBool handled = false;
                    const KelBool entered = Guarded(s, [&] {
                        if (s->callbacks.receivedFir) {
                            handled = s->callbacks.receivedFir(s, e->ssrc, s->owner);
                        }
                    });
                    // Here a refused guard must be told apart from an unhandled request, since
                    // both leave handled false; only the second may reach the sender.
                    if (entered && !handled) {
                        KelClientSenderProcessFir(sender, e->sequenceNumber);
                    }
                    KelClientSenderRemoveReference(sender);
                    if (!entered) {
                        break;
                    }
                }
            } else if (KelRtcpPsfbGetFeedbackMessageType(&p->psfb) == KEL_RTCP_PSFB_AFB) {
                if (KelRtcpPsfbAfbGetType(&p->psfb.afb) == KEL_RTCP_PSFB_AFB_ABAFB) {
                    KelAbaFeedbackReceived(&s->aba, &p->psfb.afb.abafb);
                    AfterAbaFeedback(s, mc);
                } else if (KelRtcpPsfbAfbGetType(&p->psfb.afb) == KEL_RTCP_PSFB_AFB_ALBR) {
                    KelAbaSetSendBandwidth(&s->aba, p->psfb.afb.albr.availableLinkBitRate);
                }
            }
            break;
        default:
            break;
    }
}

// A FIR goes out over RTCP only with the AVPF profile and no requestIntra callback. In the other
// cases the request goes through RequestIntra_, so an application that installed the callback sees
// it.
KelBool KelClientMediaSessionSendFir(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    if (mc == nullptr) {
        return false;
    }
    if (KelMediaConnectionGetProfile_(mc) == KEL_PROFILE_AVPF && s->callbacks.requestIntra == nullptr) {
        return KelMediaConnectionSendFir(mc, ssrc);
    }
    return KelClientMediaSessionRequestIntra_(s, ssrc);
}

// Goes straight to the connection, so a request made here does not show up in the receiver's NACK
// counts.
KelBool KelClientMediaSessionSendNack(KelClientMediaSession *s, KelUint32 type, KelUint32 ssrc, KelUint16 seq) {
    KelMediaConnection *mc = KelClientMediaSessionFindConnection(s, type);
    return mc != nullptr && KelMediaConnectionSendNack(mc, ssrc, seq);
}

// Builds a payload for a packet that did not come through KelMediaConnectionReceiveRtp, such as
// one rebuilt by FEC. On true the caller must destruct the payload; on false it has already been
// destructed or was never constructed.
KelBool KelMediaPayloadConstructFromPayload(KelMediaPayload *payload, const KelRtpHeader *header,
                                            const KelDataBuffer *data, KelMediaConnection *mc,
                                            KelAllocator *allocator) {
    if (KelMediaPayloadConstructDefault(payload, allocator) == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "Unable to construct media payload for received packet");
        return false;
    }
    KelMediaDescription d;
    if (KelMediaDescriptionConstructFromDataBuffer(&d, kelMediaFormatKeyPacket, data) == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "Unable to construct media description for received packet");
        KelMediaPayloadDestruct(payload);
        return false;
    }
    const KelBool inserted = KelMediaPayloadInsertMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket, &d);
    KelMediaDescriptionDestruct(&d);
    if (!inserted) {
        KEL_LOG_ERROR(kelClientLogCategory, "Unable to insert media description for received packet");
        KelMediaPayloadDestruct(payload);
        return false;
    }
    const int seq = header->sequenceNumber;
    const unsigned long ts = header->timestamp;
    const unsigned long ssrc = header->sourceId;
    // Trouble with the extension header is logged but does not fail the call, because the packet
    // data is already in place and can be decoded without the extension elements. A null
    // connection has no parser and ends in the last of these branches.
    if (!header->extension) {
        KEL_LOG_INFO(kelClientLogCategory, "RTP packet seq=%d ts=%lu from source %lu: no extension header.", seq, ts,
                     ssrc);
    } else if (header->extensionProfile != kelRtpExtensionHeaderOneByteProfile) {
        KEL_LOG_INFO(kelClientLogCategory, "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.",
                     seq, ts, ssrc, static_cast<unsigned>(header->extensionProfile));
    } else if (mc == nullptr || !KelRtpExtensionHeaderParserParseExtension(&mc->parser, &header->extensionData, payload)) {
        KEL_LOG_INFO(kelClientLogCategory, "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.",
                     seq, ts, ssrc);
    }
    return true;
}
