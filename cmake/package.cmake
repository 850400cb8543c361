# What a Linux installation holds, and the Debian package CPack makes of it
# (scripts/package-deb.sh): the executable, the desktop entry and the icon in the
# hicolor theme, drawn by the same script as the Windows icon.
include(GNUInstallDirs)
# Installing needs only what is installed, which scripts/package-deb.sh builds; not
# every test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS halvix-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/halvix-desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(hxd_icon_theme ${CMAKE_BINARY_DIR}/icons/hicolor)
set(hxd_icon_files "")
foreach(size 256 128 64 48 32 16)
  list(APPEND hxd_icon_files ${hxd_icon_theme}/${size}x${size}/apps/halvix-desktop.png)
endforeach()
add_custom_command(
  OUTPUT ${hxd_icon_files}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make-icon.py --png ${hxd_icon_theme}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-icon.py
  COMMENT "Drawing the icon theme images"
  VERBATIM)
add_custom_target(hxd_icons ALL DEPENDS ${hxd_icon_files})
install(DIRECTORY ${hxd_icon_theme} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# What Debian's checker asks of every package: the copyright, a changelog (the package is
# native: changelog.gz) and a manual page, both compressed as dpkg does it (gzip -9n, so
# the same input gives the same bytes). SOURCE_DATE_EPOCH, when set, dates the changelog;
# else the last commit does, so that configuring again rewrites nothing and two packages
# of one commit are the same.
find_program(HXD_GZIP gzip REQUIRED)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE hxd_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(hxd_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${hxd_commit_time})
    endif()
  endif()
endif()
string(TIMESTAMP HXD_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/linux/changelog.in ${CMAKE_BINARY_DIR}/debian-doc/changelog @ONLY)
set(hxd_doc_files ${CMAKE_BINARY_DIR}/debian-doc/changelog.gz ${CMAKE_BINARY_DIR}/debian-doc/halvix-desktop.1.gz)
add_custom_command(
  OUTPUT ${hxd_doc_files}
  COMMAND sh -c "${HXD_GZIP} -9nc \"$1\" > \"$2\"" gzip ${CMAKE_BINARY_DIR}/debian-doc/changelog
          ${CMAKE_BINARY_DIR}/debian-doc/changelog.gz
  COMMAND sh -c "${HXD_GZIP} -9nc \"$1\" > \"$2\"" gzip ${CMAKE_SOURCE_DIR}/resources/linux/halvix-desktop.1
          ${CMAKE_BINARY_DIR}/debian-doc/halvix-desktop.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian-doc/changelog ${CMAKE_SOURCE_DIR}/resources/linux/halvix-desktop.1
  COMMENT "Compressing the changelog and the manual page"
  VERBATIM)
add_custom_target(hxd_package_docs ALL DEPENDS ${hxd_doc_files})
install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/copyright ${CMAKE_BINARY_DIR}/debian-doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/halvix-desktop)
install(FILES ${CMAKE_BINARY_DIR}/debian-doc/halvix-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvix-desktop)
set(CPACK_PACKAGE_VENDOR Halvix)
set(CPACK_PACKAGE_CONTACT "Halvix desktop client <desktop@halvix.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Halvix web desktop as a desktop application")
set(CPACK_PACKAGE_DESCRIPTION "Opens a hosted Halvix web desktop in an application window of an installed
Chromium, Chrome or Edge, with a profile of its own, and supervises its pages
over the browser's DevTools protocol.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The libraries the executable needs, as dpkg-shlibdeps reads them from it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | google-chrome-stable | microsoft-edge-stable")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
