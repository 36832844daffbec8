// SPDX-License-Identifier: BSD-3-Clause
#include <log4qt/hierarchy.h>

#include <log4qt/logger.h>
#include <log4qt/helpers/optionconverter.h>

#include <mutex>

namespace Log4Qt {

namespace {

const QString Separator = QStringLiteral("::");

// Logger's constructor is protected; the repository is its only maker.
class RepositoryLogger : public Logger
{
public:
    RepositoryLogger(LoggerRepository *repository, Level level, const QString &name, Logger *parent)
        : Logger(repository, level, name, parent)
    { }
};

} // namespace

Hierarchy::Hierarchy()
    : m_rootLogger(new RepositoryLogger(this, Level::DEBUG_INT, QStringLiteral("root"), nullptr))
{
    m_loggers.insert(QString(), m_rootLogger);
}

// Loggers live for the whole process: pointers to them are kept everywhere.
Hierarchy::~Hierarchy() = default;

bool Hierarchy::exists(const QString &name) const
{
    std::shared_lock<std::shared_mutex> locker(m_objectGuard);
    return m_loggers.contains(name);
}

Logger *Hierarchy::logger(const QString &name)
{
    QString key = name;
    key.replace(QLatin1Char('.'), Separator);
    {
        std::shared_lock<std::shared_mutex> locker(m_objectGuard);
        if (Logger *logger = m_loggers.value(key))
            return logger;
    }
    std::lock_guard<std::shared_mutex> locker(m_objectGuard);
    return createLogger(key);
}

Logger *Hierarchy::createLogger(const QString &name)
{
    if (Logger *logger = m_loggers.value(name))
        return logger;
    const qsizetype separator = name.lastIndexOf(Separator);
    Logger *parent = separator > 0 ? createLogger(name.left(separator)) : m_rootLogger;
    Logger *logger = new RepositoryLogger(this, Level::NULL_INT, name, parent);
    m_loggers.insert(name, logger);
    return logger;
}

QList<Logger *> Hierarchy::loggers() const
{
    std::shared_lock<std::shared_mutex> locker(m_objectGuard);
    QList<Logger *> result;
    result.reserve(m_loggers.size());
    for (auto it = m_loggers.cbegin(); it != m_loggers.cend(); ++it) {
        if (it.value() != m_rootLogger)
            result.append(it.value());
    }
    return result;
}

void Hierarchy::setThreshold(const QString &threshold)
{
    bool ok = false;
    const Level level = OptionConverter::toLevel(threshold, &ok);
    if (ok)
        setThreshold(level);
}

void Hierarchy::resetConfiguration()
{
    const QList<Logger *> all = loggers();
    for (Logger *logger : all) {
        logger->setLevel(Level::NULL_INT);
        logger->setAdditivity(true);
        logger->removeAllAppenders();
    }
    m_rootLogger->setLevel(Level::DEBUG_INT);
    m_rootLogger->setAdditivity(true);
    m_rootLogger->removeAllAppenders();
}

void Hierarchy::shutdown()
{
    logger(QStringLiteral("::LoggerRepository"))->debug(QStringLiteral("Shutting down Hierarchy"));
    // The internal logger's output goes last: an appender closing may still report (the
    // messages an outage lost).
    const QList<Logger *> all = loggers();
    for (Logger *logger : all) {
        if (logger->name() != QLatin1String("Log4Qt"))
            logger->removeAllAppenders();
    }
    m_rootLogger->removeAllAppenders();
    resetConfiguration();
}

} // namespace Log4Qt
