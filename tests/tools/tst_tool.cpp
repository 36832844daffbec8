// SPDX-License-Identifier: BSD-3-Clause
// The tovcomp tool as people run it: exit statuses and messages, what pack leaves out and says
// so, the archive root, round trips through pipes, listings against GNU tar, interruption, and
// a terminal kept free of anything but its lines.

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include "../shardedtest.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <utility>

namespace {

const QString Tool = QStringLiteral(TOVCOMP_BINARY);
constexpr int ToolTimeoutMs = 120 * 1000;
// Bytes bzip2 cannot shrink, more than two of its 900 kB blocks: damage can lie in a later
// block, and the archive is many times the size of a pipe's buffer (64 kB).
constexpr qint64 BlocksNoiseSize = 2 * 1024 * 1024;
// Long enough to pack that a signal always comes while it is read.
constexpr qint64 InterruptNoiseSize = 64 * 1024 * 1024;
// The archive library's heartbeat ticks once a second from the start; a job held up this long
// has run past it. The shell's form is for commands run in a pseudo terminal.
constexpr int PastHeartbeatMs = 1500;
#define TOV_PAST_HEARTBEAT "1.5"
constexpr qint64 SmallNoiseSize = 100 * 1024;
// A name longer than the tar header's 100-byte field.
constexpr int LongComponent = 150;
// A file of the kernel's that claims 4096 bytes and holds a few: it shrinks while read.
constexpr char ShrinkingFile[] = "/sys/devices/system/cpu/online";
// "not a tar archive\n", compressed by bzip2.
constexpr unsigned char NotTarBzip2[] = {
        0x42, 0x5a, 0x68, 0x39, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x5e, 0xb7, 0x24, 0x31,
        0x00, 0x00, 0x05, 0xd1, 0x80, 0x00, 0x10, 0x40, 0x00, 0x2a, 0x61, 0x95, 0x00, 0x20,
        0x00, 0x31, 0x03, 0x40, 0xd0, 0x29, 0x80, 0xd3, 0x24, 0x93, 0x55, 0x0d, 0x0b, 0x00,
        0x23, 0xc8, 0x2e, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0x5e, 0xb7, 0x24, 0x31};
// A property file the logging library refuses: its appender is never defined.
constexpr char BadLogConfiguration[] = "log4j.rootLogger=INFO, A\n";

struct Result
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool; a crash or time-out gives status -1. Standard input and output are files when
// named.
Result runTool(const QStringList &arguments, const QString &workingDirectory = QString(),
               const QString &inputFile = QString(), const QString &outputFile = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(Tool, arguments);
    if (inputFile.isEmpty())
        process.closeWriteChannel();
    Result result;
    if (process.waitForFinished(ToolTimeoutMs) && process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Which of the tool's streams runHeld() holds up.
enum class Held {
    Output, // standard output, read late
    NamedPipe, // the named pipe runHeld() makes, read late
    Input, // standard input: half the archive, a pause, the rest
};

/*
    Runs the tool with one stream held up past the heartbeat, so that the job waits on a full
    pipe or an empty one, as long as the tool's own clocks need, on any machine. The pause
    counts from the first bytes the job moves. The named pipe is at pipePath; what comes
    through it is read and dropped.
*/
Result runHeld(const QStringList &arguments, Held held, const QString &workingDirectory,
               const QString &pipePath = QString(), const QString &archive = QString())
{
    Result result;
    int pipeFd = -1;
    int keepOpen = -1;
    if (held == Held::NamedPipe) {
        const QByteArray path = QFile::encodeName(pipePath);
        if (mkfifo(path.constData(), 0600) != 0)
            return result;
        // Opened for reading first, so that the tool's open does not wait; a writer of our
        // own keeps an end of file away until the tool has finished.
        pipeFd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keepOpen = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    QByteArray input;
    if (held == Held::Input) {
        QFile file(archive);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        input = file.readAll();
    }
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(Tool, arguments);
    if (!process.waitForStarted(ToolTimeoutMs))
        return result;
    switch (held) {
    case Held::Output:
        process.closeWriteChannel();
        process.setReadChannel(QProcess::StandardOutput);
        process.waitForReadyRead(ToolTimeoutMs);
        QThread::msleep(PastHeartbeatMs);
        break;
    case Held::NamedPipe: {
        process.closeWriteChannel();
        pollfd ready = {pipeFd, POLLIN, 0};
        poll(&ready, 1, ToolTimeoutMs);
        QThread::msleep(PastHeartbeatMs);
        break;
    }
    case Held::Input:
        // The first half is far more than a pipe holds: once written, the job is reading.
        process.write(input.left(input.size() / 2));
        while (process.bytesToWrite() > 0 && process.waitForBytesWritten(ToolTimeoutMs)) { }
        QThread::msleep(PastHeartbeatMs);
        process.write(input.mid(input.size() / 2));
        process.closeWriteChannel();
        break;
    }
    const QDeadlineTimer deadline(ToolTimeoutMs);
    for (bool running = pipeFd >= 0; running && !deadline.hasExpired();) {
        running = !process.waitForFinished(20);
        char buffer[65536];
        while (::read(pipeFd, buffer, sizeof(buffer)) > 0) { }
    }
    if (pipeFd >= 0) {
        ::close(keepOpen);
        ::close(pipeFd);
    }
    const bool finished =
            process.state() == QProcess::NotRunning || process.waitForFinished(ToolTimeoutMs);
    if (finished && process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray noise(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / sizeof(quint32));
    return data;
}

// How a tree map shows a symbolic link: its target after this.
constexpr char LinkMark[] = "symlink -> ";

QByteArray linkValue(const QByteArray &target)
{
    return LinkMark + target;
}

/*
    A tree of what a directory may hold: hidden files and folders, empty folders, an empty file,
    a long name, a blank in a name, links to a file and to a folder. Returns what unpacking it
    must give: every path with its bytes, folders with a trailing '/' and no bytes, links as
    linkValue() of their target.
*/
QMap<QString, QByteArray> makeSampleTree(const QString &dir, qint64 noiseSize)
{
    QMap<QString, QByteArray> expected;
    const auto file = [&](const QString &name, const QByteArray &data) {
        writeFile(dir + QLatin1Char('/') + name, data);
        expected.insert(name, data);
    };
    const auto folder = [&](const QString &name) {
        QDir().mkpath(dir + QLatin1Char('/') + name);
        expected.insert(name + QLatin1Char('/'), QByteArray());
    };
    const auto link = [&](const char *target, const QString &name) {
        if (symlink(target, QFile::encodeName(dir + QLatin1Char('/') + name).constData()) != 0)
            qWarning("symlink: %s", strerror(errno));
        expected.insert(name, linkValue(target));
    };
    file(QStringLiteral("plain.txt"), "plain\n");
    file(QStringLiteral(".hidden"), "hidden\n");
    folder(QStringLiteral(".hiddendir"));
    file(QStringLiteral(".hiddendir/.inner"), "inner\n");
    folder(QStringLiteral("empty"));
    folder(QStringLiteral("nested"));
    folder(QStringLiteral("nested/empty"));
    folder(QStringLiteral("data"));
    file(QStringLiteral("data/noise.bin"), noise(noiseSize));
    folder(QStringLiteral("small"));
    file(QStringLiteral("small/text"), "text\n");
    file(QStringLiteral("small/zero"), QByteArray());
    folder(QStringLiteral("long"));
    file(QStringLiteral("long/") + QString(LongComponent, QLatin1Char('n')), "long\n");
    file(QStringLiteral("with blank.txt"), "blank\n");
    link("plain.txt", QStringLiteral("link-to-file"));
    link("small", QStringLiteral("link-to-dir"));
    return expected;
}

// A tree map as packing with -h sees it: each link to something inside the tree replaced by it.
QMap<QString, QByteArray> followed(const QMap<QString, QByteArray> &tree)
{
    QMap<QString, QByteArray> result;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.value().startsWith(LinkMark)) {
            result.insert(it.key(), it.value());
            continue;
        }
        const QString folder = QFileInfo(it.key()).path();
        const QString target = QDir::cleanPath(
                (folder == QLatin1String(".") ? QString() : folder + QLatin1Char('/'))
                + QString::fromUtf8(it.value().mid(qstrlen(LinkMark))));
        if (tree.contains(target)) {
            result.insert(it.key(), tree.value(target));
            continue;
        }
        const QString prefix = target + QLatin1Char('/');
        for (auto inner = tree.cbegin(); inner != tree.cend(); ++inner) {
            if (inner.key().startsWith(prefix))
                result.insert(it.key() + QLatin1Char('/') + inner.key().mid(prefix.size()),
                              inner.value());
        }
    }
    return result;
}

// Makes name below dir from its bytes, which need not be UTF-8; with a '/' at its end a folder.
bool makeRaw(const QString &dir, const QByteArray &name)
{
    const QByteArray path = QFile::encodeName(dir) + '/' + name;
    if (name.endsWith('/'))
        return mkdir(path.constData(), 0755) == 0;
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd >= 0 && write(fd, "x", 1) == 1 && close(fd) == 0;
}

// What lies below dir, in the shape makeSampleTree() returns; links are not followed, and a
// named pipe or device is not opened.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = QDir(dir).relativeFilePath(it.filePath());
        if (it.fileInfo().isSymLink()) {
            QByteArray target(4096, '\0');
            const ssize_t size = readlink(QFile::encodeName(it.filePath()).constData(),
                                          target.data(), size_t(target.size()));
            found.insert(name, linkValue(target.left(qMax<ssize_t>(size, 0))));
        } else if (it.fileInfo().isDir()) {
            found.insert(name + QLatin1Char('/'), QByteArray());
        } else if (!it.fileInfo().isFile()) {
            found.insert(name, QByteArray("<special>"));
        } else {
            QFile file(it.filePath());
            found.insert(name,
                         file.open(QIODevice::ReadOnly) ? file.readAll()
                                                        : QByteArray("<unreadable>"));
        }
    }
    return found;
}

QStringList lines(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList withRoot(const QString &root, const QStringList &names)
{
    QStringList result;
    QString prefix;
    for (const QString &part : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += part + QLatin1Char('/');
        result << prefix;
    }
    for (const QString &name : names)
        result << prefix + name;
    return result;
}

// Removes everything below dir, whatever the bytes of the names: QDir cannot spell what is not
// UTF-8.
void removeContent(const QString &dir)
{
    const auto removeOne = [](const char *path, const struct stat *, int, FTW *where) {
        return where->level == 0 ? 0 : ::remove(path);
    };
    nftw(QFile::encodeName(dir).constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

// A regular expression for the one line "tovcomp: text" on standard error; the $ placeholders
// of text are filled in by the test.
QString errorLine(const QString &text)
{
    static const QRegularExpression Placeholder(QStringLiteral("\\$[A-Z]+"));
    QString pattern = QStringLiteral("^tovcomp: ");
    qsizetype from = 0;
    for (auto it = Placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        pattern += QRegularExpression::escape(text.mid(from, match.capturedStart() - from))
                + match.captured();
        from = match.capturedEnd();
    }
    return pattern + QRegularExpression::escape(text.mid(from)) + QStringLiteral("\n$");
}

bool matches(const QByteArray &text, const QString &pattern)
{
    if (pattern.isEmpty())
        return text.isEmpty();
    const QRegularExpression expression(pattern, QRegularExpression::DotMatchesEverythingOption);
    return expression.match(QString::fromUtf8(text)).hasMatch();
}

bool hasGnuTar()
{
    return !QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty();
}

bool hasBsdtar()
{
    return !QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty();
}

// Runs program in workingDirectory; false, having said why, when it fails.
bool runProgram(const QString &program, const QStringList &arguments,
                const QString &workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (process.waitForFinished(ToolTimeoutMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0)
        return true;
    qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
             process.readAllStandardError().constData());
    return false;
}

/*
    Below dir, a folder D of links: a file with a second hard link, symbolic links to a file, to
    a folder, to nothing, to an absolute path, and one to a folder above it (a loop when
    followed).
*/
bool makeLinkTree(const QString &dir)
{
    const QByteArray d = QFile::encodeName(dir) + "/D";
    return writeFile(dir + QStringLiteral("/D/file"), "data\n")
            && writeFile(dir + QStringLiteral("/D/dir/inner"), "inner\n")
            && link((d + "/file").constData(), (d + "/hard").constData()) == 0
            && symlink("file", (d + "/to-file").constData()) == 0
            && symlink("dir", (d + "/to-dir").constData()) == 0
            && symlink("missing", (d + "/dangling").constData()) == 0
            && symlink("/nonexistent/target", (d + "/absolute").constData()) == 0
            && symlink("..", (d + "/dir/up").constData()) == 0;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0
            && ::lstat(QFile::encodeName(b).constData(), &second) == 0
            && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Runs GNU tar as runTool() runs the tool.
Result runGnuTar(const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral("tar"), arguments);
    process.closeWriteChannel();
    Result result;
    if (process.waitForFinished(ToolTimeoutMs) && process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The names a program said it did not find, without its own name before them.
QStringList notFound(const QByteArray &err)
{
    static const QRegularExpression Line(QStringLiteral("^\\S+: (.*): Not found in archive$"));
    QStringList names;
    for (const QString &line : lines(err)) {
        if (const QRegularExpressionMatch match = Line.match(line); match.hasMatch())
            names << match.captured(1);
    }
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Held)

class tst_Tool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exitStatus_data();
    void exitStatus();
    void skippedEntries_data();
    void skippedEntries();
    void archiveLeftOut_data();
    void archiveLeftOut();
    void archiveRoot_data();
    void archiveRoot();
    void roundTripThroughPipes_data();
    void roundTripThroughPipes();
    void threadsWriteTheSameArchive();
    void listMatchesGnuTar_data();
    void listMatchesGnuTar();
    void damagedTar_data();
    void damagedTar();
    void links_data();
    void links();
    void otherProgramsArchives_data();
    void otherProgramsArchives();
    void metadata_data();
    void metadata();
    void interrupt_data();
    void interrupt();
    void onlyOwnLinesOnStandardStreams_data();
    void onlyOwnLinesOnStandardStreams();
    void terminal_data();
    void terminal();
    void membersAsGnuTar_data();
    void membersAsGnuTar();
    void packExclusionsAsGnuTar_data();
    void packExclusionsAsGnuTar();
    void unpackAsGnuTar_data();
    void unpackAsGnuTar();
    void specialFilesAsGnuTar_data();
    void specialFilesAsGnuTar();
    void totals_data();
    void totals();
    void extendedAttributes_data();
    void extendedAttributes();
    void packPathsAsGnuTar_data();
    void packPathsAsGnuTar();
    void absoluteNamesAsGnuTar();
    void tarStyle_data();
    void tarStyle();
    void replacedArchive_data();
    void replacedArchive();
    void reproducibleAsGnuTar_data();
    void reproducibleAsGnuTar();
    void sameBytesTwice();
    void compressionLevels_data();
    void compressionLevels();
    void plainTar_data();
    void plainTar();

private:
    struct Places
    {
        QString dir;
        QString archive;
        QString out;
        QString workingDirectory;
    };
    QString expand(QString text, const Places &places, bool forPattern = false) const;

    QTemporaryDir m_dir;
    QString m_sample;
    QMap<QString, QByteArray> m_sampleExpected;
    QString m_sampleArchive;
    QString m_blocks;
    QMap<QString, QByteArray> m_blocksExpected;
    QString m_blocksArchive;
};

// Fills in $TOOL, $DIR (a tree), $ARCHIVE (its archive), $OUT (a fresh path), $TMP (the
// folder of the fixtures) and $REL (the same folder relative to the working directory); as
// regular expressions when forPattern.
QString tst_Tool::expand(QString text, const Places &places, bool forPattern) const
{
    const QString relative = QDir(places.workingDirectory).relativeFilePath(m_dir.path());
    const std::pair<const char *, QString> values[] = {
            {"$TOOL", Tool},      {"$DIR", places.dir},   {"$ARCHIVE", places.archive},
            {"$OUT", places.out}, {"$TMP", m_dir.path()}, {"$REL", relative},
    };
    for (const auto &[name, value] : values)
        text.replace(QLatin1String(name), forPattern ? QRegularExpression::escape(value) : value);
    return text;
}

void tst_Tool::initTestCase()
{
    QVERIFY(QFileInfo(Tool).isExecutable());
    QVERIFY(m_dir.isValid());
    m_sample = m_dir.filePath(QStringLiteral("sample"));
    m_sampleExpected = makeSampleTree(m_sample, SmallNoiseSize);
    m_blocks = m_dir.filePath(QStringLiteral("blocks"));
    m_blocksExpected = makeSampleTree(m_blocks, BlocksNoiseSize);

    m_sampleArchive = m_dir.filePath(QStringLiteral("sample.tar.bz2"));
    m_blocksArchive = m_dir.filePath(QStringLiteral("blocks.tar.bz2"));
    for (const auto &[tree, archive] :
         {std::pair(m_sample, m_sampleArchive), std::pair(m_blocks, m_blocksArchive)}) {
        const Result packed = runTool({QStringLiteral("pack"), QStringLiteral("--no-root"),
                                       QStringLiteral("-o"), archive, tree});
        QCOMPARE(packed.err, QByteArray());
        QCOMPARE(packed.status, 0);
    }

    QFile source(m_sampleArchive);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray archive = source.readAll();
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("truncated.tar.bz2")),
                      archive.left(archive.size() / 2)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("endcut.tar.bz2")), archive.chopped(4)));
    // Damage in a later compressed block: the entries before it come out whole, and the
    // block's check sum names the damage.
    QFile blocks(m_blocksArchive);
    QVERIFY(blocks.open(QIODevice::ReadOnly));
    QByteArray damaged = blocks.readAll();
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = char(~damaged.at(i));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("damaged.tar.bz2")), damaged));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("notbzip2.tar.bz2")), "not an archive\n"));
    QVERIFY(writeFile(
            m_dir.filePath(QStringLiteral("nottar.tar.bz2")),
            QByteArray(reinterpret_cast<const char *>(NotTarBzip2), sizeof(NotTarBzip2))));
    // Only their magic: the other compressors are named before anything is read.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("gzip.tar.gz")),
                      QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("xz.tbz")),
                      QByteArray("\xfd" "7zXZ\x00\x00\x04", 8)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("a-file")), "x"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("bad.properties")), BadLogConfiguration));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("shrinks"))));
    QVERIFY(symlink(ShrinkingFile,
                    QFile::encodeName(m_dir.filePath(QStringLiteral("shrinks/online"))).constData())
            == 0);
}

