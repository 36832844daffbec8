# SPDX-License-Identifier: BSD-3-Clause
# Script mode: install into a scratch prefix, then build pkgconfig_consumer.cpp with a plain
# compiler command from `pkg-config --cflags --libs` against that prefix only, and run it.
# Arguments: BUILD_DIR, SOURCE, WORK_DIR, CXX, PKG_CONFIG, LIBDIR (relative to the prefix),
# VERSION (the project's).
if(NOT PKG_CONFIG)
    message(STATUS "skipped: pkg-config not found")
    return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The scratch prefix's files come before any installed on the system; the flags are checked
# below to be theirs.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
set(modules tovlogger tovcompression log4qt-compat)
foreach(module IN LISTS modules)
    run(${PKG_CONFIG} --modversion ${module})
    if(NOT last_output STREQUAL VERSION)
        message(FATAL_ERROR "${module}.pc says version ${last_output}, not ${VERSION}")
    endif()
endforeach()
run(${PKG_CONFIG} --cflags --libs ${modules})
set(flags "${last_output}")
list(JOIN modules " " names)
message(STATUS "pkg-config --cflags --libs ${names}: ${flags}")
# The files name the prefix they were installed under.
if(NOT flags MATCHES "-I${prefix}/include( |$)" OR NOT flags MATCHES "-L${prefix}/${LIBDIR}( |$)")
    message(FATAL_ERROR "the flags do not point into ${prefix}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")

# Qt is built to be linked into position-independent code only (reduced relocations).
run(${CXX} -std=c++17 -fPIC ${SOURCE} -o ${WORK_DIR}/pkgconfig_consumer ${flags}
    -Wl,-rpath,${prefix}/${LIBDIR})
run(${WORK_DIR}/pkgconfig_consumer)
message(STATUS "consumer said: ${last_output}")
