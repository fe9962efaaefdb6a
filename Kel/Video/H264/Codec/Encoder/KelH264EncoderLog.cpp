#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"

#include "Kel/Os/KelLog.h"

KelInt32 KelLogH264S0RateControl = -1;
KelInt32 KelLogH264EncoderSts = -1;
KelInt32 KelLogH264EncoderSettings = -1;
KelInt32 KelLogH264EncoderAppSharing = -1;

namespace {

// Registering a name again returns its handle, so each start of the log
// module (which forgets every category when it stops) refreshes the handles.
void Register(KelInt32 *handle, const char *name, const char *description) {
    *handle = KelLogRegisterCategory(name, description);
}

}  // namespace

void KelH264EncoderRegisterLogCategories(void) {
    Register(&KelLogH264S0RateControl, "KelH264S0RateControl",
             "Rate control related log for the enhancement layer (spatial- or SNR-wise) of the lowest temporal layer");
    Register(&KelLogH264EncoderSts, "KelH264EncoderSts",
             "Background detection, general rate control, and graceful degradation related log");
    Register(&KelLogH264EncoderSettings, "KelH264EncoderSettings", "Encoder settings related log");
    Register(&KelLogH264EncoderAppSharing, "KelH264EncoderAppSharing", "App sharing encoder related log");
}
