// The padding's entry points: through the form the codec module's
// initialisation chose for this processor. Apart from the picture's own
// code, since the selection table names the forms.
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"

void KelImagePad_(KelUint8 *start, KelInt32 pitch, KelUint32 width, KelUint32 rows, KelBool padTop, KelBool padBottom,
                  KelUint32 n) {
    KelImagePad_AUTO_(start, pitch, width, rows, padTop, padBottom, n);
}

void KelImagePad(KelImage *pic) {
    KelImagePad_(pic->luma[0], static_cast<KelInt32>(pic->pitchY), pic->width, pic->height, true, true,
                 kelImageLumaBorder);
    for (int c = 0; c < 2; ++c)
        KelImagePad_(pic->chroma[c], static_cast<KelInt32>(pic->pitchC), pic->width / 2, pic->height / 2, true, true,
                     kelImageChromaBorder);
}
