// libspeex called directly with the settings the plug-ins use, as the
// reference the plug-ins must match byte for byte.
#ifndef KEL_TESTING_KELTESTSPEEX_H
#define KEL_TESTING_KELTESTSPEEX_H

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include <cstdint>
#include <vector>

namespace keltest {

// Encoder and decoder both choose their band here, so the same rate always gives matching modes.
// The limits are inclusive: 8000 is still narrowband, 16000 still wideband, and 16001 already
// ultra-wideband.
inline const SpeexMode *RawMode(unsigned rate) {
    return rate > 16000 ? &speex_uwb_mode : rate > 8000 ? &speex_wb_mode : &speex_nb_mode;
}

// Packets of framesPerPacket Speex frames each, as raw libspeex writes them.
inline std::vector<std::vector<uint8_t>> RawSpeexEncode(const std::vector<int16_t> &pcm, unsigned rate,
                                                        unsigned channels, unsigned framesPerPacket) {
    const SpeexMode *mode = RawMode(rate);
    void *state = speex_encoder_init(mode);
    spx_int32_t quality = rate > 16000 ? 8 : rate > 8000 ? 5 : 6, tuning = 20, frameSize = 0;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(state, SPEEX_SET_PLC_TUNING, &tuning);
    speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<std::vector<uint8_t>> packets;
    // Samples are interleaved, so a frame takes frameSize values per channel: 160 in narrowband
    // mono, 320 in stereo.
    const size_t step = static_cast<size_t>(frameSize) * channels;
    std::vector<int16_t> frame(step);
    // Only whole packets are encoded and a shorter tail is dropped: 1000 mono samples at 8000 Hz
    // with two frames per packet give three packets of 320 samples and leave 40 out.
    // framesPerPacket must be at least 1, since the loop advances by it.
    for (size_t at = 0; at + step * framesPerPacket <= pcm.size(); at += step * framesPerPacket) {
        // Only the bit buffer starts afresh; the encoder state carries over, so a packet's bytes
        // depend on the packets before it.
        speex_bits_reset(&bits);
        for (unsigned f = 0; f < framesPerPacket; ++f) {
            frame.assign(pcm.begin() + static_cast<long>(at + f * step), pcm.begin() + static_cast<long>(at + (f + 1) * step));
            if (channels == 2) {
                // Writes the stereo side information into the packet and mixes the frame down to
                // mono in place, so it must run before speex_encode_int, which reads just
                // frameSize samples.
                speex_encode_stereo_int(frame.data(), frameSize, &bits);
            }
            speex_encode_int(state, frame.data(), &bits);
        }
        std::vector<uint8_t> out(static_cast<size_t>(speex_bits_nbytes(&bits)));
        speex_bits_write(&bits, reinterpret_cast<char *>(out.data()), static_cast<int>(out.size()));
        packets.push_back(out);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);
    return packets;
}

// Every frame of every packet decoded in order, stereo expanded.
inline std::vector<int16_t> RawSpeexDecode(const std::vector<std::vector<uint8_t>> &packets, unsigned rate,
                                           unsigned channels) {
    void *state = speex_decoder_init(RawMode(rate));
    spx_int32_t frameSize = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexStereoState stereo = SPEEX_STEREO_STATE_INIT;
    if (channels == 2) {
        // The decoder meets the stereo side information as an in-band request; this handler stores
        // it in stereo, which the expansion below reads.
        SpeexCallback callback{};
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = &stereo;
        speex_decoder_ctl(state, SPEEX_SET_HANDLER, &callback);
    }
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out;
    std::vector<int16_t> frame(static_cast<size_t>(frameSize) * channels);
    for (const std::vector<uint8_t> &p : packets) {
        speex_bits_read_from(&bits, reinterpret_cast<const char *>(p.data()), static_cast<int>(p.size()));
        // A nonzero result, at the end of the bits or on a corrupt stream, ends this packet and
        // the next is read.
        while (speex_decode_int(state, &bits, frame.data()) == 0) {
            if (channels == 2) {
                // Expands the mono samples in place, which is why frame has room for both
                // channels.
                speex_decode_stereo_int(frame.data(), frameSize, &stereo);
            }
            out.insert(out.end(), frame.begin(), frame.end());
        }
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return out;
}

}  // namespace keltest

#endif
