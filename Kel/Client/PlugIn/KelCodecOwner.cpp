#include "Kel/Client/PlugIn/KelCodecOwner.h"

const KelEncoderPlugIn *KelClientSenderGetEncoderPlugIn(KelClientSender *sender, KelUint32 payloadType,
                                                        KelMedia *media, void **userData) {
    return KelClientSenderGetCodecOps_(sender)->getEncoderPlugIn(sender, payloadType, media, userData);
}

const KelDecoderPlugIn *KelClientReceiverGetDecoderPlugIn(KelClientReceiver *receiver, KelUint32 payloadType,
                                                          KelMedia *media, void **userData) {
    return KelClientReceiverGetCodecOps_(receiver)->getDecoderPlugIn(receiver, payloadType, media, userData);
}

const KelString *KelClientReceiverGetDescription(KelClientReceiver *receiver) {
    return KelClientReceiverGetCodecOps_(receiver)->getDescription(receiver);
}
