# The real windowed launcher on an X display (Xvfb through scripts/session.sh when none is set).
if(TARGET ombrax-launcher)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME e2e_launcher_smoke
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/smoke_test.py
      --launcher $<TARGET_FILE:ombrax-launcher>
      --artifacts ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(e2e_launcher_smoke PROPERTIES LABELS e2e TIMEOUT 240)
endif()
