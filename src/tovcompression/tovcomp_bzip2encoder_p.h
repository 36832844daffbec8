// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2ENCODER_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2ENCODER_P_H

// The bzip2 block coder of the writing side. It writes the bytes libbz2 writes for the same
// input and block size, faster: the rotations are sorted with a suffix sorter. Internal to
// BZip2IODevice.

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <bzlib.h>

#include <memory>

namespace TOV {
namespace BZip2Coder {

//! bzip2's CRC-32 (most significant bit first, polynomial 0x04c11db7) of \a size bytes.
quint32 updateCrc(quint32 crc, const uchar *data, qint64 size);

//! One block's bits, from its magic to its last symbol; the last byte is padded with zeros.
struct EncodedBlock
{
    QByteArray bytes;
    quint64 bits = 0;
};

/*!
    Encodes one block. \a runs is the block in the form of bzip2's first stage (runs of 4 to
    255 equal bytes as 4 bytes and a count), 1 to 100000 * 9 - 19 bytes; \a crc the CRC of the
    bytes it stands for. The scratch memory of one block is kept between calls of one thread.
*/
void encodeBlock(const uchar *runs, qint32 size, quint32 crc, EncodedBlock *block);

/*!
    Compresses as BZ2_bzCompress() does, to the byte: the same contract on bz_stream
    (next_in, avail_in, next_out, avail_out and the totals; bzalloc, bzfree and opaque are not
    used), the actions BZ_RUN and BZ_FINISH, and the same results.
*/
class Encoder
{
public:
    Encoder();
    ~Encoder();

    //! BZ_OK, or BZ_PARAM_ERROR for a block size outside 1 to 9.
    int init(int blockSize);
    //! BZ_RUN_OK, BZ_FINISH_OK, BZ_STREAM_END, BZ_SEQUENCE_ERROR or BZ_PARAM_ERROR.
    int compress(bz_stream *stream, int action);
    void end();

private:
    struct Private;
    std::unique_ptr<Private> d;

    Q_DISABLE_COPY_MOVE(Encoder)
};

} // namespace BZip2Coder
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2ENCODER_P_H
