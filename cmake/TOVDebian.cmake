# SPDX-License-Identifier: BSD-3-Clause
# Debian packages of the install components (cmake/TOVPackaging.cmake), made by CPack:
# cmake --build <dir> --target package, or scripts/package.sh. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr so that the libraries go to /usr/lib/<multiarch> and carry no
# RUNPATH; CPack installs every package under /usr whatever the configured prefix.
if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

set(TOV_DEB_MAINTAINER "The TOV developers <tov-developers@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(TOV_DEB_SOURCE tov)
set(TOV_DEB_RELEASE 1)
set(TOV_DEB_VERSION ${PROJECT_VERSION}-${TOV_DEB_RELEASE})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(STATUS "Debian packages: configure with -DCMAKE_INSTALL_PREFIX=/usr for the "
        "multiarch library folder and no RUNPATH (scripts/package.sh does)")
endif()

# /usr/share/doc/<package>/copyright in the machine-readable format, with the license of
# LICENSE, and the changelog that every Debian package carries. Packages only: a plain install
# leaves them out (EXCLUDE_FROM_ALL).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _tov_license)
if(NOT _tov_license MATCHES "^Copyright \\(c\\) ([0-9, -]+), ([^\n]+)\n")
    message(FATAL_ERROR "LICENSE does not start with its copyright line")
endif()
set(TOV_DEB_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
# The license text below the copyright lines, as a field's continuation lines: indented by one
# blank, an empty line written as " .".
string(REGEX REPLACE "^.*\nAll rights reserved\\.\n\n" "" _tov_license "${_tov_license}")
string(STRIP "${_tov_license}" _tov_license)
string(REGEX REPLACE "\n\n" "\n.\n" TOV_DEB_LICENSE_TEXT "${_tov_license}")
string(REPLACE "\n" "\n " TOV_DEB_LICENSE_TEXT " ${TOV_DEB_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
    ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

# Dated by SOURCE_DATE_EPOCH when it is set, as reproducible builds want.
string(TIMESTAMP TOV_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
    ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
execute_process(COMMAND ${GZIP_EXECUTABLE} -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
    COMMAND_ERROR_IS_FATAL ANY)

# Package names as Debian's: lower case, a runtime library's package named for its SONAME.
foreach(target log4qt-compat TOVLogger tovcompression)
    get_target_property(_tov_so_${target} ${target} SOVERSION)
endforeach()
set(_tov_packages
    log4qt liblog4qt-compat${_tov_so_log4qt-compat}
    log4qt_dev liblog4qt-compat-dev
    logger libtovlogger${_tov_so_TOVLogger}
    logger_dev libtovlogger-dev
    compression libtovcompression${_tov_so_tovcompression}
    compression_dev libtovcompression-dev
    tovcomp tovcomp)
set(CPACK_COMPONENTS_ALL)
while(_tov_packages)
    list(POP_FRONT _tov_packages component package)
    string(TOUPPER ${component} upper)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    set(TOV_DEB_PACKAGE_${component} ${package})
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        RENAME changelog.Debian.gz
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TOV_DEB_SOURCE})
set(CPACK_PACKAGE_VENDOR "The TOV developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own summary line. CPack would put a shared
# one in front of it, the project's description, unless the shared one is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOV_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${TOV_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on Debian's own libraries come from dpkg-shlibdeps. It finds the project's
# libraries in the other packages' staging folders (relative to the one being packed) but has
# no dependency information for them, so those are named below, as a shlibs file would.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
foreach(component log4qt logger compression)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        ../${component}/usr/${CMAKE_INSTALL_LIBDIR})
endforeach()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The library packages activate dpkg's ldconfig trigger, which refreshes the loader's cache.
# CPack adds postinst and postrm scripts that call ldconfig as well: redundant, harmless.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
foreach(component LOG4QT LOGGER COMPRESSION)
    set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
endforeach()

set(_tov_runtime "(>= ${PROJECT_VERSION})")
set(_tov_exact "(= ${TOV_DEB_VERSION})")
set(_tov_qt_dev "qt6-base-dev (>= 6.4)")

set(CPACK_DEBIAN_LOG4QT_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LOG4QT_DESCRIPTION "logging back end with the Log4Qt API for Qt 6
liblog4qt-compat is a logging library for Qt 6 programs with the API of Log4Qt
(namespace Log4Qt, headers log4qt/...): levels, a logger hierarchy, console,
file and rolling file appenders, pattern, simple and TTCC layouts, and
log4j-style property files that can be watched for changes.

This package contains the shared library.")

set(CPACK_DEBIAN_LOG4QT_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LOG4QT_DEV_PACKAGE_DEPENDS
    "${TOV_DEB_PACKAGE_log4qt} ${_tov_exact}, ${_tov_qt_dev}")
set(CPACK_DEBIAN_LOG4QT_DEV_DESCRIPTION "logging back end with the Log4Qt API for Qt 6 - development files
liblog4qt-compat is a logging library for Qt 6 programs with the API of Log4Qt
(namespace Log4Qt, headers log4qt/...).

This package contains the headers, the CMake package TOVLog4Qt (target
TOV::Log4Qt) and the pkg-config module log4qt-compat.")

set(CPACK_DEBIAN_LOGGER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LOGGER_PACKAGE_DEPENDS "${TOV_DEB_PACKAGE_log4qt} ${_tov_runtime}")
set(CPACK_DEBIAN_LOGGER_DESCRIPTION "named loggers for Qt 6 programs
libTOVLogger gives Qt 6 programs named loggers over a Log4Qt-compatible back
end, configured from a log4j-style property file that is watched for changes
or from built-in defaults, with stream-style statement macros that cost one
level query when disabled, a rolling file appender and diagnostic helpers.

This package contains the shared library.")

set(CPACK_DEBIAN_LOGGER_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LOGGER_DEV_PACKAGE_DEPENDS
    "${TOV_DEB_PACKAGE_logger} ${_tov_exact}, ${TOV_DEB_PACKAGE_log4qt_dev} ${_tov_exact}, ${_tov_qt_dev}")
set(CPACK_DEBIAN_LOGGER_DEV_DESCRIPTION "named loggers for Qt 6 programs - development files
libTOVLogger gives Qt 6 programs named loggers over a Log4Qt-compatible back
end, configured from a log4j-style property file or built-in defaults.

This package contains the headers, the CMake package TOVLogger (target
TOV::Logger) and the pkg-config module tovlogger.")

set(CPACK_DEBIAN_COMPRESSION_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_COMPRESSION_PACKAGE_DEPENDS "${TOV_DEB_PACKAGE_logger} ${_tov_runtime}")
set(CPACK_DEBIAN_COMPRESSION_DESCRIPTION "bzip2-compressed tar archives for Qt 6 programs
libtovcompression packs a directory tree, or files and memory buffers, into a
bzip2-compressed tar archive on any QIODevice, and unpacks such archives (and,
when asked, those of GNU tar and bsdtar) into a directory or into memory. Every
pack or unpack runs as a background job with progress signals and abort.

This package contains the shared library.")

set(CPACK_DEBIAN_COMPRESSION_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_COMPRESSION_DEV_PACKAGE_DEPENDS
    "${TOV_DEB_PACKAGE_compression} ${_tov_exact}, ${TOV_DEB_PACKAGE_logger_dev} ${_tov_exact}, ${_tov_qt_dev}")
set(CPACK_DEBIAN_COMPRESSION_DEV_DESCRIPTION "bzip2-compressed tar archives for Qt 6 programs - development files
libtovcompression packs and unpacks bzip2-compressed tar archives as background
jobs of Qt 6 programs (TOV::Compress).

This package contains the headers, the CMake package TOVCompression (target
TOV::Compression) and the pkg-config module tovcompression.")

set(CPACK_DEBIAN_TOVCOMP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOVCOMP_PACKAGE_DEPENDS
    "${TOV_DEB_PACKAGE_compression} ${_tov_runtime}, ${TOV_DEB_PACKAGE_logger} ${_tov_runtime}")
set(CPACK_DEBIAN_TOVCOMP_DESCRIPTION "pack, list and unpack bzip2-compressed tar archives
tovcomp packs a directory into a bzip2-compressed tar archive, lists archives
and unpacks them, its own and those of GNU tar and bsdtar. It stores symbolic
and hard links as links, keeps permission bits, owners and modification times,
compresses on one thread per core with the same archive bytes whatever their
number, and names on standard error every entry it leaves out, with the reason.")

include(CPack)
