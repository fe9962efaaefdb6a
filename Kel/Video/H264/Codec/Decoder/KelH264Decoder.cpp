#include "Kel/Video/H264/Codec/Decoder/KelH264DecSyntax.h"
KelInt32 KelLogH264Decoder = -1;
