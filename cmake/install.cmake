# Installation and Debian packaging of the desktop app: the binary, its launcher entry (which
# declares the corvantis-desktop:// scheme handler used by the sign-in callback) and its icon.
include(GNUInstallDirs)

# Installing and packaging take the app as built: the install step must not rebuild the whole tree
# (tests, benchmarks, the local server), none of which ships.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS corvantis-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program's module for WebKit's web process, where the program looks for it: beside the
# folder that holds the program (bin), whatever the platform's library folder is called.
install(TARGETS corvantis-web-process LIBRARY DESTINATION lib/corvantis-desktop-web-process)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvantis-desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvantis-desktop.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Wayland capture: the KWin script the program loads on KDE Plasma, and the GNOME Shell
# extension (a user install puts it in the user's extensions folder, ~/.local/share/gnome-shell;
# the package in the system's, where every user can enable it).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kwin/corvantis-activity.js
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvantis-desktop/kwin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/gnome-shell/corvantis-desktop@arvelmont.com
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions)

# A direct install (no DESTDIR, so not a package being staged) registers the scheme handler for
# the installing user, so the browser can hand the sign-in callback back to the app. Packages
# rely on the system's desktop-database trigger instead.
option(CORVANTIS_REGISTER_SCHEME "Register the corvantis-desktop:// handler on install" ON)
if(CORVANTIS_REGISTER_SCHEME)
  install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "")
      set(apps "${CMAKE_INSTALL_PREFIX}/share/applications")
      find_program(update_desktop_database update-desktop-database)
      if(update_desktop_database)
        execute_process(COMMAND "${update_desktop_database}" "${apps}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(WARNING "update-desktop-database failed on ${apps}")
        endif()
      endif()
      find_program(xdg_mime xdg-mime)
      if(xdg_mime)
        execute_process(COMMAND "${xdg_mime}" default corvantis-desktop.desktop
                                x-scheme-handler/corvantis-desktop RESULT_VARIABLE rc)
        if(rc EQUAL 0)
          message(STATUS "Registered corvantis-desktop.desktop for x-scheme-handler/corvantis-desktop")
        else()
          message(WARNING "xdg-mime could not register the corvantis-desktop:// handler")
        endif()
      endif()
    endif()
  ]])
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvantis-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Arvelmont")
set(CPACK_PACKAGE_CONTACT "Corvantis <soporte@corvantis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Registro de tiempo para abogados: convierte el trabajo frente a cada documento en sugerencias")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvantis.example")
find_program(CORVANTIS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANTIS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libwebkit2gtk-4.1-0, libgtk-3-0, libx11-6, libxss1, libbrotli1, libstdc++6, libc6")
endif()
include(CPack)
