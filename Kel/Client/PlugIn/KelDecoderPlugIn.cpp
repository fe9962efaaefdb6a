#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"

KelDecoderPlugIn *KelDecoderPlugInConstruct(KelDecoderPlugIn *p, KelDecoderCreateFunc create,
                                            KelDecoderDestroyFunc destroy, KelDecoderDecodeFunc decode,
                                            KelDecoderGetDebugFunc getDebug, KelDecoderGetUintFunc getVersion,
                                            KelDecoderSetUintFunc setEncoderVersion,
                                            KelDecoderGetUintFunc getNackWindowSize) {
    *p = KelDecoderPlugIn{create, destroy, decode, getDebug, getVersion, setEncoderVersion, getNackWindowSize};
    return p;
}
