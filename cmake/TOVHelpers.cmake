# SPDX-License-Identifier: BSD-3-Clause
# Warnings and defines every target of the project builds with.
function(tov_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_compile_definitions(${target} PRIVATE QT_NO_FOREACH QT_NO_CAST_FROM_BYTEARRAY)
endfunction()

# tov_shared_pch(<target>)
# The target reuses the one precompiled header of Qt Test and Qt Core that the test programs and
# fuzz targets share: parsing them is most of each program's compile time. Qt Test defines two
# paths per folder for its test data search (QFINDTESTDATA), which no program here uses; without
# them one header serves every folder. Not for programs with Qt's GUI modules, which Qt Test's
# header reads differently.
function(tov_shared_pch target)
    set(unset_paths -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    if(NOT TARGET tov_pch)
        add_library(tov_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/tov_test_pch.cpp)
        target_link_libraries(tov_pch PRIVATE Qt6::Core Qt6::Test)
        tov_target_defaults(tov_pch)
        tov_test_code_options(tov_pch)
        target_compile_options(tov_pch PRIVATE ${unset_paths})
        target_precompile_headers(tov_pch PRIVATE <QtTest/QtTest>)
    endif()
    target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Test)
    target_compile_options(${target} PRIVATE ${unset_paths})
    tov_test_code_options(${target})
    target_precompile_headers(${target} REUSE_FROM tov_pch)
    # The moc file of a program that includes its moc output is empty: loading the header into
    # it would cost a second or more each.
    set_source_files_properties(
        ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# tov_test_code_options(<target>)
# Test programs and fuzz targets are not shipped: outside Debug builds they compile at -O1, a
# third less compile time than -O2 and half of it under the sanitizers, with every check kept.
# The libraries and the tool keep the build type's level: the code under test is the code that
# ships.
function(tov_test_code_options target)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
endfunction()

# tov_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [GUI] [TIMEOUT <s>]
#              [SHARDS <n>])
# Builds a Qt Test program into bin/ and registers it with CTest. GUI: the program uses Qt's GUI
# modules; it runs on the offscreen platform and compiles without the shared precompiled header,
# which Qt Test's header reads differently for them. SHARDS: a long program (its main() from
# tests/shardedtest.h) is registered as n tests <name>_shard<k>, each running a share of its
# functions, so that CTest runs them side by side. TOV_TEST_SHARDS_<name> holds their names, for
# further properties.
function(tov_add_test name)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT;SHARDS" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Test ${ARG_LIBRARIES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    tov_target_defaults(${name})
    if(ARG_GUI)
        tov_test_code_options(${name})
    else()
        tov_shared_pch(${name})
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(tests)
    if(ARG_SHARDS)
        foreach(k RANGE 1 ${ARG_SHARDS})
            add_test(NAME ${name}_shard${k} COMMAND ${name})
            set_tests_properties(${name}_shard${k} PROPERTIES
                ENVIRONMENT "TOV_TEST_SHARD=${k}/${ARG_SHARDS}")
            list(APPEND tests ${name}_shard${k})
        endforeach()
        set(TOV_TEST_SHARDS_${name} ${tests} PARENT_SCOPE)
    else()
        add_test(NAME ${name} COMMAND ${name})
        set(tests ${name})
    endif()
    foreach(test IN LISTS tests)
        set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
        if(ARG_GUI)
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
        tov_sanitizer_environment(${test})
    endforeach()
endfunction()

# tov_sanitizer_environment(<test>)
# In a TOV_SANITIZE build, the sanitizer runtime's options for a test and the programs it
# starts; the only place they are set. Qt is not instrumented: the thread checker is told which
# reports lie wholly inside it, the leak checker which objects Qt keeps to the end.
function(tov_sanitizer_environment test)
    if(NOT TOV_SANITIZE)
        return()
    endif()
    if(TOV_SANITIZE MATCHES "thread")
        # die_after_fork=0: Qt starts programs with a clone sharing the parent's memory, which
        # the checker takes for a fork of a threaded process and would stop the parent's next
        # thread start; the child execs at once.
        set(environment
            "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp history_size=4 second_deadlock_stack=1 die_after_fork=0")
    else()
        # Allocation stacks unwound in full, through Qt's frames (built without frame
        # pointers): the leak suppressions name Qt functions deep in a stack, and a report
        # shows who made the allocation. With the fast unwinder such a report stops at an
        # unnamed frame of Qt Core; under load it reported now and then the data Qt Core makes
        # for a thread (152 bytes, likely a pool thread still ending at exit), which runs with
        # the full unwinder have never shown.
        set(environment
            "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0"
            # print_suppressions=0: the programs the tests start keep their standard error
            # as their own, which the tests compare.
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
            "UBSAN_OPTIONS=print_stacktrace=1")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
endfunction()

# tov_generate_version_header(<target> <PREFIX> <header dir>)
# Writes <binary dir>/include/<header dir>/<lowercase prefix>_version.h from the project version
# with <PREFIX>_VERSION_STRING, <PREFIX>_VERSION (0xMMNNPP) and <PREFIX>_VERSION_CHECK(M, N, P),
# and adds it to the target's installed headers (its HEADERS file set) as
# <header dir>/..._version.h.
function(tov_generate_version_header target prefix header_dir)
    string(TOLOWER ${prefix} lower)
    set(TOV_VERSION_PREFIX ${prefix})
    set(TOV_VERSION_GUARD "${prefix}_${prefix}_VERSION_H")
    set(file ${CMAKE_CURRENT_BINARY_DIR}/include/${header_dir}/${lower}_version.h)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/tov_version.h.in ${file} @ONLY)
    target_sources(${target} PUBLIC
        FILE_SET HEADERS BASE_DIRS ${CMAKE_CURRENT_BINARY_DIR}/include FILES ${file})
endfunction()
