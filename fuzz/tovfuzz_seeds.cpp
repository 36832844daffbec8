// SPDX-License-Identifier: BSD-3-Clause
// Writes the seed corpora of the fuzz targets into <folder>/<target>/: archives and streams
// made by the project's own writer, raw headers of the forms other programs write, and
// property files. fuzz/run.sh adds the archives of GNU tar and bsdtar.

#include "tovcomp_tarblocks.h"

#include <tovcompression/tovcomp_bzip2iodevice.h>
#include <tovcompression/tovcomp_tarfilter.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QPair>

#include <cstdio>
#include <functional>

using TOV::BZip2IODevice;
using TOV::TarFilter;
using namespace TestSupport;

namespace {

using Seed = QPair<QString, QByteArray>;

QByteArray tarOf(const std::function<bool(TarFilter &)> &body)
{
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TarFilter tar(&archive, {});
    body(tar);
    tar.writeEOS();
    return archive.data();
}

QByteArray bzip2Of(const QByteArray &plain, int blockSize = BZip2IODevice::DefaultBlockSize)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    BZip2IODevice bzip(&sink, blockSize);
    bzip.open(QIODevice::WriteOnly);
    bzip.write(plain);
    bzip.close();
    return sink.data();
}

bool addEntry(TarFilter &tar, const QString &name, qint64 size, qint64 mtime,
              TarFilter::FileType type = TarFilter::regularFile)
{
    TarFilter::FileInformations fi;
    fi.fileName = name;
    fi.fileSize = size;
    fi.modificationTime = mtime;
    fi.fileType = type;
    QByteArray data(type == TarFilter::directory ? 0 : size, 'd');
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    return tar.addData(fi, &source);
}

// Plain tar archives: boundaries of names, sizes and numbers the writer knows.
QList<Seed> tarSeeds()
{
    const qint64 block = TarFilter::BlockSize;
    return {
            {"files", tarOf([](TarFilter &tar) {
                 return tar.addData("dir/", QByteArray(), true)
                         && tar.addData("dir/a.txt", "a", false)
                         && tar.addData("empty", QByteArray(), false);
             })},
            {"block-sizes", tarOf([&](TarFilter &tar) {
                 return addEntry(tar, "one-block", block, 0) && addEntry(tar, "past", block + 1, 1);
             })},
            {"long-names", tarOf([](TarFilter &tar) {
                 return tar.addData(QString(101, 'n'), "101", false)
                         && tar.addData(QString(200, 'n') + '/' + QString(311, 'm'), "512", false);
             })},
            {"times", tarOf([](TarFilter &tar) {
                 return addEntry(tar, "before-1970", 1, -2)
                         && addEntry(tar, "after-2242", 1, 1LL << 34);
             })},
            // Only the header: the data of 8 GiB are not there.
            {"base-256-size", tarOf([](TarFilter &tar) {
                 TarFilter::FileInformations fi;
                 fi.fileName = "big";
                 fi.fileSize = 8LL << 30;
                 QBuffer none;
                 none.open(QIODevice::ReadOnly);
                 return tar.addData(fi, &none);
             })},
    };
}

// ---- raw headers of other programs, for the paths only tar compatibility reaches -----------

// The old GNU sparse header's fields.
constexpr int SparseOffset = 386;
constexpr int SparseEntryWidth = 24;
constexpr int SparseIsExtendedOffset = 482;
constexpr int SparseRealSizeOffset = 483;

QByteArray link(const QByteArray &name, char type, const QByteArray &target)
{
    return RawHeader(name, 0, type).set(LinkNameOffset, target.left(100)).finished();
}

// Old GNU sparse: regions of a block each at 0, 2048, 4096, ..., an extension block for more
// than four, and a hole up to realSize.
QByteArray gnuSparse(int regions, qint64 realSize)
{
    RawHeader header("sparse", qint64(regions) * Block, 'S');
    header.set(SparseRealSizeOffset, octal(realSize, 11));
    QByteArray extension(Block, '\0');
    for (int i = 0; i < regions; ++i) {
        const QByteArray entry = octal(qint64(i) * 2048, 11) + octal(Block, 11);
        if (i < 4)
            header.set(SparseOffset + i * SparseEntryWidth, entry);
        else
            extension.replace((i - 4) * SparseEntryWidth, SparseEntryWidth, entry);
    }
    QByteArray result;
    if (regions > 4) {
        header.set(SparseIsExtendedOffset, "\1");
        result = header.finished() + extension;
    } else {
        result = header.finished();
    }
    return result + QByteArray(regions * Block, 's');
}

