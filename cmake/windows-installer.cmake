# The Windows installer of the command line (packaging/windows/ombrax.nsi), made with Debian's
# makensis: build/windows/ombrax-setup.exe. Publish it with
#   ombrax-publish launcher ombrax-setup.exe PUBLISH-ROOT --version V --key KEY --target windows-x86_64
find_program(OMBRAX_MAKENSIS makensis)
if(OMBRAX_MAKENSIS)
  set(_setup ${PROJECT_BINARY_DIR}/ombrax-setup.exe)
  add_custom_command(OUTPUT ${_setup}
    COMMAND ${OMBRAX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DAPP_ID=${OMBRAX_APP_ID}
      -DSOURCE=$<TARGET_FILE:ombrax> -DOUTFILE=${_setup} ${PROJECT_SOURCE_DIR}/packaging/windows/ombrax.nsi
    DEPENDS ombrax ${PROJECT_SOURCE_DIR}/packaging/windows/ombrax.nsi
    COMMENT "Making the Windows installer")
  add_custom_target(windows_installer ALL DEPENDS ${_setup})
endif()
