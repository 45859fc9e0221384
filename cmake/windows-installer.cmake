# The Windows installer of the command line (packaging/windows/ombrax.nsi), made with Debian's
# makensis: build/windows/ombrax-setup.exe. Publish it with
#   ombrax-publish launcher ombrax-setup.exe PUBLISH-ROOT --version V --key KEY --target windows-x86_64
# Like every package, only of a release build: in a development build the target refuses.
find_program(OMBRAX_MAKENSIS makensis)
if(OMBRAX_MAKENSIS AND OMBRAX_DEV_OVERRIDES)
  add_custom_target(windows_installer COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/refuse_dev_package.cmake)
elseif(OMBRAX_MAKENSIS)
  set(_setup ${PROJECT_BINARY_DIR}/ombrax-setup.exe)
  # With the window (where the WebView2 SDK was there): the window and its loader as well.
  set(_window_args "")
  set(_window_deps "")
  if(TARGET ombrax-launcher)
    set(_window_args -DWINDOW=$<TARGET_FILE:ombrax-launcher> -DLOADER=${OMBRAX_WEBVIEW2_LOADER})
    set(_window_deps ombrax-launcher)
  endif()
  add_custom_command(OUTPUT ${_setup}
    COMMAND ${OMBRAX_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION} -DAPP_ID=${OMBRAX_APP_ID}
      -DSOURCE=$<TARGET_FILE:ombrax> ${_window_args} -DOUTFILE=${_setup} ${PROJECT_SOURCE_DIR}/packaging/windows/ombrax.nsi
    DEPENDS ombrax ${_window_deps} ${PROJECT_SOURCE_DIR}/packaging/windows/ombrax.nsi
    COMMENT "Making the Windows installer")
  add_custom_target(windows_installer ALL DEPENDS ${_setup})
endif()
