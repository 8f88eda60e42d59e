# Installation rules and the packages CPack makes from them. Included from the top-level
# CMakeLists.txt after the program's target exists.
#
# What every package shares comes first; each platform's installation and package follow in a
# section of their own.
include(GNUInstallDirs)

set(MOVRA_MAINTAINER "Orvane <movra@orvane.com>" CACHE STRING
    "Name and e-mail address of the packages' maintainer")
set(MOVRA_HOMEPAGE "https://movra.orvane.com/" CACHE STRING "Home page named by the packages")
set(MOVRA_APP_ID "com.orvane.movra")

set(CPACK_PACKAGE_NAME movra)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${MOVRA_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MOVRA_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Movra chat")
# The long description, in lines short enough for the Debian control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Movra gives the Movra chat a window of its own on the desktop, with its\n"
       "own icon in the menus and the dock. The chat runs in the system web\n"
       "engine; sign-ins, cookies and stored messages are kept in the user's\n"
       "profile between runs, and starting Movra again brings its open window\n"
       "to the front.")
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# ------------------------------------------------------------------ Linux: the Debian package
if(SHELL_BACKEND STREQUAL "gtk")
  set(linux_data ${PROJECT_SOURCE_DIR}/packaging/linux)
  set(linux_out ${PROJECT_BINARY_DIR}/packaging/linux)
  set(icons ${PROJECT_SOURCE_DIR}/native/icons)

  install(TARGETS movra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${linux_data}/${MOVRA_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${linux_data}/${MOVRA_APP_ID}.metainfo.xml
                 ${linux_out}/${MOVRA_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${linux_out}/${MOVRA_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # Every size of the icon set, in the hicolor theme; the set's 256 x 256 picture is its
  # 128x128@2x.png. The set has no scalable picture.
  file(GLOB icon_files CONFIGURE_DEPENDS RELATIVE ${icons} ${icons}/*.png)
  foreach(f IN LISTS icon_files)
    if(f MATCHES "^([0-9]+)x([0-9]+)\\.png$")
      set(size "${CMAKE_MATCH_1}x${CMAKE_MATCH_2}")
    elseif(f MATCHES "^([0-9]+)x([0-9]+)@2x\\.png$")
      math(EXPR w "${CMAKE_MATCH_1} * 2")
      math(EXPR h "${CMAKE_MATCH_2} * 2")
      set(size "${w}x${h}")
    else()
      message(FATAL_ERROR "native/icons/${f}: not an icon size this build knows")
    endif()
    install(FILES ${icons}/${f} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME ${MOVRA_APP_ID}.png)
  endforeach()

  # The copyright file, the changelog and the manual page, the last two compressed as Debian
  # wants them: gzip -9 without the name and time stamp, so the same text gives the same bytes.
  configure_file(${linux_data}/copyright ${linux_out}/copyright @ONLY)
  configure_file(${linux_data}/changelog ${linux_out}/changelog @ONLY)
  configure_file(${linux_data}/movra.1 ${linux_out}/movra.1 @ONLY)
  set(compressed)
  foreach(f changelog movra.1)
    add_custom_command(OUTPUT ${linux_out}/${f}.gz
      COMMAND gzip -9 -n -k -f ${linux_out}/${f}
      DEPENDS ${linux_out}/${f} VERBATIM)
    list(APPEND compressed ${linux_out}/${f}.gz)
  endforeach()
  add_custom_target(movra_package_docs ALL DEPENDS ${compressed})
  install(FILES ${linux_out}/copyright ${linux_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
  install(FILES ${linux_out}/movra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # movra_<version>_<architecture>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MOVRA_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MOVRA_HOMEPAGE}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries' packages come from dpkg-shlibdeps and are added to these: what the
  # program needs at run time without linking it. The web engine takes TLS from glib-networking
  # (and the trusted authorities from ca-certificates), plays the chat's audio and video through
  # the GStreamer plug-ins (AAC and H.264 need libav and plugins-bad), and checks spelling with
  # a hunspell dictionary.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "glib-networking, ca-certificates, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, hunspell-en-us | hunspell-dictionary")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
