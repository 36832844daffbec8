// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2PARALLEL_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2PARALLEL_P_H

// The coordinators that spread one bzip2 stream over worker threads, block by block: writing
// in tovcomp_bzip2parallelcompress_p.cpp, reading in tovcomp_bzip2paralleldecompress_p.cpp.
// Internal to BZip2IODevice.

#include "tovcomp_bzip2blocks_p.h"
#include "tovcomp_bzip2encoder_p.h"

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace TOV {
namespace BZip2Blocks {

/*!
    Writes one bzip2 stream from blocks compressed in parallel, byte for byte what libbz2 writes
    in one thread. The input is cut where libbz2 closes a block (BZip2Coder::BlockSplitter).
    Each piece is kept in that run-length form (at most one block's size whatever the input)
    and encoded on a worker; with libbz2 as the writer, it is expanded again there and
    compressed as a stream of its own, whose block bits are spliced in.
*/
class ParallelCompressor
{
public:
    //! Takes compressed bytes; false when they could not all be written.
    using Sink = std::function<bool(const char *, qint64)>;

    ParallelCompressor(int threads, int blockSize, bool libbz2, const std::atomic<qint32> *abort,
                       Sink sink);
    ~ParallelCompressor();

    //! False when the sink failed or a block could not be compressed.
    bool write(const uchar *data, qint64 size);
    //! Writes the rest and the stream's end.
    bool finish();

private:
    struct Job;
    bool cutBlock();
    bool writeDone(bool all);
    bool aborted() const;

    const int m_blockSize;
    const bool m_libbz2;
    const int m_maxJobs;
    const std::atomic<qint32> *const m_abort;
    Sink m_sink;
    BZip2Coder::BlockSplitter m_splitter;
    quint32 m_combinedCrc = 0;
    BitWriter m_out;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_failed = false;
    // Last member: destroyed first, so no task outlives what it reports to.
    WorkerPool m_pool;
};

/*!
    Reads bzip2 streams with blocks decoded in parallel. The input is searched for block and
    end magics at every bit position; each block candidate, from a block magic to the next
    magic, is wrapped as a one-block stream and decoded on a worker, and the blocks are handed
    out in order, their CRCs combined and checked against the stream's. A candidate that fails
    may end at a magic that occurred by chance inside the block: the next few magics are tried
    as its end. Anything else (a damaged or cut block, a stream header not followed by a block,
    what follows the last stream) is left to the decoder of one thread, fed from where the last
    good block ended, so that bytes, ends and failure texts are those of reading in one thread.
*/
class ParallelDecompressor
{
public:
    /*!
        Between the reading thread and its workers. It lives as long as the device, so that
        abort() from any thread can wake workers that wait for their output to be taken.
    */
    struct Handover
    {
        std::mutex mutex;
        std::condition_variable produced; // a piece or a block's end
        std::condition_variable taken; // a piece taken, jobs dropped, closing or abort
        bool closing = false;
        // Pieces read, for the workers to fill again: no allocation and no fresh pages per
        // piece, and no freed memory left behind in the threads' heaps.
        std::vector<QByteArray> spare;

        void wakeWorkers();
    };

    //! What the decoder of one thread goes on with, from where the last good block ended.
    struct Fallback
    {
        //! Read before the device's further bytes: the rest of the input read ahead, realigned.
        QByteArray feed;
        //! Decoded bytes at the start of feed that were handed out already, or belong to a filler.
        qint64 skipOutput = 0;
        //! Whether feed starts after a complete stream (and may be trailing garbage).
        bool afterStream = false;
        //! Whether the device has ended, or failed, while reading ahead.
        bool inputEnded = false;
        bool inputFailed = false;
    };

    enum class Step {
        Progress, //!< decoded bytes are ready, or a stream header or end was passed
        End, //!< the input ended after a complete stream
        Failed, //!< aborted, or failure() tells why
        Fallback //!< takeFallback() hands the rest to the decoder of one thread
    };

    /*!
        Reads \a device in chunks of \a readSize bytes, with \a threads workers; stops when
        \a abort is set. \a handover outlives this object.
    */
    ParallelDecompressor(QIODevice *device, qint64 readSize, int threads,
                         const std::atomic<qint32> *abort, Handover &handover);
    //! Stops the workers, including those waiting for their output to be taken.
    ~ParallelDecompressor();

    //! Copies up to \a maxSize decoded bytes that are ready; 0 when none are.
    qint64 take(char *data, qint64 maxSize);
    //! Works towards the next decoded bytes; called when take() has none.
    Step advance();
    //! After Step::Failed: the failure's text, empty when aborted.
    const QString &failure() const { return m_failure; }
    //! After Step::Fallback.
    Fallback takeFallback() { return std::move(m_fallback); }

private:
    // A block magic or end magic found in the input at a bit position.
    struct Mark
    {
        quint64 bit;
        bool end;
    };
    struct DecodeJob;

    bool aborted() const;
    bool readMore();
    void scan();
    bool available(quint64 bit);
    const Mark *markAt(quint64 bit);
    const Mark *markAfter(quint64 bit, quint64 limit);
    std::shared_ptr<DecodeJob> makeJob(quint64 start, quint64 end, int level);
    void post(const std::shared_ptr<DecodeJob> &job);
    void dispatch();
    Step nextPiece();
    Step retryBlock(const std::shared_ptr<DecodeJob> &failed);
    Step fallBack(quint64 bit);
    void drop(const std::shared_ptr<DecodeJob> &job);
    void recycle();
    void dropJobs();
    void compact();
    const uchar *inputBytes() const { return reinterpret_cast<const uchar *>(m_in.constData()); }
    quint64 inputEndBit() const { return (m_inBase + quint64(m_in.size())) * 8; }

    QIODevice *const m_device;
    const qint64 m_readSize;
    const int m_threads;
    const std::atomic<qint32> *const m_abort;
    Handover &m_handover;
    // Output a worker hands on per piece, and the pieces a block may hold untaken.
    qint64 m_pieceBytes;
    size_t m_maxPieces;
    // Compressed input read ahead; m_in[0] is the input's byte m_inBase.
    QByteArray m_in;
    quint64 m_inBase = 0;
    bool m_inEnded = false;
    bool m_inFailed = false;
    quint64 m_scanned = 0; // input bytes whose bit positions are searched
    std::deque<Mark> m_marks;
    std::deque<std::shared_ptr<DecodeJob>> m_decodeJobs;
    // The block whose output is being taken; it starts at m_pos.
    std::shared_ptr<DecodeJob> m_current;
    // Where the next block, stream end or stream header starts.
    quint64 m_pos = 0;
    bool m_inStream = false;
    bool m_firstStream = true;
    int m_level = 0;
    quint32 m_combinedCrc = 0;
    QByteArray m_ready;
    qint64 m_readyAt = 0;
    QString m_failure;
    Fallback m_fallback;
    // Last member: destroyed first, so that no worker outlives what it reports to.
    std::unique_ptr<WorkerPool> m_pool;
};

} // namespace BZip2Blocks
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2PARALLEL_P_H
