// SPDX-License-Identifier: BSD-3-Clause
#ifndef TESTS_TOVCOMPRESSION_TOVCOMP_JOBSUPPORT_H
#define TESTS_TOVCOMPRESSION_TOVCOMP_JOBSUPPORT_H

// What the tests of TOV::Compress share: the root logger they need, and running a job over a
// device to its end.

#include "tovcomp_testsupport.h"

#include <tovcompression/tovcomp_compress.h>

#include <TOVLogger/TOVLoggerBootstrap.h>

#include <QtCore/QTemporaryDir>

namespace TestSupport {

/*!
    Creates the root logger with every level enabled and nothing printed, so that each log
    statement of the jobs runs. Call once in main() after the application object.
*/
inline void createQuietRootLogger()
{
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("quiet.props"));
    writeFile(path,
              "log4j.rootLogger=DEBUG, N\n"
              "log4j.appender.N=org.apache.log4j.varia.NullAppender\n");
    TOV::TOVLoggerBootstrap::createTOVRootLogger(path, false, QString(), true);
}

//! Packs \a memFiles below \a root into \a device and waits; the job's result.
inline bool packBuffers(TOV::Compress &c, QIODevice *device,
                        const QList<TOV::Compress::FileInformations> &memFiles,
                        const QString &root = QStringLiteral("r"))
{
    c.compress(device, QString(), {}, memFiles, root);
    return c.waitForFinished();
}

//! A memory entry for the list form of packing.
inline TOV::Compress::FileInformations memoryEntry(const QString &name, const QByteArray &data)
{
    TOV::Compress::FileInformations fi;
    fi.inputFileName = name;
    fi.data = data;
    return fi;
}

} // namespace TestSupport

#endif // TESTS_TOVCOMPRESSION_TOVCOMP_JOBSUPPORT_H
