// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_MURMURHASH2_H
#define TOVLOGGER_MURMURHASH2_H

namespace TOV {

//! 32-bit MurmurHash2 of \a len bytes at \a key; blocks are read little-endian.
unsigned int MurmurHash2(const void *key, int len, unsigned int seed);

} // namespace TOV

#endif // TOVLOGGER_MURMURHASH2_H
