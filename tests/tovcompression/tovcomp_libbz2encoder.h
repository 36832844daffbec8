// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMP_LIBBZ2ENCODER_H
#define TOVCOMP_LIBBZ2ENCODER_H

// libbz2 behind our encoder's interface, so that one driver makes the same calls on both: the
// tests, the encoder's fuzz target and the coder benchmark compare them so.

#include <bzlib.h>

#include <cstring>

class Libbz2Encoder
{
public:
    ~Libbz2Encoder() { end(); }
    int init(int blockSize)
    {
        if (blockSize < 1 || blockSize > 9)
            return BZ_PARAM_ERROR;
        end();
        std::memset(&m_stream, 0, sizeof m_stream);
        m_started = BZ2_bzCompressInit(&m_stream, blockSize, 0, 0) == BZ_OK;
        return m_started ? BZ_OK : BZ_MEM_ERROR;
    }
    int compress(bz_stream *stream, int action)
    {
        m_stream.next_in = stream->next_in;
        m_stream.avail_in = stream->avail_in;
        m_stream.next_out = stream->next_out;
        m_stream.avail_out = stream->avail_out;
        const int result = BZ2_bzCompress(&m_stream, action);
        stream->next_in = m_stream.next_in;
        stream->avail_in = m_stream.avail_in;
        stream->next_out = m_stream.next_out;
        stream->avail_out = m_stream.avail_out;
        stream->total_in_lo32 = m_stream.total_in_lo32;
        stream->total_in_hi32 = m_stream.total_in_hi32;
        stream->total_out_lo32 = m_stream.total_out_lo32;
        stream->total_out_hi32 = m_stream.total_out_hi32;
        return result;
    }
    void end()
    {
        if (m_started)
            BZ2_bzCompressEnd(&m_stream);
        m_started = false;
    }

private:
    bz_stream m_stream;
    bool m_started = false;
};

#endif // TOVCOMP_LIBBZ2ENCODER_H
