# SPDX-License-Identifier: BSD-3-Clause
# run(<command...>): runs one step of a consumer test, fails the test with the step's output when
# it fails, and leaves its standard output, stripped, in last_output.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
    endif()
    string(STRIP "${out}" out)
    set(last_output "${out}" PARENT_SCOPE)
endfunction()
