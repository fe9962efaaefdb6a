// Shared helpers of the RTP tests: byte strings and data buffers.
#ifndef KEL_RTP_TESTS_KELRTPTESTSUPPORT_H
#define KEL_RTP_TESTS_KELRTPTESTSUPPORT_H

#include "Kel/Testing/KelTestBytes.h"

using keltest::Bytes;
using keltest::BufferBytes;
using keltest::Hex;
using keltest::MakeBuffer;
using keltest::StringBytes;

#endif