// pax sparse formats "0.0", "0.1" and "1.0" of one region of a block at 1024 in 4096 bytes.
QByteArray paxSparse(const QByteArray &format)
{
    QByteArray records;
    QByteArray data(Block, 'p');
    if (format == "1.0") {
        records = paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0")
                + paxRecord("GNU.sparse.realsize", "4096") + paxRecord("GNU.sparse.name", "sparse");
        data = padded("2\n1024\n512\n4096\n0\n") + data;
    } else if (format == "0.1") {
        records = paxRecord("GNU.sparse.size", "4096") + paxRecord("GNU.sparse.numblocks", "2")
                + paxRecord("GNU.sparse.map", "1024,512,4096,0")
                + paxRecord("GNU.sparse.name", "sparse");
    } else {
        records = paxRecord("GNU.sparse.size", "4096") + paxRecord("GNU.sparse.numblocks", "1")
                + paxRecord("GNU.sparse.offset", "1024") + paxRecord("GNU.sparse.numbytes", "512");
    }
    return paxHeader(records)
            + RawHeader("GNUSparseFile.0/sparse", data.size(), '0', PosixMagic).finished() + data;
}

// One archive for each header path that only tar compatibility reaches, and names that are
// not UTF-8 (every reader).
QList<Seed> otherProgramSeeds()
{
    const QByteArray file = RawHeader("file", 3, '0').finished() + padded("abc");
    const QByteArray longTarget = QByteArray(150, 't');
    return {
            {"ustar-prefix",
             RawHeader("name", 3, '0', PosixMagic).set(PrefixOffset, "some/prefix").finished()
                     + padded("abc") + endBlocks()},
            {"pax-records",
             paxHeader(paxRecord("comment", "global"), 'g')
                     + paxHeader(paxRecord("path", "pax/path") + paxRecord("size", "3")
                                 + paxRecord("mtime", "-1.25") + paxRecord("uid", "4000000000")
                                 + paxRecord("gid", "7") + paxRecord("uname", "someone")
                                 + paxRecord("gname", "group") + paxRecord("atime", "1.5")
                                 + paxRecord("SCHILY.xattr.user.a", "v"))
                     + RawHeader("field", 0, '0', PosixMagic).finished() + padded("abc")
                     + paxHeader(paxRecord("linkpath", "pax/target")) + link("l", '2', "field")
                     + endBlocks()},
            {"v7",
             RawHeader("old", 3, '\0', NoMagic).finished() + padded("abc")
                     + RawHeader("dir/", 0, '5', NoMagic).finished() + endBlocks()},
            {"links",
             file + link("symbolic", '2', "file") + link("hard", '1', "file")
                     + gnuLongLink(longTarget) + gnuLongName(QByteArray(120, 'n'))
                     + link("cut", '2', longTarget) + link("sized", '1', "file") + endBlocks()},
            {"devices",
             RawHeader("char", 0, '3').finished() + RawHeader("block", 0, '4').finished()
                     + RawHeader("fifo", 0, '6').finished()
                     + RawHeader("contiguous", 3, '7').finished() + padded("abc") + endBlocks()},
            {"volume-labels",
             RawHeader("label", 0, 'V', NoMagic)
                             .set(ModeOffset, QByteArray(8, '\0'))
                             .set(SizeOffset, QByteArray(12, '\0'))
                             .finished()
                     + RawHeader("label", 0, 'V').finished() + file + endBlocks()},
            {"multi-volume",
             RawHeader("continued", 3, 'M').finished() + padded("abc") + endBlocks()},
            {"gnu-sparse", gnuSparse(2, 8192) + file + endBlocks()},
            {"gnu-sparse-extended", gnuSparse(6, 20000) + file + endBlocks()},
            {"pax-sparse-0.0", paxSparse("0.0") + file + endBlocks()},
            {"pax-sparse-0.1", paxSparse("0.1") + file + endBlocks()},
            {"pax-sparse-1.0", paxSparse("1.0") + file + endBlocks()},
            {"names-not-utf8",
             RawHeader("caf\xe9", 0, '0').finished()
                     + RawHeader("\xd0\xd2\xc9\xd7\xc5\xd4", 0, '0').finished()
                     + gnuLongName("long\\xe9\xff" + QByteArray(100, 'n'))
                     + RawHeader("cut", 0, '0').finished() + endBlocks()},
            {"without-magic",
             file + "junk" + QByteArray(Block - 4, '\0') + RawHeader("after", 0, '0').finished()
                     + endBlocks()},
            {"end-then-more",
             file + endBlocks() + RawHeader("after", 0, '0').finished() + "garbage"},
            // Damage after entries: a header whose magic and checksum went wrong, and data
            // where a header belongs behind a size of zero bytes.
            {"damaged-header",
             file + RawHeader("lost", 3, '0').finished().replace(MagicOffset, 8, NoMagic)
                     + padded("abc") + file + endBlocks()},
            {"data-as-header",
             RawHeader("empty", 0, '0').set(SizeOffset, QByteArray(12, '\0')).finished()
                     + QByteArray(Block, 'x').replace(MagicOffset, 8, NoMagic) + file
                     + endBlocks()},
            {"lone-zero-block", file + QByteArray(Block, '\0') + file + endBlocks()},
            {"base-256-fields",
             RawHeader("numbers", 0, '0')
                             .set(ModeOffset, QByteArray(8, '\xff'))
                             .set(UidOffset, QByteArray::fromHex("80000000000003e8"))
                             .set(GidOffset, QByteArray(8, '\xff'))
                             .set(SizeOffset, QByteArray::fromHex("800000000000000000000003"))
                             .set(MtimeOffset, QByteArray(12, '\xff'))
                             .finished()
                     + padded("abc")
                     + RawHeader("mode", 0, '0')
                               .set(ModeOffset, QByteArray::fromHex("80000000000101ed"))
                               .finished()
                     + endBlocks()},
            {"long-pax-names",
             paxHeader(paxRecord("path", QByteArray(4000, 'p'))
                       + paxRecord("linkpath", QByteArray(4000, 'l')))
                     + link("link", '2', "x")
                     + paxHeader(paxRecord("path", "../" + QByteArray(200, 'q'))) + file
                     + endBlocks()},
            {"empty-numbers",
             RawHeader("empty", 0, '0').set(SizeOffset, QByteArray(12, '\0')).finished()
                     + RawHeader("blanks", 0, '0')
                               .set(SizeOffset, QByteArray("   \0", 4))
                               .finished()
                     + endBlocks()},
            {"written-links", tarOf([](TarFilter &tar) {
                 TarFilter::FileInformations fi;
                 fi.fileName = "link";
                 fi.fileType = TarFilter::symbolicLink;
                 fi.linkTarget = QString(120, 't');
                 fi.modificationTime = 0;
                 TarFilter::FileInformations hard = fi;
                 hard.fileName = QString(110, 'h');
                 hard.fileType = TarFilter::hardLink;
                 hard.linkTarget = "link";
                 return tar.addLink(fi) && tar.addLink(hard);
             })},
    };
}

