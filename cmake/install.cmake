# What `cmake --install BUILD --prefix P` puts where: the module with its soname and
# development link, the companion library, the public headers under P/include/kqplay,
# kqplay.pc and the CMake package (find_package(kqplay) gives kqplay::kqplay), and the
# host and the writer in P/bin.
include(CMakePackageConfigHelpers)

set(KQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kqplay)
set(KQ_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS kqplay EXPORT kqplayTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kqplay)
# Loaded with dlopen and handed to KQ_PLAY_InitDDraw; nothing links it.
install(TARGETS kqcompanion EXPORT kqplayTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kqdefs.h ${PROJECT_SOURCE_DIR}/include/kqframe.h
              ${PROJECT_SOURCE_DIR}/include/kqplay.h ${PROJECT_SOURCE_DIR}/include/kqwindow.h
              ${PROJECT_SOURCE_DIR}/include/kqvoice.h ${PROJECT_SOURCE_DIR}/include/kqcompanion.h
              ${PROJECT_SOURCE_DIR}/include/kqsound.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kqplay)
install(TARGETS kqplay_host kqmux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT kqplayTargets NAMESPACE kqplay:: DESTINATION ${KQ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kqplayConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kqplayConfig.cmake INSTALL_DESTINATION ${KQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kqplayConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kqplayConfig.cmake ${PROJECT_BINARY_DIR}/kqplayConfigVersion.cmake
        DESTINATION ${KQ_CMAKE_DIR})

# The .pc file names its prefix relative to where it lies, so it holds for any --prefix.
file(RELATIVE_PATH KQ_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KQ_PC_TO_PREFIX "${KQ_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kqplay.pc.in ${PROJECT_BINARY_DIR}/kqplay.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kqplay.pc DESTINATION ${KQ_PKGCONFIG_DIR})