void tst_Tool::exitStatus_data()
{
    // On the sample tree, in a fresh working directory; $OUT must not exist afterwards unless
    // the command succeeded. Empty patterns require an empty stream. An argument "<FILE" is
    // standard input, ">FILE" standard output.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outPattern");
    QTest::addColumn<QString>("errPattern");

    const QString usage = QStringLiteral("[^\n]*\nUsage: tovcomp pack .*--help[^\n]*\n$");
    const auto row = [](const char *name, const char *arguments, int status, const QString &out,
                        const QString &err) {
        QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' ')) << status
                            << out << err;
    };
    const auto line = [](const char *text) { return errorLine(QString::fromUtf8(text)); };

    row("help", "--help", 0, QStringLiteral("^Usage: tovcomp .*Commands:.*Exit status:.*143"),
        QString());
    row("version", "--version", 0, QStringLiteral("^tovcomp \\d+\\.\\d+\\.\\d+\n$"), QString());
    row("pack", "pack -o $OUT $DIR", 0, QString(), QString());
    // Entries come sorted by name, and ".hidden" sorts first in the sample tree.
    row("list", "list $ARCHIVE", 0, QStringLiteral("^\\.hidden\n"), QString());

    QTest::newRow("no command") << QStringList() << 2 << QString()
                                << QStringLiteral("^tovcomp: no command given") + usage;
    row("unknown command", "frob $DIR", 2, QString(), QStringLiteral("^tovcomp: .*frob") + usage);
    row("unknown option", "pack --frob -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: unknown option --frob") + usage);
    row("unknown short options", "list -Zy $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: unknown options -Z, -y") + usage);
    row("option without its value", "pack $DIR -o", 2, QString(),
        QStringLiteral("^tovcomp: option -o needs a value") + usage);
    row("value of an option without one", "pack --no-root=x -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: option --no-root takes no value") + usage);
    row("--totals of pack to list", "list --totals $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: option --totals does not apply to list") + usage);
    row("missing operand", "unpack", 2, QString(), QStringLiteral("^tovcomp: ") + usage);
    row("empty operand", "list ", 2, QString(), QStringLiteral("^tovcomp: .*empty") + usage);
    // A root is for one folder: several paths are named as tar names them.
    row("--no-root with two paths", "pack --no-root -o $OUT $DIR $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --no-root takes one DIR, without -C") + usage);
    row("-r with -C", "pack -r top -o $OUT -C $TMP sample", 2, QString(),
        QStringLiteral("^tovcomp: -r takes one DIR, without -C") + usage);
    row("tar style, two operations", "-xcf $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: -x and -c exclude each other") + usage);
    row("tar style, another compression", "czf $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: option -z is not supported") + usage);
    row("tar style, -f without its value", "-tf", 2, QString(),
        QStringLiteral("^tovcomp: option -f needs a value") + usage);
    row("option of another command", "list -o $OUT $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: .*-o") + usage);
    row("long option of another command", "list --no-root $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: option --no-root ") + usage);
    row("-v with -q", "pack -v -q -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: ") + usage);
    row("-r with --no-root", "pack -r top --no-root -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: ") + usage);
    row("root above the archive", "pack -r ../up -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: ") + usage);
    row("-j of no threads", "pack -j 0 -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: -j needs a count of threads") + usage);
    // -h is --dereference, as in tar, not --help.
    row("-h of pack to unpack", "unpack -h $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: option -h does not apply to unpack") + usage);
    row("-p with --no-same-permissions", "unpack -p --no-same-permissions -C $OUT $ARCHIVE", 2,
        QString(), QStringLiteral("^tovcomp: ") + usage);
    row("--same-owner with --no-same-owner", "unpack --same-owner --no-same-owner -C $OUT $ARCHIVE",
        2, QString(), QStringLiteral("^tovcomp: ") + usage);
    row("--wildcards with --no-wildcards", "list --wildcards --no-wildcards $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: --wildcards and --no-wildcards exclude each other") + usage);
    row("-O with -C", "unpack -O -C $OUT $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: -O and -C exclude each other") + usage);
    row("two rules for existing files", "unpack -k --keep-newer-files -C $OUT $ARCHIVE", 2,
        QString(),
        QStringLiteral("^tovcomp: --keep-old-files and --keep-newer-files exclude each other")
                + usage);
    row("negative --strip-components", "unpack --strip-components -1 -C $OUT $ARCHIVE", 2,
        QString(), QStringLiteral("^tovcomp: --strip-components needs a count") + usage);
    row("--exclude-vcs of pack to list", "list --exclude-vcs $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: option --exclude-vcs does not apply to list") + usage);
    row("empty member name", "list $ARCHIVE ", 2, QString(),
        QStringLiteral("^tovcomp: a NAME of list is empty") + usage);
    row("missing exclusion file", "list -X $REL/missing $ARCHIVE", 1, QString(),
        line("$REL/missing: cannot open: No such file or directory"));
    // Said after the listing of what was found.
    row("member not found", "list $ARCHIVE small/text missing", 1, QStringLiteral("^small/text\n$"),
        line("missing: Not found in archive"));
    row("unpack -O onto a full standard output", "unpack -O $ARCHIVE plain.txt >/dev/full", 1,
        QString(), line("standard output: No space left on device"));

    // Each failure names what it is about, as typed, and why.
    row("missing directory", "pack -o $OUT $REL/missing", 1, QString(),
        line("$REL/missing: cannot open folder: No such file or directory"));
    row("file instead of directory", "pack --no-root -o $OUT $TMP/a-file", 1, QString(),
        line("$TMP/a-file: cannot pack: Not a directory"));
    row("empty archive name", "pack -o  $DIR", 1, QString(),
        line(": cannot open: No such file or directory"));
    row("missing -C folder", "pack -o $OUT -C $REL/missing x", 1, QString(),
        line("$REL/missing: cannot open folder: No such file or directory"));
    row("missing archive", "unpack -C $TMP/x $TMP/missing.tar.bz2", 1, QString(),
        line("$TMP/missing.tar.bz2: cannot open: No such file or directory"));
    row("directory instead of archive", "list $REL", 1, QString(),
        line("$REL: cannot read: Is a directory"));
    row("unpack not bzip2", "unpack -C $TMP/x $REL/notbzip2.tar.bz2", 1, QString(),
        line("$REL/notbzip2.tar.bz2: not a bzip2 archive"));
    row("list not bzip2 from standard input", "list - <$TMP/notbzip2.tar.bz2", 1, QString(),
        line("standard input: not a bzip2 archive"));
    row("-v adds the library's words", "list -v $TMP/notbzip2.tar.bz2", 1, QString(),
        QStringLiteral("^tovcomp: $TMP/notbzip2\\.tar\\.bz2: not a bzip2 archive \\(.+\\)\n$"));
    row("unpack not tar", "unpack -C $TMP/x $TMP/nottar.tar.bz2", 1, QString(),
        line("$TMP/nottar.tar.bz2: not a tar archive"));
    row("list not tar", "list $TMP/nottar.tar.bz2", 1, QString(),
        line("$TMP/nottar.tar.bz2: not a tar archive"));
    row("unpack truncated", "unpack -C $TMP/x $TMP/truncated.tar.bz2", 1, QString(),
        line("$TMP/truncated.tar.bz2: archive is damaged or cut short (Unexpected end of file)"));
    row("list truncated", "list $TMP/truncated.tar.bz2", 1, QStringLiteral("^(\\.hidden\n.*)?$"),
        line("$TMP/truncated.tar.bz2: archive is damaged or cut short (Unexpected end of file)"));
    const QString damaged =
            QStringLiteral("^tovcomp: $TMP/damaged\\.tar\\.bz2: archive is damaged or cut short "
                           "\\([^\n]+\\)\n$");
    row("unpack damaged", "unpack -C $TMP/x $TMP/damaged.tar.bz2", 1, QString(), damaged);
    row("list damaged", "list $TMP/damaged.tar.bz2", 1, QStringLiteral("^(\\.hidden\n.*)?$"),
        damaged);
    // The tar end is whole, the compressed stream's end is not.
    row("unpack cut at the stream end", "unpack -C $TMP/x $TMP/endcut.tar.bz2", 1, QString(),
        line("$TMP/endcut.tar.bz2: archive is damaged or cut short (Unexpected end of file)"));
    row("list cut at the stream end", "list $TMP/endcut.tar.bz2", 1, QStringLiteral("^\\.hidden\n"),
        line("$TMP/endcut.tar.bz2: archive is damaged or cut short (Unexpected end of file)"));
    row("pack into a missing folder", "pack -o $REL/missing/a.tar.bz2 $DIR", 1, QString(),
        line("$REL/missing/a.tar.bz2: cannot create: No such file or directory"));
    row("pack onto a full device", "pack -o /dev/full $DIR", 1, QString(),
        line("/dev/full: No space left on device"));
    row("pack onto a full standard output", "pack $DIR >/dev/full", 1, QString(),
        line("standard output: No space left on device"));
    row("list onto a full standard output", "list $ARCHIVE >/dev/full", 1, QString(),
        line("standard output: No space left on device"));
    row("unpack below a file", "unpack -C $REL/a-file/x $ARCHIVE", 1, QString(),
        line("$REL/a-file/x: cannot create folder: Not a directory"));
    row("unpack into a file", "unpack -C $REL/a-file $ARCHIVE", 1, QString(),
        line("$REL/a-file: cannot open: Not a directory"));
    row("file shrinks while packed", "pack -h -o $OUT $REL/shrinks", 1, QString(),
        line("$REL/shrinks/online: file shrank while being read"));

    // Plain tar is read; other compressors are named, from their magic, whatever the name.
    row("unpack gzip", "unpack -C $TMP/x $REL/gzip.tar.gz", 1, QString(),
        line("$REL/gzip.tar.gz: gzip-compressed; tovcomp reads bzip2 and plain tar"));
    row("list xz from standard input", "list - <$TMP/xz.tbz", 1, QString(),
        line("standard input: xz-compressed; tovcomp reads bzip2 and plain tar"));
    row("a level with a plain archive", "pack -3 -o $TMP/x.tar $DIR", 2, QString(),
        QStringLiteral("^tovcomp: -3 is a bzip2 block size, and $TMP/x\\.tar is written as a "
                       "plain tar archive; add --bzip2") + usage);
    row("--no-compress with --bzip2", "pack --no-compress --bzip2 -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --no-compress and --bzip2 exclude each other") + usage);
    row("--mode X", "pack --mode a+X -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --mode: X is not supported") + usage);
    row("--mode copying a class", "pack --mode g=u -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --mode: copying the bits of a class \\(g=u\\)") + usage);
    row("--mode that is none", "pack --mode u+rq -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --mode: invalid mode 'u\\+rq'") + usage);
    row("--mode above 07777", "pack --mode 17777 -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --mode: invalid mode '17777'") + usage);
    row("--mtime misspelt", "pack --mtime 2024-13-01 -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --mtime needs @SECONDS") + usage);
    row("--mtime of a missing file", "pack --mtime ./missing -o $OUT $DIR", 1, QString(),
        line("./missing: cannot stat: No such file or directory"));
    row("--clamp-mtime alone", "pack --clamp-mtime -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --clamp-mtime needs a time given by --mtime") + usage);
    row("--owner with a bad number", "pack --owner bob:4294967296 -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --owner needs NAME, NAME:ID or ID") + usage);
    row("--sort by inode", "pack --sort=inode -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: --sort takes name only") + usage);
    row("--mtime of unpack", "unpack --mtime @0 -C $OUT $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: option --mtime does not apply to unpack") + usage);
    row("a level of list", "list -9 $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: option -9 does not apply to list") + usage);

    row("missing log configuration", "--log-config $TMP/missing.properties list $ARCHIVE", 1,
        QString(),
        line("$TMP/missing.properties: cannot open the log configuration: No such file or "
             "directory"));
    row("bad log configuration", "--log-config $REL/bad.properties list $ARCHIVE", 1, QString(),
        line("$REL/bad.properties: cannot use the log configuration: Missing appender "
             "definition for appender named 'A'"));
}

