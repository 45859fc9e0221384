# The real windowed launcher on an X display (Xvfb through scripts/session.sh when none is set).
if(TARGET ombrax-launcher)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME e2e_launcher_smoke
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/smoke_test.py
      --launcher $<TARGET_FILE:ombrax-launcher>
      --artifacts ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(e2e_launcher_smoke PROPERTIES LABELS e2e TIMEOUT 240)
endif()

# Single instance and the whole play flow with real processes, servers and pointer input; each test
# runs its own X server.
if(TARGET ombrax-launcher)
  add_test(NAME e2e_single_instance
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.py
      --launcher $<TARGET_FILE:ombrax-launcher>
      --artifacts ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(e2e_single_instance PROPERTIES LABELS e2e TIMEOUT 240)
endif()
if(TARGET ombrax-launcher AND TARGET ombrax-publish AND TARGET demo-game)
  add_test(NAME e2e_play_flow
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/play_flow_test.py
      --launcher $<TARGET_FILE:ombrax-launcher>
      --publisher $<TARGET_FILE:ombrax-publish>
      --demo-game $<TARGET_FILE:demo-game>
      --artifacts ${PROJECT_BINARY_DIR}/artifacts)
  set_tests_properties(e2e_play_flow PROPERTIES LABELS e2e TIMEOUT 400)
endif()
