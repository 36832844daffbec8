// SPDX-License-Identifier: BSD-3-Clause
#ifndef TOVLOGGER_TOVLOGGERMEMORY_P_H
#define TOVLOGGER_TOVLOGGERMEMORY_P_H

namespace TOV {

//! The number in a "VmRSS:" status line (kB), or -1 when the line holds no digit.
int parseLine(char *line);
//! The resident set size in kB from a status file in /proc's format, or -1.
int getMemoryValue(const char *statusFileName);
//! The resident set size of this process in kB, or -1.
int getMemoryValue();

} // namespace TOV

#endif // TOVLOGGER_TOVLOGGERMEMORY_P_H
