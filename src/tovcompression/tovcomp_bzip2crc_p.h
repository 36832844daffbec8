// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2CRC_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2CRC_P_H

// bzip2's CRC-32, for the block coder in both directions. Internal to BZip2IODevice.

#include <QtCore/QtGlobal>

namespace TOV {
namespace BZip2Coder {

//! Tables of the CRC (most significant bit first, polynomial 0x04c11db7): [k][b] is the
//! register's change for byte b followed by k zero bytes.
struct CrcTables
{
    CrcTables();
    quint32 table[8][256];
};

const CrcTables &crcTables();

//! The register (kept not inverted; it starts at 0xffffffff) after one more byte.
inline quint32 crcByte(const quint32 (&byteTable)[256], quint32 reg, uchar byte)
{
    return (reg << 8) ^ byteTable[(reg >> 24) ^ byte];
}

//! The register after \a size more bytes, eight a step.
quint32 crcStretch(quint32 reg, const uchar *data, qint64 size);

} // namespace BZip2Coder
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2CRC_P_H
