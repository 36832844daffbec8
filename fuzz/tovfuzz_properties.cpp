// SPDX-License-Identifier: BSD-3-Clause
// The property-file configurator of the logging back end over arbitrary text, then one event
// through whatever it configured.

#include "tovfuzz_support.h"

#include <log4qt/helpers/properties.h>
#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/propertyconfigurator.h>

#include <QtCore/QBuffer>
#include <QtCore/QHashFunctions>
#include <QtCore/QTemporaryDir>

namespace {

// Loggers live as long as the repository, so the names a run of inputs makes up would pile up
// for good: they are folded onto a few, by a hash that is the same in every run.
constexpr size_t LoggerNames = 8;
constexpr char LoggerPrefixes[][20] = {"log4j.logger.", "log4j.category.", "log4j.additivity."};

// File appenders write where the text says: every file option is turned into this folder.
QTemporaryDir *scratch()
{
    static QTemporaryDir dir;
    return &dir;
}

QString foldedKey(const QString &key)
{
    for (const char *prefix : LoggerPrefixes) {
        const QLatin1String start(prefix);
        if (key.startsWith(start) && key.size() > start.size()) {
            const size_t bucket = qHash(key.mid(start.size()), 0) % LoggerNames;
            return start + QStringLiteral("fuzz.n%1").arg(bucket);
        }
    }
    return key;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    TOVFuzz::initializeQt(argc, argv);
    TOVFuzz::check(scratch()->isValid(), "a scratch folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer text;
    TOVFuzz::openInput(&text, data, size);
    Log4Qt::Properties loaded;
    loaded.load(&text);
    Log4Qt::Properties properties;
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        const QString option = it.key().section(QLatin1Char('.'), -1).trimmed();
        const bool isFile = option.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
        properties.insert(foldedKey(it.key()),
                          isFile ? scratch()->filePath(QStringLiteral("log")) : it.value());
    }
    Log4Qt::PropertyConfigurator::configure(properties);
    Log4Qt::LogManager::rootLogger()->info(QStringLiteral("fuzz event"));
    Log4Qt::LogManager::logger("fuzz.n0")->error(QStringLiteral("fuzz event"));
    // Closes the appenders, and their files, before the next input.
    Log4Qt::LogManager::resetConfiguration();
    return 0;
}
