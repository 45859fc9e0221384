# Release settings and the Debian package: configuring a release with development values fails,
# packaging a development build is refused, and the .deb of a release build installs, opens
# ombrax:// links with the installed launcher and uninstalls cleanly. The package test installs
# with dpkg (as root), so it runs alone.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

add_test(NAME package_release_settings
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/release_settings_test.py
    --source ${PROJECT_SOURCE_DIR} --dev-build ${PROJECT_BINARY_DIR}
    --publisher $<TARGET_FILE:ombrax-publish>
    --work ${PROJECT_BINARY_DIR}/package-tests/settings)
set_tests_properties(package_release_settings PROPERTIES LABELS package TIMEOUT 600)

if(TARGET ombrax-launcher)
  add_test(NAME package_deb
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/package_test.py
      --source ${PROJECT_SOURCE_DIR} --publisher $<TARGET_FILE:ombrax-publish>
      --work ${PROJECT_BINARY_DIR}/package-tests/release
      --artifacts ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(package_deb PROPERTIES LABELS package TIMEOUT 3600 RUN_SERIAL TRUE)
endif()