QList<Seed> propertySeeds()
{
    return {
            {"console",
             "log4j.rootLogger=DEBUG, C\n"
             "log4j.appender.C=org.apache.log4j.ConsoleAppender\n"
             "log4j.appender.C.target=System.err\n"
             "log4j.appender.C.layout=org.apache.log4j.PatternLayout\n"
             "log4j.appender.C.layout.ConversionPattern=%d{ISO8601} %-5p [%t] %c{2} %x - "
             "%m (%F:%L)%n\n"},
            {"rolling",
             "log4j.rootLogger=INFO, R\n"
             "log4j.logger.tovcompress=DEBUG, R\n"
             "log4j.additivity.tovcompress=false\n"
             "log4j.appender.R=org.apache.log4j.RollingFileAppender\n"
             "log4j.appender.R.File=app.log\n"
             "log4j.appender.R.MaxFileSize=1KB\n"
             "log4j.appender.R.MaxBackupIndex=2\n"
             "log4j.appender.R.layout=org.apache.log4j.TTCCLayout\n"
             "log4j.appender.R.layout.DateFormat=ABSOLUTE\n"},
            {"globals",
             "log4j.reset=true\n"
             "log4j.Debug=WARN\n"
             "log4j.threshold=INFO\n"
             "log4j.handleQtMessages=true\n"
             "log4j.rootCategory=WARN, F, N\n"
             "log4j.appender.F=org.apache.log4j.FileAppender\n"
             "log4j.appender.F.file=${dir}/x.log\n"
             "log4j.appender.F.appendFile=true\n"
             "log4j.appender.F.layout=org.apache.log4j.SimpleLayout\n"
             "log4j.appender.N=org.apache.log4j.varia.NullAppender\n"
             "dir=/nowhere\n"},
            {"syntax",
             "# comment\n! other comment\n"
             "key\\ with\\ blanks = value \\\n    continued\n"
             "unicode=\\u00e4\\t\\n\n"
             "log4j.logger.a.b.c = INHERITED , Missing\n"},
    };
}

