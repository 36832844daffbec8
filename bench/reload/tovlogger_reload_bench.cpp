// SPDX-License-Identifier: BSD-3-Clause
// Threads log numbered WARN messages through libTOVLogger while the watched property file is
// rewritten every 200 ms (in place, by rename over it, by delete and re-create in turn). A
// rolling log lives in the property file's directory and rolls several times a second; a plain
// file appender in every configuration receives each message once. At the end the counting file
// is read back:
//
//   tovlogger_reload_bench [seconds=60] [threads=8] [rolling size=64KB] [work directory]
//
// The rolling size is the rolling log's MaxFileSize: the smaller, the more roll-overs in the
// property file's directory.
// Prints rewrites, reloads, messages lost and duplicated, and the appender errors seen.
#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/TOVLoggerBootstrap.h>

#include <log4qt/appenderskeleton.h>
#include <log4qt/helpers/configuratorhelper.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int RewriteIntervalMs = 200;
// Time for the last rewrite to be applied before the threads stop.
constexpr int SettleMs = 600;

std::atomic<int> g_reloads {0};

// Counts the appenders' own error reports by kind. Attached in code to loggers that no
// configuration names, so it outlives every reload.
class ErrorCounter : public Log4Qt::AppenderSkeleton
{
public:
    std::atomic<long> withoutFile {0};
    std::atomic<long> renameOrRemove {0};
    std::atomic<long> other {0};

    bool requiresLayout() const override { return false; }

protected:
    void append(const Log4Qt::LoggingEvent &event) override
    {
        const QString text = event.message();
        if (text.contains(QLatin1String("without open file")))
            ++withoutFile;
        else if (text.contains(QLatin1String("Unable to rename"))
                 || text.contains(QLatin1String("Unable to remove")))
            ++renameOrRemove;
        else
            ++other;
    }
};

// Generations differ in the rolling appender's backup count and the counting appender's prefix,
// so every reload builds new appenders on the same files as the outgoing ones.
QByteArray configuration(const QDir &dir, const QString &rollingSize, int generation)
{
    const bool odd = generation % 2;
    return QStringLiteral("# generation %1\n"
                          "log4j.rootLogger=INFO, R, C\n"
                          "log4j.appender.R=Vor::RollingFileAppender\n"
                          "log4j.appender.R.File=%2\n"
                          "log4j.appender.R.MaxFileSize=%6\n"
                          "log4j.appender.R.MaxBackupIndex=%3\n"
                          "log4j.appender.R.layout=org.apache.log4j.PatternLayout\n"
                          "log4j.appender.R.layout.ConversionPattern=%d %-5p %c |#| %m%n\n"
                          "log4j.appender.C=org.apache.log4j.FileAppender\n"
                          "log4j.appender.C.File=%4\n"
                          "log4j.appender.C.AppendFile=true\n"
                          "log4j.appender.C.layout=org.apache.log4j.PatternLayout\n"
                          "log4j.appender.C.layout.ConversionPattern=%5 %m%n\n")
            .arg(generation)
            .arg(dir.filePath(QStringLiteral("reload.log")))
            .arg(odd ? 3 : 2)
            .arg(dir.filePath(QStringLiteral("count.log")))
            .arg(odd ? QStringLiteral("B") : QStringLiteral("A"))
            .arg(rollingSize)
            .toUtf8();
}

bool writeInPlace(const QString &fileName, const QByteArray &content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(content) == content.size();
}

bool writeByRename(const QString &fileName, const QByteArray &content)
{
    QSaveFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
            && file.commit();
}

