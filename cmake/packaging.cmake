# Installation layout and the Debian package made by `cpack`.
include(GNUInstallDirs)

# The maker's publishing tool stays out of the players' package.
foreach(program ombrax-launcher ombrax)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The entry's Exec is the launcher's path under the prefix of the install that writes it (cpack's is
# only known then), so the menu entry and ombrax:// links work as soon as the package is in.
install(CODE "
  set(OMBRAX_APP_ID [[${OMBRAX_APP_ID}]])
  set(OMBRAX_DESKTOP_TEMPLATE [[${PROJECT_SOURCE_DIR}/packaging/ombrax-launcher.desktop.in]])
  set(OMBRAX_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(OMBRAX_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake]])
")

foreach(size 32 128)
  if(EXISTS ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${OMBRAX_APP_ID}.png)
  endif()
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${OMBRAX_APP_ID}.png)
endif()

set(CPACK_GENERATOR DEB)
# A Debian package lives under /usr. DESTDIR staging keeps CMAKE_INSTALL_PREFIX at /usr while cpack
# installs, so paths written at install time (the desktop entry's Exec) are the installed ones.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME ombrax-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "OMBRAX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OMBRAX game launcher")
set(CPACK_PACKAGE_CONTACT "OMBRAX <support@ombrax.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Every visible text is Korean: without a face that covers Hangul each letter is a box. Added to the
# libraries' dependencies that shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-nanum")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils, gstreamer1.0-plugins-good")
set(CPACK_STRIP_FILES ON)
# Only a release build may become a package.
if(OMBRAX_DEV_OVERRIDES)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/refuse_dev_package.cmake)
endif()
include(CPack)
