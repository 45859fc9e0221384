# The Windows window: a Win32 window holding a WebView2 browser (headers from the SDK package that
# scripts/webview2-sdk.sh restores, OMBRAX_WEBVIEW2_SDK). Its loader, WebView2Loader.dll, is copied
# beside the executable and loaded from there at run time. Page files and icons are resources of the
# executable.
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
# Page files and icons are RCDATA resources numbered from 100; a generated table names them by their
# resource paths, which must match kPageResourceRoot and kIconResourceRoot (shell/page_assets.h).
# (windres would join a quoted name to the file name before it.)
set(_rc "// Generated from the page and icon folders.\n1 ICON \"${OMBRAX_ICON_DIR}/icon.ico\"\n")
set(_table "// Generated from the page and icon folders.\n#include <cstddef>\n#include <cstdint>\n")
string(APPEND _table "namespace ombrax::platform::webview2 {\nstruct NamedResource { const char* path; std::uint16_t id; };\n")
string(APPEND _table "extern const NamedResource kNamedResources[] = {\n")
set(_rc_deps "${OMBRAX_ICON_DIR}/icon.ico")
set(_id 100)
macro(_ombrax_named_resources root dir)
  foreach(_entry ${ARGN})
    string(APPEND _rc "${_id} RCDATA \"${dir}/${_entry}\"\n")
    string(APPEND _table "    {\"${root}${_entry}\", ${_id}},\n")
    list(APPEND _rc_deps "${dir}/${_entry}")
    math(EXPR _id "${_id} + 1")
  endforeach()
endmacro()
_ombrax_named_resources("/com/ombrax/launcher/ui/" "${OMBRAX_UI_DIR}" ${_page_files})
_ombrax_named_resources("/com/ombrax/launcher/icons/" "${OMBRAX_ICON_DIR}" ${_icon_files})
string(APPEND _table "    {nullptr, 0}};\n}  // namespace ombrax::platform::webview2\n")
set(_rc_file "${CMAKE_CURRENT_BINARY_DIR}/launcher_resources.rc")
file(CONFIGURE OUTPUT "${_rc_file}" CONTENT "${_rc}")
set_source_files_properties("${_rc_file}" PROPERTIES OBJECT_DEPENDS "${_rc_deps}")
set(_table_file "${CMAKE_CURRENT_BINARY_DIR}/launcher_resources.cpp")
file(CONFIGURE OUTPUT "${_table_file}" CONTENT "${_table}")

file(GLOB _gui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${_here}/*.cpp)
add_executable(ombrax-launcher WIN32 ${_gui_sources} "${_rc_file}" "${_table_file}")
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