void tst_Tool::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, outPattern);
    QFETCH(QString, errPattern);

    if (QByteArray(QTest::currentDataTag()) == "file shrinks while packed"
        && !QFileInfo(QString::fromLatin1(ShrinkingFile)).isFile())
        QSKIP("no sysfs file to shrink");
    QTemporaryDir scratch;
    const Places places {m_sample, m_sampleArchive, scratch.filePath(QStringLiteral("out.tar.bz2")),
                         scratch.path()};
    QString input;
    QString output;
    QStringList toolArguments;
    for (const QString &argument : std::as_const(arguments)) {
        const QString expanded = expand(argument, places);
        if (expanded.startsWith(QLatin1Char('<')))
            input = expanded.mid(1);
        else if (expanded.startsWith(QLatin1Char('>')))
            output = expanded.mid(1);
        else
            toolArguments << expanded;
    }
    const Result result = runTool(toolArguments, scratch.path(), input, output);

    QVERIFY2(matches(result.err, expand(errPattern, places, true)), result.err.constData());
    QVERIFY2(matches(result.out, outPattern), result.out.left(200).constData());
    QCOMPARE(result.status, status);
    // Nothing but the archive of a successful pack may be left in the working directory: no
    // log file, no half-written archive.
    const QStringList left =
            QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const bool packed = status == 0 && toolArguments.contains(places.out);
    QCOMPARE(left, packed ? QStringList {QStringLiteral("out.tar.bz2")} : QStringList());
}

void tst_Tool::skippedEntries_data()
{
    // A folder D holds keep.txt and what the row adds; "pack -o out.tar.bz2 D" must pack the
    // rest, name what it left out and why, and say that the archive is not a faithful copy.
    // Kinds ending in ", -h" follow links.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("listing");

    const QStringList plain = {QStringLiteral("D/"), QStringLiteral("D/keep.txt")};
    QTest::newRow("broken link, followed")
            << QStringLiteral("broken, -h")
            << QStringLiteral("D/broken: cannot follow the symbolic link: No such file or "
                              "directory; not packed")
            << plain;
    QTest::newRow("link loop, followed")
            << QStringLiteral("loop, -h")
            << QStringLiteral("D/sub/up: link to a folder that contains it; not packed")
            << plain + QStringList {QStringLiteral("D/sub/")};
    QTest::newRow("link name not UTF-8")
            << QStringLiteral("latin1 link")
            << QStringLiteral("D/l\\351: name is not valid UTF-8; not packed") << plain;
    QTest::newRow("file name not UTF-8")
            << QStringLiteral("latin1 file")
            << QStringLiteral("D/caf\\351.txt: name is not valid UTF-8; not packed") << plain;
    QTest::newRow("folder name not UTF-8")
            << QStringLiteral("latin1 folder")
            << QStringLiteral("D/d\\351r: name is not valid UTF-8; not packed, nor anything in it")
            << plain;
    const QString a(200, QLatin1Char('a'));
    const QString b(200, QLatin1Char('b'));
    const QString c(200, QLatin1Char('c'));
    QTest::newRow("name too long for the archive")
            << QStringLiteral("long")
            << QStringLiteral("D/%1/%2/%3: name longer than 512 bytes in the archive; not packed")
                       .arg(a, b, c)
            << QStringList {QStringLiteral("D/"), QStringLiteral("D/%1/").arg(a),
                            QStringLiteral("D/%1/%2/").arg(a, b), QStringLiteral("D/keep.txt")};
    QTest::newRow("unreadable folder")
            << QStringLiteral("locked folder")
            << QStringLiteral("D/locked: cannot open folder: Permission denied; packed as an "
                              "empty folder")
            << plain + QStringList {QStringLiteral("D/locked/")};
    QTest::newRow("unreadable file")
            << QStringLiteral("locked file")
            << QStringLiteral("D/secret.txt: cannot open: Permission denied; not packed") << plain;
}

void tst_Tool::skippedEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QStringList, listing);

    const bool needsPermissions = kind.startsWith(QLatin1String("locked"));
    if (needsPermissions && geteuid() == 0)
        QSKIP("permission bits do not stop root from reading");
    QTemporaryDir scratch;
    const auto clean = qScopeGuard([&] { removeContent(scratch.path()); });
    const QString dir = scratch.filePath(QStringLiteral("D"));
    QVERIFY(writeFile(dir + QStringLiteral("/keep.txt"), "keep\n"));
    const QByteArray encoded = QFile::encodeName(dir);
    QString locked;
    if (kind == QLatin1String("broken, -h")) {
        QCOMPARE(symlink("missing", (encoded + "/broken").constData()), 0);
    } else if (kind == QLatin1String("latin1 link")) {
        QCOMPARE(symlink("keep.txt", (encoded + "/l\xe9").constData()), 0);
    } else if (kind == QLatin1String("loop, -h")) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
        QCOMPARE(symlink("..", (encoded + "/sub/up").constData()), 0);
    } else if (kind == QLatin1String("latin1 file")) {
        QVERIFY(makeRaw(dir, "caf\xe9.txt"));
    } else if (kind == QLatin1String("latin1 folder")) {
        QVERIFY(makeRaw(dir, "d\xe9r/"));
        QVERIFY(makeRaw(dir, "d\xe9r/inner.txt"));
    } else if (kind == QLatin1String("long")) {
        const QString name = listing.at(2) + QString(200, QLatin1Char('c'));
        QVERIFY(writeFile(scratch.filePath(name), "long\n"));
    } else if (kind == QLatin1String("locked folder")) {
        locked = dir + QStringLiteral("/locked");
        QVERIFY(writeFile(locked + QStringLiteral("/inner.txt"), "inner\n"));
    } else if (kind == QLatin1String("locked file")) {
        locked = dir + QStringLiteral("/secret.txt");
        QVERIFY(writeFile(locked, "secret\n"));
    }
    if (!locked.isEmpty())
        QVERIFY(QFile::setPermissions(locked, {}));
    // Also on failure, so that the scratch folder can go.
    const auto unlock = qScopeGuard([&] {
        if (!locked.isEmpty())
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    QStringList arguments = {QStringLiteral("pack"), QStringLiteral("-o"),
                             QStringLiteral("out.tar.bz2"), QStringLiteral("D")};
    if (kind.endsWith(QLatin1String(", -h")))
        arguments.insert(1, QStringLiteral("-h"));
    const Result packed = runTool(arguments, scratch.path());
    QCOMPARE(QString::fromUtf8(packed.err),
             QStringLiteral("tovcomp: %1\ntovcomp: 1 entry could not be packed\n").arg(message));
    QCOMPARE(packed.status, 1);
    const Result listed =
            runTool({QStringLiteral("list"), QStringLiteral("out.tar.bz2")}, scratch.path());
    QCOMPARE(listed.status, 0);
    QCOMPARE(lines(listed.out), listing);
}

void tst_Tool::archiveLeftOut_data()
{
    // D holds keep.txt; the command runs twice, so that the second run finds the archive of
    // the first in D, and must leave it out without failing.
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("listing");

    QTest::newRow("archive named by -o, packed from inside")
            << QStringLiteral("D")
            << QStringList {QStringLiteral("pack"), QStringLiteral("-o"), QStringLiteral("x.tbz"),
                            QStringLiteral(".")}
            << QString() << QStringLiteral("D/x.tbz")
            << QStringLiteral("tovcomp: ./x.tbz: file is the archive; not dumped\n")
            << QStringList {QStringLiteral("keep.txt")};
    QTest::newRow("standard output into the folder")
            << QString() << QStringList {QStringLiteral("pack"), QStringLiteral("D")}
            << QStringLiteral("D/y.tbz") << QStringLiteral("D/y.tbz")
            << QStringLiteral("tovcomp: D/y.tbz: file is the archive; not dumped\n")
            << QStringList {QStringLiteral("D/"), QStringLiteral("D/keep.txt")};
}

void tst_Tool::archiveLeftOut()
{
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, arguments);
    QFETCH(QString, standardOutput);
    QFETCH(QString, archive);
    QFETCH(QString, message);
    QFETCH(QStringList, listing);

    QTemporaryDir scratch;
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("D/keep.txt")), "keep\n"));
    const QString output = standardOutput.isEmpty() ? QString() : scratch.filePath(standardOutput);
    // The first run makes the archive, which appears once complete: named all the same.
    for (int run = 0; run < 2; ++run) {
        const Result packed =
                runTool(arguments, scratch.filePath(workingDirectory), QString(), output);
        QCOMPARE(QString::fromUtf8(packed.err), message);
        QCOMPARE(packed.status, 0);
    }
    const Result listed = runTool({QStringLiteral("list"), scratch.filePath(archive)});
    QCOMPARE(listed.status, 0);
    QCOMPARE(lines(listed.out), listing);
}

void tst_Tool::archiveRoot_data()
{
    // "pack DIR" in a working directory below the fixtures: the archive's root folder, as tar
    // names the entries of "tar -c DIR" when DIR is a single name.
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("root");

    const auto row = [](const char *name, const char *workingDirectory,
                        const QStringList &arguments, const char *root) {
        QTest::newRow(name) << QString::fromLatin1(workingDirectory) << arguments
                            << QString::fromLatin1(root);
    };
    row("last component", "", {QStringLiteral("sample")}, "sample");
    row("trailing slash", "", {QStringLiteral("sample//")}, "sample");
    row("absolute path", "", {QStringLiteral("$DIR")}, "sample");
    row("ending in a dot", "", {QStringLiteral("./sample/.")}, "sample");
    row("current folder", "sample", {QStringLiteral(".")}, "");
    row("ending in ..", "", {QStringLiteral("sample/nested/..")}, "");
    row("--no-root", "", {QStringLiteral("--no-root"), QStringLiteral("sample")}, "");
    row("empty -r", "", {QStringLiteral("-r"), QString(), QStringLiteral("sample")}, "");
    row("-r renames", "", {QStringLiteral("-r"), QStringLiteral("top"), QStringLiteral("sample")},
        "top");
}

void tst_Tool::archiveRoot()
{
    QFETCH(QString, workingDirectory);
    QFETCH(QStringList, arguments);
    QFETCH(QString, root);

    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("out.tar.bz2"));
    QStringList packArguments = {QStringLiteral("pack"), QStringLiteral("-v"), QStringLiteral("-o"),
                                 archive};
    for (const QString &argument : std::as_const(arguments))
        packArguments << expand(argument, {m_sample, {}, {}, {}});
    const Result packed = runTool(packArguments, m_dir.filePath(workingDirectory));
    QCOMPARE(packed.err, QByteArray());
    QCOMPARE(packed.status, 0);

    QStringList expected = withRoot(root, m_sampleExpected.keys());
    std::sort(expected.begin(), expected.end());
    QStringList listed = lines(runTool({QStringLiteral("list"), archive}).out);
    // -v names every entry, the root's folders too, as tar -cv does.
    QCOMPARE(lines(packed.out), listed);
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, expected);

    // What people who know tar do with it.
    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    const QString target = scratch.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target));
    QProcess tar;
    tar.setWorkingDirectory(target);
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xjf"), archive});
    QVERIFY(tar.waitForFinished(ToolTimeoutMs));
    QCOMPARE(tar.exitCode(), 0);
    QStringList unpacked = snapshot(target).keys();
    std::sort(unpacked.begin(), unpacked.end());
    QCOMPARE(unpacked, expected);
}

void tst_Tool::roundTripThroughPipes_data()
{
    QTest::addColumn<QStringList>("rootArguments");
    QTest::addColumn<QString>("unpackedRoot");
    QTest::newRow("default root") << QStringList() << QStringLiteral("sample/");
    QTest::newRow("no root") << QStringList {QStringLiteral("--no-root")} << QString();
    QTest::newRow("one level") << QStringList {QStringLiteral("-r"), QStringLiteral("top")}
                               << QStringLiteral("top/");
    QTest::newRow("three levels") << QStringList {QStringLiteral("-r"), QStringLiteral("a/b/c")}
                                  << QStringLiteral("a/b/c/");
    QTest::newRow("unclean root") << QStringList {QStringLiteral("-r"), QStringLiteral("/x//y/")}
                                  << QStringLiteral("x/y/");
    // Links packed as what they point to.
    QTest::newRow("-h") << QStringList {QStringLiteral("-h"), QStringLiteral("--no-root")}
                        << QString();
    // The unpacking side decompresses on one thread per core by default.
    QTest::newRow("one thread") << QStringList {QStringLiteral("-j"), QStringLiteral("1")}
                                << QStringLiteral("sample/");
    QTest::newRow("three threads")
            << QStringList {QStringLiteral("-j"), QStringLiteral("3")} << QStringLiteral("sample/");
}

