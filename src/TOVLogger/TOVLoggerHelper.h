// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_TOVLOGGERHELPER_H
#define TOVLOGGER_TOVLOGGERHELPER_H

#include <TOVLogger/ITOVLogger.h>
#include <TOVLogger/tovlogger_export.h>

#include <string>

/*!
 * \file
 * Diagnostic helpers: a hex dump into a log, the process's resident memory and the logger
 * "memorystate" to report it to.
 */

namespace TOV {

//! Holds the hex dump helper; not instantiated.
class TOVLoggerHelper
{
public:
    TOVLoggerHelper() = delete;

    /*!
     * Logs \a size bytes at \a data as hex lines of up to 8 bytes, each headed by the offset of
     * its first byte ("00000008 4F 6B 0A"). Logs nothing when \a level is disabled for
     * \a logger, \a data is null or \a size is 0.
     */
    TOVLOGGER_EXPORT static void hexDumpHelper(ITOVLogger &logger, LogLevel level, const void *data,
                                               unsigned int size);
};

//! "VmRSS: <kB> kB #" with the process's resident set size, or -1 when it cannot be read.
TOVLOGGER_EXPORT std::string getMemoryData();

/*!
 * The logger "memorystate". Throws TOVLogger::NotCreatedError before the root logger exists;
 * any other failure ends the process.
 */
TOVLOGGER_EXPORT ITOVLogger *getMemoryLogger();

} // namespace TOV

#endif // TOVLOGGER_TOVLOGGERHELPER_H
