// SPDX-License-Identifier: BSD-3-Clause
#include "TOVLoggerMemory_p.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TOV {

namespace {
constexpr char ProcStatusFile[] = "/proc/self/status";
constexpr char ResidentSetTag[] = "VmRSS:";
constexpr int StatusLineBufferSize = 128;
} // namespace

int parseLine(char *line)
{
    const char *digits = line;
    while (*digits && !std::isdigit(static_cast<unsigned char>(*digits)))
        ++digits;
    if (!*digits)
        return -1;

    // The digits end at the blank before "kB"; strtol stops there by itself, so a piece of a
    // line without its unit still reads correctly.
    errno = 0;
    const long value = std::strtol(digits, nullptr, 10);
    if (errno == ERANGE || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

int getMemoryValue(const char *statusFileName)
{
    std::FILE *file = std::fopen(statusFileName, "r");
    if (!file)
        return -1;

    int result = -1;
    char line[StatusLineBufferSize];
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, ResidentSetTag, sizeof ResidentSetTag - 1) == 0) {
            result = parseLine(line);
            break;
        }
    }
    std::fclose(file);
    return result;
}

int getMemoryValue()
{
    return getMemoryValue(ProcStatusFile);
}

} // namespace TOV