/*
    Inputs of the encoder's target (mode, block size, feed, length, payload; see
    tovfuzz_bzip2encode.cpp): every mode at every block size, with a little text.
*/
QList<Seed> encoderSeeds()
{
    static const char *const Modes[] = {"raw", "runs", "bytes", "periodic", "limit", "tiny"};
    QList<Seed> seeds;
    for (int mode = 0; mode < 6; ++mode) {
        for (int blockSize = 1; blockSize <= 9; ++blockSize) {
            QByteArray input;
            input.append(char(mode)).append(char(blockSize - 1));
            input.append(char(mode * 9 + blockSize)).append(char(blockSize * 29));
            input.append(char(blockSize * 28)).append(QByteArray("abracadabra\x03\xff\x00\xfe", 15));
            seeds.append({QString("%1-%2").arg(Modes[mode]).arg(blockSize), input});
        }
    }
    return seeds;
}

bool writeSeed(const QString &folder, const Seed &seed)
{
    QDir().mkpath(folder);
    QFile file(folder + '/' + seed.first);
    return file.open(QIODevice::WriteOnly) && file.write(seed.second) == seed.second.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const QString root = QFile::decodeName(argv[1]);
    bool ok = true;
    const QList<Seed> tars = tarSeeds() + otherProgramSeeds();
    for (const Seed &seed : tars) {
        ok = writeSeed(root + "/tarfilter", seed) && ok;
        const Seed compressed {seed.first + ".bz2", bzip2Of(seed.second)};
        for (const char *target : {"bzip2", "tarbzip2", "unpack"})
            ok = writeSeed(root + '/' + target, compressed) && ok;
    }
    // Streams: empty, several blocks, concatenated (split inside a header), trailing garbage.
    const QByteArray files = tars.first().second;
    const QList<Seed> streams {
            {"empty.bz2", bzip2Of(QByteArray())},
            {"two-blocks.bz2", bzip2Of(QByteArray("0123456789abcdef").repeated(8000), 1)},
            {"concatenated.bz2", bzip2Of(files.left(100)) + bzip2Of(files.mid(100))},
            {"garbage-after.bz2", bzip2Of(files) + "garbage"},
    };
    for (const Seed &seed : streams) {
        for (const char *target : {"bzip2", "tarbzip2", "unpack"})
            ok = writeSeed(root + '/' + target, seed) && ok;
    }
    const QList<Seed> encoder = encoderSeeds();
    for (const Seed &seed : encoder)
        ok = writeSeed(root + "/bzip2encode", seed) && ok;
    // The decoder against libbz2: the streams above as they are (whole pieces and byte by
    // byte), and streams made from plain data with one change each (see the target's layout).
    for (const Seed &seed : streams) {
        for (const char mode : {'\x00', '\x08'}) {
            const Seed raw {QString::number(int(mode)) + '-' + seed.first,
                            QByteArray(1, mode) + QByteArray("\x00\x01\x02", 3) + seed.second};
            ok = writeSeed(root + "/bzip2decode", raw) && ok;
        }
    }
    const QByteArray plain = files.left(3000);
    const QList<QPair<QString, QByteArray>> changes {
            {"made", QByteArray()},
            {"flip", QByteArray("\x00\x00\x04\x00", 4)},
            {"cut", QByteArray("\x02\x00\x00\x50", 4)},
            {"randomised", QByteArray("\x04\x00\x00\x00", 4)},
            {"origptr", QByteArray("\x05\x00\x10\x00", 4)},
            {"selectors", QByteArray("\x06\x00\x4f\x00", 4)},
            {"lengths", QByteArray("\x07\x00\x00\x21", 4)},
            {"appended", QByteArray("\x08\x00\x00\x00", 4)},
            {"groups", QByteArray("\x09\x00\x00\x07", 4)},
    };
    for (const auto &change : changes) {
        const char count = char(change.second.size() / 4);
        for (const char level : {'\x00', '\x08'}) {
            const QByteArray head =
                    QByteArray("\x05", 1) + level + QByteArray("\x07\x09", 2) + count;
            ok = writeSeed(root + "/bzip2decode",
                           {change.first + '-' + QString::number(int(level)),
                            head + change.second + plain})
                    && ok;
        }
    }
    const QByteArray runs = QByteArray("\x01\xff\x02\x03\x00\x04\x03\xc8", 8).repeated(40);
    ok = writeSeed(root + "/bzip2decode",
                   {"runs", QByteArray("\x02\x00\x03\x04\x00", 5) + runs})
            && ok;
    const QList<Seed> properties = propertySeeds();
    for (const Seed &seed : properties)
        ok = writeSeed(root + "/properties", seed) && ok;
    return ok ? 0 : 1;
}
