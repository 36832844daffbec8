// SPDX-License-Identifier: BSD-3-Clause
// LLVMFuzzerInitialize() of the targets that need nothing but a quiet Qt.

#include "tovfuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    TOVFuzz::initializeQt(argc, argv);
    return 0;
}
