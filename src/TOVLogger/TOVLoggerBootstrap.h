// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_TOVLOGGERBOOTSTRAP_H
#define TOVLOGGER_TOVLOGGERBOOTSTRAP_H

#include <TOVLogger/ITOVLogger.h>
// Callers catch TOVLogger's error types through this header.
#include <TOVLogger/TOVLogger.h>
#include <TOVLogger/tovlogger_export.h>

#include <QString>

/*!
 * \file
 * The entry points that create and fetch the process's root logger.
 */

namespace TOV {

//! The logging library's entry points: the root logger, from which every named logger comes.
namespace TOVLoggerBootstrap {

/*!
 * Creates the process's root logger and configures the back end; call it once from the main
 * thread before anything logs.
 *
 * \a configFileName names a property file, looked up as given and then in the application's
 * directory; a file found is watched for changes. Without one (or with an empty name) WARN and
 * worse go to standard output, and, unless \a quiet, a two-line notice goes to standard error.
 * A property file with errors prints them on standard error and ends the process with status
 * 255. A later change of the watched file that has errors (such as a log file that cannot be
 * opened) is not applied: its errors are printed on standard error and the configuration in
 * force keeps logging until a change without errors comes. A non-empty \a logFileName
 * replaces the file of every "Vor::RollingFileAppender"; like every appender, it reports a log
 * it cannot write on standard error, once as the outage starts and once, with the number of
 * messages lost, as it ends.
 *
 * When the root logger exists already it is returned if \a reuseExisting, otherwise
 * TOVLogger::AlreadyCreatedError is thrown.
 */
TOVLOGGER_EXPORT ITOVLogger *createTOVRootLogger(const QString &configFileName, bool reuseExisting,
                                                 const QString &logFileName, bool quiet);

//! The root logger; throws TOVLogger::NotCreatedError before createTOVRootLogger().
TOVLOGGER_EXPORT ITOVLogger *getTOVRootLogger();

} // namespace TOVLoggerBootstrap

} // namespace TOV

#endif // TOVLOGGER_TOVLOGGERBOOTSTRAP_H
