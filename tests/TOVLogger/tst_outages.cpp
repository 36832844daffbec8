// SPDX-License-Identifier: BSD-3-Clause
#include <TOVLogger/TOVLoggerBootstrap.h>

#include <log4qt/fileappender.h>
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/logger.h>
#include <log4qt/patternlayout.h>
#include <log4qt/rollingfileappender.h>

#include <QtTest>

#include "childprocess.h"
#include "testfiles.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

// Faults met while logging from two threads: a full disk, inodes exhausted, a log folder
// replaced by a file or not there at start, a reload to a file that cannot be opened. Each
// case runs in a child process, whose standard error is kept; the parent counts the lines in
// the log files and the reports. Nothing may be lost in silence: every line missing from the
// files is counted in a report, no line is cut or written twice, and each outage prints two
// lines, its start and its end.
using namespace std::chrono_literals;

namespace {

constexpr int Writers = 2;
constexpr int LineLength = 64; // bytes, newline included
// A line every this often per thread: a few thousand lines a second in all.
constexpr auto LinePause = 200us;

QString lineText(int thread, long n)
{
    return QStringLiteral("T%1 %2 ").arg(thread).arg(n).leftJustified(LineLength - 1, u'x');
}

// Two threads logging numbered lines through \a log until stop() is called.
class LineWriters
{
public:
    explicit LineWriters(std::function<void(const QString &)> log)
        : m_log(std::move(log))
    {
        for (int t = 0; t < Writers; ++t) {
            m_threads.emplace_back([this, t] {
                long n = 0;
                while (!m_stop.load()) {
                    {
                        std::shared_lock<std::shared_mutex> logging(m_pause);
                        m_log(lineText(t, n++));
                    }
                    std::this_thread::sleep_for(LinePause);
                }
                m_sent[t] = n;
            });
        }
    }

    //! Runs \a change while no line is being logged.
    void whilePaused(const std::function<void()> &change)
    {
        std::lock_guard<std::shared_mutex> paused(m_pause);
        change();
    }

