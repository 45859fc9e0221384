# libFuzzer smoke runs of the manifest reader, the signature check, the manifest path rule and the
# URL parser.
#
# A clang build compiles the targets here; any other build (the usual g++ one) still runs them, built
# by run_fuzz.sh with clang++ in a small side build under the binary folder, when clang++ is installed.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(_fuzz_work ${PROJECT_BINARY_DIR}/fuzz)
set(_fuzz_seconds 20)
set(_fuzz_targets manifest path url)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR OMBRAX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OMBRAX_FUZZ needs clang as the C++ compiler")
  endif()
  foreach(t ${_fuzz_targets})
    add_executable(fuzz_${t} ${_fuzz_dir}/${t}_fuzz.cpp
      ${PROJECT_SOURCE_DIR}/src/games/manifest.cpp ${PROJECT_SOURCE_DIR}/src/games/windows_names.cpp
      ${PROJECT_SOURCE_DIR}/src/util/case_fold.cpp ${PROJECT_SOURCE_DIR}/src/games/transfer_limits.cpp
      ${PROJECT_SOURCE_DIR}/src/platform/linux/files_posix.cpp ${PROJECT_SOURCE_DIR}/src/util/json.cpp
      ${PROJECT_SOURCE_DIR}/src/util/utf8.cpp ${PROJECT_SOURCE_DIR}/src/util/crypto.cpp
      ${PROJECT_SOURCE_DIR}/src/util/http.cpp ${PROJECT_SOURCE_DIR}/src/util/url.cpp)
    target_include_directories(fuzz_${t} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src/generated)
    add_dependencies(fuzz_${t} ombrax_core)  # makes the case-folding table
    target_compile_options(fuzz_${t} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(fuzz_${t} PRIVATE CURL::libcurl OpenSSL::Crypto nlohmann_json::nlohmann_json)
    add_test(NAME fuzz_${t}
      COMMAND bash ${_fuzz_dir}/run_fuzz.sh run ${PROJECT_SOURCE_DIR} ${_fuzz_work} ${t} ${_fuzz_seconds}
              $<TARGET_FILE:fuzz_${t}>)
    set_tests_properties(fuzz_${t} PROPERTIES LABELS fuzz TIMEOUT 180)
  endforeach()
else()
  find_program(OMBRAX_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
  if(OMBRAX_CLANGXX)
    add_test(NAME fuzz_build COMMAND bash ${_fuzz_dir}/run_fuzz.sh build ${PROJECT_SOURCE_DIR} ${_fuzz_work})
    set_tests_properties(fuzz_build PROPERTIES LABELS fuzz TIMEOUT 900 FIXTURES_SETUP fuzz_binaries
      ENVIRONMENT "CXX_FUZZ=${OMBRAX_CLANGXX}")
    foreach(t ${_fuzz_targets})
      add_test(NAME fuzz_${t}
        COMMAND bash ${_fuzz_dir}/run_fuzz.sh run ${PROJECT_SOURCE_DIR} ${_fuzz_work} ${t} ${_fuzz_seconds})
      set_tests_properties(fuzz_${t} PROPERTIES LABELS fuzz TIMEOUT 180 FIXTURES_REQUIRED fuzz_binaries)
    endforeach()
  else()
    message(STATUS "clang++ not found: the fuzz smoke runs are not registered")
  endif()
endif()
