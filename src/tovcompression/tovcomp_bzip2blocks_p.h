// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2BLOCKS_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2BLOCKS_P_H

// The pieces that bzip2 blocks are handled with one by one: bits read and written at any
// offset, the worker threads, and a block wrapped and decoded as a stream of its own. The
// coordinators that use them are in tovcomp_bzip2parallel_p.h. Internal to BZip2IODevice.

#include "tovcomp_bzip2encoder_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace TOV {
namespace BZip2Blocks {

//! 48-bit magic that starts every block.
constexpr quint64 BlockMagic = 0x314159265359ULL;
//! 48-bit magic that ends a stream, followed by the combined CRC.
constexpr quint64 EndMagic = 0x177245385090ULL;
constexpr int MagicBits = 48;
constexpr int CrcBits = 32;
constexpr int HeaderBytes = 4;

//! The run-length form of libbz2's first stage: 4 to 255 equal bytes become 4 and a count.
constexpr int ShortestCountedRun = 4;
constexpr int LongestRun = 255;

//! libbz2's parameters, as every stream of the device is made and read.
constexpr int VerbosityQuiet = 0;
constexpr int DefaultWorkFactor = 0;
constexpr int NotSmallDecompress = 0;

//! The stream's combined CRC after one more block.
inline quint32 combineCrc(quint32 combined, quint32 blockCrc)
{
    return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

//! \a count bits (at most 57) of \a data starting at bit \a pos, most significant first.
quint64 readBits(const uchar *data, qint64 size, quint64 pos, int count);

/*!
    Appends bits, most significant first, to a byte array; the last byte is filled up with
    zeros by pad().
*/
class BitWriter
{
public:
    void putBits(quint64 value, int count); // count <= 32
    //! \a count bits of \a src from bit \a startBit.
    void putBitsFrom(const uchar *src, quint64 startBit, quint64 count);
    void pad();
    QByteArray &bytes() { return m_bytes; }
    //! Hands over the complete bytes; the pending bits stay.
    QByteArray takeBytes();

private:
    QByteArray m_bytes;
    quint32 m_pending = 0;
    int m_pendingBits = 0;
};

/*!
    The bit length of the one-block stream \a stream without its padding: the last 80 bits are
    the end magic and the combined CRC, which equals the block's CRC \a crc. 0 when no padding
    fits.
*/
quint64 streamBits(const QByteArray &stream, quint32 crc);

/*!
    Compresses \a runs, a block in the run-length form of libbz2's first stage (4 equal bytes
    and a count), expanded again, as a stream of its own with \a blockSize into \a stream.
*/
bool compressRuns(const QByteArray &runs, int blockSize, QByteArray *stream);

/*!
    The block libbz2 makes of \a runs (as compressRuns() takes them), cut out of its one-block
    stream, with its CRC in \a crc.
*/
bool libbz2Block(const QByteArray &runs, int blockSize, BZip2Coder::EncodedBlock *block,
                 quint32 *crc);

/*!
    Threads of one device. Tasks run in the order posted; the destructor waits for the running
    ones and drops the rest, so a task must only touch what it owns (shared_ptr).
*/
class WorkerPool
{
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    void post(std::function<void()> task);

    //! Guards the results the tasks hand back; done is signalled on it.
    std::mutex mutex;
    std::condition_variable done;

private:
    void run();

    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_tasks;
    std::condition_variable m_wake;
    bool m_stopping = false;

    Q_DISABLE_COPY_MOVE(WorkerPool)
};

//! A one-block stream whose block has a bit length of a given remainder modulo 8.
struct FillerBlock
{
    QByteArray stream;
    quint64 bits = 0; // of the block, from bit 32 of stream
    quint32 crc = 0;
    int plainBytes = 0; // what the block decodes to
};

//! A filler block whose bit length modulo 8 is \a remainder (1 to 7); made once.
const FillerBlock &fillerBlock(int remainder);

/*!
    A block candidate of the input as a stream of its own: header, a filler block that ends the
    candidate on a byte boundary, the candidate's bits, and the stream's end.
*/
struct BlockStream
{
    QByteArray stream;
    qint64 ownBytes = 0; // up to the end of the candidate's bits
    int fillerBytes = 0; // the filler's output, ahead of the block's
};

/*!
    \a bits bits of \a input from \a startBit, a block with the stored CRC \a crc, wrapped as a
    stream with block size \a level.
*/
BlockStream wrapBlock(const uchar *input, quint64 startBit, quint64 bits, int level, quint32 crc);

//! How decoding a block ended.
struct DecodedBlock
{
    int result = 0; // the decoder's last result (libbz2's codes)
    bool ok = false; // ended regularly with all input used
};

/*!
    Takes a piece of a block's output out of \a piece; \a last when the block has ended well.
    Returns false to stop decoding; otherwise returns when the next piece may be made, and may
    leave a used buffer in \a piece to make it in.
*/
using PieceSink = std::function<bool(QByteArray &piece, bool last)>;

/*!
    Decodes \a block with our decoder and hands its output to \a sink in pieces of
    \a pieceBytes, so that a block that decodes to tens of megabytes is never held whole; the
    first is made in \a piece, a used buffer or none. Output is handed on only when the block's
    symbols end within the candidate's own bits: then it is what the decoder of one thread gives
    for the same input, even if the block fails later. A candidate cut at a magic that occurred
    by chance inside a block reads on into the appended end and gives no output. Stops early
    when \a abort is set.
*/
DecodedBlock decodeBlock(const BlockStream &block, QByteArray piece, qint64 pieceBytes,
                         const std::atomic<qint32> *abort, const PieceSink &sink);

} // namespace BZip2Blocks
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2BLOCKS_P_H
