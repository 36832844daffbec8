// The tovcomp tool as people run it: exit statuses and messages, round trips through pipes,
// listings against GNU tar, interruption, and a terminal kept free of anything but its lines.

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
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <utility>

namespace {

const QString Tool = QStringLiteral(TOVCOMP_BINARY);
constexpr int ToolTimeoutMs = 120 * 1000;
// Bytes bzip2 cannot shrink, so that packing them takes a while: past the archive library's
// one-second heartbeat for the terminal checks, and long enough to be interrupted.
constexpr qint64 SlowNoiseSize = 16 * 1024 * 1024;
constexpr qint64 InterruptNoiseSize = 64 * 1024 * 1024;
constexpr qint64 SmallNoiseSize = 100 * 1024;
// A name longer than the tar header's 100-byte field.
constexpr int LongComponent = 150;
constexpr char ClearLine[] = "\r\033[K";

struct Result
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the tool; a crash or time-out gives status -1.
Result runTool(const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(Tool, arguments);
    process.closeWriteChannel();
    Result result;
    if (process.waitForFinished(ToolTimeoutMs) && process.exitStatus() == QProcess::NormalExit)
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

/*
    A tree of what a directory may hold: hidden files and folders, empty folders, an empty file,
    a long name, a blank in a name, links to a file and to a folder, a broken link, a link to
    the folder that holds it, and a named pipe. Returns what unpacking it must give: every path
    with its bytes, folders with a trailing '/' and no bytes. Links count as what they point to;
    the last three are left out.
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
        return symlink(target, QFile::encodeName(dir + QLatin1Char('/') + name).constData()) == 0;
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
    expected.insert(QStringLiteral("link-to-file"), "plain\n");
    link("small", QStringLiteral("link-to-dir"));
    expected.insert(QStringLiteral("link-to-dir/"), QByteArray());
    expected.insert(QStringLiteral("link-to-dir/text"), "text\n");
    expected.insert(QStringLiteral("link-to-dir/zero"), QByteArray());
    link("missing", QStringLiteral("broken"));
    link(".", QStringLiteral("loop"));
    mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0600);
    return expected;
}

// What lies below dir, in the shape makeSampleTree() returns; links are not followed.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = QDir(dir).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            found.insert(name + QLatin1Char('/'), QByteArray());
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

} // namespace

class tst_Tool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exitStatus_data();
    void exitStatus();
    void roundTripThroughPipes_data();
    void roundTripThroughPipes();
    void listMatchesGnuTar();
    void interruptRemovesArchive_data();
    void interruptRemovesArchive();
    void onlyOwnLinesOnStandardStreams_data();
    void onlyOwnLinesOnStandardStreams();
    void terminal_data();
    void terminal();

private:
    QString expand(QString text, const QString &dir, const QString &archive,
                   const QString &out) const;

    QTemporaryDir m_dir;
    QString m_sample;
    QMap<QString, QByteArray> m_sampleExpected;
    QString m_sampleArchive;
    QString m_slow;
    QMap<QString, QByteArray> m_slowExpected;
    QString m_slowArchive;
};

// Fills in $TOOL, $DIR (a tree), $ARCHIVE (its archive), $OUT (a fresh path) and $TMP (the
// folder of the fixtures).
QString tst_Tool::expand(QString text, const QString &dir, const QString &archive,
                         const QString &out) const
{
    return text.replace(QLatin1String("$TOOL"), Tool)
            .replace(QLatin1String("$DIR"), dir)
            .replace(QLatin1String("$ARCHIVE"), archive)
            .replace(QLatin1String("$OUT"), out)
            .replace(QLatin1String("$TMP"), m_dir.path());
}

void tst_Tool::initTestCase()
{
    QVERIFY(QFileInfo(Tool).isExecutable());
    QVERIFY(m_dir.isValid());
    m_sample = m_dir.filePath(QStringLiteral("sample"));
    m_sampleExpected = makeSampleTree(m_sample, SmallNoiseSize);
    m_slow = m_dir.filePath(QStringLiteral("slow"));
    m_slowExpected = makeSampleTree(m_slow, SlowNoiseSize);

    m_sampleArchive = m_dir.filePath(QStringLiteral("sample.tar.bz2"));
    m_slowArchive = m_dir.filePath(QStringLiteral("slow.tar.bz2"));
    for (const auto &[tree, archive] :
         {std::pair(m_sample, m_sampleArchive), std::pair(m_slow, m_slowArchive)}) {
        const Result packed =
                runTool({QStringLiteral("pack"), QStringLiteral("-o"), archive, tree});
        QCOMPARE(packed.err, QByteArray());
        QCOMPARE(packed.status, 0);
    }

    QFile source(m_sampleArchive);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray archive = source.readAll();
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("truncated.tar.bz2")),
                      archive.left(archive.size() / 2)));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("endcut.tar.bz2")), archive.chopped(4)));
    QByteArray damaged = archive;
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = char(~damaged.at(i));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("damaged.tar.bz2")), damaged));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("notbzip2.tar.bz2")), "not an archive\n"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("a-file")), "x"));
}

void tst_Tool::exitStatus_data()
{
    // On the sample tree; $OUT must not exist afterwards unless the command succeeded. Empty
    // patterns require an empty stream.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outPattern");
    QTest::addColumn<QString>("errPattern");

    const QString usage = QStringLiteral("[^\n]*\nUsage: tovcomp pack .*--help[^\n]*\n$");
    const QString oneLine = QStringLiteral("^tovcomp: [^\n]+\n$");
    const auto row = [](const char *name, const char *arguments, int status, const QString &out,
                        const QString &err) {
        QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' ')) << status
                            << out << err;
    };

    row("help", "--help", 0, QStringLiteral("^Usage: tovcomp .*Commands:.*Exit status:"),
        QString());
    row("version", "--version", 0, QStringLiteral("^tovcomp \\d+\\.\\d+\\.\\d+\n$"), QString());
    row("pack", "pack -o $OUT $DIR", 0, QString(), QString());
    // Entries come sorted by name, and ".hidden" sorts first in the sample tree.
    row("list", "list $ARCHIVE", 0, QStringLiteral("^\\.hidden\n"), QString());

    QTest::newRow("no command") << QStringList() << 2 << QString()
                                << QStringLiteral("^tovcomp: no command given") + usage;
    row("unknown command", "frob $DIR", 2, QString(), QStringLiteral("^tovcomp: .*frob") + usage);
    row("unknown option", "pack --frob -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: .*frob") + usage);
    row("missing operand", "unpack", 2, QString(), QStringLiteral("^tovcomp: ") + usage);
    row("two operands", "pack -o $OUT $DIR $DIR", 2, QString(),
        QStringLiteral("^tovcomp: ") + usage);
    row("option of another command", "list -o $OUT $ARCHIVE", 2, QString(),
        QStringLiteral("^tovcomp: .*-o") + usage);
    row("-v with -q", "pack -v -q -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: ") + usage);
    row("root above the archive", "pack -r ../up -o $OUT $DIR", 2, QString(),
        QStringLiteral("^tovcomp: ") + usage);

    row("missing directory", "pack -o $OUT $TMP/missing", 1, QString(), oneLine);
    row("file instead of directory", "pack -o $OUT $TMP/a-file", 1, QString(), oneLine);
    row("missing archive", "unpack -C $TMP/x $TMP/missing.tar.bz2", 1, QString(),
        QStringLiteral("^tovcomp: [^\n]*missing.tar.bz2[^\n]*\n$"));
    row("unpack not bzip2", "unpack -C $TMP/x $TMP/notbzip2.tar.bz2", 1, QString(), oneLine);
    row("list not bzip2", "list $TMP/notbzip2.tar.bz2", 1, QString(), oneLine);
    row("unpack truncated", "unpack -C $TMP/x $TMP/truncated.tar.bz2", 1, QString(), oneLine);
    row("list truncated", "list $TMP/truncated.tar.bz2", 1, QStringLiteral("^(\\.hidden\n.*)?$"),
        oneLine);
    row("unpack damaged", "unpack -C $TMP/x $TMP/damaged.tar.bz2", 1, QString(), oneLine);
    row("list damaged", "list $TMP/damaged.tar.bz2", 1, QStringLiteral("^(\\.hidden\n.*)?$"),
        oneLine);
    // The tar end is whole, the compressed stream's end is not.
    row("unpack cut at the stream end", "unpack -C $TMP/x $TMP/endcut.tar.bz2", 1, QString(),
        oneLine);
    row("list cut at the stream end", "list $TMP/endcut.tar.bz2", 1, QStringLiteral("^\\.hidden\n"),
        oneLine);
    row("pack into a missing folder", "pack -o $TMP/missing/a.tar.bz2 $DIR", 1, QString(), oneLine);
    row("pack onto a full device", "pack -o /dev/full $DIR", 1, QString(), oneLine);
    row("unpack below a file", "unpack -C $TMP/a-file/x $ARCHIVE", 1, QString(), oneLine);
}

void tst_Tool::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, outPattern);
    QFETCH(QString, errPattern);

    QTemporaryDir scratch;
    const QString out = scratch.filePath(QStringLiteral("out.tar.bz2"));
    for (QString &argument : arguments)
        argument = expand(argument, m_sample, m_sampleArchive, out);
    const Result result = runTool(arguments, scratch.path());

    const auto matches = [](const QByteArray &text, const QString &pattern) {
        if (pattern.isEmpty())
            return text.isEmpty();
        const QRegularExpression expression(pattern,
                                            QRegularExpression::DotMatchesEverythingOption);
        return expression.match(QString::fromUtf8(text)).hasMatch();
    };
    QVERIFY2(matches(result.err, errPattern), result.err.constData());
    QVERIFY2(matches(result.out, outPattern), result.out.left(200).constData());
    QCOMPARE(result.status, status);
    // Nothing but the archive of a successful pack may be left in the working directory: no
    // log file, no half-written archive.
    const QStringList left =
            QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const bool packed = status == 0 && arguments.contains(out);
    QCOMPARE(left, packed ? QStringList {QStringLiteral("out.tar.bz2")} : QStringList());
}

void tst_Tool::roundTripThroughPipes_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("unpackedRoot");
    QTest::newRow("no root") << QString() << QString();
    QTest::newRow("one level") << QStringLiteral("top") << QStringLiteral("top/");
    QTest::newRow("three levels") << QStringLiteral("a/b/c") << QStringLiteral("a/b/c/");
    QTest::newRow("unclean root") << QStringLiteral("/x//y/") << QStringLiteral("x/y/");
}

void tst_Tool::roundTripThroughPipes()
{
    QFETCH(QString, root);
    QFETCH(QString, unpackedRoot);

    QTemporaryDir out;
    QProcess packer;
    QProcess unpacker;
    packer.setStandardOutputProcess(&unpacker);
    QStringList packArguments = {QStringLiteral("pack"), QStringLiteral("-o"), QStringLiteral("-"),
                                 m_sample};
    if (!root.isEmpty())
        packArguments << QStringLiteral("-r") << root;
    packer.start(Tool, packArguments);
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
    for (auto it = m_sampleExpected.cbegin(); it != m_sampleExpected.cend(); ++it)
        expected.insert(unpackedRoot + it.key(), it.value());
    const QMap<QString, QByteArray> unpacked = snapshot(out.path());
    QCOMPARE(unpacked.keys(), expected.keys());
    QVERIFY(unpacked == expected);
}

void tst_Tool::listMatchesGnuTar()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("GNU tar with bzip2 is not installed");
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("rooted.tar.bz2"));
    QCOMPARE(runTool({QStringLiteral("pack"), QStringLiteral("-r"), QStringLiteral("top"),
                      QStringLiteral("-o"), archive, m_sample})
                     .status,
             0);

    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tvjf"), archive});
    QVERIFY(tar.waitForFinished(ToolTimeoutMs));
    QCOMPARE(tar.exitCode(), 0);
    // "drwxr-xr-x user/group 0 2024-01-31 12:00 name": the type, the size and the name.
    const QRegularExpression tarLine(
            QStringLiteral("^(.)\\S*\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+\\s(.*)$"));
    QStringList fromTar;
    QStringList namesFromTar;
    for (const QString &line : lines(tar.readAllStandardOutput())) {
        const QRegularExpressionMatch match = tarLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        fromTar << match.captured(1) + QLatin1Char(' ') + match.captured(2) + QLatin1Char(' ')
                        + match.captured(3);
        namesFromTar << match.captured(3);
    }

    const Result longList = runTool({QStringLiteral("list"), QStringLiteral("-l"), archive});
    QCOMPARE(longList.err, QByteArray());
    QCOMPARE(longList.status, 0);
    QCOMPARE(lines(longList.out), fromTar);
    const Result shortList = runTool({QStringLiteral("list"), archive});
    QCOMPARE(shortList.status, 0);
    QCOMPARE(lines(shortList.out), namesFromTar);

    QStringList expected = withRoot(QStringLiteral("top"), m_sampleExpected.keys());
    std::sort(expected.begin(), expected.end());
    std::sort(namesFromTar.begin(), namesFromTar.end());
    QCOMPARE(namesFromTar, expected);
}

void tst_Tool::interruptRemovesArchive_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void tst_Tool::interruptRemovesArchive()
{
    QFETCH(int, signalNumber);

    QTemporaryDir in;
    QVERIFY(writeFile(in.filePath(QStringLiteral("big.bin")), noise(InterruptNoiseSize)));
    QTemporaryDir out;
    QProcess packer;
    packer.start(Tool,
                 {QStringLiteral("pack"), QStringLiteral("-v"), QStringLiteral("-o"),
                  out.filePath(QStringLiteral("big.tar.bz2")), in.path()});
    // -v names the entry as the job starts on it.
    QByteArray named;
    while (!named.contains("big.bin\n") && packer.waitForReadyRead(ToolTimeoutMs))
        named += packer.readAllStandardOutput();
    QVERIFY2(named.contains("big.bin\n"), named.constData());
    QCOMPARE(::kill(pid_t(packer.processId()), signalNumber), 0);

    QVERIFY(packer.waitForFinished(ToolTimeoutMs));
    QCOMPARE(packer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(packer.exitCode(), 130);
    QCOMPARE(packer.readAllStandardError(), QByteArray("tovcomp: interrupted\n"));
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_Tool::onlyOwnLinesOnStandardStreams_data()
{
    // On the slow tree: each command runs past the archive library's heartbeat.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("namesOnOut");
    QTest::addColumn<bool>("namesOnErr");

    const auto row = [](const char *name, const char *arguments, bool namesOnOut, bool namesOnErr) {
        QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' ')) << namesOnOut
                            << namesOnErr;
    };
    row("pack to a file", "pack -o $OUT $DIR", false, false);
    row("pack -v to a file", "pack -v -o $OUT $DIR", true, false);
    row("pack -v to standard output", "pack -v $DIR", false, true);
    row("unpack -v", "unpack -v -C $OUT.d $ARCHIVE", true, false);
    row("unpack -q", "unpack -q -C $OUT.d $ARCHIVE", false, false);
}

void tst_Tool::onlyOwnLinesOnStandardStreams()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, namesOnOut);
    QFETCH(bool, namesOnErr);

    QTemporaryDir scratch;
    for (QString &argument : arguments)
        argument = expand(argument, m_slow, m_slowArchive, scratch.filePath(QStringLiteral("out")));
    const Result result = runTool(arguments, scratch.path());
    QCOMPARE(result.status, 0);

    QStringList names = m_slowExpected.keys();
    std::sort(names.begin(), names.end());
    // What pack skips is named under -v, on standard error.
    const bool packing = arguments.first() == QLatin1String("pack");
    QStringList err = lines(result.err);
    if (packing && arguments.contains(QStringLiteral("-v"))) {
        const QRegularExpression skipped(
                QStringLiteral("^tovcomp: (broken|loop|fifo): [^\n]*skipped$"));
        const qsizetype before = err.size();
        const auto isSkipped = [&](const QString &line) { return skipped.match(line).hasMatch(); };
        err.erase(std::remove_if(err.begin(), err.end(), isSkipped), err.end());
        QCOMPARE(before - err.size(), 3);
    }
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
    // The command runs in a pseudo terminal, on the slow tree and its archive.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("pattern");

    const QString refusal = QStringLiteral("^tovcomp: [^\r\n]*terminal[^\r\n]*\r?\n$");
    QTest::newRow("pack refuses a terminal") << QStringLiteral("$TOOL pack $DIR") << 2 << refusal;
    QTest::newRow("unpack refuses a terminal")
            << QStringLiteral("$TOOL unpack -C $OUT.d -") << 2 << refusal;
    // Redrawn in place, and cleared at the end.
    QTest::newRow("pack progress")
            << QStringLiteral("$TOOL pack -o $OUT $DIR") << 0
            << QStringLiteral("^(\r\033\\[Ktovcomp: \\d+/\\d+ entries, [^\r\n]+)+\r\033\\[K$");
    QTest::newRow("unpack progress")
            << QStringLiteral("$TOOL unpack -C $OUT.d $ARCHIVE") << 0
            << QStringLiteral("^(\r\033\\[Ktovcomp: \\d+ entr[^\r\n]+ read[^\r\n]*)+\r\033\\[K$");
    QTest::newRow("no progress with -q")
            << QStringLiteral("$TOOL pack -q -o $OUT $DIR") << 0 << QStringLiteral("^$");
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
    script.start(QStringLiteral("script"),
                 {QStringLiteral("-qec"),
                  expand(command, m_slow, m_slowArchive, scratch.filePath(QStringLiteral("out"))),
                  QStringLiteral("/dev/null")});
    QVERIFY(script.waitForFinished(ToolTimeoutMs));
    const QByteArray output = script.readAllStandardOutput();
    if (output.startsWith("script:"))
        QSKIP("no pseudo terminal available");
    QVERIFY2(QRegularExpression(pattern).match(QString::fromUtf8(output)).hasMatch(),
             output.right(300).constData());
    QCOMPARE(script.exitCode(), status);
}

QTEST_GUILESS_MAIN(tst_Tool)

#include "tst_tool.moc"
