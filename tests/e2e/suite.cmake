# The real windowed launcher on an X display (Xvfb through scripts/session.sh when none is set), with
# real processes, servers and pointer input; each test runs its own X server.
if(TARGET ombrax-launcher)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)

  # ombrax_e2e_test(NAME SCRIPT TIMEOUT [EXTRA-ARGS...]): SCRIPT runs against this build's launcher
  # and leaves its screenshots and logs under artifacts/.
  function(ombrax_e2e_test name script timeout)
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script}
        --launcher $<TARGET_FILE:ombrax-launcher> ${ARGN}
        --artifacts ${PROJECT_BINARY_DIR}/artifacts)
    set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${timeout})
  endfunction()

  ombrax_e2e_test(e2e_launcher_smoke smoke_test.py 240)
  ombrax_e2e_test(e2e_single_instance single_instance_test.py 240)
  ombrax_e2e_test(e2e_display display_test.py 240)
  ombrax_e2e_test(e2e_tray_host tray_host_test.py 300)
  ombrax_e2e_test(e2e_login login_test.py 300 --ombrax $<TARGET_FILE:ombrax>)
  if(TARGET ombrax-publish AND TARGET demo-game)
    ombrax_e2e_test(e2e_play_flow play_flow_test.py 400
      --publisher $<TARGET_FILE:ombrax-publish>
      --demo-game $<TARGET_FILE:demo-game>)
  endif()
  # The Windows build of the demo game through Wine; the launcher makes the prefix on the first start.
  if(TARGET ombrax-publish AND TARGET demo-game-windows)
    ombrax_e2e_test(e2e_windows_game windows_game_test.py 400
      --publisher $<TARGET_FILE:ombrax-publish>
      --demo-game ${OMBRAX_WINDOWS_DEMO_GAME}
      --ombrax $<TARGET_FILE:ombrax>)
  endif()
endif()
