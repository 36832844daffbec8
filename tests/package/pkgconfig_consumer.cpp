// SPDX-License-Identifier: BSD-3-Clause
// Built by a plain compiler command from `pkg-config --cflags --libs` against the installed
// libraries: creates the root logger, logs through the back end, and packs and unpacks a buffer.
#include <TOVLogger/TOVLoggerBootstrap.h>
#include <TOVLogger/tovlogger_version.h>
#include <log4qt/logger.h>
#include <tovcompression/tovcomp_compress.h>
#include <tovcompression/tovcompression_version.h>

#include <QBuffer>
#include <QCoreApplication>
#include <cstdio>

static_assert(TOVCOMPRESSION_VERSION == TOVLOGGER_VERSION,
              "the two libraries are installed from one version");

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TOV::ITOVLogger *root =
            TOV::TOVLoggerBootstrap::createTOVRootLogger(QString(), false, QString(), true);
    TOV_LOG_DEBUG(root->getTOVLogger("consumer")) << "through the logging library";
    Log4Qt::Logger::logger("consumer")->debug("through the back end");

    TOV::Compress::FileInformations entry;
    entry.inputFileName = QStringLiteral("hello.txt");
    entry.data = QByteArrayLiteral("installed packages work\n");
    QBuffer archive;
    archive.open(QIODevice::WriteOnly);
    TOV::Compress c;
    c.compress(&archive, QString(), {}, {entry}, QString());
    if (!c.waitForFinished()) {
        std::fprintf(stderr, "packing failed: %s\n", qPrintable(c.errorString()));
        return 1;
    }
    archive.close();
    archive.open(QIODevice::ReadOnly);
    c.uncompress(&archive);
    if (!c.waitForFinished()) {
        std::fprintf(stderr, "unpacking failed: %s\n", qPrintable(c.errorString()));
        return 1;
    }
    for (const TOV::Compress::FileInformations &file : c.m_uncompressedFiles) {
        if (file.outputFileName == entry.inputFileName && file.data == entry.data) {
            std::printf("pkg-config build works (tovcompression %s): %s",
                        TOVCOMPRESSION_VERSION_STRING, file.data.constData());
            return 0;
        }
    }
    std::fprintf(stderr, "the unpacked archive lacks hello.txt\n");
    return 1;
}
