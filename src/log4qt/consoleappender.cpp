// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/consoleappender.h>

#include <log4qt/helpers/optionconverter.h>

#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdio>

namespace Log4Qt {

ConsoleAppender::ConsoleAppender(QObject *parent)
    : WriterAppender(parent)
{ }

ConsoleAppender::ConsoleAppender(const LayoutSharedPtr &layout, QObject *parent)
    : WriterAppender(layout, parent)
{ }

ConsoleAppender::ConsoleAppender(const LayoutSharedPtr &layout, const QString &target,
                                 QObject *parent)
    : WriterAppender(layout, parent)
{
    setTarget(target);
}

ConsoleAppender::ConsoleAppender(const LayoutSharedPtr &layout, Target target, QObject *parent)
    : WriterAppender(layout, parent)
{
    setTarget(target);
}

ConsoleAppender::~ConsoleAppender()
{
    ConsoleAppender::close();
}

QString ConsoleAppender::target() const
{
    return m_target.load() == STDERR_TARGET ? QStringLiteral("STDERR_TARGET")
                                            : QStringLiteral("STDOUT_TARGET");
}

void ConsoleAppender::setTarget(const QString &target)
{
    bool ok = false;
    const int value = OptionConverter::toTarget(target, &ok);
    if (ok)
        setTarget(Target(value));
}

void ConsoleAppender::activateOptions()
{
    QMutexLocker locker(&m_objectGuard);
    closeStream();
    const bool toStderr = m_target.load() == STDERR_TARGET;
    // Whatever stdio still buffers goes out first, so our lines keep their place.
    std::fflush(toStderr ? stderr : stdout);
    auto *file = new QFile;
    if (file->open(toStderr ? fileno(stderr) : fileno(stdout), QIODevice::WriteOnly,
                   QFileDevice::DontCloseHandle)) {
        m_textStream = new QTextStream(file);
        setWriter(m_textStream);
    } else {
        delete file;
    }
    WriterAppender::activateOptions();
}

void ConsoleAppender::close()
{
    QMutexLocker locker(&m_objectGuard);
    if (isClosed())
        return;
    WriterAppender::close();
    closeStream();
}

void ConsoleAppender::closeStream()
{
    if (!m_textStream)
        return;
    if (writer() == m_textStream)
        closeWriter();
    QIODevice *device = m_textStream->device();
    delete m_textStream;
    m_textStream = nullptr;
    delete device;
}

} // namespace Log4Qt