// The archive's bytes do not depend on the threads that compress it.
void tst_Tool::threadsWriteTheSameArchive()
{
    QTemporaryDir out;
    QByteArray archives[2];
    const QStringList counts = {QStringLiteral("1"), QStringLiteral("3")};
    for (int i = 0; i < 2; ++i) {
        const QString path = out.filePath(QStringLiteral("a%1.tbz").arg(i));
        QProcess packer;
        packer.start(Tool,
                     {QStringLiteral("pack"), QStringLiteral("-q"), QStringLiteral("-j"),
                      counts.at(i), QStringLiteral("-o"), path, m_sample});
        QVERIFY(packer.waitForFinished(ToolTimeoutMs));
        QCOMPARE(packer.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        archives[i] = file.readAll();
    }
    QVERIFY(!archives[0].isEmpty());
    QVERIFY(archives[0] == archives[1]);
}

void tst_Tool::roundTripThroughPipes()
{
    QFETCH(QStringList, rootArguments);
    QFETCH(QString, unpackedRoot);

    QTemporaryDir out;
    QProcess packer;
    QProcess unpacker;
    packer.setStandardOutputProcess(&unpacker);
    packer.start(Tool,
                 QStringList {QStringLiteral("pack"), QStringLiteral("-o"), QStringLiteral("-"),
                              m_sample}
                         + rootArguments);
    unpacker.start(
            Tool,
            {QStringLiteral("unpack"), QStringLiteral("-C"), out.path(), QStringLiteral("-")});
    QVERIFY(packer.waitForFinished(ToolTimeoutMs));
    QVERIFY(unpacker.waitForFinished(ToolTimeoutMs));
    QCOMPARE(packer.readAllStandardError(), QByteArray());
    QCOMPARE(unpacker.readAllStandardError(), QByteArray());
    QCOMPARE(packer.exitCode(), 0);
    QCOMPARE(unpacker.exitCode(), 0);

    QMap<QString, QByteArray> expected;
    for (const QString &prefix : withRoot(unpackedRoot, {}))
        expected.insert(prefix, QByteArray());
    const QMap<QString, QByteArray> source = rootArguments.contains(QStringLiteral("-h"))
            ? followed(m_sampleExpected)
            : m_sampleExpected;
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        expected.insert(unpackedRoot + it.key(), it.value());
    const QMap<QString, QByteArray> unpacked = snapshot(out.path());
    QCOMPARE(unpacked.keys(), expected.keys());
    QVERIFY(unpacked == expected);
}

void tst_Tool::listMatchesGnuTar_data()
{
    // Names with control characters, a backslash and bytes that are not UTF-8 must list as
    // tar -t shows them: one line each, escaped the same way; -l and -v as tar -tv, column for
    // column; unpack -v as tar -xv. In a locale that is not UTF-8 (an empty one is the
    // test's own) every byte outside ASCII is escaped, as by tar.
    QTest::addColumn<bool>("oddNames");
    QTest::addColumn<QByteArray>("locale");
    QTest::newRow("sample tree packed by tovcomp") << false << QByteArray();
    QTest::newRow("odd names packed by GNU tar") << true << QByteArray("C.UTF-8");
    QTest::newRow("odd names under LC_ALL=C") << true << QByteArray("C");
}

void tst_Tool::listMatchesGnuTar()
{
    QFETCH(bool, oddNames);
    QFETCH(QByteArray, locale);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    // Both programs inherit it.
    const QByteArray oldLocale = qgetenv("LC_ALL");
    const bool hadLocale = qEnvironmentVariableIsSet("LC_ALL");
    if (!locale.isEmpty())
        qputenv("LC_ALL", locale);
    const auto restoreLocale = qScopeGuard([&] {
        if (hadLocale)
            qputenv("LC_ALL", oldLocale);
        else
            qunsetenv("LC_ALL");
    });
    QTemporaryDir scratch;
    const auto clean = qScopeGuard([&] { removeContent(scratch.path()); });
    const QString archive = scratch.filePath(QStringLiteral("listed.tar.bz2"));
    QStringList expected;
    if (oddNames) {
        const QString dir = scratch.filePath(QStringLiteral("odd"));
        QVERIFY(QDir().mkpath(dir));
        for (const char *name :
             {"new\nline", "tab\there", "back\\slash", "bell\a", "ctl\x01", "del\x7f", "esc\x1b[1m",
              "c1\xc2\x85", "caf\xc3\xa9 ok", "caf\xe9.txt", "d\xe9r/", "d\xe9r/in",
              // Two names whose texts read alike in the archive library: listed apart.
              "bad\xffname\\x", "bad\\xffname\\x5cx"})
            QVERIFY2(makeRaw(dir, name), name);
        QCOMPARE(symlink("caf\xe9.txt",
                         QFile::encodeName(dir + QStringLiteral("/to\tlatin1")).constData()),
                 0);
        QProcess tar;
        tar.setWorkingDirectory(scratch.path());
        tar.start(QStringLiteral("tar"), {QStringLiteral("-cjf"), archive, QStringLiteral("odd")});
        QVERIFY(tar.waitForFinished(ToolTimeoutMs));
        QCOMPARE(tar.exitCode(), 0);
    } else {
        QCOMPARE(runTool({QStringLiteral("pack"), QStringLiteral("-r"), QStringLiteral("top"),
                          QStringLiteral("-o"), archive, m_sample})
                         .status,
                 0);
        expected = withRoot(QStringLiteral("top"), m_sampleExpected.keys());
        std::sort(expected.begin(), expected.end());
    }

    const auto tarList = [&](const QString &options) {
        QProcess tar;
        tar.start(QStringLiteral("tar"), {options, archive});
        return tar.waitForFinished(ToolTimeoutMs) && tar.exitCode() == 0
                ? lines(tar.readAllStandardOutput())
                : QStringList {QStringLiteral("tar failed")};
    };
    QStringList fromTar = tarList(QStringLiteral("-tvjf"));
    const QStringList namesFromTar = tarList(QStringLiteral("-tjf"));
    if (oddNames)
        QCOMPARE(namesFromTar.size(), 16);

    const Result longList = runTool({QStringLiteral("list"), QStringLiteral("-l"), archive});
    QCOMPARE(longList.err, QByteArray());
    QCOMPARE(longList.status, 0);
    QStringList fromTool = lines(longList.out);
    if (!oddNames) {
        // GNU tar does not take the owner names of this library's headers, only the numbers.
        static const QRegularExpression Owner(QStringLiteral("^(\\S+) \\S+ +(\\S+) "));
        for (QStringList *listing : {&fromTar, &fromTool})
            listing->replaceInStrings(Owner, QStringLiteral("\\1 \\2 "));
    }
    QCOMPARE(fromTool, fromTar);
    // tar users type -tv.
    QCOMPARE(lines(runTool({QStringLiteral("list"), QStringLiteral("-v"), archive}).out),
             lines(longList.out));
    const Result shortList = runTool({QStringLiteral("list"), archive});
    QCOMPARE(shortList.status, 0);
    QCOMPARE(lines(shortList.out), namesFromTar);
    if (locale == "C")
        QVERIFY(shortList.out.contains("caf\\303\\251 ok\n"));

    if (oddNames) {
        const QString ours = scratch.filePath(QStringLiteral("ours"));
        const QString theirs = scratch.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs));
        const Result unpacked = runTool({QStringLiteral("unpack"), QStringLiteral("-v"),
                                         QStringLiteral("-C"), ours, archive});
        QCOMPARE(unpacked.err, QByteArray());
        const Result tarUnpacked = runGnuTar({QStringLiteral("-xvjf"), archive}, theirs);
        QCOMPARE(tarUnpacked.status, 0);
        // The library names entries being unpacked by text only, where the two "bad" names
        // read alike: those two are left out of the comparison.
        QStringList named = lines(unpacked.out);
        QStringList tarNamed = lines(tarUnpacked.out);
        for (QStringList *list : {&named, &tarNamed})
            list->removeIf([](const QString &line) { return line.startsWith(u"odd/bad"); });
        QCOMPARE(named, tarNamed);
        QCOMPARE(named.size(), 14);
    }

    if (!oddNames) {
        QStringList sortedNames = namesFromTar;
        std::sort(sortedNames.begin(), sortedNames.end());
        QCOMPARE(sortedNames, expected);
    }
}

void tst_Tool::damagedTar_data()
{
    // GNU tar's archive of the files one and two, changed in the tar stream, then compressed.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("names"); // listed, or unpacked
    QTest::addColumn<QString>("message"); // after "tovcomp: ARCHIVE: "
    QTest::addColumn<int>("status");

    // GNU tar warns as well (and stops there); the entries after it are not lost.
    for (const char *command : {"list", "unpack"}) {
        QTest::addRow("%s, lone zero block", command)
                << "lone zero block" << command << QStringList {"one", "two"}
                << "A lone zero block at 3" << 0;
        QTest::addRow("%s, header without magic", command)
                << "header without magic" << command << QStringList {"one"}
                << "archive is damaged at byte 1024" << 1;
    }
}

// Damage in the tar stream is named with its place, never passed over; a lone zero block is
// said, as GNU tar says it.
void tst_Tool::damagedTar()
{
    QFETCH(QString, change);
    QFETCH(QString, command);
    QFETCH(QStringList, names);
    QFETCH(QString, message);
    QFETCH(int, status);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("one")), "1"));
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("two")), "2"));
    const QString plain = scratch.filePath(QStringLiteral("plain.tar"));
    QVERIFY(runProgram(QStringLiteral("tar"),
                       {QStringLiteral("--format=gnu"), QStringLiteral("-cf"), plain,
                        QStringLiteral("one"), QStringLiteral("two")},
                       scratch.path()));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray tar = file.readAll();
    file.close();
    // The header of two follows one's header and its block of data.
    constexpr int Second = 1024;
    constexpr int MagicOffset = 257;
    if (change == QLatin1String("lone zero block"))
        tar.insert(Second, QByteArray(512, '\0'));
    else
        tar.replace(Second + MagicOffset, 8, QByteArray(8, '\0'));
    QVERIFY(writeFile(plain, tar));

    const QString archive = scratch.filePath(QStringLiteral("archive.tar.bz2"));
    QProcess bzip2;
    bzip2.setStandardOutputFile(archive);
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-c"), plain});
    QVERIFY(bzip2.waitForFinished(ToolTimeoutMs));
    QCOMPARE(bzip2.exitCode(), 0);
    if (status == 0) {
        QProcess gnuTar;
        gnuTar.start(QStringLiteral("tar"), {QStringLiteral("-tjf"), archive});
        QVERIFY(gnuTar.waitForFinished(ToolTimeoutMs));
        const QByteArray said = gnuTar.readAllStandardError();
        QVERIFY2(said.endsWith("tar: " + message.toUtf8() + '\n'), said.constData());
    }

    const QString target = scratch.filePath(QStringLiteral("out"));
    const Result result = command == QLatin1String("list")
            ? runTool({command, archive})
            : runTool({command, QStringLiteral("-C"), target, archive});
    QCOMPARE(QString::fromUtf8(result.err),
             QStringLiteral("tovcomp: %1: %2\n").arg(archive, message));
    QCOMPARE(result.status, status);
    if (command == QLatin1String("list"))
        QCOMPARE(lines(result.out), names);
    else
        QCOMPARE(QDir(target).entryList(QDir::Files), names);
}

void tst_Tool::links_data()
{
    // The link tree packed as tovcomp packs by default, each link an entry of its own and the
    // loop no problem, then unpacked by the row's program into the same tree.
    QTest::addColumn<QString>("unpacker");
    QTest::newRow("tovcomp") << Tool;
    QTest::newRow("GNU tar") << QStringLiteral("tar");
    QTest::newRow("bsdtar") << QStringLiteral("bsdtar");
}

void tst_Tool::links()
{
    QFETCH(QString, unpacker);

    if ((unpacker == QLatin1String("tar") && !hasGnuTar())
        || (unpacker == QLatin1String("bsdtar") && !hasBsdtar()))
        QSKIP("the unpacking program is not installed");
    QTemporaryDir scratch;
    QVERIFY(makeLinkTree(scratch.path()));
    const QString archive = scratch.filePath(QStringLiteral("links.tar.bz2"));
    const Result packed =
            runTool({QStringLiteral("pack"), QStringLiteral("-o"), archive, QStringLiteral("D")},
                    scratch.path());
    QCOMPARE(packed.err, QByteArray());
    QCOMPARE(packed.status, 0);

    const Result listed = runTool({QStringLiteral("list"), QStringLiteral("-l"), archive});
    QCOMPARE(listed.status, 0);
    const QStringList listing = lines(listed.out);
    for (const char *pattern : {"^lrwxrwxrwx .* D/dangling -> missing$", "^l.* D/dir/up -> \\.\\.$",
                                "^h.* 0 \\S+ \\S+ D/hard link to D/file$"}) {
        QVERIFY2(!listing.filter(QRegularExpression(QLatin1String(pattern))).isEmpty(),
                 qPrintable(listing.join(QLatin1Char('\n'))));
    }

    const QString target = scratch.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(target));
    if (unpacker == Tool) {
        const Result unpacked =
                runTool({QStringLiteral("unpack"), QStringLiteral("-C"), target, archive});
        QCOMPARE(unpacked.err, QByteArray());
        QCOMPARE(unpacked.status, 0);
    } else {
        QVERIFY(runProgram(unpacker,
                           {QStringLiteral("-C"), target, QStringLiteral("-xjf"), archive}));
    }
    const QMap<QString, QByteArray> expected = snapshot(scratch.filePath(QStringLiteral("D")));
    const QMap<QString, QByteArray> unpacked = snapshot(target + QStringLiteral("/D"));
    QCOMPARE(unpacked.keys(), expected.keys());
    QVERIFY(unpacked == expected);
    QVERIFY(sameFile(target + QStringLiteral("/D/file"), target + QStringLiteral("/D/hard")));
}

void tst_Tool::otherProgramsArchives_data()
{
    // The row's program packs, into $ARCHIVE, the link tree with a sparse file, a name longer
    // than a header's field and a named pipe, or from the mtree file "devices.mtree" devices and a
    // pipe. tovcomp must list it as tar -tv does and unpack it all, as tar -x does: devices only
    // as root, naming them otherwise.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const auto row = [](const char *name, const char *program, const char *arguments,
                        const QString &message) {
        QTest::newRow(name) << QString::fromLatin1(program)
                            << QString::fromLatin1(arguments).split(QLatin1Char(' ')) << message;
    };
    const QString pipe;
    row("GNU tar, GNU format", "tar", "--format=gnu -S -cjf $ARCHIVE D", pipe);
    row("GNU tar, POSIX format", "tar", "--format=posix -S -cjf $ARCHIVE D", pipe);
    row("GNU tar, old GNU format", "tar", "--format=oldgnu -S -cjf $ARCHIVE D", pipe);
    row("bsdtar, pax", "bsdtar", "--format=pax -cjf $ARCHIVE D", pipe);
    row("bsdtar, ustar", "bsdtar", "--format=ustar -cjf $ARCHIVE D", pipe);
    row("bsdtar, devices", "bsdtar", "-cjf $ARCHIVE @devices.mtree",
        geteuid() == 0 ? QString()
                       : QStringLiteral("tovcomp: ./D/null: character device; not unpacked\n"
                                        "tovcomp: ./D/disk: block device; not unpacked\n"
                                        "tovcomp: 2 entries could not be unpacked\n"));
}

