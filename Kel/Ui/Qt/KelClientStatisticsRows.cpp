/*
 * Turns the call engine's counters into the texts of one snapshot. Collect is the entry: it resets
 * the snapshot, fills the bandwidth fields from the media session, then walks the local sources
 * and the name-sorted remote participants, and AddSentRow or AddReceivedRow appends one row per
 * stream to the table of its type. Cells have no key and are matched to the column lists by
 * position, so a row builder and its column list must change together. The three lists handed in
 * are scratch space and are empty again on return. Numbers the engine cannot supply become zeros,
 * empty texts, -1 or "∞", and the row still appears.
 */
#include "Kel/Ui/Qt/KelClientStatisticsRows.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>


namespace {

// Compared before the conversion to kbit/s: divided like an ordinary rate it would show as
// 4294967.
constexpr KelUint32 unknownBandwidth = 0xFFFFFFFFu;
// Spelled as UTF-8 bytes, so whoever displays a field has to decode it as UTF-8.
const char *const infinity = "\xE2\x88\x9E";  // ∞

// The arguments pass unchecked through snprintf's variable arguments, which is why callers cast
// each one to int to match %i.
template <typename... Args>
std::string Format(const char *format, Args... args) {
    // Longer results are cut at 127 characters. That is ample for a few numbers, but names and
    // codec texts have no such bound and go into the rows directly.
    char buffer[128];
    snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Dividing before the cast keeps the value in int range: the largest input, 4294967295, gives
// 4294967. Fractions are dropped, so 1999 shows "1" and 999 shows "0".
std::string Kbps(KelUint32 bitsPerSecond) { return Format("%i", static_cast<int>(bitsPerSecond / 1000)); }

std::string Bandwidth(KelUint32 bitsPerSecond) {
    return bitsPerSecond == unknownBandwidth ? infinity : Kbps(bitsPerSecond);
}

// Eight columns, in the order in which AddSentRow lists its cells for video; the sent application
// table uses them too.
const std::vector<KelClientStatisticsColumn> txVideoColumns = {
    {"TXSourceName", "Source Name", 80}, {"TXEncoder", "Encoder", 50},  {"TXResolution", "Resolution", 60},
    {"TXSampledEncodedFPS", "Sampled/Encoded FPS", 75}, {"TXFIRNACK", "FIR/NACK", 60},
    {"TXIFrames", "I-Frames", 60}, {"TXRTT", "RTT", 40}, {"TXBitrate", "Bitrate", 40},
};
const std::vector<KelClientStatisticsColumn> txAudioColumns = {
    {"TXSourceName", "Source Name", 80}, {"TXEncoder", "Encoder", 50}, {"TXClockChannel", "Clock/Channel", 60},
    {"TXBitrate", "Bitrate", 40},
};
// Ten columns, shared by received video and application. FEC stands last here and has no
// counterpart in the audio list.
const std::vector<KelClientStatisticsColumn> rxVideoColumns = {
    {"RXParticipant", "Participant", 65}, {"RXSourceName", "Source Name", 80}, {"RXDecoder", "Decoder", 50},
    {"RXResolution", "Resolution", 60},   {"RXRecDecDisp", "Rec/Dec/Disp", 90}, {"RXFIRNACK", "FIR/NACK", 60},
    {"RXLostConcealed", "Lost/Concealed", 90}, {"RXReordered", "Reordered", 60}, {"RXBitRate", "Bitrate", 50},
    {"RXFEC", "FEC", 40},
};
const std::vector<KelClientStatisticsColumn> rxAudioColumns = {
    {"RXParticipant", "Participant", 65}, {"RXSourceName", "Source Name", 80}, {"RXDecoder", "Decoder", 50},
    {"RXClockChannel", "Clock/Channel", 60}, {"RXLostConcealed", "Lost/Concealed", 90},
    {"RXReordered", "Reordered", 60}, {"RXBitRate", "Bitrate", 50},
};

// Building a std::string from null, or passing null to strcmp, is undefined, so names and codec
// texts from the engine go through here first.
const char *Text(const char *text) { return text != nullptr ? text : ""; }

void AddSentRow(KelClientStatisticsSnapshot *snapshot, const KelLocalSource *source, KelAllocator *allocator) {
    const KelSourceType type = KelLocalSourceGetType(source);
    // Other types, such as text or message streams, get no row. The return comes before anything
    // is constructed, so there is nothing to destruct, and the else branch below can take "not
    // video" to mean application.
    if (type != KEL_SOURCETYPE_VIDEO && type != KEL_SOURCETYPE_AUDIO && type != KEL_SOURCETYPE_APPLICATION) {
        return;
    }
    // Constructed before the query because the query's result is ignored: whatever the constructor
    // set is what the row shows when the query supplies nothing.
    KelClientSendStats stats;
    KelClientSendStatsConstruct(&stats);
    (void)KelLocalSourceGetStats(source, &stats);  // without a sender the row shows zeros
    KelMedia media;
    KelMediaConstruct(&media, 0, "", allocator);
    (void)KelLocalSourceGetMedia(source, &media);  // without one, an empty codec name
    // The texts are copied into strings here, so the row does not depend on the media record
    // destructed at the end.
    const std::string name = Text(KelLocalSourceGetName(source));
    const std::string encoder = Text(KelMediaGetCodecMimeTypeCStr(&media));
    const std::string bitrate = Kbps(stats.sendBitRate);
    if (type == KEL_SOURCETYPE_AUDIO) {
        snapshot->tables[KEL_STATISTICS_TX_AUDIO].push_back(
            {name, encoder,
             Format("%i/%i", static_cast<int>(KelMediaGetClockRate(&media)),
                    static_cast<int>(KelMediaGetNumberOfChannels(&media))),
             bitrate});
    } else {
        // An infinite round trip time shows as -1. Otherwise nanoseconds become whole
        // milliseconds: 45000000 shows "45", and anything under a millisecond shows "0".
        const KelTime rttMs = stats.mediaRoundTripTime == KEL_TIME_INFINITE ? -1 : stats.mediaRoundTripTime / 1000000;
        snapshot->tables[type == KEL_SOURCETYPE_VIDEO ? KEL_STATISTICS_TX_VIDEO : KEL_STATISTICS_TX_APPLICATION]
            .push_back({name, encoder,
                        Format("%i x %i", static_cast<int>(stats.frameWidth), static_cast<int>(stats.frameHeight)),
                        Format("%i/%i", static_cast<int>(stats.inputFrameRate), static_cast<int>(stats.sendFrameRate)),
                        Format("%i/%i", static_cast<int>(stats.firsRcvd), static_cast<int>(stats.nacksRcvd)),
                        Format("%i", static_cast<int>(stats.iFramesSent)), Format("%i", static_cast<int>(rttMs)),
                        bitrate});
    }
    KelMediaDestruct(&media);
}

// Adds one row for a remote source, under its participant's name. The reordered count is the
// distinct NACKs requested minus those sent, computed in 64 bits and held at zero: 12 requested
// and 9 sent give 3, while 9 and 12 give 0 and not a wrapped or negative number.
void AddReceivedRow(KelClientStatisticsSnapshot *snapshot, const std::string &participant,
                    const KelRemoteSource *source, KelClientMediaSession *session, KelAllocator *allocator) {
    const KelSourceType type = KelRemoteSourceGetType(source);
    if (type != KEL_SOURCETYPE_VIDEO && type != KEL_SOURCETYPE_AUDIO && type != KEL_SOURCETYPE_APPLICATION) {
        return;
    }
    KelClientReceiveStats stats;
    KelClientReceiveStatsConstruct(&stats);
    (void)KelRemoteSourceGetStats(source, session, &stats);  // without a receive stream the row shows zeros
    KelMedia media;
    KelMediaConstruct(&media, 0, "", allocator);
    // The result matters to the audio row only; the video and application rows read the codec name
    // from the record either way, which is then the one it was constructed with.
    const KelBool haveMedia = KelRemoteSourceGetMedia(source, session, &media);
    KelSource properties;
    KelSourceConstruct(&properties, type, 0, allocator);
    // The name has to be copied out before the properties record is destructed just below.
    const std::string name = KelRemoteSourceGetProperties(source, &properties) ? Text(KelSourceGetNameCStr(&properties))
                                                                             : "";
    KelSourceDestruct(&properties);
    const std::string lostConcealed =
        Format("%i/%i", static_cast<int>(stats.packetsLost), static_cast<int>(stats.packetsConcealed));
    // Requests answered by a packet that arrived after all: not lost, only late.
    const KelInt64 reordered =
        std::max<KelInt64>(0, KelInt64{stats.distinctNacksRequested} - KelInt64{stats.distinctNacksSent});
    const std::string bitrate = Kbps(stats.receivedBitRate);
    if (type == KEL_SOURCETYPE_AUDIO) {
        std::string decoder, clockChannel;
        if (haveMedia) {
            decoder = Text(KelMediaGetCodecMimeTypeCStr(&media));
            const auto clock = static_cast<KelInt>(KelMediaGetClockRate(&media));
            const auto channels = static_cast<KelInt>(KelMediaGetNumberOfChannels(&media));
            // -1 in either value means it is not known. The cell then stays empty, as it does
            // without a media record, where it would otherwise read something like "-1/2".
            if (clock != -1 && channels != -1) {
                clockChannel = Format("%i/%i", static_cast<int>(clock), static_cast<int>(channels));
            }
        }
        snapshot->tables[KEL_STATISTICS_RX_AUDIO].push_back(
            {participant, name, decoder, clockChannel, lostConcealed, Format("%i", static_cast<int>(reordered)),
             bitrate});
    } else {
        // The cells follow the ten received columns: participant and name first, then codec, size,
        // three frame rates, FIR/NACK, losses, reordering, bitrate and FEC recoveries.
        snapshot->tables[type == KEL_SOURCETYPE_VIDEO ? KEL_STATISTICS_RX_VIDEO : KEL_STATISTICS_RX_APPLICATION]
            .push_back({participant, name, Text(KelMediaGetCodecMimeTypeCStr(&media)),
                        Format("%i x %i", static_cast<int>(stats.frameWidth), static_cast<int>(stats.frameHeight)),
                        Format("%i/%i/%i", static_cast<int>(stats.receivedFrameRate),
                               static_cast<int>(stats.decodedFrameRate), static_cast<int>(stats.displayedFrameRate)),
                        Format("%i/%i", static_cast<int>(stats.firsSent), static_cast<int>(stats.nacksSent)),
                        lostConcealed, Format("%i", static_cast<int>(reordered)), bitrate,
                        Format("%i", static_cast<int>(stats.packetsRecoveredWithFec))});
    }
    KelMediaDestruct(&media);
}

}  // namespace

// Both sent picture tables reach the default, as does a value outside the enumeration. The
// returned lists live as long as the program, so callers may keep the reference.
const std::vector<KelClientStatisticsColumn> &KelClientStatisticsColumns(KelClientStatisticsTable table) {
    switch (table) {
        case KEL_STATISTICS_TX_AUDIO: return txAudioColumns;
        case KEL_STATISTICS_RX_VIDEO:
        case KEL_STATISTICS_RX_APPLICATION: return rxVideoColumns;
        case KEL_STATISTICS_RX_AUDIO: return rxAudioColumns;
        default: return txVideoColumns;
    }
}

// Sent and received tables share their titles, so the caller has to show the direction by other
// means.
const char *KelClientStatisticsTableTitle(KelClientStatisticsTable table) {
    switch (table) {
        case KEL_STATISTICS_TX_AUDIO:
        case KEL_STATISTICS_RX_AUDIO: return "Audio";
        case KEL_STATISTICS_TX_APPLICATION:
        case KEL_STATISTICS_RX_APPLICATION: return "Application";
        default: return "Video";
    }
}

void KelClientStatisticsCollect(KelLocalParticipant *lp, KelVector_KelLocalSource *localSources,
                                KelVector_KelRemoteParticipant *remoteParticipants,
                                KelVector_KelRemoteSource *remoteSources, KelAllocator *allocator,
                                KelClientStatisticsSnapshot *snapshot) {
    *snapshot = KelClientStatisticsSnapshot{};
    KelClientMediaSession *session = KelLocalParticipantGetMediaSession_(lp);

    // Bandwidth: kinds 0 video, 1 audio, 2 application, 3 text, 4 message.
    KelUint64 sentTotal = 0;
    // 64 bits wide, since five 32-bit rates can add up to more than 32 bits hold.
    KelUint64 receivedTotal = 0;
    KelUint32 sent[5], received[5];
    for (KelUint32 kind = 0; kind < 5; ++kind) {
        sent[kind] = KelClientMediaSessionGetSendBitRate(session, kind);
        received[kind] = KelClientMediaSessionGetRecvBitRate(session, kind);
        // All five kinds count, though text and message have no field of their own, so a total can
        // exceed the three rates shown. The sum is also taken in bits before the division: three
        // rates of 600 show "0" each but "1" in total.
        sentTotal += sent[kind];
        receivedTotal += received[kind];
    }
    snapshot->fields[KEL_STATISTICS_TX_AVAILABLE] = Bandwidth(KelClientMediaSessionGetAvailableSendBandwidth(session));
    snapshot->fields[KEL_STATISTICS_TX_VIDEO_RATE] = Kbps(sent[0]);
    snapshot->fields[KEL_STATISTICS_TX_AUDIO_RATE] = Kbps(sent[1]);
    snapshot->fields[KEL_STATISTICS_TX_APPLICATION_RATE] = Kbps(sent[2]);
    snapshot->fields[KEL_STATISTICS_TX_TOTAL] = Format("%i", static_cast<int>(sentTotal / 1000));
    // With automatic receive bandwidth off, the session's estimate is not consulted and the field
    // shows "∞".
    snapshot->fields[KEL_STATISTICS_RX_AVAILABLE] =
        KelLocalParticipantIsAutoRecvBandwidthEnabled(lp)
            ? Bandwidth(KelClientMediaSessionGetAvailableRecvBandwidth(session))
            : infinity;
    snapshot->fields[KEL_STATISTICS_RX_VIDEO_RATE] = Kbps(received[0]);
    snapshot->fields[KEL_STATISTICS_RX_AUDIO_RATE] = Kbps(received[1]);
    snapshot->fields[KEL_STATISTICS_RX_APPLICATION_RATE] = Kbps(received[2]);
    snapshot->fields[KEL_STATISTICS_RX_TOTAL] = Format("%i", static_cast<int>(receivedTotal / 1000));

    // Sent streams.
    KelLocalParticipantGetLocalSources(lp, localSources);
    for (KelSizeT i = 0; i < KelVectorSize(localSources); ++i) {
        AddSentRow(snapshot, KelVectorAt(localSources, i), allocator);
    }
    // Emptied only now, because the rows were made from the pointers it handed out.
    KelVectorClear(localSources);

    // Received streams, participants by name.
    KelLocalParticipantGetRemoteParticipants(lp, remoteParticipants);
    // Sorting a separate list of pointers leaves the scratch list in its own order.
    std::vector<KelRemoteParticipant *> participants;
    for (KelSizeT i = 0; i < KelVectorSize(remoteParticipants); ++i) {
        participants.push_back(KelVectorAt(remoteParticipants, i));
    }
    // The comparison is by bytes, so "Zoe" comes before "anna". Being stable, the sort leaves
    // participants of equal name in the order the engine gave, which keeps their rows from
    // swapping places through the sort itself.
    std::stable_sort(participants.begin(), participants.end(), [](KelRemoteParticipant *a, KelRemoteParticipant *b) {
        return strcmp(Text(KelRemoteParticipantGetName(a)), Text(KelRemoteParticipantGetName(b))) < 0;
    });
    for (KelRemoteParticipant *participant : participants) {
        const std::string name = Text(KelRemoteParticipantGetName(participant));
        KelRemoteParticipantGetSources(participant, remoteSources);
        for (KelSizeT i = 0; i < KelVectorSize(remoteSources); ++i) {
            AddReceivedRow(snapshot, name, KelVectorAt(remoteSources, i), session, allocator);
        }
        // One list serves all participants in turn; emptying it here lets the next one start
        // without this one's sources.
        KelVectorClear(remoteSources);
    }
    // The sorted pointers came out of this list, so it must stay filled until the loop over them
    // has ended.
    KelVectorClear(remoteParticipants);
}
