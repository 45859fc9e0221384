# Installation layout and the Debian package made by `cpack`.
include(GNUInstallDirs)

# The maker's publishing tool stays out of the players' package.
foreach(program ombrax-launcher ombrax)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/ombrax-launcher.desktop.in
  ${PROJECT_BINARY_DIR}/packaging/${OMBRAX_APP_ID}.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${OMBRAX_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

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
set(CPACK_PACKAGE_NAME ombrax-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "OMBRAX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OMBRAX game launcher")
set(CPACK_PACKAGE_CONTACT "OMBRAX <support@ombrax.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils, fonts-noto-cjk, gstreamer1.0-libav")
set(CPACK_STRIP_FILES ON)
include(CPack)