void tst_Tool::otherProgramsArchives()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    if (!hasGnuTar() || (program == QLatin1String("bsdtar") && !hasBsdtar()))
        QSKIP("the packing program, or GNU tar to compare with, is not installed");
    QTemporaryDir scratch;
    QVERIFY(makeLinkTree(scratch.path()));
    const QString dir = scratch.filePath(QStringLiteral("D"));
    {
        QFile sparse(dir + QStringLiteral("/sparse"));
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.write("head") == 4 && sparse.seek(3 * 1024 * 1024)
                && sparse.write("tail") == 4);
    }
    // Longer than a header's name field; split at its '/' into the ustar prefix and name.
    QVERIFY(writeFile(dir + QLatin1Char('/') + QString(60, QLatin1Char('x')) + QLatin1Char('/')
                              + QString(60, QLatin1Char('y')),
                      "long\n"));
    QCOMPARE(mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0644), 0);
    const bool devices = arguments.contains(QStringLiteral("@devices.mtree"));
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("devices.mtree")),
                      "#mtree\n"
                      "./D type=dir mode=0755\n"
                      "./D/null type=char mode=0666 device=native,1,3\n"
                      "./D/disk type=block mode=0660 device=native,8,0\n"
                      "./D/pipe type=fifo mode=0644\n"));
    const QString archive = scratch.filePath(QStringLiteral("archive.tar.bz2"));
    arguments.replaceInStrings(QStringLiteral("$ARCHIVE"), archive);
    QVERIFY(runProgram(program, arguments, scratch.path()));

    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tvjf"), archive});
    QVERIFY(tar.waitForFinished(ToolTimeoutMs));
    QCOMPARE(tar.exitCode(), 0);
    const QStringList fromTar = lines(tar.readAllStandardOutput());
    const Result listed = runTool({QStringLiteral("list"), QStringLiteral("-l"), archive});
    QCOMPARE(listed.err, QByteArray());
    QCOMPARE(listed.status, 0);
    QCOMPARE(lines(listed.out), fromTar);

    const QString target = scratch.filePath(QStringLiteral("out"));
    const Result unpacked =
            runTool({QStringLiteral("unpack"), QStringLiteral("-C"), target, archive});
    QCOMPARE(QString::fromUtf8(unpacked.err), message);
    QCOMPARE(unpacked.status, message.isEmpty() ? 0 : 1);
    if (devices) {
        QStringList made = {QStringLiteral("D/"), QStringLiteral("D/pipe")};
        if (geteuid() == 0)
            made << QStringLiteral("D/disk") << QStringLiteral("D/null");
        std::sort(made.begin(), made.end());
        QCOMPARE(snapshot(target).keys(), made);
        return;
    }
    const QMap<QString, QByteArray> expected = snapshot(dir);
    const QMap<QString, QByteArray> copy = snapshot(target + QStringLiteral("/D"));
    QCOMPARE(copy.keys(), expected.keys());
    QVERIFY(copy == expected);
    QVERIFY(sameFile(target + QStringLiteral("/D/file"), target + QStringLiteral("/D/hard")));
}

void tst_Tool::metadata_data()
{
    // A tree of modes and times, packed and unpacked under umask 027: times always come back,
    // modes exactly or less the umask, owners or the user's.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("exactModes");
    QTest::addColumn<bool>("owners");

    // As tar -x: root gets the archive's modes and owners by default.
    const bool root = geteuid() == 0;
    QTest::newRow("default") << QStringList() << root << root;
    QTest::newRow("-p") << QStringList {QStringLiteral("-p")} << true << root;
    QTest::newRow("--no-same-permissions")
            << QStringList {QStringLiteral("--no-same-permissions")} << false << root;
    QTest::newRow("--same-owner") << QStringList {QStringLiteral("--same-owner")} << root << root;
    QTest::newRow("--no-same-owner")
            << QStringList {QStringLiteral("--no-same-owner")} << root << false;
}

void tst_Tool::metadata()
{
    QFETCH(QStringList, options);
    QFETCH(bool, exactModes);
    QFETCH(bool, owners);

    constexpr mode_t Umask = 027;
    // Another owner than the one running, to see it restored.
    constexpr uid_t OtherOwner = 4321;
    constexpr gid_t OtherGroup = 4322;
    constexpr time_t Time = 1000000000;
    QTemporaryDir scratch;
    const QByteArray dir = QFile::encodeName(scratch.filePath(QStringLiteral("D")));
    // By name below D, with its mode; "/" ends a folder's name. Folders first.
    const std::pair<const char *, mode_t> entries[] = {
            {"", 0750},        {"open/", 0777}, {"rw", 0644},
            {"private", 0600}, {"tool", 0775},  {"open/group", 0664},
    };
    for (const auto &[name, mode] : entries) {
        const QByteArray path = dir + '/' + name;
        if (path.endsWith('/'))
            QVERIFY(QDir().mkpath(QFile::decodeName(path)));
        else
            QVERIFY(writeFile(QFile::decodeName(path), name));
        QCOMPARE(chmod(path.constData(), mode), 0);
    }
    if (geteuid() == 0)
        QCOMPARE(chown((dir + "/rw").constData(), OtherOwner, OtherGroup), 0);
    QCOMPARE(symlink("rw", (dir + "/link").constData()), 0);
    // Content first: a folder's time moves as entries are made in it.
    int offset = 0;
    for (const char *name : {"link", "open/group", "tool", "private", "rw", "open/", ""}) {
        const struct timespec times[2] = {{Time, 0}, {Time + 1000 * ++offset, 0}};
        QCOMPARE(utimensat(AT_FDCWD, (dir + '/' + name).constData(), times, AT_SYMLINK_NOFOLLOW),
                 0);
    }

    const QString archive = scratch.filePath(QStringLiteral("meta.tar.bz2"));
    QCOMPARE(runTool({QStringLiteral("pack"), QStringLiteral("-o"), archive, QStringLiteral("D")},
                     scratch.path())
                     .status,
             0);
    const QString out = scratch.filePath(QStringLiteral("out"));
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                QStringList {QStringLiteral("-c"),
                             QStringLiteral("umask %1 && exec \"$0\" \"$@\"")
                                     .arg(Umask, 3, 8, QLatin1Char('0')),
                             Tool, QStringLiteral("unpack")}
                        + options + QStringList {QStringLiteral("-C"), out, archive});
    QVERIFY(shell.waitForFinished(ToolTimeoutMs));
    QCOMPARE(shell.readAllStandardError(), QByteArray());
    QCOMPARE(shell.exitCode(), 0);

    const QByteArray copy = QFile::encodeName(out) + "/D";
    for (const char *name : {"", "open/", "rw", "private", "tool", "open/group", "link"}) {
        struct stat original;
        struct stat restored;
        QVERIFY(lstat((dir + '/' + name).constData(), &original) == 0);
        QVERIFY2(lstat((copy + '/' + name).constData(), &restored) == 0, name);
        QCOMPARE(restored.st_mtim.tv_sec, original.st_mtim.tv_sec);
        if (!S_ISLNK(original.st_mode)) {
            const mode_t mode = original.st_mode & 07777;
            QCOMPARE(restored.st_mode & 07777, exactModes ? mode : mode & ~Umask);
        }
        QCOMPARE(restored.st_uid, owners ? original.st_uid : geteuid());
        QCOMPARE(restored.st_gid, owners ? original.st_gid : getegid());
    }
}

void tst_Tool::interrupt_data()
{
    // The signal comes once -v has named the entry that takes long: a pack of noise, or the
    // noise of the archive of blocks being unpacked from standard input, of which only the
    // first half comes before the signal. With -j 1: the one-thread reader hands on each
    // compressed block as it comes, the parallel one reads ahead.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // A file that must stand on disk before the signal: the one being written.
    QTest::addColumn<QString>("begun");

    const QStringList packing = {QStringLiteral("pack"),
                                 QStringLiteral("-v"),
                                 QStringLiteral("--no-root"),
                                 QStringLiteral("-o"),
                                 QStringLiteral("$OUT/big.tar.bz2"),
                                 QStringLiteral("$DIR")};
    QTest::newRow("pack, SIGINT") << packing << QByteArray("big.bin\n") << int(SIGINT) << 130
                                  << QStringLiteral("tovcomp: interrupted\n") << QString();
    QTest::newRow("pack, SIGTERM") << packing << QByteArray("big.bin\n") << int(SIGTERM) << 143
                                   << QStringLiteral("tovcomp: interrupted\n") << QString();
    // The file being written is named: it is cut short.
    QTest::newRow("unpack, SIGINT")
            << QStringList {QStringLiteral("unpack"), QStringLiteral("-j"),
                            QStringLiteral("1"),      QStringLiteral("-v"),
                            QStringLiteral("-C"),     QStringLiteral("$OUT/copy"),
                            QStringLiteral("-")}
            << QByteArray("data/noise.bin\n") << int(SIGINT) << 130
            << QStringLiteral("tovcomp: interrupted; $OUT/copy/data/noise.bin may be incomplete\n")
            << QStringLiteral("$OUT/copy/data/noise.bin");
}

void tst_Tool::interrupt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, named);
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, begun);

    const bool packing = arguments.first() == QLatin1String("pack");
    QTemporaryDir in;
    if (packing)
        QVERIFY(writeFile(in.filePath(QStringLiteral("big.bin")), noise(InterruptNoiseSize)));
    QTemporaryDir out;
    const Places places {in.path(), m_blocksArchive, out.path(), {}};
    for (QString &argument : arguments)
        argument = expand(argument, places);
    QProcess tool;
    tool.start(Tool, arguments);
    if (!packing) {
        QFile archive(m_blocksArchive);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        tool.write(archive.read(archive.size() / 2));
    }
    // -v names the entry as the job starts on it.
    QByteArray said;
    while (!said.contains(named) && tool.waitForReadyRead(ToolTimeoutMs))
        said += tool.readAllStandardOutput();
    QVERIFY2(said.contains(named), said.constData());
    if (!begun.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(expand(begun, places)), ToolTimeoutMs);
    QCOMPARE(::kill(pid_t(tool.processId()), signalNumber), 0);
    // As a shell's pipeline ends on Ctrl-C: the job's read comes back.
    tool.closeWriteChannel();

    QVERIFY(tool.waitForFinished(ToolTimeoutMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), status);
    QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), expand(message, places));
    // An archive file is removed.
    if (packing) {
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
}

void tst_Tool::onlyOwnLinesOnStandardStreams_data()
{
    // Each job is held up past the archive library's heartbeat (runHeld()).
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Held>("held");
    QTest::addColumn<bool>("namesOnOut");
    QTest::addColumn<bool>("namesOnErr");

    const auto row = [](const char *name, const char *arguments, Held held, bool namesOnOut,
                        bool namesOnErr) {
        QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' ')) << held
                            << namesOnOut << namesOnErr;
    };
    row("pack to a named pipe", "pack --no-root -o $OUT $DIR", Held::NamedPipe, false, false);
    row("pack -v to a named pipe", "pack -v --no-root -o $OUT $DIR", Held::NamedPipe, true, false);
    row("pack -v to standard output", "pack -v --no-root $DIR", Held::Output, false, true);
    row("unpack -v", "unpack -v -C $OUT.d -", Held::Input, true, false);
    row("unpack -q", "unpack -q -C $OUT.d -", Held::Input, false, false);
}

void tst_Tool::onlyOwnLinesOnStandardStreams()
{
    QFETCH(QStringList, arguments);
    QFETCH(Held, held);
    QFETCH(bool, namesOnOut);
    QFETCH(bool, namesOnErr);

    QTemporaryDir scratch;
    const QString out = scratch.filePath(QStringLiteral("out"));
    const Places places {m_blocks, m_blocksArchive, out, {}};
    for (QString &argument : arguments)
        argument = expand(argument, places);
    const Result result = runHeld(arguments, held, scratch.path(), out, m_blocksArchive);
    QCOMPARE(result.status, 0);

    QStringList names = m_blocksExpected.keys();
    std::sort(names.begin(), names.end());
    QStringList err = lines(result.err);
    std::sort(err.begin(), err.end());
    QCOMPARE(err, namesOnErr ? names : QStringList());
    if (namesOnOut) {
        QStringList out = lines(result.out);
        std::sort(out.begin(), out.end());
        QCOMPARE(out, names);
    } else if (!namesOnErr) {
        // Only "pack -v to standard output" writes the archive there.
        QCOMPARE(result.out, QByteArray());
    }
}

void tst_Tool::terminal_data()
{
    // The command runs in a pseudo terminal, on the tree of blocks and its archive. Each job
    // waits on a pipe past the archive library's heartbeat: a reader that pauses after the
    // first bytes, or a writer that pauses half-way.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("pattern");

    const QString lateReader = QStringLiteral(
            " | { head -c 1 > /dev/null; sleep " TOV_PAST_HEARTBEAT "; cat > /dev/null; }");
    const QString slowWriter =
            QStringLiteral("{ head -c 1000000 $ARCHIVE; sleep " TOV_PAST_HEARTBEAT
                           "; tail -c +1000001 $ARCHIVE; } | ");
    const QString refusal = QStringLiteral("^tovcomp: [^\r\n]*terminal[^\r\n]*\r?\n$");
    QTest::newRow("pack refuses a terminal") << QStringLiteral("$TOOL pack $DIR") << 2 << refusal;
    QTest::newRow("unpack refuses a terminal")
            << QStringLiteral("$TOOL unpack -C $OUT.d -") << 2 << refusal;
    // Redrawn in place, ending at the total, and cleared at the end.
    QTest::newRow("pack progress")
            << QStringLiteral("$TOOL pack $DIR") + lateReader << 0
            << QStringLiteral("^(\r\033\\[2Ktovcomp: \\d+/\\d+ entries, [^\r\n]+)*"
                              "\r\033\\[2Ktovcomp: (\\d+)/\\2 entries, [^\r\n]+\r\033\\[2K$");
    QTest::newRow("unpack progress")
            << slowWriter + QStringLiteral("$TOOL unpack -C $OUT.d -") << 0
            << QStringLiteral("^(\r\033\\[2Ktovcomp: \\d+ entr[^\r\n]+ read[^\r\n]*)+\r\033\\[2K$");
    // Room is left for the terminal's "^C" after the line: it must not wrap.
    QTest::newRow("narrow terminal")
            << QStringLiteral("stty cols 30 && $TOOL pack $DIR") + lateReader << 0
            << QStringLiteral("^(\r\033\\[2Ktovcomp: [^\r\n]{1,18})+\r\033\\[2K$");
    QTest::newRow("no progress with -q")
            << QStringLiteral("$TOOL pack -q $DIR") + lateReader << 0 << QStringLiteral("^$");
}

void tst_Tool::terminal()
{
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QString, pattern);

    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script (util-linux) is not installed");
    QTemporaryDir scratch;
    QProcess script;
    // script runs the command with $SHELL: bash, for the status of the tool in a pipeline.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral("script"),
                 {QStringLiteral("-qec"),
                  QStringLiteral("set -o pipefail; ")
                          + expand(command,
                                   {m_blocks,
                                    m_blocksArchive,
                                    scratch.filePath(QStringLiteral("out")),
                                    {}}),
                  QStringLiteral("/dev/null")});
    QVERIFY(script.waitForFinished(ToolTimeoutMs));
    // script's own complaints, such as a missing /dev/pts, are on its standard error; the
    // command's lines are all on its standard output.
    const QByteArray complaint = script.readAllStandardError();
    if (complaint.startsWith("script:"))
        QSKIP(qPrintable(QStringLiteral("no pseudo terminal: ")
                         + QString::fromLocal8Bit(complaint.trimmed())));
    const QByteArray output = script.readAllStandardOutput();
    QVERIFY2(QRegularExpression(pattern).match(QString::fromUtf8(output)).hasMatch(),
             output.right(300).constData());
    QCOMPARE(script.exitCode(), status);
}