    //! Stops and reports what each thread sent.
    void stop()
    {
        m_stop.store(true);
        for (std::thread &thread : m_threads)
            thread.join();
        QVariantMap facts;
        for (int t = 0; t < Writers; ++t)
            facts.insert(QStringLiteral("sent%1").arg(t), qlonglong(m_sent[t]));
        ChildProcess::report(facts);
    }

private:
    std::function<void(const QString &)> m_log;
    std::atomic<bool> m_stop {false};
    std::shared_mutex m_pause;
    long m_sent[Writers] = {};
    std::vector<std::thread> m_threads;
};

// The logger "outage", writing through \a appender alone.
Log4Qt::Logger *outageLogger(Log4Qt::FileAppender *appender)
{
    appender->setName(QStringLiteral("A"));
    appender->activateOptions();
    Log4Qt::Logger *logger = Log4Qt::Logger::logger("outage");
    logger->setAdditivity(false);
    logger->addAppender(Log4Qt::AppenderSharedPtr(appender));
    return logger;
}

Log4Qt::LayoutSharedPtr messageLayout()
{
    return Log4Qt::LayoutSharedPtr(new Log4Qt::PatternLayout(QStringLiteral("%m%n")));
}

bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

qint64 freeBlocks(const QString &dir)
{
    struct statvfs info
    {
    };
    return ::statvfs(QFile::encodeName(dir).constData(), &info) == 0 ? qint64(info.f_bavail) : -1;
}

// Fills the file system of the working directory up to \a leftBytes.
void fill(const QString &fileName, qint64 leftBytes)
{
    struct statvfs info
    {
    };
    ::statvfs(".", &info);
    const qint64 size = qint64(info.f_bavail) * qint64(info.f_frsize) - leftBytes;
    QFile filler(fileName);
    if (!filler.open(QIODevice::WriteOnly) || !filler.write(QByteArray(qMax(size, 0LL), 'f')))
        std::exit(3);
}

// A disk that fills while two threads log, then gets space back: \a log writes one line.
void fullDisk(const std::function<void(const QString &)> &log)
{
    fill(QStringLiteral("filler"), 128 * 1024);
    LineWriters writers(log);
    if (!waitFor([] { return freeBlocks(QStringLiteral(".")) == 0; }))
        std::exit(4);
    std::this_thread::sleep_for(1s);
    QFile::resize(QStringLiteral("filler"), 0);
    std::this_thread::sleep_for(2s);
    writers.stop();
}

void logFullDisk()
{
    Log4Qt::Logger *logger = outageLogger(
            new Log4Qt::FileAppender(messageLayout(), QStringLiteral("logs/app.log"), true));
    fullDisk([logger](const QString &line) { logger->info(line); });
}

void inodesExhausted()
{
    auto *appender =
            new Log4Qt::RollingFileAppender(messageLayout(), QStringLiteral("logs/app.log"), true);
    appender->setMaximumFileSize(50 * 1024);
    appender->setMaxBackupIndex(100);
    Log4Qt::Logger *logger = outageLogger(appender);
    // Every inode taken: the next roll-over renames the file away and cannot create a new one.
    int dummies = 0;
    while (QFile(QStringLiteral("dummy%1").arg(dummies)).open(QIODevice::WriteOnly))
        ++dummies;
    LineWriters writers([logger](const QString &line) { logger->info(line); });
    if (!waitFor([] { return !QFileInfo::exists(QStringLiteral("logs/app.log")); }))
        std::exit(4);
    std::this_thread::sleep_for(1s);
    for (int i = 0; i <= dummies; ++i)
        QFile::remove(QStringLiteral("dummy%1").arg(i));
    std::this_thread::sleep_for(2s);
    writers.stop();
}

void folderReplaced()
{
    auto *appender =
            new Log4Qt::RollingFileAppender(messageLayout(), QStringLiteral("logs/app.log"), true);
    appender->setMaximumFileSize(50 * 1024);
    appender->setMaxBackupIndex(100);
    Log4Qt::Logger *logger = outageLogger(appender);
    LineWriters writers([logger](const QString &line) { logger->info(line); });
    std::this_thread::sleep_for(300ms);
    // Moved away whole, so that what was written before stays to be counted; between two
    // lines, or a roll-over would make the folder again first.
    writers.whilePaused([] {
        if (!QDir().rename(QStringLiteral("logs"), QStringLiteral("logs.old"))
            || !writeFile(QStringLiteral("logs"), "a file\n"))
            std::exit(4);
    });
    std::this_thread::sleep_for(1200ms);
    QFile::remove(QStringLiteral("logs"));
    std::this_thread::sleep_for(2s);
    writers.stop();
}

void foldersMissing()
{
    // Two folder levels to make, the first of which cannot be made while a file has its name.
    if (!writeFile(QStringLiteral("logs"), "a file\n"))
        std::exit(4);
    Log4Qt::Logger *logger = outageLogger(
            new Log4Qt::FileAppender(messageLayout(), QStringLiteral("logs/deeper/app.log")));
    LineWriters writers([logger](const QString &line) { logger->info(line); });
    std::this_thread::sleep_for(1s);
    QFile::remove(QStringLiteral("logs"));
    std::this_thread::sleep_for(2s);
    writers.stop();
}

// An outage that lasts until the process ends: the appender reports its count as it closes.
void neverBack()
{
    if (!writeFile(QStringLiteral("logs"), "a file\n"))
        std::exit(4);
    Log4Qt::Logger *logger =
            outageLogger(new Log4Qt::FileAppender(messageLayout(), QStringLiteral("logs/app.log")));
    LineWriters writers([logger](const QString &line) { logger->info(line); });
    std::this_thread::sleep_for(500ms);
    writers.stop();
}

QByteArray vorConfig(const QString &file)
{
    return "log4j.rootLogger=INFO, V\n"
           "log4j.appender.V=Vor::RollingFileAppender\n"
           "log4j.appender.V.File="
            + file.toUtf8()
            + "\n"
              "log4j.appender.V.MaxFileSize=100MB\n"
              "log4j.appender.V.layout=org.apache.log4j.PatternLayout\n"
              "log4j.appender.V.layout.ConversionPattern=%m%n\n";
}

TOV::ITOVLogger *createRoot(const QString &logFile)
{
    const QString config = QDir::current().filePath(QStringLiteral("outage.props"));
    if (!writeFile(config, vorConfig(logFile)))
        std::exit(4);
    return TOV::TOVLoggerBootstrap::createTOVRootLogger(config, false, QString(), true)
            ->getTOVLogger("outage");
}

void tovFullDisk()
{
    TOV::ITOVLogger *logger = createRoot(QStringLiteral("logs/app.log"));
    fullDisk([logger](const QString &line) { TOV_LOG_INFO(logger) << line.toStdString(); });
}

// Applies a change of the watched file; false when it did not come.
bool rewriteConfig(const QByteArray &content)
{
    QSignalSpy changed(Log4Qt::ConfiguratorHelper::instance(),
                       &Log4Qt::ConfiguratorHelper::configurationFileChanged);
    return writeFile(QStringLiteral("outage.props"), content) && changed.wait(10000);
}

void tovReloadToBadPath()
{
    TOV::ITOVLogger *logger = createRoot(QStringLiteral("logs/app.log"));
    if (!writeFile(QStringLiteral("blocker"), "a file\n"))
        std::exit(4);
    LineWriters writers(
            [logger](const QString &line) { TOV_LOG_INFO(logger) << line.toStdString(); });
    QTest::qWait(300);
    // A folder that is a file: the new appender cannot open its file.
    if (!rewriteConfig(vorConfig(QDir::current().filePath(QStringLiteral("blocker/app.log")))))
        std::exit(4);
    QTest::qWait(500);
    // The next change that works is applied.
    if (!rewriteConfig(vorConfig(QDir::current().filePath(QStringLiteral("logs/new.log")))))
        std::exit(5);
    QTest::qWait(300);
    writers.stop();
}

[[noreturn]] void runChild(const QByteArray &mode)
{
    const QHash<QByteArray, void (*)()> modes {
            {"fullDisk", &logFullDisk},          {"inodes", &inodesExhausted},
            {"folderReplaced", &folderReplaced}, {"foldersMissing", &foldersMissing},
            {"neverBack", &neverBack},           {"tovFullDisk", &tovFullDisk},
            {"tovReload", &tovReloadToBadPath},
    };
    const auto run = modes.value(mode);
    if (!run)
        std::exit(2);
    run();
    std::exit(0);
}

// A small tmpfs at a folder of its own, unmounted when it goes.
class Tmpfs
{
public:
    Tmpfs(const QString &dir, const QString &options)
        : m_dir(dir)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), dir});
        m_mounted = mount.waitForFinished() && mount.exitStatus() == QProcess::NormalExit
                && mount.exitCode() == 0;
        m_error = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
    }
    ~Tmpfs()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir});
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    Q_DISABLE_COPY_MOVE(Tmpfs)
    QString m_dir;
    bool m_mounted = false;
    QString m_error;
};

