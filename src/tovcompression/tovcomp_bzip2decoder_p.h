// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2DECODER_P_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2DECODER_P_H

// The bzip2 stream decoder of the reading side. Internal to BZip2IODevice.

#include <QtCore/QtGlobal>

#include <bzlib.h>

#include <memory>

namespace TOV {
namespace BZip2Coder {

/*!
    Decompresses one bzip2 stream as BZ2_bzDecompress() does (with small set to 0): the same
    contract on bz_stream (next_in, avail_in, next_out, avail_out and the totals; bzalloc,
    bzfree and opaque are not used), the same output and the same result on every input,
    damaged, cut or hostile ones included, and after BZ_STREAM_END the input left exactly where
    libbz2 leaves it.
*/
class Decoder
{
public:
    Decoder();
    ~Decoder();

    //! Starts a stream; again on a used decoder, afresh, keeping its block buffer. BZ_OK, or
    //! BZ_MEM_ERROR.
    int init();
    //! BZ_OK, BZ_STREAM_END, BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC, BZ_MEM_ERROR, BZ_PARAM_ERROR
    //! or BZ_SEQUENCE_ERROR, when libbz2 gives them.
    int decompress(bz_stream *stream);
    void end();

private:
    struct Private;
    std::unique_ptr<Private> d;

    Q_DISABLE_COPY_MOVE(Decoder)
};

} // namespace BZip2Coder
} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2DECODER_P_H