void tst_Tool::membersAsGnuTar_data()
{
    // Operands after the sample archive (no root), for list and for unpack: what is listed,
    // unpacked and said not found must be what GNU tar gives for the same operands.
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<bool>("succeeds");

    const auto row = [](const char *name, const QStringList &operands, bool succeeds) {
        QTest::newRow(name) << operands << succeeds;
    };
    row("a file and a folder with its content", {"plain.txt", "small"}, true);
    row("a folder with a trailing slash", {"nested/"}, true);
    row("a link to a folder is not entered", {"link-to-dir"}, true);
    row("a pattern is a name by default", {"small/*"}, false);
    row("a name found and one not", {"plain.txt", "missing", "small/missing"}, false);
    row("a prefix of a name is no name", {"smal"}, false);
    row("patterns with --wildcards", {"--wildcards", "*.txt", "sm?ll/t*"}, true);
    row("'*' matches '/' too", {"--wildcards", "*e*t*"}, true);
    row("a pattern matching nothing", {"--wildcards", "*.none"}, false);
    row("--exclude wins over a name", {"--exclude", "zero", "small"}, true);
    row("--exclude of a folder", {"--exclude", "nested", "--exclude", "*.bin"}, true);
    row("--exclude of a path", {"--exclude", "small/text"}, true);
    row("a name excluded still counts as found", {"--exclude", "small", "small"}, true);
}

void tst_Tool::membersAsGnuTar()
{
    QFETCH(QStringList, operands);
    QFETCH(bool, succeeds);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    // GNU tar takes options anywhere; the tool too, but its members follow the archive.
    QStringList options;
    QStringList names;
    for (qsizetype i = 0; i < operands.size(); ++i) {
        const QString &operand = operands.at(i);
        if (operand == QLatin1String("--exclude"))
            options << operand << operands.at(++i);
        else if (operand.startsWith(QLatin1String("--")))
            options << operand;
        else
            names << operand;
    }

    const Result listed = runTool(QStringList {QStringLiteral("list")} + options
                                  + QStringList {m_sampleArchive} + names);
    const Result tarListed = runGnuTar(QStringList {QStringLiteral("-tjf"), m_sampleArchive}
                                       + options + names);
    QCOMPARE(lines(listed.out), lines(tarListed.out));
    QCOMPARE(notFound(listed.err), notFound(tarListed.err));
    QCOMPARE(listed.err.isEmpty(), succeeds);
    QCOMPARE(listed.status, succeeds ? 0 : 1);
    QCOMPARE(tarListed.status == 0, succeeds);

    const QString ours = scratch.filePath(QStringLiteral("tovcomp"));
    const QString theirs = scratch.filePath(QStringLiteral("tar"));
    QVERIFY(QDir().mkpath(theirs));
    const Result unpacked = runTool(QStringList {QStringLiteral("unpack"), QStringLiteral("-C"), ours}
                                    + options + QStringList {m_sampleArchive} + names);
    const Result tarUnpacked = runGnuTar(
            QStringList {QStringLiteral("-C"), theirs, QStringLiteral("-xjf"), m_sampleArchive}
            + options + names);
    QCOMPARE(notFound(unpacked.err), notFound(tarUnpacked.err));
    QCOMPARE(unpacked.status, succeeds ? 0 : 1);
    QCOMPARE(snapshot(ours), snapshot(theirs));
}

void tst_Tool::packExclusionsAsGnuTar_data()
{
    // A folder D packed by both programs with the row's options: the same entries. D/.git
    // holds a named pipe, packed by both.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    QTest::newRow("--exclude-vcs") << QStringList {QStringLiteral("--exclude-vcs")} << QString();
    QTest::newRow("--exclude of a pattern")
            << QStringList {QStringLiteral("--exclude"), QStringLiteral("*.o")} << QString();
    QTest::newRow("--exclude of a folder and of a path")
            << QStringList {QStringLiteral("--exclude=.git"), QStringLiteral("--exclude"),
                            QStringLiteral("D/src/keep.c")}
            << QString();
    QTest::newRow("-X and --exclude-vcs")
            << QStringList {QStringLiteral("-X"), QStringLiteral("patterns"),
                            QStringLiteral("--exclude-vcs")}
            << QString();
    QTest::newRow("the folder itself")
            << QStringList {QStringLiteral("--exclude"), QStringLiteral("D")} << QString();
    // D/cache holds a valid tag, D/src/notcache one with a wrong signature.
    QTest::newRow("--exclude-caches")
            << QStringList {QStringLiteral("--exclude-caches")}
            << QStringLiteral("tovcomp: D/cache: contains a cache directory tag CACHEDIR.TAG; "
                              "contents not dumped\n");
}

void tst_Tool::packExclusionsAsGnuTar()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    const QString dir = scratch.filePath(QStringLiteral("D"));
    for (const char *name : {"keep.c", "keep.o", ".gitignore", ".hgtags", "CVS/Entries",
                             "src/keep.c", "src/keep.o", "src/.svn/entries", "src/{arch}/x",
                             ".git/config", "_darcs/x", "notes/=update", "sub dir/x.o"})
        QVERIFY(writeFile(dir + QLatin1Char('/') + QLatin1String(name), "x\n"));
    QCOMPARE(mkfifo(QFile::encodeName(dir + QStringLiteral("/.git/fifo")).constData(), 0600), 0);
    QVERIFY(writeFile(dir + QStringLiteral("/cache/CACHEDIR.TAG"),
                      "Signature: 8a477f597d28d172789f06886806bc55\n# a cache\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/cache/sub/data"), "x\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/src/notcache/CACHEDIR.TAG"), "Signature: none\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/src/notcache/kept"), "x\n"));
    // Blanks are part of a pattern; empty lines are skipped.
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("patterns")), "sub dir\n\n*.o\n"));

    const QString archive = scratch.filePath(QStringLiteral("ours.tbz"));
    const Result packed = runTool(QStringList {QStringLiteral("pack"), QStringLiteral("-o"), archive}
                                          + options + QStringList {QStringLiteral("D")},
                                  scratch.path());
    // What is said is a note, not a failure.
    QCOMPARE(QString::fromUtf8(packed.err), message);
    QCOMPARE(packed.status, 0);
    const QString tarArchive = scratch.filePath(QStringLiteral("theirs.tbz"));
    const Result tarPacked = runGnuTar(QStringList {QStringLiteral("-cjf"), tarArchive} + options
                                               + QStringList {QStringLiteral("D")},
                                       scratch.path());
    QCOMPARE(tarPacked.status, 0);

    const Result listed = runTool({QStringLiteral("list"), archive});
    QCOMPARE(listed.status, 0);
    QStringList ours = lines(listed.out);
    QStringList theirs = lines(runGnuTar({QStringLiteral("-tjf"), tarArchive}).out);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    QCOMPARE(ours, theirs);
}

void tst_Tool::unpackAsGnuTar_data()
{
    /*
        A small tree of old files, packed without a root, unpacked by both programs into a
        folder that holds, when "obstacles" is set: plain.txt older than its entry, small/text
        newer, and a folder that is not empty where "with blank.txt" goes. Both must leave the
        same tree and write the same data to standard output; the tool says "err", with $OUT
        for its target folder.
    */
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("obstacles");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");
    // Whether GNU tar succeeds or fails alike.
    QTest::addColumn<bool>("tarAgrees");

    const auto row = [](const char *name, const QStringList &options, bool obstacles,
                        const char *err, int status, bool tarAgrees = true) {
        QTest::newRow(name) << options << obstacles << QString::fromUtf8(err) << status
                            << tarAgrees;
    };
    row("replacing, going on past a folder in the way", {}, true,
        "tovcomp: $OUT/with blank.txt: cannot create: Is a directory\n"
        "tovcomp: 1 entry could not be unpacked\n",
        1);
    row("-k", {"-k"}, true,
        "tovcomp: $OUT/plain.txt: cannot create: File exists\n"
        "tovcomp: $OUT/small/text: cannot create: File exists\n"
        "tovcomp: $OUT/with blank.txt: cannot create: File exists\n"
        "tovcomp: 3 entries could not be unpacked\n",
        1);
    row("--skip-old-files", {"--skip-old-files"}, true, "", 0);
    // GNU tar fails the entry of a file where a newer folder stands; both leave the folder.
    row("--keep-newer-files", {"--keep-newer-files"}, true,
        "tovcomp: small/text: not replaced, as what stands there is not older\n"
        "tovcomp: with blank.txt: not replaced, as what stands there is not older\n",
        0, false);
    row("--strip-components", {"--strip-components", "1"}, false, "", 0);
    row("--strip-components past every name", {"--strip-components=3"}, false, "", 0);
    row("--strip-components with a member", {"--strip-components", "1", "nested"}, false, "", 0);
    row("-O", {"-O"}, false, "", 0);
    row("-O with members", {"-O", "small", "plain.txt"}, false, "", 0);
    row("-O with a member not found", {"-O", "missing"}, false,
        "tovcomp: missing: Not found in archive\n", 1);
    row("-m", {"-m"}, false, "", 0);
}

void tst_Tool::unpackAsGnuTar()
{
    QFETCH(QStringList, options);
    QFETCH(bool, obstacles);
    QFETCH(QString, err);
    QFETCH(int, status);
    QFETCH(bool, tarAgrees);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    constexpr time_t Old = 1000000000;
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(QStringLiteral("T"));
    for (const char *name : {"plain.txt", "small/text", "small/zero", "with blank.txt",
                             "nested/deep/file"})
        QVERIFY(writeFile(tree + QLatin1Char('/') + QLatin1String(name), name));
    for (const char *name : {"plain.txt", "small/text", "small/zero", "with blank.txt",
                             "nested/deep/file", "nested/deep", "nested", "small", ""}) {
        const struct timespec times[2] = {{Old, 0}, {Old, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(tree + QLatin1Char('/') + QLatin1String(name)).constData(),
                           times, 0),
                 0);
    }
    const QString archive = scratch.filePath(QStringLiteral("t.tbz"));
    QCOMPARE(runTool({QStringLiteral("pack"), QStringLiteral("--no-root"), QStringLiteral("-o"),
                      archive, tree})
                     .status,
             0);

    const QString ours = scratch.filePath(QStringLiteral("ours"));
    const QString theirs = scratch.filePath(QStringLiteral("theirs"));
    for (const QString &target : {ours, theirs}) {
        QVERIFY(QDir().mkpath(target));
        if (!obstacles)
            continue;
        QVERIFY(writeFile(target + QStringLiteral("/plain.txt"), "older\n"));
        QVERIFY(writeFile(target + QStringLiteral("/small/text"), "newer\n"));
        QVERIFY(writeFile(target + QStringLiteral("/with blank.txt/inside"), "in the way\n"));
        const struct timespec older[2] = {{Old - 1000, 0}, {Old - 1000, 0}};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(target + QStringLiteral("/plain.txt")).constData(),
                           older, 0),
                 0);
    }

    // Members follow the archive; everything before the first that is no option is an option.
    QStringList toolOptions;
    QStringList members;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString &option = options.at(i);
        if (!members.isEmpty() || !option.startsWith(QLatin1Char('-')))
            members << option;
        else if (option == QLatin1String("--strip-components"))
            toolOptions << option << options.at(++i);
        else
            toolOptions << option;
    }
    const bool toOutput = toolOptions.contains(QStringLiteral("-O"));
    const QStringList where = toOutput ? QStringList() : QStringList {QStringLiteral("-C"), ours};
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Result unpacked = runTool(QStringList {QStringLiteral("unpack")} + where + toolOptions
                                    + QStringList {archive} + members,
                                    ours);
    const Result tarUnpacked = runGnuTar(QStringList {QStringLiteral("-xjf"), archive}
                                                 + toolOptions + members,
                                         theirs);
    QCOMPARE(QString::fromUtf8(unpacked.err), QString(err).replace(QStringLiteral("$OUT"), ours));
    QCOMPARE(unpacked.status, status);
    QCOMPARE(tarUnpacked.status == 0, (status == 0) == tarAgrees);
    QCOMPARE(unpacked.out, tarUnpacked.out);
    QCOMPARE(snapshot(ours), snapshot(theirs));

    if (toolOptions.contains(QStringLiteral("-m")) || options.isEmpty()) {
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(ours + QStringLiteral("/small/text")).constData(), &status), 0);
        if (options.isEmpty())
            QCOMPARE(status.st_mtim.tv_sec, Old);
        else
            QVERIFY(status.st_mtim.tv_sec >= before);
    }
}

void tst_Tool::specialFilesAsGnuTar_data()
{
    // A folder D holding keep.txt and the row's special file, packed by the tool and by GNU
    // tar: the same entries, each archive listed by the tool as tar -tv lists it (a device's
    // numbers where its size would be), and unpacked as it was. Devices need root.
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("err");

    QTest::newRow("named pipe") << QStringLiteral("fifo") << uint(S_IFIFO) << QString();
    QTest::newRow("character device") << QStringLiteral("null") << uint(S_IFCHR) << QString();
    QTest::newRow("block device") << QStringLiteral("loop") << uint(S_IFBLK) << QString();
    // As tar: a warning, and no failure.
    QTest::newRow("socket") << QStringLiteral("sock") << uint(S_IFSOCK)
                            << QStringLiteral("tovcomp: D/sock: socket ignored\n");
}

void tst_Tool::specialFilesAsGnuTar()
{
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QString, err);

    const bool device = type == S_IFCHR || type == S_IFBLK;
    if (device && geteuid() != 0)
        QSKIP("only root makes devices");
    QTemporaryDir scratch;
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("D/keep.txt")), "keep\n"));
    const QByteArray path = QFile::encodeName(scratch.filePath(QStringLiteral("D/") + name));
    // Numbers no real device has, so that nothing is opened by mistake.
    const dev_t number = makedev(type == S_IFCHR ? 240 : 7, 42);
    int socketFd = -1;
    const auto closeSocket = qScopeGuard([&] {
        if (socketFd >= 0)
            ::close(socketFd);
    });
    if (type == S_IFSOCK) {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    } else {
        QCOMPARE(::mknod(path.constData(), mode_t(type) | 0640, device ? number : 0), 0);
    }

    const QString ours = scratch.filePath(QStringLiteral("ours.tbz"));
    const Result packed = runTool({QStringLiteral("pack"), QStringLiteral("-o"), ours,
                                   QStringLiteral("D")},
                                  scratch.path());
    QCOMPARE(QString::fromUtf8(packed.err), err);
    QCOMPARE(packed.status, 0);

    if (hasGnuTar()) {
        const QString theirs = scratch.filePath(QStringLiteral("theirs.tbz"));
        QCOMPARE(runGnuTar({QStringLiteral("-cjf"), theirs, QStringLiteral("D")}, scratch.path())
                         .status,
                 0);
        for (const QString &archive : {ours, theirs}) {
            const Result listed = runTool({QStringLiteral("list"), QStringLiteral("-l"), archive});
            QCOMPARE(listed.status, 0);
            QCOMPARE(lines(listed.out), lines(runGnuTar({QStringLiteral("-tvjf"), archive}).out));
        }
        QStringList names = lines(runTool({QStringLiteral("list"), ours}).out);
        QStringList tarNames = lines(runGnuTar({QStringLiteral("-tjf"), theirs}).out);
        std::sort(names.begin(), names.end());
        std::sort(tarNames.begin(), tarNames.end());
        QCOMPARE(names, tarNames);
    }

    const QString target = scratch.filePath(QStringLiteral("out"));
    const Result unpacked =
            runTool({QStringLiteral("unpack"), QStringLiteral("-C"), target, ours});
    QCOMPARE(unpacked.err, QByteArray());
    QCOMPARE(unpacked.status, 0);
    struct stat status;
    const int found = ::lstat(QFile::encodeName(target + QStringLiteral("/D/") + name).constData(),
                              &status);
    if (type == S_IFSOCK) {
        QCOMPARE(found, -1);
        return;
    }
    QCOMPARE(found, 0);
    QCOMPARE(uint(status.st_mode & S_IFMT), type);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    if (device)
        QCOMPARE(status.st_rdev, number);
}

