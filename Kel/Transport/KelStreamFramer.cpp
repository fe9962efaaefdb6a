/*
 * Forwards each call to the function pointers a derived framer supplied at construction, handing
 * it back its own implementation pointer; single buffers and buffer lists meet in the same send
 * function.
 */
#include "Kel/Transport/KelStreamFramer.h"

KelStreamFramer *KelStreamFramerConstruct(KelStreamFramer *f, KelStreamFramerDataReceivedFunc dataReceived,
                                          KelStreamFramerSendDataFunc sendData, KelStreamFramerResetFunc reset,
                                          void *implementation) {
    // The pointers are stored unchecked and called without a null test, so a derived framer has to
    // supply all three functions.
    f->dataReceived = dataReceived;
    f->sendData = sendData;
    f->reset = reset;
    f->implementation = implementation;
    return f;
}

KelBool KelStreamFramerDataReceived(KelStreamFramer *f, const KelUint8 *data, KelSizeT length,
                                    const KelTransportPacketInfo *packetInfo, KelStreamFramerDeliverCallback deliver,
                                    void *userData) {
    return f->dataReceived(f, f->implementation, data, length, packetInfo, deliver, userData);
}

KelBool KelStreamFramerSend(KelStreamFramer *f, const void *data, KelSizeT length, KelBool complete,
                            KelStreamFramerSendCallback send, void *userData) {
    // Wraps the single buffer as a list of one. The descriptor's base pointer is not const, hence
    // the cast; the descriptor itself lives on the stack and ends with this call.
    KelBufferDescriptor d;
    d.iov_base = const_cast<void *>(data);
    d.iov_len = length;
    return f->sendData(f, f->implementation, &d, 1, complete, send, userData);
}

KelBool KelStreamFramerSendMsg(KelStreamFramer *f, const KelBufferDescriptor *buffers, KelSizeT count,
                               KelBool complete, KelStreamFramerSendCallback send, void *userData) {
    return f->sendData(f, f->implementation, buffers, count, complete, send, userData);
}

void KelStreamFramerReset(KelStreamFramer *f) { f->reset(f, f->implementation); }
