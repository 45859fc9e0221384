# A release (OMBRAX_DEV_OVERRIDES=OFF) takes every deployment setting from the build and nothing from
# the environment, so the build itself must hold the real ones: configuring stops, naming the
# setting, while one still holds a development value.
function(_ombrax_release_error setting why)
  message(FATAL_ERROR "${setting}: ${why} (a release build, OMBRAX_DEV_OVERRIDES=OFF, needs the real "
    "value; see \"Making a release\" in README.md)")
endfunction()

function(ombrax_check_release_settings)
  foreach(setting OMBRAX_PATCH_BASE_URL OMBRAX_ACCOUNT_API_URL OMBRAX_SIGNIN_URL OMBRAX_WEB_ORIGIN)
    if(NOT "${${setting}}" MATCHES "^https://[^/?#]+")
      _ombrax_release_error(${setting} "\"${${setting}}\" is not an https address")
    endif()
  endforeach()

  set(test_keys "${PROJECT_SOURCE_DIR}/tests/keys")
  foreach(pair "OMBRAX_GAME_PUBLIC_KEY;game_public_key.txt;512" "OMBRAX_UPDATE_PUBLIC_KEY;update_public_key.txt;152")
    list(GET pair 0 setting)
    list(GET pair 1 file)
    list(GET pair 2 length)
    file(READ "${test_keys}/${file}" test_key)
    string(STRIP "${test_key}" test_key)
    string(STRIP "${${setting}}" value)
    if(value STREQUAL test_key)
      _ombrax_release_error(${setting} "still the test key of tests/keys/${file}, whose private half is public")
    endif()
    string(LENGTH "${value}" have)
    if(NOT have EQUAL length)
      _ombrax_release_error(${setting} "${have} characters where the key has ${length}")
    endif()
  endforeach()

  # The extra CA is for loopback servers in development; a release trusts the system's CAs only.
  if(NOT OMBRAX_CA_FILE STREQUAL "")
    _ombrax_release_error(OMBRAX_CA_FILE "must be empty")
  endif()
endfunction()
