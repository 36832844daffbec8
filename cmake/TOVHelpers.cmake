# Warnings and defines every target of the project builds with.
function(tov_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_compile_definitions(${target} PRIVATE QT_NO_FOREACH QT_NO_CAST_FROM_BYTEARRAY)
endfunction()

# tov_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [TIMEOUT <s>])
# Builds a Qt Test program into bin/ and registers it with CTest.
# The test programs of one folder reuse one precompiled header of Qt Test and Qt Core: parsing
# them is most of each program's compile time. One per folder, because Qt Test defines the
# folder of the program (QT_TESTCASE_BUILDDIR), which a precompiled header must agree on.
# Programs with Qt's GUI modules, which Qt Test's header reads differently, parse it as usual.
function(tov_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "tov_pch_${folder}" pch)
    set(gui FALSE)
    foreach(library IN LISTS ARG_LIBRARIES)
        if(library MATCHES "Widgets|Gui|Pdf")
            set(gui TRUE)
        endif()
    endforeach()
    if(NOT gui AND NOT TARGET ${pch})
        add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/tov_test_pch.cpp)
        target_link_libraries(${pch} PRIVATE Qt6::Core Qt6::Test)
        tov_target_defaults(${pch})
        target_precompile_headers(${pch} PRIVATE <QtTest/QtTest>)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Test ${ARG_LIBRARIES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    tov_target_defaults(${name})
    if(NOT gui)
        target_precompile_headers(${name} REUSE_FROM ${pch})
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    # The sanitizer runtime's options of a TOV_SANITIZE build (top-level CMakeLists.txt).
    if(TOV_SANITIZER_TEST_ENVIRONMENT)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${TOV_SANITIZER_TEST_ENVIRONMENT})
    endif()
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
