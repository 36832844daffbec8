// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2WRITER_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2WRITER_P_H

// The writing side of BZip2IODevice: our block coder (or libbz2 on request) in the calling
// thread, or the parallel compressor.

#include "tovcomp_bzip2encoder_p.h"
#include "tovcomp_bzip2state_p.h"

#include <bzlib.h>

#include <memory>

namespace TOV {

namespace BZip2Blocks {
class ParallelCompressor;
}

class BZip2Writer
{
public:
    explicit BZip2Writer(BZip2State &state);
    ~BZip2Writer();

    /*!
        Starts a stream with \a blockSize (1 to 9) on \a threads threads, written by libbz2
        when \a libbz2 is set; false with the error set.
    */
    bool initializeCompress(int blockSize, int threads, bool libbz2);
    //! Compresses \a size bytes; size, 0 once aborted, or -1 with the error set.
    qint64 doCompress(const char *data, qint64 size);
    //! Writes the stream's end, unless aborted; false with the error set.
    bool finishCompress();

private:
    bool writeBytes(const char *data, qint64 size);
    int compressStep(int action);
    void end();

    BZip2State &m_state;
    bz_stream m_stream;
    bool m_initialized = false;
    bool m_libbz2 = false;
    BZip2Coder::Encoder m_encoder;
    // With more than one thread.
    std::unique_ptr<BZip2Blocks::ParallelCompressor> m_compressor;
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2WRITER_P_H
