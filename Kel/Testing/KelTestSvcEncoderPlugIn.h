// An SVC encoder plug-in's spatial layers and temporal mode, applied through
// the plug-in's configuration path, for tests and benchmarks (no GoogleTest
// here, so a benchmark can take it too).
#ifndef KEL_TESTING_KELTESTSVCENCODERPLUGIN_H
#define KEL_TESTING_KELTESTSVCENCODERPLUGIN_H

#include "Kel/Video/H264/PlugIn/Client/KelH264SvcEncoderPlugIn.h"

namespace keltest {

// layers spatial layers (at most three, each of spatial mode 1) at w x h on
// threads threads; tMode is every layer's temporal mode, or below 0 to keep
// the layers' default. False when the plug-in refused them.
inline bool ConfigureSvcEncoderPlugIn(KelH264SvcEncoderPlugIn *p, KelUint32 w, KelUint32 h, KelUint32 layers, KelInt32 tMode,
                                       KelUint32 threads = 1) {
    KelH264EncCfg cfg;
    KelH264EncCfgConstructDefault(&cfg);
    KelH264SvcEncoderPlugInGetEncCfg(p, &cfg);
    KelH264EncCfgSetResolution(&cfg, w, h);
    KelH264EncCfgSetMaxThreads(&cfg, threads);
    KelH264EncSLyrCfg s[3];
    const KelH264EncSLyrCfg *list[4] = {};
    for (KelUint32 i = 0; i < 3; ++i) {
        KelH264EncSLyrCfgConstructDefault(&s[i]);
        KelH264EncSLyrCfgSetSMode(&s[i], 1);
        if (tMode >= 0) {
            KelH264EncSLyrCfgSetTMode(&s[i], static_cast<KelUint32>(tMode));
        }
        if (i < layers) list[i] = &s[i];
    }
    const bool ok = KelH264SvcEncoderPlugInSetParams(p, &cfg, list);
    for (KelH264EncSLyrCfg &x : s) KelH264EncSLyrCfgDestruct(&x);
    KelH264EncCfgDestruct(&cfg);
    return ok;
}

}  // namespace keltest

#endif