struct Tally
{
    qint64 sent = 0;
    qint64 present = 0;
    qint64 duplicated = 0;
    qint64 cut = 0;
    qint64 reportedLost = 0;
    QStringList errorLines;
    bool lastLinesPresent = true;

    qint64 lost() const { return sent - present; }
};

Tally tally(const QString &dir, const ChildProcess::Result &child)
{
    Tally result;
    QList<long> sent;
    for (int t = 0; t < Writers; ++t) {
        sent << long(child.report.value(QStringLiteral("sent%1").arg(t)).toLongLong());
        result.sent += sent.last();
    }
    QList<QList<int>> seen(Writers);
    for (int t = 0; t < Writers; ++t)
        seen[t].fill(0, sent.at(t));

    static const QRegularExpression linePattern(QStringLiteral("^T([0-9]) ([0-9]+) x*$"));
    QDirIterator files(dir, {QStringLiteral("*.log*")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QList<QByteArray> lines = readFile(files.next()).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            if (line.isEmpty() && i == lines.size() - 1)
                break;
            const QRegularExpressionMatch match = linePattern.match(QString::fromLatin1(line));
            const int t = match.hasMatch() ? match.captured(1).toInt() : -1;
            const long n = match.hasMatch() ? match.captured(2).toLong() : -1;
            if (line.size() != LineLength - 1 || t < 0 || t >= Writers || n < 0
                || n >= sent.at(t)) {
                // A report of the back end's, which the root logger's other appenders receive.
                if (!line.contains("_ERROR, "))
                    ++result.cut;
                continue;
            }
            if (seen[t][n]++ == 0)
                ++result.present;
            else
                ++result.duplicated;
        }
    }
    for (int t = 0; t < Writers; ++t)
        result.lastLinesPresent = result.lastLinesPresent && sent.at(t) > 0 && seen[t].last() > 0;

    static const QRegularExpression lostPattern(
            QStringLiteral("could not be written: ([0-9,]+) messages? lost"));
    const QStringList errors = QString::fromLocal8Bit(child.standardError).split(u'\n');
    for (const QString &line : errors) {
        if (line.trimmed().isEmpty())
            continue;
        result.errorLines << line;
        const QRegularExpressionMatch match = lostPattern.match(line);
        if (match.hasMatch())
            result.reportedLost += match.captured(1).remove(u',').toLongLong();
    }
    return result;
}

} // namespace

