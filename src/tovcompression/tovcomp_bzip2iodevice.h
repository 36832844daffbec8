// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVCOMPRESSION_TOVCOMP_BZIP2IODEVICE_H
#define TOVCOMPRESSION_TOVCOMP_BZIP2IODEVICE_H

#include <tovcompression/tovcomp_failure.h>

#include <QtCore/QIODevice>
#include <QtCore/QString>

#include <memory>

namespace TOV {

/*!
    A sequential QIODevice that turns another, already open device into a bzip2 stream in one
    direction. Opened WriteOnly, every byte written is compressed and the compressed bytes go to
    the underlying device; close() (or destruction) writes the end of the stream. A write the
    underlying device takes only in part is offered again with the rest, until it is all taken
    or the device takes nothing (returns 0 or -1), which fails the write.

    Opened ReadOnly, reads pull compressed bytes from the underlying device and return the
    decompressed bytes, across concatenated bzip2 streams as bzip2 -d reads them (parallel
    compressors write one stream per chunk): each stream must start right after the one before.
    Bytes after a complete stream that do not start a bzip2 stream are trailing garbage, which
    bzip2 -d and tar ignore with a warning: reading ends there as at the end of the input, and
    hasTrailingGarbage() tells. The input ending inside a stream, a damaged stream and a failing
    read of the underlying device fail reading: every byte decompressed before the failure is
    returned first, error() and errorString() tell the failure at once, and the next read
    returns -1.

    The underlying device is never opened, closed or deleted here. Failures return false from
    open() and -1 from a read or write, with the reason in errorString(). A failure while
    finishing the stream in close() has no return value to show in: error() tells it, also after
    close().

    Internal to the compression library. One thread uses the device; abort() may be called from
    any thread while the object lives.

    Writing, as the pack job does it:
    \code
    BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
    if (!bzip.open(QIODevice::WriteOnly))
        return fail(bzip.errorString());
    TarFilter tar(&bzip, progress);
    ... tar.addFile(...) / tar.addData(...) ...
    tar.writeEOS();
    bzip.close(); // ends the bzip2 stream
    if (bzip.error())
        return fail(bzip.errorString());
    \endcode
*/
class BZip2IODevice : public QIODevice
{
public:
    //! bzip2's largest block (900 000 bytes), the one archives are written with.
    static constexpr int DefaultBlockSize = 9;
    //! Size of the work buffer that compressed bytes pass through.
    static constexpr unsigned int DefaultBufferSize = 1024 * 1024;
    //! Smallest work buffer setBufferSize() accepts.
    static constexpr unsigned int MinimumBufferSize = 1024;
    //! Largest count one read or write may ask for.
    static constexpr qint64 MaximumTransferSize = qint64(2) * 1024 * 1024 * 1024;

    /*!
        Stacks the device on \a device, which the caller keeps open and valid for this object's
        lifetime. \a blockSize (1 to 9, in units of 100 000 bytes) is checked only when opening
        for writing.
    */
    BZip2IODevice(QIODevice *device, int blockSize);
    //! Closes the device as close() does; the underlying device is left alone.
    ~BZip2IODevice() override;

    /*!
        Sets the work buffer to at least MinimumBufferSize bytes. Ignored while the device is
        open, because the decompressor may still point into the buffer.
    */
    void setBufferSize(unsigned int size);
    //! Sets the bzip2 block size for the next open(WriteOnly); ignored while open.
    void setBlockSize(unsigned int size);

    /*!
        Sets the threads for the next open(); ignored while open. 1 (the default) works in the
        calling thread; 0 means QThread::idealThreadCount(), negative counts mean 1. With more
        than one, the device starts that many threads of its own when opened and ends them
        when closed: writing compresses blocks on them and splices them into one stream, byte
        for byte what one thread writes; reading decodes blocks on them, with the same bytes,
        ends and failures as reading in one thread, except that a block that fails while it is
        decoded may hand on more or fewer of its bytes first (in one thread too, that depends on
        the sizes read). At most about two blocks per thread are in memory: with block size 9 that is about 1 MB of input per block when writing, and up to
        2.3 MB compressed when reading. What the blocks decode to (up to 46 MB a block, for long
        runs of one byte) is handed on in pieces: the threads together hold about 16 MiB of it at
        most, a thread that has decoded its share ahead of the reader waits.
    */
    void setThreadCount(int count);
    //! The count last set; 0 stands for QThread::idealThreadCount().
    int threadCount() const;
    /*!
        Has libbz2 write the stream from the next open(WriteOnly) on, instead of the device's
        own block coder (the default); ignored while open. Both write the same bytes; the own
        coder is faster. Reading always uses the own decoder.
    */
    void setLibbz2Writer(bool libbz2);
    bool libbz2Writer() const;

    /*!
        Stops compression for good: later writes return 0 and close() writes nothing more, so
        the stream written so far lacks its end. The device's threads stop within about one
        block's time. Safe from any thread while the object lives. Reading in one thread
        ignores it; reading with threads stops: later reads return -1, and error() stays false.
    */
    void abort();

    bool isSequential() const override;
    /*!
        Opens for exactly one of ReadOnly and WriteOnly; the underlying device must already be
        open in that direction. Returns false with errorString() set otherwise.
    */
    bool open(QIODevice::OpenMode mode) override;
    //! Ends the bzip2 stream (write side) or the decompressor (read side), then closes.
    void close() override;
    /*!
        True only when reading has ended regularly and every decompressed byte was consumed:
        the input ended right after a complete bzip2 stream (neither the work buffer nor the
        underlying device holds further bytes), or trailing garbage follows the last stream.
        False after a failure, so that a reader taking a read of 0 with atEnd() for the end of
        its data never mistakes a cut stream for a complete one.
    */
    bool atEnd() const override;
    //! Whether bytes that do not start a bzip2 stream followed the last stream, left unread.
    bool hasTrailingGarbage() const;

    /*!
        True when an operation of the device has failed since it was last opened: open(), a read,
        a write, or finishing the stream in close() (for instance when the underlying device
        refuses the last bytes). The reason is in errorString(): a compressed stream that ends
        early gives "Unexpected end of file", a damaged one "Invalid input data" (after the
        prefix all libbz2 failures have). Reading turns it true with the read that meets the
        failure, which may still return the bytes decoded before it. False after a successful
        open() and while nothing has failed; abort() is no failure. Stays readable after
        close(), until the next open().
    */
    bool error() const;
    //! What error() is about: its kind, the direction, and libbz2's or the device's reason.
    Failure failure() const;

    //! The fixed text for a libbz2 return code, or the code in decimal for an unknown one.
    static QString bzipError2String(int code);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    class Private;
    const std::unique_ptr<Private> d;

    Q_DISABLE_COPY_MOVE(BZip2IODevice)
};

} // namespace TOV

#endif // TOVCOMPRESSION_TOVCOMP_BZIP2IODEVICE_H