void tst_Tool::totals_data()
{
    // --totals as tar prints it on standard error: the archive's bytes, written to a file or
    // to standard output, or read from either, and the rate.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("standardStream");
    QTest::newRow("pack to a file") << QStringLiteral("pack") << false;
    QTest::newRow("pack to standard output") << QStringLiteral("pack") << true;
    QTest::newRow("unpack a file") << QStringLiteral("unpack") << false;
    QTest::newRow("unpack standard input") << QStringLiteral("unpack") << true;
}

void tst_Tool::totals()
{
    QFETCH(QString, command);
    QFETCH(bool, standardStream);

    QTemporaryDir scratch;
    const bool packing = command == QLatin1String("pack");
    const QString archive =
            packing ? scratch.filePath(QStringLiteral("out.tbz")) : m_sampleArchive;
    QStringList arguments = {command, QStringLiteral("--totals")};
    if (packing)
        arguments << QStringLiteral("-o") << (standardStream ? QStringLiteral("-") : archive)
                  << m_sample;
    else
        arguments << QStringLiteral("-C") << scratch.filePath(QStringLiteral("x"))
                  << (standardStream ? QStringLiteral("-") : archive);
    const Result result = runTool(arguments, scratch.path(),
                                  !packing && standardStream ? archive : QString(),
                                  packing && standardStream ? archive : QString());
    QCOMPARE(result.status, 0);

    static const QRegularExpression Line(QStringLiteral(
            "^Total bytes (written|read): (\\d+) \\((\\d+(?:\\.\\d)?)([KMGT]i)?B, "
            "\\d+(?:\\.\\d)?(?:[KMGT]i)?B/s\\)\n$"));
    const QRegularExpressionMatch match = Line.match(QString::fromUtf8(result.err));
    QVERIFY2(match.hasMatch(), result.err.constData());
    QCOMPARE(match.captured(1), packing ? QStringLiteral("written") : QStringLiteral("read"));
    const qint64 bytes = match.captured(2).toLongLong();
    QCOMPARE(bytes, QFileInfo(archive).size());
    // The short form is the count in its unit, rounded up to its last digit.
    const int unit = QStringLiteral(" KMGT").indexOf(match.captured(4).left(1).isEmpty()
                                                             ? QStringLiteral(" ")
                                                             : match.captured(4).left(1));
    const double shown = match.captured(3).toDouble() * std::pow(1024.0, unit);
    QVERIFY2(shown >= double(bytes) && shown < double(bytes) * 1.1, qPrintable(match.captured(0)));
}

void tst_Tool::extendedAttributes_data()
{
    // A file with an attribute of the user namespace, packed and unpacked with the row's
    // options: restored only with --xattrs on both sides, as GNU tar does.
    QTest::addColumn<QStringList>("packOptions");
    QTest::addColumn<QStringList>("unpackOptions");
    QTest::addColumn<bool>("restored");

    const QStringList on = {QStringLiteral("--xattrs")};
    QTest::newRow("off by default") << QStringList() << on << false;
    QTest::newRow("unpacked without") << on << QStringList {QStringLiteral("--no-xattrs")}
                                      << false;
    QTest::newRow("both with --xattrs") << on << on << true;
}

void tst_Tool::extendedAttributes()
{
    QFETCH(QStringList, packOptions);
    QFETCH(QStringList, unpackOptions);
    QFETCH(bool, restored);

    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("D/tagged.txt"));
    QVERIFY(writeFile(file, "tagged\n"));
    constexpr char Name[] = "user.tovcomp.test";
    constexpr char Value[] = "a value";
    if (::setxattr(QFile::encodeName(file).constData(), Name, Value, sizeof(Value) - 1, 0) != 0)
        QSKIP("the file system takes no extended attributes of users");
    const auto attribute = [&](const QString &path) {
        char value[64] = {};
        const ssize_t size =
                ::getxattr(QFile::encodeName(path).constData(), Name, value, sizeof(value));
        return size < 0 ? QByteArray() : QByteArray(value, int(size));
    };

    const QString archive = scratch.filePath(QStringLiteral("a.tbz"));
    QCOMPARE(runTool(QStringList {QStringLiteral("pack"), QStringLiteral("-o"), archive}
                             + packOptions + QStringList {QStringLiteral("D")},
                     scratch.path())
                     .status,
             0);
    const QString ours = scratch.filePath(QStringLiteral("ours"));
    const Result unpacked =
            runTool(QStringList {QStringLiteral("unpack"), QStringLiteral("-C"), ours}
                    + unpackOptions + QStringList {archive});
    QCOMPARE(unpacked.err, QByteArray());
    QCOMPARE(unpacked.status, 0);
    QCOMPARE(attribute(ours + QStringLiteral("/D/tagged.txt")),
             restored ? QByteArray(Value) : QByteArray());

    // What tar --xattrs makes of the same archive.
    if (!hasGnuTar())
        return;
    const QString theirs = scratch.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(theirs));
    const Result tarUnpacked =
            runGnuTar({QStringLiteral("--xattrs"), QStringLiteral("-xjf"), archive}, theirs);
    QCOMPARE(tarUnpacked.status, 0);
    QCOMPARE(attribute(theirs + QStringLiteral("/D/tagged.txt")),
             packOptions.isEmpty() ? QByteArray() : QByteArray(Value));
}

void tst_Tool::packPathsAsGnuTar_data()
{
    /*
        In a folder holding src/a, src/sub/s, README.md, tests/t and link (to src), both
        programs pack the row's arguments ($TMP: that folder): the same names, GNU tar's
        repeated ones once; the tool says "err".
    */
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");

    const auto row = [](const char *name, const QStringList &arguments, const char *err,
                        int status = 0) {
        QTest::newRow(name) << arguments << QString::fromUtf8(err) << status;
    };
    row("several paths and a file", {"src", "README.md", "tests"}, "");
    row("a file alone", {"README.md"}, "");
    row("-C before paths, each in the one before", {"README.md", "-C", "src", "sub", "-Csub", "s"},
        "");
    row("an absolute path", {"$TMP/src", "tests"},
        "tovcomp: Removing leading `/' from member names\n");
    row("a path through ..", {"src/../tests", "./src/"},
        "tovcomp: Removing leading `src/../' from member names\n");
    row("a link given is stored as one", {"link", "tests"}, "");
    // GNU tar stores src/a twice.
    row("a path given twice", {"src", "src/a", "src"}, "");
    // GNU tar exits 2, with the rest packed.
    row("a path that is not there", {"missing", "tests"},
        "tovcomp: missing: cannot stat: No such file or directory; not packed\n"
        "tovcomp: 1 entry could not be packed\n",
        1);
}

void tst_Tool::packPathsAsGnuTar()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QFETCH(int, status);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    for (const char *name : {"src/a", "src/sub/s", "README.md", "tests/t"})
        QVERIFY(writeFile(scratch.filePath(QLatin1String(name)), name));
    QCOMPARE(symlink("src", QFile::encodeName(scratch.filePath(QStringLiteral("link"))).constData()), 0);
    arguments.replaceInStrings(QStringLiteral("$TMP"), scratch.path());

    const QString ours = scratch.filePath(QStringLiteral("ours.tbz"));
    const Result packed = runTool(QStringList {QStringLiteral("pack"), QStringLiteral("-v"),
                                               QStringLiteral("-o"), ours}
                                          + arguments,
                                  scratch.path());
    QCOMPARE(QString::fromUtf8(packed.err), err);
    QCOMPARE(packed.status, status);
    const Result listed = runTool({QStringLiteral("list"), ours});
    QCOMPARE(listed.status, 0);
    // -v names each entry as it is packed, the paths given too.
    QCOMPARE(lines(packed.out), lines(listed.out));

    const QString theirs = scratch.filePath(QStringLiteral("theirs.tbz"));
    const Result tarPacked =
            runGnuTar(QStringList {QStringLiteral("-cjf"), theirs} + arguments, scratch.path());
    QCOMPARE(tarPacked.status == 0, status == 0);
    QStringList ourNames = lines(listed.out);
    QStringList theirNames = lines(runGnuTar({QStringLiteral("-tjf"), theirs}).out);
    theirNames.removeDuplicates();
    std::sort(ourNames.begin(), ourNames.end());
    std::sort(theirNames.begin(), theirNames.end());
    QCOMPARE(ourNames, theirNames);
}

void tst_Tool::absoluteNamesAsGnuTar()
{
    // Packing an absolute path and unpacking absolute names, both programs say once that the
    // leading '/' goes, and name the same entries under -v.
    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(QStringLiteral("D"));
    QVERIFY(writeFile(tree + QStringLiteral("/a"), "a\n"));
    QVERIFY(writeFile(tree + QStringLiteral("/sub/b"), "b\n"));
    const QByteArray said = "Removing leading `/' from member names\n";
    const auto sorted = [](QStringList list) {
        std::sort(list.begin(), list.end());
        return list;
    };

    const QString ours = scratch.filePath(QStringLiteral("ours.tbz"));
    const Result packed = runTool({QStringLiteral("pack"), QStringLiteral("-v"),
                                   QStringLiteral("-o"), ours, tree, tree + QStringLiteral("/a")});
    const QString theirs = scratch.filePath(QStringLiteral("theirs.tbz"));
    // -P keeps the '/' in GNU tar's archive, to unpack.
    const Result tarPacked = runGnuTar({QStringLiteral("-cPvjf"), theirs, tree});
    const Result tarPackedPlain = runGnuTar({QStringLiteral("-cvjf"), scratch.filePath(QStringLiteral("plain.tbz")), tree});
    QCOMPARE(packed.status, 0);
    QCOMPARE(tarPacked.status, 0);
    QCOMPARE(packed.err, "tovcomp: " + said);
    QVERIFY(tarPackedPlain.err.endsWith(": " + said));
    // GNU tar -cv names them as on disk, the tool as in the archive.
    QCOMPARE(sorted(lines(packed.out)),
             sorted(lines(tarPackedPlain.out).replaceInStrings(QRegularExpression(QStringLiteral("^/")), QString())));

    const QString ourTarget = scratch.filePath(QStringLiteral("ours"));
    const QString theirTarget = scratch.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(ourTarget));
    QVERIFY(QDir().mkpath(theirTarget));
    const Result unpacked = runTool({QStringLiteral("unpack"), QStringLiteral("-v"),
                                     QStringLiteral("-C"), ourTarget, theirs});
    const Result tarUnpacked = runGnuTar({QStringLiteral("-xvjf"), theirs, QStringLiteral("-C"),
                                          theirTarget});
    QCOMPARE(unpacked.status, 0);
    QCOMPARE(unpacked.err, "tovcomp: " + said);
    QVERIFY(tarUnpacked.err.endsWith(": " + said));
    QCOMPARE(lines(unpacked.out), lines(tarUnpacked.out));
    QCOMPARE(snapshot(ourTarget), snapshot(theirTarget));
}

void tst_Tool::tarStyle_data()
{
    /*
        A tar-style command line and the tool's own that it stands for, on the sample tree
        ($DIR) and its archive ($ARCHIVE): the same status, output and messages, and the same
        tree or archive at $OUT (a fresh path for each).
    */
    QTest::addColumn<QString>("tarStyle");
    QTest::addColumn<QString>("own");

    const auto row = [](const char *name, const char *tarStyle, const char *own) {
        QTest::newRow(name) << QString::fromUtf8(tarStyle) << QString::fromUtf8(own);
    };
    row("-tjf", "-tjf $ARCHIVE", "list $ARCHIVE");
    row("tvjf, without a dash", "tvjf $ARCHIVE", "list -l $ARCHIVE");
    row("members after the archive", "-t -f $ARCHIVE small/text", "list $ARCHIVE small/text");
    row("--list --file=", "--list --file=$ARCHIVE -j", "list $ARCHIVE");
    row("-xjf, then -C", "-xjf $ARCHIVE -C $OUT", "unpack -C $OUT $ARCHIVE");
    row("xfC: values in turn", "xfC $ARCHIVE $OUT", "unpack -C $OUT $ARCHIVE");
    row("-xvf, -C with its value", "-xvf $ARCHIVE -C$OUT plain.txt", "unpack -v -C $OUT $ARCHIVE plain.txt");
    row("-cjf, -C before the path", "-cjf $OUT -C $DIR .", "pack -o $OUT -C $DIR .");
    row("cvf, options of the tool after", "cvf $OUT --exclude *.txt $DIR", "pack --no-compress -v -o $OUT --exclude *.txt $DIR");
}

void tst_Tool::tarStyle()
{
    QFETCH(QString, tarStyle);
    QFETCH(QString, own);

    QTemporaryDir scratch;
    Result results[2];
    QString outs[2];
    for (int i = 0; i < 2; ++i) {
        outs[i] = scratch.filePath(i == 0 ? QStringLiteral("tar-style") : QStringLiteral("own"));
        const Places places {m_sample, m_sampleArchive, outs[i], scratch.path()};
        const QStringList arguments =
                expand(i == 0 ? tarStyle : own, places).split(QLatin1Char(' '));
        if (own.startsWith(QLatin1String("unpack")))
            QVERIFY(QDir().mkpath(outs[i]));
        results[i] = runTool(arguments, scratch.path());
        results[i].err.replace(QFile::encodeName(outs[i]), "$OUT");
    }
    QCOMPARE(results[0].err, results[1].err);
    QCOMPARE(results[0].status, 0);
    QCOMPARE(results[1].status, 0);
    QCOMPARE(results[0].out, results[1].out);
    if (QFileInfo(outs[1]).isDir()) {
        QCOMPARE(snapshot(outs[0]), snapshot(outs[1]));
    } else if (QFileInfo(outs[1]).isFile()) {
        const Result listed = runTool({QStringLiteral("list"), QStringLiteral("-l"), outs[0]});
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.out, runTool({QStringLiteral("list"), QStringLiteral("-l"), outs[1]}).out);
    }
}

