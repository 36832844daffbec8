# Installation and the CMake packages TOVLogger and TOVCompression.
include(CMakePackageConfigHelpers)

set(TOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(_tov_installed_targets)

# The back end (TOV::log4qt): its headers keep their Log4Qt paths (log4qt/..., log4qt/helpers/...,
# log4qt/varia/...); internal *_p.h headers stay behind.
if(TARGET log4qt-compat)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/log4qt/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/log4qt
        FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE)
    install(FILES ${PROJECT_BINARY_DIR}/src/log4qt/include/log4qt/log4qtshared.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/log4qt)
    list(APPEND _tov_installed_targets log4qt-compat)
endif()

# Libraries list their installable headers in the target property TOV_PUBLIC_HEADERS
# (absolute paths) and the folder below include/ in TOV_HEADER_DIR.
foreach(target TOVLogger tovcompression)
    if(TARGET ${target})
        get_target_property(headers ${target} TOV_PUBLIC_HEADERS)
        get_target_property(dir ${target} TOV_HEADER_DIR)
        if(headers AND dir)
            install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir})
        endif()
        list(APPEND _tov_installed_targets ${target})
    endif()
endforeach()

if(_tov_installed_targets)
    install(TARGETS ${_tov_installed_targets} EXPORT TOVTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT TOVTargets NAMESPACE TOV:: DESTINATION ${TOV_CMAKE_DIR}/TOV)

    set(_tov_packages)
    if(TARGET TOVLogger)
        list(APPEND _tov_packages TOVLogger)
    endif()
    if(TARGET tovcompression)
        list(APPEND _tov_packages TOVCompression)
    endif()
    foreach(package IN LISTS _tov_packages)
        configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
            ${PROJECT_BINARY_DIR}/${package}Config.cmake
            INSTALL_DESTINATION ${TOV_CMAKE_DIR}/${package})
        write_basic_package_version_file(${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
            VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
        install(FILES ${PROJECT_BINARY_DIR}/${package}Config.cmake
            ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
            DESTINATION ${TOV_CMAKE_DIR}/${package})
    endforeach()
endif()
