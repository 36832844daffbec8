# SPDX-License-Identifier: BSD-3-Clause
# Installation: the libraries with their headers, CMake packages and pkg-config files, split into
# install components that are also the Debian packages (cmake --build <dir> --target package).
#
#   component        Debian package          holds
#   log4qt           liblog4qt-compat2       the back end's shared library
#   log4qt_dev       liblog4qt-compat-dev    its headers (log4qt/...), CMake package TOVLog4Qt,
#                                            log4qt-compat.pc, the .so link
#   logger           libtovlogger2           libTOVLogger
#   logger_dev       libtovlogger-dev        TOVLogger/... headers, CMake package TOVLogger,
#                                            tovlogger.pc
#   compression      libtovcompression2      libtovcompression
#   compression_dev  libtovcompression-dev   tovcompression/... headers, CMake package
#                                            TOVCompression, tovcompression.pc
#   tovcomp          tovcomp                 the tool and its manual page (src/tools/tovcomp)
#
# Each library has its own export set, so that one -dev package works without the others' files.
include(CMakePackageConfigHelpers)

set(TOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(TOV_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(TOV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(TOV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(TOV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(TOV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# tov_install_library(<target> <component> <CMake package> <pkg-config module>)
# Installs the shared library into <component>, and into <component>_dev its headers (the
# target's HEADERS file set), the .so link, the CMake package <CMake package> from
# cmake/<CMake package>Config.cmake.in and the pkg-config file from cmake/<module>.pc.in.
function(tov_install_library target component package module)
    install(TARGETS ${target} EXPORT ${package}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ${component} NAMELINK_COMPONENT ${component}_dev
        FILE_SET HEADERS COMPONENT ${component}_dev)
    install(EXPORT ${package}Targets NAMESPACE TOV::
        DESTINATION ${TOV_CMAKE_DIR}/${package} COMPONENT ${component}_dev)

    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
        ${PROJECT_BINARY_DIR}/${package}Config.cmake
        INSTALL_DESTINATION ${TOV_CMAKE_DIR}/${package})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/${package}Config.cmake
        ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
        DESTINATION ${TOV_CMAKE_DIR}/${package} COMPONENT ${component}_dev)

    # A pkg-config file names the prefix it is installed under, which is known only when
    # installing (cmake --install --prefix, the packages' /usr). So the template is filled in
    # twice: at configure time all but the prefix, when installing the prefix.
    get_target_property(TOV_PC_LIBRARY ${target} OUTPUT_NAME)
    if(NOT TOV_PC_LIBRARY)
        set(TOV_PC_LIBRARY ${target})
    endif()
    set(TOV_PC_PREFIX "@TOV_PC_INSTALL_PREFIX@")
    set(stage ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc.in)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in ${stage} @ONLY)
    if(IS_ABSOLUTE "${TOV_PKGCONFIG_DIR}")
        set(dir "${TOV_PKGCONFIG_DIR}")
    else()
        set(dir "\${CMAKE_INSTALL_PREFIX}/${TOV_PKGCONFIG_DIR}")
    endif()
    install(CODE "
        set(TOV_PC_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        set(_tov_pc \"\$ENV{DESTDIR}${dir}/${module}.pc\")
        message(STATUS \"Installing: \${_tov_pc}\")
        configure_file(\"${stage}\" \"\${_tov_pc}\" @ONLY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_tov_pc}\")
        " COMPONENT ${component}_dev)
endfunction()

tov_install_library(log4qt-compat log4qt TOVLog4Qt log4qt-compat)
tov_install_library(TOVLogger logger TOVLogger tovlogger)
tov_install_library(tovcompression compression TOVCompression tovcompression)

include(cmake/TOVDebian.cmake)
