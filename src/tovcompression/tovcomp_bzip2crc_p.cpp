// SPDX-License-Identifier: BSD-3-Clause
#include "tovcomp_bzip2crc_p.h"

namespace TOV {
namespace BZip2Coder {

namespace {
constexpr quint32 CrcPolynomial = 0x04c11db7u;
} // namespace

CrcTables::CrcTables()
{
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ CrcPolynomial : c << 1;
        table[0][i] = c;
    }
    for (int s = 1; s < 8; ++s) {
        for (int i = 0; i < 256; ++i)
            table[s][i] = (table[s - 1][i] << 8) ^ table[0][table[s - 1][i] >> 24];
    }
}

const CrcTables &crcTables()
{
    static const CrcTables tables;
    return tables;
}

quint32 crcStretch(quint32 reg, const uchar *p, qint64 size)
{
    const auto &t = crcTables().table;
    while (size >= 8) {
        const quint32 high = reg ^ (quint32(p[0]) << 24 | quint32(p[1]) << 16
                                    | quint32(p[2]) << 8 | quint32(p[3]));
        reg = t[7][high >> 24] ^ t[6][(high >> 16) & 0xff] ^ t[5][(high >> 8) & 0xff]
                ^ t[4][high & 0xff] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size-- > 0)
        reg = crcByte(t[0], reg, *p++);
    return reg;
}

} // namespace BZip2Coder
} // namespace TOV
