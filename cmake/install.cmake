# cmake/install.cmake: what `cmake --install` puts under the prefix.
#
# Everything installed finds everything else relative to where it is, so the
# prefix may be chosen when installing (--prefix) as well as when
# configuring (CMAKE_INSTALL_PREFIX).
include(CMakePackageConfigHelpers)

set(VOREX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorex)

install(TARGETS vorex vorex_eval RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vorex_static vorex_shared EXPORT vorexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vorex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(vorex) -> vorex::vorex, the static library, which brings the
# libraries it needs, and vorex::vorex_shared.
install(EXPORT vorexTargets NAMESPACE vorex:: DESTINATION ${VOREX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vorexConfig.cmake
                              INSTALL_DESTINATION ${VOREX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorexConfig.cmake ${PROJECT_BINARY_DIR}/vorexConfigVersion.cmake
        DESTINATION ${VOREX_CMAKE_DIR})

# pkg-config: the prefix from where the .pc file lies (pcfiledir); -lvorex
# is the shared library, and `pkg-config --static` adds what the static one
# needs.
set(VOREX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if (IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VOREX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else ()
  file(RELATIVE_PATH up "/root/${VOREX_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(VOREX_PC_PREFIX "\${pcfiledir}/${up}")
endif ()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorex.pc.in ${PROJECT_BINARY_DIR}/vorex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorex.pc DESTINATION ${VOREX_PC_DIR})
