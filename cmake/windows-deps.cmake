# The third-party libraries of the Windows build, all static, from the prefix that
# scripts/windows-deps.sh fills (OMBRAX_WINDOWS_DEPS). Imported by hand: the cross-built trees carry
# no CMake packages, and static linking on Windows needs their system libraries spelled out.
if(NOT OMBRAX_WINDOWS_DEPS OR NOT EXISTS "${OMBRAX_WINDOWS_DEPS}/include/openssl/ssl.h")
  message(FATAL_ERROR "OMBRAX_WINDOWS_DEPS must name the prefix made by scripts/windows-deps.sh")
endif()
set(_deps "${OMBRAX_WINDOWS_DEPS}")

function(_ombrax_static_lib target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_deps}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")
endfunction()

_ombrax_static_lib(OpenSSL::Crypto libcrypto.a)
set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
_ombrax_static_lib(OpenSSL::SSL libssl.a)
set_property(TARGET OpenSSL::SSL PROPERTY INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

# Debian's patches name the library after a TLS flavour (libcurl-nss.a); it is built on OpenSSL here.
file(GLOB _curl RELATIVE "${_deps}/lib" "${_deps}/lib/libcurl.a" "${_deps}/lib/libcurl-*.a")
list(GET _curl 0 _curl)
_ombrax_static_lib(CURL::libcurl ${_curl})
set_target_properties(CURL::libcurl PROPERTIES INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;crypt32;bcrypt;wldap32;iphlpapi")

_ombrax_static_lib(PkgConfig::SODIUM libsodium.a)
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)

_ombrax_static_lib(PkgConfig::ZSTD libzstd.a)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_property(TARGET nlohmann_json::nlohmann_json PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include")

_ombrax_static_lib(GTest::gtest libgtest.a)
_ombrax_static_lib(GTest::gtest_main libgtest_main.a)
set_property(TARGET GTest::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
_ombrax_static_lib(GTest::gmock libgmock.a)
set_property(TARGET GTest::gmock PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)

find_package(Threads REQUIRED)
