// SPDX-License-Identifier: BSD-3-Clause
#include "MurmurHash2.h"

namespace TOV {

namespace {
constexpr unsigned int MurmurMultiplier = 0x5bd1e995;
constexpr int MurmurShift = 24;
constexpr int MurmurBlockSize = 4;
// The final avalanche of the hash.
constexpr int MurmurFinalShift1 = 13;
constexpr int MurmurFinalShift2 = 15;
} // namespace

unsigned int MurmurHash2(const void *key, int len, unsigned int seed)
{
    const auto *data = static_cast<const unsigned char *>(key);
    unsigned int h = seed ^ static_cast<unsigned int>(len);

    // Assemble each block byte by byte: little-endian on every host, no unaligned loads.
    while (len >= MurmurBlockSize) {
        unsigned int k = static_cast<unsigned int>(data[0])
                | static_cast<unsigned int>(data[1]) << 8 | static_cast<unsigned int>(data[2]) << 16
                | static_cast<unsigned int>(data[3]) << 24;
        k *= MurmurMultiplier;
        k ^= k >> MurmurShift;
        k *= MurmurMultiplier;
        h *= MurmurMultiplier;
        h ^= k;
        data += MurmurBlockSize;
        len -= MurmurBlockSize;
    }

    switch (len) {
    case 3:
        h ^= static_cast<unsigned int>(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<unsigned int>(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= static_cast<unsigned int>(data[0]);
        h *= MurmurMultiplier;
        break;
    default:
        break;
    }

    h ^= h >> MurmurFinalShift1;
    h *= MurmurMultiplier;
    h ^= h >> MurmurFinalShift2;
    return h;
}

} // namespace TOV
