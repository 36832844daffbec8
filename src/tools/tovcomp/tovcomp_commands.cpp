#include "tovcomp_commands.h"

#include "tovcomp_console.h"
#include "tovcomp_devices.h"
#include "tovcomp_interrupts.h"
#include "tovcomp_tree.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>
#include <tovcompression/tovcomp_compress.h>
#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace TOV::Tool {

namespace {

const QString StandardStream = QStringLiteral("-");

/*!
    Runs the job that \a start launches on \a compress until it has finished; SIGINT or SIGTERM
    abort it. Returns the exit status, having said why it failed.
*/
int runJob(Compress &compress, Console &console, Interrupts &interrupts,
           const std::function<void()> &start)
{
    QEventLoop loop;
    QObject::connect(&interrupts, &Interrupts::interrupted, &compress, &Compress::abort);
    QObject::connect(&compress, &Compress::finished, &loop, &QEventLoop::quit);
    start();
    loop.exec();
    console.stopProgress();
    if (Interrupts::caught()) {
        console.warning(tr("interrupted"));
        return ExitInterrupted;
    }
    if (!compress.success()) {
        const QString why = compress.errorString();
        console.error(why.isEmpty() ? tr("failed") : why);
        return ExitFailure;
    }
    return ExitSuccess;
}

bool isStandardStream(const QString &name)
{
    return name.isEmpty() || name == StandardStream;
}

/*!
    The device an archive is written to: standard output, a device or pipe written in place,
    or a regular file that only appears under its name once the job has succeeded (commit()).
*/
std::unique_ptr<QFileDevice> archiveWriter(const QString &output)
{
    if (isStandardStream(output)) {
        auto out = std::make_unique<QFile>();
        out->open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle);
        return out;
    }
    const QFileInfo info(output);
    // A save file would replace /dev/null or a named pipe by a regular file.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        auto out = std::make_unique<QFile>(output);
        out->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        return out;
    }
    auto out = std::make_unique<QSaveFile>(output);
    out->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return out;
}

/*!
    Opens the archive \a input for reading, "-" being standard input. Returns ExitSuccess, or
    the exit status having said why not.
*/
int openArchive(const QString &input, Console &console, QFile *file)
{
    if (input == StandardStream) {
        if (isatty(STDIN_FILENO)) {
            console.error(tr("compressed data is not read from a terminal; name an archive or "
                             "redirect standard input"));
            return ExitUsage;
        }
        file->open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered,
                   QFileDevice::DontCloseHandle);
        return ExitSuccess;
    }
    file->setFileName(input);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        console.error(tr("cannot open %1: %2").arg(input, file->errorString()));
        return ExitFailure;
    }
    return ExitSuccess;
}

QString archiveName(const QString &root, const Compress::FileInformations &fi)
{
    const QString name = fi.outputFileName.isEmpty() ? fi.inputFileName : fi.outputFileName;
    return root.isEmpty() ? name : root + QLatin1Char('/') + name;
}

// Stops early, with true, when the user interrupts.
bool readToStreamEnd(QIODevice &device)
{
    constexpr qint64 ChunkSize = 64 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = device.read(chunk.data(), ChunkSize);
        if (got <= 0)
            return got == 0;
        if (Interrupts::caught())
            return true;
    }
}

} // namespace

