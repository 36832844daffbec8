// Writes the seed corpora of the fuzz targets into <folder>/<target>/: archives and streams
// made by the project's own writer, and property files. fuzz/run.sh adds those of GNU tar and
// bsdtar.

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
             return tar.addData("dir/", QByteArray(), true) && tar.addData("dir/a.txt", "a", false)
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
             return addEntry(tar, "before-1970", 1, -2) && addEntry(tar, "after-2242", 1, 1LL << 34);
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

QList<Seed> propertySeeds()
{
    return {
        {"console", "log4j.rootLogger=DEBUG, C\n"
                    "log4j.appender.C=org.apache.log4j.ConsoleAppender\n"
                    "log4j.appender.C.target=System.err\n"
                    "log4j.appender.C.layout=org.apache.log4j.PatternLayout\n"
                    "log4j.appender.C.layout.ConversionPattern=%d{ISO8601} %-5p [%t] %c{2} %x - "
                    "%m (%F:%L)%n\n"},
        {"rolling", "log4j.rootLogger=INFO, R\n"
                    "log4j.logger.tovcompress=DEBUG, R\n"
                    "log4j.additivity.tovcompress=false\n"
                    "log4j.appender.R=org.apache.log4j.RollingFileAppender\n"
                    "log4j.appender.R.File=app.log\n"
                    "log4j.appender.R.MaxFileSize=1KB\n"
                    "log4j.appender.R.MaxBackupIndex=2\n"
                    "log4j.appender.R.layout=org.apache.log4j.TTCCLayout\n"
                    "log4j.appender.R.layout.DateFormat=ABSOLUTE\n"},
        {"globals", "log4j.reset=true\n"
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
        {"syntax", "# comment\n! other comment\n"
                   "key\\ with\\ blanks = value \\\n    continued\n"
                   "unicode=\\u00e4\\t\\n\n"
                   "log4j.logger.a.b.c = INHERITED , Missing\n"},
    };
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
    const QList<Seed> tars = tarSeeds();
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
    const QList<Seed> properties = propertySeeds();
    for (const Seed &seed : properties)
        ok = writeSeed(root + "/properties", seed) && ok;
    return ok ? 0 : 1;
}
