# The Windows window: a Win32 window holding a WebView2 browser (headers from the SDK package that
# scripts/webview2-sdk.sh restores, OMBRAX_WEBVIEW2_SDK). Its loader, WebView2Loader.dll, is copied
# beside the executable and loaded from there at run time. Page files and icons are resources of the
# executable (RCDATA named by their resource paths, see shell/page_assets.h).
set(_sdk "${OMBRAX_WEBVIEW2_SDK}")
set(_here "${PROJECT_SOURCE_DIR}/src/platform/windows/gui")

# The browser version the SDK was made for: the environment options report it to the loader.
file(STRINGS "${_sdk}/include/WebView2EnvironmentOptions.h" _target_line
  REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX REPLACE ".*L\"([0-9.]+)\".*" "\\1" _target_version "${_target_line}")
if(NOT _target_version MATCHES "^[0-9.]+$")
  message(FATAL_ERROR "No CORE_WEBVIEW_TARGET_PRODUCT_VERSION in ${_sdk}/include/WebView2EnvironmentOptions.h")
endif()

file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS RELATIVE "${OMBRAX_UI_DIR}" "${OMBRAX_UI_DIR}/*")
list(FILTER _page_files EXCLUDE REGEX "(^|/)\\.|~$|\\.swp$")
list(SORT _page_files)
file(GLOB _icon_files CONFIGURE_DEPENDS RELATIVE "${OMBRAX_ICON_DIR}" "${OMBRAX_ICON_DIR}/*.png")
list(SORT _icon_files)
# Resource names must match kPageResourceRoot and kIconResourceRoot (shell/page_assets.h).
set(_rc "// Generated from the page and icon folders.\n1 ICON \"${OMBRAX_ICON_DIR}/icon.ico\"\n")
set(_rc_deps "${OMBRAX_ICON_DIR}/icon.ico")
foreach(_rel ${_page_files})
  string(APPEND _rc "\"/com/ombrax/launcher/ui/${_rel}\" RCDATA \"${OMBRAX_UI_DIR}/${_rel}\"\n")
  list(APPEND _rc_deps "${OMBRAX_UI_DIR}/${_rel}")
endforeach()
foreach(_rel ${_icon_files})
  string(APPEND _rc "\"/com/ombrax/launcher/icons/${_rel}\" RCDATA \"${OMBRAX_ICON_DIR}/${_rel}\"\n")
  list(APPEND _rc_deps "${OMBRAX_ICON_DIR}/${_rel}")
endforeach()
set(_rc_file "${CMAKE_CURRENT_BINARY_DIR}/launcher_resources.rc")
file(CONFIGURE OUTPUT "${_rc_file}" CONTENT "${_rc}")
set_source_files_properties("${_rc_file}" PROPERTIES OBJECT_DEPENDS "${_rc_deps}")

file(GLOB _gui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${_here}/*.cpp)
add_executable(ombrax-launcher WIN32 ${_gui_sources} "${_rc_file}")
# The compat folder comes first: it supplies what the SDK's header expects of a newer Windows SDK.
target_include_directories(ombrax-launcher PRIVATE "${_here}/compat")
target_include_directories(ombrax-launcher SYSTEM PRIVATE "${_sdk}/include")
target_compile_definitions(ombrax-launcher PRIVATE OMBRAX_WEBVIEW2_TARGET_VERSION=L"${_target_version}")
target_link_libraries(ombrax-launcher PRIVATE ombrax_core dwmapi ole32 oleaut32 shlwapi uuid)
ombrax_program(ombrax-launcher)
add_custom_command(TARGET ombrax-launcher POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_sdk}/x64/WebView2Loader.dll" "$<TARGET_FILE_DIR:ombrax-launcher>"
  VERBATIM)
set(OMBRAX_WEBVIEW2_LOADER "${_sdk}/x64/WebView2Loader.dll" CACHE INTERNAL "")
