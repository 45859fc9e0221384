# Page tests: the launcher screen in Debian's headless Chromium, driven through playwright-core.
# scripts/setup.sh installs tests/ui/node_modules; without it the run fails on the missing import.
find_program(OMBRAX_NODE node)
if(NOT OMBRAX_NODE)
  # Still registered, so a machine without Node reports a failed test instead of skipping it.
  set(OMBRAX_NODE node)
endif()
add_test(NAME ui_page
  COMMAND ${OMBRAX_NODE} --test
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(ui_page PROPERTIES
  LABELS ui
  TIMEOUT 1200
  ENVIRONMENT "OMBRAX_UI_ARTIFACTS=${PROJECT_BINARY_DIR}/artifacts/ui")