bool writeRecreated(const QString &fileName, const QByteArray &content)
{
    QFile::remove(fileName);
    return writeInPlace(fileName, content);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 60;
    const int threadCount = args.size() > 2 ? args.at(2).toInt() : 8;
    const QString rollingSize = args.size() > 3 ? args.at(3) : QStringLiteral("64KB");
    QTemporaryDir tempDir;
    const QDir dir(args.size() > 4 ? args.at(4) : tempDir.path());
    if (seconds <= 0 || threadCount <= 0 || !dir.exists()) {
        std::fprintf(stderr,
                     "usage: tovlogger_reload_bench [seconds] [threads] [rolling size] "
                     "[work directory]\n");
        return 2;
    }
    const QString config = dir.filePath(QStringLiteral("reload.props"));
    const QString countFile = dir.filePath(QStringLiteral("count.log"));
    QFile::remove(countFile);
    if (!writeByRename(config, configuration(dir, rollingSize, 0)))
        return 1;

    TOV::ITOVLogger *root =
            TOV::TOVLoggerBootstrap::createTOVRootLogger(config, false, QString(), true);
    QObject::connect(Log4Qt::ConfiguratorHelper::instance(),
                     &Log4Qt::ConfiguratorHelper::configurationFileChanged, [] { ++g_reloads; });
    auto errors = QSharedPointer<ErrorCounter>::create();
    // Every appender class reports below "Log4Qt", the library's too.
    Log4Qt::LogManager::logLogger()->addAppender(errors);

    std::atomic<bool> stop {false};
    std::vector<long> sent(threadCount, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t) {
        writers.emplace_back([&, t] {
            TOV::ITOVLogger *logger = root->getTOVLogger("bench.reload");
            long i = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                TOV_LOG_WARNING(logger) << "msg " << t << ' ' << i;
                ++i;
            }
            sent[t] = i;
        });
    }

    // Rewrites run on their own thread; the watch needs this thread's event loop.
    std::atomic<int> rewrites {0};
    std::atomic<bool> stopRewriting {false};
    std::thread rewriter([&] {
        int generation = 1;
        while (!stopRewriting.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(RewriteIntervalMs));
            if (stopRewriting.load())
                break;
            const QByteArray content = configuration(dir, rollingSize, generation);
            bool written = false;
            switch (generation % 3) {
            case 0:
                written = writeInPlace(config, content);
                break;
            case 1:
                written = writeByRename(config, content);
                break;
            default:
                written = writeRecreated(config, content);
                break;
            }
            if (written)
                ++rewrites;
            ++generation;
        }
    });

    QTimer::singleShot(seconds * 1000, &app, [&] {
        stopRewriting = true;
        rewriter.join();
        QTimer::singleShot(SettleMs, &app, &QCoreApplication::quit);
    });
    app.exec();
    stop = true;
    for (std::thread &writer : writers)
        writer.join();
    // Closes every appender, so everything written is on disk.
    Log4Qt::LogManager::shutdown();

    std::vector<std::vector<unsigned char>> seen(threadCount);
    long total = 0;
    for (int t = 0; t < threadCount; ++t) {
        seen[t].assign(sent[t], 0);
        total += sent[t];
    }
    QFile counted(countFile);
    if (!counted.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(countFile));
        return 1;
    }
    long duplicated = 0;
    long foreign = 0;
    while (!counted.atEnd()) {
        const QByteArray line = counted.readLine();
        const int at = line.indexOf("msg ");
        if (at < 0) {
            ++foreign;
            continue;
        }
        const QList<QByteArray> fields = line.mid(at + 4).trimmed().split(' ');
        bool okThread = false;
        bool okNumber = false;
        const int t = fields.value(0).toInt(&okThread);
        const long i = fields.value(1).toLong(&okNumber);
        if (!okThread || !okNumber || t < 0 || t >= threadCount || i < 0 || i >= sent[t]) {
            ++foreign;
            continue;
        }
        if (seen[t][i]++)
            ++duplicated;
    }
    long lost = 0;
    for (int t = 0; t < threadCount; ++t) {
        for (unsigned char count : seen[t])
            lost += count == 0;
    }

    const int reloads = g_reloads.load();
    std::printf("threads:                 %d\n", threadCount);
    std::printf("seconds:                 %d\n", seconds);
    std::printf("rolling size:            %s\n", qPrintable(rollingSize));
    std::printf("messages:                %ld\n", total);
    std::printf("rewrites:                %d\n", rewrites.load());
    std::printf("reloads applied:         %d\n", reloads);
    std::printf("reloads per rewrite:     %.2f\n", rewrites ? double(reloads) / rewrites : 0.0);
    std::printf("messages lost:           %ld (%.3f%%)\n", lost,
                total ? 100.0 * lost / total : 0.0);
    std::printf("lost per reload:         %.1f\n", reloads ? double(lost) / reloads : double(lost));
    std::printf("messages duplicated:     %ld\n", duplicated);
    std::printf("other lines:             %ld\n", foreign);
    std::printf("without-file errors:     %ld\n", errors->withoutFile.load());
    std::printf("rename/remove errors:    %ld\n", errors->renameOrRemove.load());
    std::printf("other appender errors:   %ld\n", errors->other.load());
    return 0;
}
