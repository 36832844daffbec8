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

//! One block's bits, from its magic to its last symbol; the last byte is padded with zeros.
struct EncodedBlock
{
    QByteArray bytes;
    quint64 bits = 0;
};

/*!
    Encodes one block of a stream with \a blockSize. \a runs is the block in the form of
    bzip2's first stage (runs of 4 to 255 equal bytes as 4 bytes and a count), 1 to
    100000 * blockSize - 19 bytes; \a crc the CRC of the bytes it stands for. The scratch
    memory of one block is kept between calls of one thread.
*/
//! False when a block that libbz2 encodes (see tovcomp_bzip2encoder_p.cpp) could not be.
bool encodeBlock(const uchar *runs, qint32 size, quint32 crc, int blockSize, EncodedBlock *block);

/*!
    bzip2's first stage and its cut into blocks: runs of 4 to 255 equal bytes become 4 bytes
    and a count, and a block is closed once it reaches 100000 * blockSize - 19 bytes, checked
    after every byte taken; the run still open then starts the next block.
*/
class BlockSplitter
{
public:
    explicit BlockSplitter(int blockSize);

    //! Takes bytes until the block is full; returns how many.
    qint64 take(const uchar *data, qint64 size);
    bool full() const { return m_used >= m_limit; }
    //! Puts the open run into the block, at the end of the input.
    void closeRun();
    const uchar *block() const { return m_block.get(); }
    qint32 size() const { return m_used; }
    //! The CRC of the bytes the block stands for.
    quint32 crc() const;
    //! Starts the next block; the open run stays.
    void clearBlock();

private:
    void emitRun();
    void crcDeferred();

    const qint32 m_limit;
    // Room for one run past the limit.
    std::unique_ptr<uchar[]> m_block;
    qint32 m_used = 0;
    int m_runByte = -1;
    int m_runLength = 0;
    // The CRC register of the block; the open run's bytes are added once the run is closed.
    quint32 m_crc = 0xffffffffu;
    int m_deferred = 0;
    int m_deferredByte = 0;
};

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
    //! BZ_RUN_OK, BZ_FINISH_OK, BZ_STREAM_END, BZ_SEQUENCE_ERROR or BZ_PARAM_ERROR; and
    //! BZ_MEM_ERROR when libbz2, which encodes periodic blocks, fails to start.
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
