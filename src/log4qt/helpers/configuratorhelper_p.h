// SPDX-License-Identifier: BSD-3-Clause
#ifndef LOG4QT_HELPERS_CONFIGURATORHELPER_P_H
#define LOG4QT_HELPERS_CONFIGURATORHELPER_P_H

// Internal: not installed, not part of the public API.

namespace Log4Qt {

// Saving a file often produces several change events (truncate, write, rename); they are
// gathered into one reload once the file has been quiet this long...
constexpr int ReloadQuietMs = 100;
// ...but a stream of events never holds a reload back longer than this after the first one.
constexpr int ReloadMaxDelayMs = 300;

} // namespace Log4Qt

#endif // LOG4QT_HELPERS_CONFIGURATORHELPER_P_H