class tst_Outages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outages_data();
    void outages();
};

void tst_Outages::initTestCase()
{
    if (!ChildProcess::mode().isEmpty())
        runChild(ChildProcess::mode());
}

void tst_Outages::outages_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("tmpfs"); // mount options; empty: a plain temporary folder
    QTest::addColumn<QString>("cause"); // in the first report
    QTest::addColumn<bool>("losesLines");
    QTest::addColumn<bool>("recovers"); // the last lines are written

    // Large enough that the seconds of logging after the space comes back cannot fill it again.
    QTest::newRow("full disk") << "fullDisk"
                               << "size=8m"
                               << "No space left on device" << true << true;
    QTest::newRow("inodes exhausted, then freed") << "inodes"
                                                  << "size=4m,nr_inodes=200"
                                                  << "No space left on device" << true << true;
    QTest::newRow("folder replaced by a file")
            << "folderReplaced" << QString() << "Not a directory" << true << true;
    QTest::newRow("folders missing at start")
            << "foldersMissing" << QString() << "Not a directory" << true << true;
    QTest::newRow("folder never made")
            << "neverBack" << QString() << "Not a directory" << true << false;
    QTest::newRow("full disk through TOVLogger") << "tovFullDisk"
                                                 << "size=8m"
                                                 << "No space left on device" << true << true;
    // The reload with errors is not applied: the working appender writes on.
    QTest::newRow("reload to a bad path")
            << "tovReload" << QString() << "Not a directory" << false << true;
}

void tst_Outages::outages()
{
    QFETCH(QString, mode);
    QFETCH(QString, tmpfs);
    QFETCH(QString, cause);
    QFETCH(bool, losesLines);
    QFETCH(bool, recovers);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::unique_ptr<Tmpfs> mounted;
    if (!tmpfs.isEmpty()) {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        mounted = std::make_unique<Tmpfs>(dir.path(), tmpfs);
        if (!mounted->isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + mounted->error()));
    }

    const ChildProcess::Result child = ChildProcess::run(mode, dir.path());
    QVERIFY2(child.finished, qPrintable(child.errorString));
    const Tally counted = tally(dir.path(), child);
    qInfo("%s: %lld lines sent, %lld present, %lld lost, %lld duplicated, %lld cut; "
          "%lld reported lost in %lld lines (%lld bytes) on standard error",
          QTest::currentDataTag(), counted.sent, counted.present, counted.lost(),
          counted.duplicated, counted.cut, counted.reportedLost,
          qlonglong(counted.errorLines.size()), qlonglong(child.standardError.size()));

    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 0);
    QVERIFY(counted.sent > 0);
    QCOMPARE(counted.cut, 0);
    QCOMPARE(counted.duplicated, 0);
    // Whatever is missing was reported, and logging carried on once the cause was gone.
    QCOMPARE(counted.reportedLost, counted.lost());
    QCOMPARE(counted.lost() > 0, losesLines);
    QCOMPARE(counted.lastLinesPresent, recovers);
    // One report as the outage starts, with its cause, one as it ends or the appender closes.
    QVERIFY2(counted.errorLines.size() == 2, qPrintable(counted.errorLines.join(u'\n')));
    QVERIFY2(counted.errorLines.first().contains(cause), qPrintable(counted.errorLines.first()));
    const char *last = losesLines ? " lost (" : "has errors and is not applied";
    QVERIFY2(counted.errorLines.last().contains(QLatin1String(last)),
             qPrintable(counted.errorLines.last()));
    if (mode == QLatin1String("tovReload"))
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("logs/new.log"))).size() > 0);
}

QTEST_GUILESS_MAIN(tst_Outages)

#include "tst_outages.moc"
