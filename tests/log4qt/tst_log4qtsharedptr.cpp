// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/fileappender.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/patternlayout.h>
#include <log4qt/varia/listappender.h>

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Log4Qt;

namespace {

// Set by the thread that let an appender go, once it is done with it. Qt's event queue orders
// that before the deletion in the owning thread, but a thread checker cannot see into Qt;
// waiting for this (outside the object) shows it the order.
std::atomic<bool> s_letGo {true};

// Tells when and in which thread it was closed and destroyed.
class TracedAppender : public ListAppender
{
public:
    struct Trace
    {
        std::atomic<bool> closed {false};
        std::atomic<bool> destroyed {false};
        std::atomic<QThread *> destroyedIn {nullptr};
    };

    explicit TracedAppender(Trace *trace)
        : m_trace(trace)
    { }
    ~TracedAppender() override
    {
        while (!s_letGo.load(std::memory_order_acquire))
            QThread::yieldCurrentThread();
        m_trace->destroyedIn.store(QThread::currentThread());
        m_trace->destroyed.store(true);
    }
    void close() override
    {
        m_trace->closed.store(true);
        ListAppender::close();
    }

private:
    Trace *const m_trace;
};

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class tst_Log4QtSharedPtr : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void rawPointers();
    void lastOwnerClosesAtOnce();
    void releasedInOwnThread();

private:
    QTemporaryDir m_dir;
};

void tst_Log4QtSharedPtr::cleanup()
{
    LogManager::resetConfiguration();
}

// Written as Log4Qt users write it: new objects handed straight to the loggers and appenders,
// the same one to several of them.
void tst_Log4QtSharedPtr::rawPointers()
{
    Logger *logger = Logger::logger("raw");
    Logger *other = Logger::logger("raw.other");
    auto *list = new ListAppender;
    list->setName(QStringLiteral("list"));
    logger->addAppender(list);
    logger->addAppender(list); // the same object again: still one appender
    other->addAppender(list);
    logger->addAppender(static_cast<ListAppender *>(nullptr)); // null stays null: ignored
    QCOMPARE(logger->appenders().size(), 1);
    QVERIFY(logger->isAttached(list));

    auto *layout = new PatternLayout(QStringLiteral("[%m]%n"));
    auto *first = new FileAppender(layout, m_dir.filePath(QStringLiteral("first.log")));
    auto *second =
            new FileAppender(new PatternLayout, m_dir.filePath(QStringLiteral("second.log")));
    second->setLayout(layout);
    for (FileAppender *file : {first, second}) {
        file->activateOptions();
        logger->addAppender(file);
    }
    logger->info("hello");

    QCOMPARE(qSharedPointerCast<ListAppender>(other->appender(QStringLiteral("list"))).data(),
             list);
    QCOMPARE(list->list().size(), 1);

    // Deleted when the last owner lets go, once.
    QPointer<ListAppender> watchedList(list);
    QPointer<PatternLayout> watchedLayout(layout);
    logger->removeAppender(list);
    QVERIFY(!watchedList.isNull());
    other->removeAllAppenders();
    QVERIFY(watchedList.isNull());
    logger->removeAppender(first);
    QVERIFY(!watchedLayout.isNull());
    logger->removeAllAppenders();
    QVERIFY(watchedLayout.isNull());
    QCOMPARE(readAll(m_dir.filePath(QStringLiteral("first.log"))), QByteArray("[hello]\n"));
    QCOMPARE(readAll(m_dir.filePath(QStringLiteral("second.log"))), QByteArray("[hello]\n"));
}

// The text an appender buffers is written when its last owner lets go, not some time later.
void tst_Log4QtSharedPtr::lastOwnerClosesAtOnce()
{
    const QString fileName = m_dir.filePath(QStringLiteral("buffered.log"));
    auto *file = new FileAppender(new PatternLayout(QStringLiteral("%m%n")), fileName);
    file->setImmediateFlush(false);
    file->activateOptions();
    {
        AppenderSharedPtr owner(file);
        owner->doAppend(LoggingEvent(LogManager::rootLogger(), Level::INFO_INT,
                                     QStringLiteral("buffered")));
    }
    QCOMPARE(readAll(fileName), QByteArray("buffered\n"));
}

// An appender of another thread is closed by whoever lets go last, and deleted in its own
// thread; one of the current thread is deleted at once.
void tst_Log4QtSharedPtr::releasedInOwnThread()
{
    TracedAppender::Trace here;
    AppenderSharedPtr(new TracedAppender(&here)).reset();
    QVERIFY(here.closed.load());
    QVERIFY(here.destroyed.load());
    QCOMPARE(here.destroyedIn.load(), QThread::currentThread());

    QThread worker;
    worker.start();
    TracedAppender::Trace there;
    s_letGo.store(false);
    auto *appender = new TracedAppender(&there);
    appender->moveToThread(&worker);
    AppenderSharedPtr(appender).reset();
    QVERIFY(there.closed.load());
    s_letGo.store(true, std::memory_order_release);
    QTRY_VERIFY(there.destroyed.load());
    QCOMPARE(there.destroyedIn.load(), &worker);
    worker.quit();
    QVERIFY(worker.wait());
}

QTEST_GUILESS_MAIN(tst_Log4QtSharedPtr)
#include "tst_log4qtsharedptr.moc"
