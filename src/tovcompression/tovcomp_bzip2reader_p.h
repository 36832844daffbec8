// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2READER_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2READER_P_H

// The reading side of BZip2IODevice: our decoder in the calling thread across concatenated
// streams, or the parallel decompressor, which hands what it cannot read block by block back to
// it.

#include "tovcomp_bzip2decoder_p.h"
#include "tovcomp_bzip2parallel_p.h"
#include "tovcomp_bzip2state_p.h"

#include <bzlib.h>

#include <memory>

namespace TOV {

class BZip2Reader
{
public:
    explicit BZip2Reader(BZip2State &state);
    ~BZip2Reader();

    //! Starts reading on \a threads threads; false with the error set.
    bool initializeDecompress(int threads);
    //! BZip2IODevice::readData().
    qint64 read(char *data, qint64 maxSize);
    //! Ends the decompressor and stops the threads.
    void finish();
    //! Wakes the threads, which see the abort flag set.
    void abort();

    //! Whether reading has ended regularly.
    bool streamEnded() const { return m_streamEnd; }
    //! After the end: whether no input is left, or only trailing garbage.
    bool inputConsumed() const;
    bool hasTrailingGarbage() const { return m_trailingGarbage; }

private:
    qint64 decompress(char *data, qint64 maxSize);
    qint64 parallelRead(char *data, qint64 maxSize);
    bool startSequential(BZip2Blocks::ParallelDecompressor::Fallback fallback);
    qint64 fillInput();
    qint64 fillFromFeed();
    int startNextStream();
    qint64 readFailure(qint64 produced, const QString &text, Failure::Kind kind,
                       const QString &reason = QString());
    qint64 streamFailure(qint64 produced, int code);
    bool initializeStream();

    BZip2State &m_state;
    BZip2Coder::Decoder m_decoder;
    bz_stream m_stream;
    bool m_initialized = false;
    int m_threads = 1;
    // Set once the input has ended after a complete stream, or only trailing garbage follows
    // one; reads return 0 from then on.
    bool m_streamEnd = false;
    // A stream has ended, so another stream or trailing garbage follows.
    bool m_afterStream = false;
    // What followed the last stream was not a bzip2 stream.
    bool m_trailingGarbage = false;
    // Reading with threads: the decoder here is not used until the threads hand over.
    bool m_sequential = false;
    // After a hand-over: bytes the decoder reads before the device's, and the device's state
    // then.
    bool m_fallback = false;
    QByteArray m_feed;
    qint64 m_feedAt = 0;
    bool m_inputEnded = false;
    bool m_inputFailed = false;
    // Decoded bytes at the hand-over's start that were handed out already, dropped.
    qint64 m_skipOutput = 0;
    // Declared before the decompressor, whose workers use it until they have stopped.
    BZip2Blocks::ParallelDecompressor::Handover m_handover;
    std::unique_ptr<BZip2Blocks::ParallelDecompressor> m_parallel;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2READER_P_H
