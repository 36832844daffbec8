# SPDX-License-Identifier: BSD-3-Clause
# Runs PROGRAM and passes only when it exits non-zero and reports the failed check CHECK.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT result MATCHES "^[0-9]+$" OR result EQUAL 0)
    message(FATAL_ERROR "expected a failing exit code, got '${result}'")
endif()
string(FIND "${output}" "${CHECK}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the failed check '${CHECK}' was not reported")
endif()
