// SPDX-License-Identifier: BSD-3-Clause
// What follows the tar end inside the compressed stream, through the unpack job: a cut or damaged
// stream still fails there, and a long tail is read only so far, with a warning that says so.

#include "tovcomp_jobsupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <utility>

using namespace TestSupport;
using TOV::Compress;

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QString NotRead = QStringLiteral("more than 8 MiB of data after the end of the archive; the "
                                       "rest of the compressed stream not read");

// One small entry and the end blocks; \a after follows them inside the compressed stream.
QByteArray compressedArchive(const QByteArray &after)
{
    const QByteArray data("hello");
    return bzip2Compress(RawHeader("small", data.size(), '0').finished() + padded(data)
                         + endBlocks() + after);
}

// The warnings a job emits on its own thread, for the test's thread to read afterwards.
class Warnings
{
public:
    explicit Warnings(Compress &c)
    {
        QObject::connect(
                &c, &Compress::warning, &c,
                [this](const QString &text) {
                    QMutexLocker lock(&m_mutex);
                    m_texts.append(text);
                },
                Qt::DirectConnection);
    }
    QStringList taken()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_texts, {});
    }

private:
    QMutex m_mutex;
    QStringList m_texts;
};

QByteArray withCombinedCrcDamaged(QByteArray stream)
{
    stream[stream.size() - 2] = char(stream[stream.size() - 2] ^ 0x01);
    return stream;
}

} // namespace

class tst_HostileStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void afterTheEnd_data();
    void afterTheEnd();
    void zeroRunWithoutTarCompatibility_data();
    void zeroRunWithoutTarCompatibility();
};

void tst_HostileStream::afterTheEnd_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("pipe"); // else a device of known size
    QTest::addColumn<QString>("error"); // part of the failure text; empty: success
    QTest::addColumn<QString>("warning"); // the whole warning, a pattern; empty: none

    const QString cut = QStringLiteral("Unexpected end of file");
    const QString damaged = QStringLiteral("Invalid input data");
    const QByteArray zeros4 = compressedArchive(QByteArray(4 * MiB, '\0'));
    const QByteArray zeros16 = compressedArchive(QByteArray(16 * MiB, '\0'));
    const QString unread = QStringLiteral("more than 8 MiB of data after the end of the archive; "
                                          "[1-9][0-9]* compressed bytes left unread");

    QTest::newRow("record padding only") << compressedArchive({}) << false << QString()
                                         << QString();
    // Within the bound the stream is read to its end and checked as ever.
    QTest::newRow("4 MiB of zeros") << zeros4 << false << QString() << QString();
    QTest::newRow("4 MiB of zeros, cut") << zeros4.chopped(8) << false << cut << QString();
    QTest::newRow("4 MiB of zeros, check sum wrong")
            << withCombinedCrcDamaged(zeros4) << false << damaged << QString();
    QTest::newRow("cut shortly after the end")
            << compressedArchive(QByteArray(3000, '\0')).chopped(4) << false << cut << QString();
    // Beyond it: a success that says how much was not read.
    QTest::newRow("16 MiB of zeros") << zeros16 << false << QString()
                                     << QRegularExpression::escape(NotRead);
    QTest::newRow("16 MiB of zeros, cut after") << zeros16.chopped(8) << false << QString()
                                                << QRegularExpression::escape(NotRead);
    QTest::newRow("16 MiB of zeros, then 3 MiB more") << zeros16 + QByteArray(3 * MiB, 'j')
                                                      << false << QString() << unread;
    QTest::newRow("16 MiB of zeros, then 3 MiB more, through a pipe")
            << zeros16 + QByteArray(3 * MiB, 'j') << true << QString()
            << QRegularExpression::escape(NotRead);
    QTest::newRow("trailing garbage")
            << compressedArchive({}) + "garbage" << false << QString()
            << QStringLiteral("trailing garbage after the compressed stream ignored");
}

// The same outcome in one thread and in several.
void tst_HostileStream::afterTheEnd()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, pipe);
    QFETCH(QString, error);
    QFETCH(QString, warning);

    for (int threads : {1, 2}) {
        QBuffer buffer(&input);
        buffer.open(QIODevice::ReadOnly);
        FailingSource stream(input, std::numeric_limits<qint64>::max());
        QIODevice *source = pipe ? static_cast<QIODevice *>(&stream) : &buffer;
        Compress c;
        // The tar end is the first zero block, as the tool reads archives; otherwise zero
        // blocks are passed over up to the stream's end.
        c.setTarCompatible(true);
        c.setThreadCount(threads);
        Warnings warnings(c);
        c.uncompress(source);
        const bool ok = c.waitForFinished();
        const QString where = QStringLiteral("%1 thread(s): ").arg(threads);
        QVERIFY2(ok == error.isEmpty(), qPrintable(where + c.errorString()));
        if (!ok)
            QVERIFY2(c.errorString().contains(error), qPrintable(where + c.errorString()));
        const QStringList warned = warnings.taken();
        if (warning.isEmpty()) {
            QVERIFY2(warned.isEmpty(), qPrintable(where + warned.join(QLatin1Char('|'))));
        } else {
            // A known size beyond what was read only for a device that tells its size; the
            // threads' read-ahead may have taken it all.
            const QRegularExpression expected(QRegularExpression::anchoredPattern(warning));
            QCOMPARE(warned.size(), 1);
            QVERIFY2(expected.match(warned.first()).hasMatch()
                             || (threads > 1 && warned.first() == NotRead),
                     qPrintable(where + warned.first()));
        }
    }
}

void tst_HostileStream::zeroRunWithoutTarCompatibility_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("names"); // the entries read
    QTest::addColumn<QString>("warning"); // the first warning; empty: none

    const QByteArray data("later");
    const QByteArray later = RawHeader("later", data.size(), '0').finished() + padded(data);
    // Zero blocks between entries are passed over, as without tar compatibility they always were.
    QTest::newRow("4 MiB of zeros, then an entry")
            << compressedArchive(QByteArray(4 * MiB, '\0') + later)
            << QStringList {QStringLiteral("small"), QStringLiteral("later")} << QString();
    // Only so many: the rest is not read, and the warning says where the end was taken.
    QTest::newRow("16 MiB of zeros, then an entry")
            << compressedArchive(QByteArray(16 * MiB, '\0') + later)
            << QStringList {QStringLiteral("small")}
            << QStringLiteral("8 MiB of zero blocks from byte 1024 taken as the end of the archive");
}

void tst_HostileStream::zeroRunWithoutTarCompatibility()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, names);
    QFETCH(QString, warning);

    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    Compress c;
    Warnings warnings(c);
    c.uncompress(&buffer);
    QVERIFY2(c.waitForFinished(), qPrintable(c.errorString()));
    QStringList read;
    for (const Compress::FileInformations &fi : std::as_const(c.m_uncompressedFiles))
        read.append(fi.outputFileName);
    QCOMPARE(read, names);
    const QStringList warned = warnings.taken();
    if (warning.isEmpty())
        QVERIFY2(warned.isEmpty(), qPrintable(warned.join(QLatin1Char('|'))));
    else
        QCOMPARE(warned.value(0), warning);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    createQuietRootLogger();
    tst_HostileStream test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilestream.moc"