/*
    The tool and the project's libraries copied into \a dir, made open to everyone, for runs as
    another account that cannot enter the build tree (below a home or a private temporary
    folder): the copy's path, with the libraries' folder in \a libraries; empty on failure.
*/
QString openCopyOfTool(const QTemporaryDir &dir, QString *libraries)
{
    const QString tool = dir.filePath(QStringLiteral("tovcomp"));
    *libraries = dir.filePath(QStringLiteral("lib"));
    const QDir built(QFileInfo(Tool).absolutePath() + QStringLiteral("/../lib"));
    if (!dir.isValid() || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0
        || !QDir().mkpath(*libraries) || !QFile::copy(Tool, tool))
        return QString();
    // A link is copied as what it names, under the link's name: the names the loader asks for.
    for (const QString &name : built.entryList({QStringLiteral("lib*.so*")}, QDir::Files)) {
        if (!QFile::copy(built.filePath(name), *libraries + QLatin1Char('/') + name))
            return QString();
    }
    return tool;
}

void tst_Tool::replacedArchive_data()
{
    // An archive packed again over out/x.tbz, mode 0640 and owned by nobody: it keeps its
    // owner and mode, and, where it must be written in place, its inode.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("replaced, another user's") << QStringLiteral("root") << false;
    QTest::newRow("a second name links to it") << QStringLiteral("linked") << true;
    QTest::newRow("its folder not writable") << QStringLiteral("nobody") << true;
}

void tst_Tool::replacedArchive()
{
    QFETCH(QString, how);
    QFETCH(bool, inPlace);

    constexpr uid_t Nobody = 65534;
    if (geteuid() != 0)
        QSKIP("giving files to another user needs root");
    if (how == QLatin1String("nobody") && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is not installed");
    QTemporaryDir scratch;
    QVERIFY(QFile::setPermissions(scratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("D/keep.txt")), "keep\n"));
    const QString archive = scratch.filePath(QStringLiteral("out/x.tbz"));
    QVERIFY(writeFile(archive, "old\n"));
    const QByteArray encoded = QFile::encodeName(archive);
    QCOMPARE(chown(encoded.constData(), Nobody, Nobody), 0);
    QCOMPARE(chmod(encoded.constData(), 0640), 0);
    if (how == QLatin1String("linked"))
        QCOMPARE(link(encoded.constData(), QFile::encodeName(scratch.filePath(QStringLiteral("other.tbz"))).constData()), 0);
    struct stat before;
    QCOMPARE(stat(encoded.constData(), &before), 0);

    QProcess process;
    process.setWorkingDirectory(scratch.path());
    const QStringList arguments = {QStringLiteral("pack"), QStringLiteral("-o"), archive,
                                   QStringLiteral("D")};
    QTemporaryDir open;
    if (how == QLatin1String("nobody")) {
        QString libraries;
        const QString tool = openCopyOfTool(open, &libraries);
        QVERIFY2(!tool.isEmpty(), "cannot copy the tool");
        // The sanitizers' options may name files in the build tree, closed to nobody too.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            const QString name = QString::fromLatin1(variable);
            QString options = environment.value(name);
            const QRegularExpression suppressions(QStringLiteral("suppressions=([^: ]+)"));
            const QRegularExpressionMatch match = suppressions.match(options);
            if (!match.hasMatch())
                continue;
            const QString copy = open.filePath(name + QStringLiteral(".supp"));
            QVERIFY(QFile::copy(match.captured(1), copy));
            options.replace(match.capturedStart(1), match.capturedLength(1), copy);
            environment.insert(name, options);
        }
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("setpriv"),
                      QStringList {QStringLiteral("--reuid=%1").arg(Nobody),
                                   QStringLiteral("--regid=%1").arg(Nobody),
                                   QStringLiteral("--clear-groups"), tool}
                              + arguments);
    } else
        process.start(Tool, arguments);
    QVERIFY(process.waitForFinished(ToolTimeoutMs));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);

    struct stat after;
    QCOMPARE(stat(encoded.constData(), &after), 0);
    QCOMPARE(after.st_uid, uid_t(Nobody));
    QCOMPARE(after.st_gid, gid_t(Nobody));
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    QCOMPARE(after.st_ino == before.st_ino, inPlace);
    QCOMPARE(lines(runTool({QStringLiteral("list"), archive}).out),
             (QStringList {QStringLiteral("D/"), QStringLiteral("D/keep.txt")}));
}


namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What program writes to standard output, given input; empty when it fails.
QByteArray filtered(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(ToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

bool setTime(const QString &path, qint64 seconds)
{
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
            == 0;
}

/*
    Below dir, the folder D: files a (0644), x.sh (0755) and old (older than 2001), sub (a
    set-group-id folder) with b, and a link to a; and ref, a file of a known time.
*/
bool makeMetadataTree(const QString &dir)
{
    const auto path = [&](const char *name) { return dir + QLatin1Char('/') + QLatin1String(name); };
    return writeFile(path("D/a"), "a\n") && writeFile(path("D/x.sh"), "#!/bin/sh\n")
            && writeFile(path("D/old"), "old\n") && writeFile(path("D/sub/b"), "b\n")
            && writeFile(path("ref"), "ref\n")
            && symlink("a", QFile::encodeName(path("D/link")).constData()) == 0
            && chmod(QFile::encodeName(path("D/a")).constData(), 0644) == 0
            && chmod(QFile::encodeName(path("D/x.sh")).constData(), 0755) == 0
            && chmod(QFile::encodeName(path("D/sub")).constData(), 02755) == 0
            && setTime(path("D/old"), 900000000) && setTime(path("ref"), 1234567890);
}

} // namespace

void tst_Tool::reproducibleAsGnuTar_data()
{
    /*
        The same options to pack -o x.tar and to GNU tar -cf on the same tree: the same tar
        stream, byte for byte, but for the zero blocks that fill GNU tar's last record.
    */
    QTest::addColumn<QString>("options");

    QTest::newRow("a time in seconds, owner and group with numbers")
            << "--mtime @1700000000 --owner alice:1234 --group staff:99";
    QTest::newRow("ISO 8601 time with a zone") << "--mtime 2024-05-01T12:30:00+02:00";
    QTest::newRow("ISO 8601 date, local time") << "--mtime 2024-05-01";
    QTest::newRow("a file's time") << "--mtime ./ref";
    QTest::newRow("clamped: older entries keep theirs") << "--mtime @1000000000 --clamp-mtime";
    QTest::newRow("numbers alone: the system's names") << "--owner 0 --group 0";
    QTest::newRow("numeric owner") << "--owner alice:1234 --group 7 --numeric-owner";
    // Five digits: with fewer, GNU tar keeps a folder's set-id bits, which a pair of masks
    // for every entry cannot.
    QTest::newRow("octal mode") << "--mode 00640";
    QTest::newRow("symbolic mode, set-id bits") << "--mode go-w,a+r,u+s,g-s";
    QTest::newRow("symbolic mode without a class: the umask") << "--mode +w,-x";
    QTest::newRow("= then +") << "--mode u=r+w,o=";
}

void tst_Tool::reproducibleAsGnuTar()
{
    QFETCH(QString, options);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    QVERIFY(makeMetadataTree(scratch.path()));
    const QStringList arguments =
            QStringList {QStringLiteral("--sort=name")} + options.split(QLatin1Char(' '))
            + QStringList {QStringLiteral("D")};

    const Result packed = runTool(
            QStringList {QStringLiteral("pack"), QStringLiteral("-o"), QStringLiteral("ours.tar")}
                    + arguments,
            scratch.path());
    QCOMPARE(packed.err, QByteArray());
    QCOMPARE(packed.status, 0);
    const Result tarPacked = runGnuTar(
            QStringList {QStringLiteral("-cf"), QStringLiteral("theirs.tar")} + arguments,
            scratch.path());
    QCOMPARE(tarPacked.status, 0);

    // The listings first, which show a difference readably.
    const Result ourListing = runGnuTar({QStringLiteral("-tvf"), QStringLiteral("ours.tar")},
                                        scratch.path());
    QCOMPARE(ourListing.status, 0);
    QCOMPARE(ourListing.out,
             runGnuTar({QStringLiteral("-tvf"), QStringLiteral("theirs.tar")}, scratch.path()).out);
    const QByteArray ours = fileBytes(scratch.filePath(QStringLiteral("ours.tar")));
    const QByteArray theirs = fileBytes(scratch.filePath(QStringLiteral("theirs.tar")));
    QVERIFY(!ours.isEmpty());
    QCOMPARE(theirs.left(ours.size()), ours);
    QCOMPARE(theirs.mid(ours.size()), QByteArray(theirs.size() - ours.size(), '\0'));
}

void tst_Tool::sameBytesTwice()
{
    // As the manual says: with these options, whatever the times, modes and owners on disk and
    // the thread count, the archive's bytes are the same.
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    makeSampleTree(tree, SmallNoiseSize);
    const QStringList options = {QStringLiteral("--mtime"),  QStringLiteral("@1700000000"),
                                 QStringLiteral("--owner"),  QStringLiteral("0"),
                                 QStringLiteral("--group"),  QStringLiteral("0"),
                                 QStringLiteral("--mode"),   QStringLiteral("go-w"),
                                 QStringLiteral("--numeric-owner")};
    QByteArray archives[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                QVERIFY(setTime(it.next(), 1800000000));
            QVERIFY(chmod(QFile::encodeName(tree + QStringLiteral("/plain.txt")).constData(),
                          0664) == 0);
        }
        const QString path = scratch.filePath(QStringLiteral("a%1.tbz").arg(i));
        const Result packed = runTool(QStringList {QStringLiteral("pack"), QStringLiteral("-j"),
                                                   QString::number(i + 1), QStringLiteral("-o"),
                                                   path}
                                      + options + QStringList {tree});
        QCOMPARE(packed.status, 0);
        archives[i] = fileBytes(path);
    }
    QVERIFY(!archives[0].isEmpty());
    QVERIFY(archives[0] == archives[1]);
}

void tst_Tool::compressionLevels_data()
{
    // pack's options and the block size digit of the bzip2 header that follows.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<char>("digit");

    QTest::newRow("default") << QStringList() << '9';
    QTest::newRow("-1") << QStringList {QStringLiteral("-1")} << '1';
    QTest::newRow("-5 on three threads")
            << QStringList {QStringLiteral("-5"), QStringLiteral("-j"), QStringLiteral("3")}
            << '5';
    QTest::newRow("the last level counts")
            << QStringList {QStringLiteral("-2"), QStringLiteral("-7")} << '7';
}

void tst_Tool::compressionLevels()
{
    QFETCH(QStringList, options);
    QFETCH(char, digit);

    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("x.tbz"));
    const Result packed = runTool(QStringList {QStringLiteral("pack"), QStringLiteral("-o"), archive}
                                  + options + QStringList {m_blocks});
    QCOMPARE(packed.err, QByteArray());
    QCOMPARE(packed.status, 0);
    const QByteArray bytes = fileBytes(archive);
    QCOMPARE(bytes.left(4), QByteArray("BZh") + digit);
    if (QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("bzip2 is not installed");
    // bzip2 -N writes the same bytes for the same tar stream.
    const QByteArray stream = filtered(QStringLiteral("bzip2"), {QStringLiteral("-dc")}, bytes);
    QVERIFY(!stream.isEmpty());
    QVERIFY(filtered(QStringLiteral("bzip2"), {QStringLiteral("-c"), QLatin1Char('-') + QChar::fromLatin1(digit)}, stream)
            == bytes);
}

void tst_Tool::plainTar_data()
{
    /*
        In a folder holding the tree D, program writes "archive" as "arguments" say: a plain
        tar archive or bzip2 as "plain" says. Both programs list it alike, the tool from its
        name and from standard input, and the tool unpacks it.
    */
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("plain");

    const QString tool = QStringLiteral("tovcomp");
    const QString tar = QStringLiteral("tar");
    QTest::newRow("a name ending in .tar") << tool << "pack -o x.tar D" << "x.tar" << true;
    QTest::newRow("--no-compress") << tool << "pack --no-compress -o x.tbz D" << "x.tbz" << true;
    QTest::newRow("--bzip2, whatever the name") << tool << "pack --bzip2 -o x.tar D" << "x.tar"
                                               << false;
    QTest::newRow("tar style without j") << tool << "-cf x.tbz D" << "x.tbz" << true;
    QTest::newRow("tar style with j") << tool << "cjf x.tar D" << "x.tar" << false;
    QTest::newRow("tar style, --bzip2") << tool << "-c --bzip2 -f x.tar D" << "x.tar" << false;
    QTest::newRow("GNU tar's plain archive") << tar << "-cf x.tbz D" << "x.tbz" << true;
    QTest::newRow("GNU tar's POSIX archive") << tar << "--format=posix -cf x D" << "x" << true;
}

void tst_Tool::plainTar()
{
    QFETCH(QString, program);
    QFETCH(QString, arguments);
    QFETCH(QString, archive);
    QFETCH(bool, plain);

    if (!hasGnuTar())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    QVERIFY(makeMetadataTree(scratch.path()));
    const QStringList split = arguments.split(QLatin1Char(' '));
    const Result packed = program == QLatin1String("tar") ? runGnuTar(split, scratch.path())
                                                          : runTool(split, scratch.path());
    QCOMPARE(packed.err, QByteArray());
    QCOMPARE(packed.status, 0);
    const QString path = scratch.filePath(archive);
    const QByteArray bytes = fileBytes(path);
    if (plain)
        QCOMPARE(bytes.mid(257, 5), QByteArray("ustar"));
    else
        QCOMPARE(bytes.left(3), QByteArray("BZh"));

    const Result tarListed = runGnuTar({QStringLiteral("-tvf"), path});
    QCOMPARE(tarListed.status, 0);
    const Result listed = runTool({QStringLiteral("list"), QStringLiteral("-l"), path});
    QCOMPARE(listed.err, QByteArray());
    QCOMPARE(listed.status, 0);
    QCOMPARE(lines(listed.out), lines(tarListed.out));
    const Result piped = runTool({QStringLiteral("list"), QStringLiteral("-l"), QStringLiteral("-")},
                                 QString(), path);
    QCOMPARE(piped.status, 0);
    QCOMPARE(piped.out, listed.out);

    const QString target = scratch.filePath(QStringLiteral("out"));
    const Result unpacked =
            runTool({QStringLiteral("unpack"), QStringLiteral("-C"), target, path});
    QCOMPARE(unpacked.err, QByteArray());
    QCOMPARE(unpacked.status, 0);
    QCOMPARE(snapshot(target + QStringLiteral("/D")), snapshot(scratch.filePath(QStringLiteral("D"))));
}

TOV_SHARDED_GUILESS_MAIN(tst_Tool)

#include "tst_tool.moc"