int pack(const Options &options, Console &console)
{
    Interrupts interrupts;
    const QFileInfo sourceInfo(options.input);
    if (!sourceInfo.isDir()) {
        console.error(sourceInfo.exists() ? tr("%1 is not a directory").arg(options.input)
                                          : tr("%1: no such directory").arg(options.input));
        return ExitFailure;
    }
    if (isStandardStream(options.output) && isatty(STDOUT_FILENO)) {
        console.error(tr("compressed data is not written to a terminal; use -o ARCHIVE or "
                         "redirect standard output"));
        return ExitUsage;
    }

    const QString source = QDir::cleanPath(sourceInfo.absoluteFilePath());
    Tree tree;
    QString error;
    const auto skipped = [&](const QString &what) { console.note(what); };
    if (!listTree(source, &Interrupts::caught, skipped, &tree, &error)) {
        if (Interrupts::caught()) {
            console.warning(tr("interrupted"));
            return ExitInterrupted;
        }
        console.error(error);
        return ExitFailure;
    }

    // Opened after the walk, so that a directory that cannot be packed leaves no file behind.
    const std::unique_ptr<QFileDevice> archive = archiveWriter(options.output);
    if (!archive->isOpen()) {
        console.error(tr("cannot write %1: %2").arg(options.output, archive->errorString()));
        return ExitFailure;
    }

    // Bytes of the entries before the current one, on the job's thread, where the signals
    // arrive in order; the console takes the figures as atomics.
    qint64 bytesBefore = 0;
    qsizetype entriesCounted = 0;
    const auto report = [&](qint64 current, qint64 inEntry) {
        for (; entriesCounted < current - 1 && entriesCounted < tree.sizes.size(); ++entriesCounted)
            bytesBefore += tree.sizes.at(entriesCounted);
        console.setProgress(current - 1, bytesBefore + inEntry);
    };
    Compress compress;
    console.startProgress(tree.entries.size(), tree.totalBytes, QString());
    if (console.isVerbose()) {
        QObject::connect(
                &compress, &Compress::compressInfo, &console,
                [&](qint64, qint64 current, const QString &) {
                    if (current >= 1 && current <= tree.entries.size())
                        console.entry(archiveName(options.root, tree.entries.at(current - 1)));
                },
                Qt::QueuedConnection);
    }
    if (console.showsProgress()) {
        QObject::connect(
                &compress, &Compress::compressInfo, &console,
                [&](qint64, qint64 current, const QString &) { report(current, 0); },
                Qt::DirectConnection);
        QObject::connect(
                &compress, &Compress::compressInfoEx, &console,
                [&](qint64, qint64 current, qint64, qint64 position, const QString &, qint64) {
                    report(current, position);
                },
                Qt::DirectConnection);
    }

    const int status = runJob(compress, console, interrupts, [&] {
        compress.compress(archive.get(), source, tree.entries, {}, options.root);
    });
    if (status != ExitSuccess)
        return status;
    auto *saveFile = qobject_cast<QSaveFile *>(archive.get());
    if (saveFile && !saveFile->commit()) {
        console.error(tr("cannot write %1: %2").arg(options.output, saveFile->errorString()));
        return ExitFailure;
    }
    return ExitSuccess;
}

int unpack(const Options &options, Console &console)
{
    Interrupts interrupts;
    QFile file;
    if (const int status = openArchive(options.input, console, &file); status != ExitSuccess)
        return status;
    CountingReader reader(&file);
    reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    Compress compress;
    console.startProgress(-1, file.isSequential() ? -1 : file.size(), tr("read"));
    console.setByteSampler([&] { return reader.count(); });
    if (console.isVerbose()) {
        QObject::connect(
                &compress, &Compress::uncompressInfo, &console,
                [&](qint64, qint64, const QString &name) { console.entry(name); },
                Qt::QueuedConnection);
    }
    if (console.showsProgress()) {
        QObject::connect(
                &compress, &Compress::uncompressInfo, &console,
                [&console, entries = qint64(0)](qint64, qint64, const QString &) mutable {
                    console.setEntries(++entries);
                },
                Qt::DirectConnection);
    }

    return runJob(compress, console, interrupts,
                  [&] { compress.uncompress(&reader, options.directory); });
}

int list(const Options &options, Console &console)
{
    Interrupts interrupts;
    QFile file;
    if (const int status = openArchive(options.input, console, &file); status != ExitSuccess)
        return status;
    BZip2IODevice bzip(&file, BZip2IODevice::DefaultBlockSize);
    if (!bzip.open(QIODevice::ReadOnly)) {
        console.error(bzip.errorString());
        return ExitFailure;
    }
    TarFilter tar(&bzip, {});
    // Entry data pass through here, a chunk at a time, and are dropped.
    DiscardDevice sink(&Interrupts::caught);
    sink.open(QIODevice::WriteOnly | QIODevice::Unbuffered);

    TarFilter::FileInformations fi;
    while (!Interrupts::caught() && tar.getData(fi)) {
        const QByteArray name = fi.fileName.toUtf8();
        if (options.longListing) {
            std::printf("%c %lld %s\n", fi.fileType == TarFilter::directory ? 'd' : '-',
                        static_cast<long long>(fi.fileSize), name.constData());
        } else {
            std::printf("%s\n", name.constData());
        }
        if (fi.fileSize > 0 && !tar.getData(&sink))
            break;
    }
    // As unpacking does: the archive ends where its compressed stream ends, so a stream cut
    // after the tar end is damaged too.
    const bool drained = Interrupts::caught() || tar.error() || readToStreamEnd(bzip);
    if (Interrupts::caught()) {
        console.warning(tr("interrupted"));
        return ExitInterrupted;
    }
    // A damaged or cut stream makes the tar reader fail too; the device knows why.
    if (tar.error() || !drained) {
        console.error(bzip.error() ? bzip.errorString() : tar.lastError());
        return ExitFailure;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.error(tr("error writing to standard output"));
        return ExitFailure;
    }
    return ExitSuccess;
}

} // namespace TOV::Tool
