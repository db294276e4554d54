# What `cmake --install BUILD --prefix P` puts where: the module with its soname and
# development link, the companion library, the public headers under P/include/kqplay,
# kqplay.pc and the CMake package (find_package(kqplay) gives kqplay::kqplay), and the
# host and the writer in P/bin with their manual pages in P/share/man/man1.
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

# The manual pages kqplay(1) and kqmux(1), written by the build from each program's --help
# (cmake/man_page.cpp) whenever the program changes, so the page says what the program
# does; installed under P/share/man/man1.
add_executable(kq_man_page ${CMAKE_CURRENT_LIST_DIR}/man_page.cpp)
set(KQ_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${KQ_MAN_DIR})
set(_kq_man_pages "")
foreach(_kq_page IN ITEMS "kqplay_host;kqplay;play recordings and live streams of network cameras;kqmux(1)"
                          "kqmux;kqmux;write sample recordings in the stream formats kqplay plays;kqplay(1)")
  list(GET _kq_page 0 _kq_target)
  list(GET _kq_page 1 _kq_name)
  list(GET _kq_page 2 _kq_summary)
  list(GET _kq_page 3 _kq_see_also)
  add_custom_command(OUTPUT ${KQ_MAN_DIR}/${_kq_name}.1
                     COMMAND kq_man_page $<TARGET_FILE:${_kq_target}> ${_kq_name} 1 ${PROJECT_VERSION} ${_kq_summary}
                             ${_kq_see_also} ${KQ_MAN_DIR}/${_kq_name}.1
                     DEPENDS kq_man_page ${_kq_target} COMMENT "Writing the manual page ${_kq_name}(1)" VERBATIM)
  list(APPEND _kq_man_pages ${KQ_MAN_DIR}/${_kq_name}.1)
endforeach()
add_custom_target(kq_man_pages ALL DEPENDS ${_kq_man_pages})
install(FILES ${_kq_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
