# Installation layout and the Debian package (scripts/package.sh runs cpack).
#   /usr/bin                 vkpprinter, vkpclient, vkpscript
#   /usr/libexec/vkpprinter  the device, exchange and update emulators, the
#                            maker-library emulators (libelzab-emulator.so, ...)
#   /usr/lib/systemd/system  vkpprinter.service
#   /usr/share/doc/vkpprinter  README, configuration and architecture notes
include(GNUInstallDirs)
# Installing (and cpack) takes what is built and builds nothing itself:
# scripts/package.sh builds exactly the packaged targets first, so a package
# never waits for the tests and benchmarks to build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VKP_PACKAGED_PROGRAMS vkpprinter vkpclient vkpscript)
set(VKP_PACKAGED_TOOLS posnet-emulator thermal-emulator kasaposnet-emulator exchange-emulator update-emulator
    elzab-emulator farex-emulator)

foreach(t ${VKP_PACKAGED_PROGRAMS})
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(t ${VKP_PACKAGED_TOOLS})
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vkpprinter
                         LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vkpprinter)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/vkpprinter.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/configuration.md
              ${PROJECT_SOURCE_DIR}/docs/architecture.md ${PROJECT_SOURCE_DIR}/docs/api.md
              ${PROJECT_SOURCE_DIR}/docs/openapi.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vkpprinter)
set(CPACK_PACKAGE_VENDOR Kelware)
set(CPACK_PACKAGE_CONTACT "Kelware <vkpprinter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VKP Printer: fiscal print server for Polish fiscal printers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst
    ${PROJECT_SOURCE_DIR}/packaging/linux/prerm
    ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The targets scripts/package.sh builds before running cpack.
add_custom_target(package-targets)
foreach(t ${VKP_PACKAGED_PROGRAMS} ${VKP_PACKAGED_TOOLS})
  if(TARGET ${t})
    add_dependencies(package-targets ${t})
  endif()
endforeach()
