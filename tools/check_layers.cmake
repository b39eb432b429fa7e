# Checks the include lines of src/ against the layers of the back end:
#
#   platform            the only code that touches the system libraries; includes nothing above it
#                       (platform/desktop may use platform, plain platform never uses desktop)
#   modules             store, media, render, ... : each may include platform and the modules it
#                       links (the table below, the same edges as their CMakeLists)
#   shell               the command shapes and the router: platform only
#   commands            the command bodies: shell and every module
#   program entries     src/shell/*main.cpp: anything
#
# and fails when a file outside src/platform includes GTK, WebKit, libsoup, GLib/GIO, curl or
# libsecret headers. Run as: cmake -DSRC=<repository>/src -P tools/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<repository>/src -P check_layers.cmake")
endif()

# What each layer may include besides itself.
set(allow_platform "")
set(allow_store platform)
set(allow_plan platform)
set(allow_check platform)
set(allow_subtitles platform)
set(allow_chat platform plan)
set(allow_media platform store)
set(allow_render platform media store)
set(allow_studio platform render media store)
set(allow_wave platform render media store)
set(allow_ai platform chat store media)
set(allow_shell platform)
set(allow_commands platform shell store media render studio wave plan check subtitles chat ai)
set(layers platform store plan check subtitles chat media render studio wave ai shell commands)

set(system_headers "^(gtk|gdk|gdk-pixbuf|webkit2|JavaScriptCore|libsoup|glib|glib-object|gio|gobject|curl|libsecret)/|^(glib|glib-unix|glib-object|gio|gtk)\\.h$")

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
list(SORT files)
set(faults "")
foreach(file ${files})
  string(REGEX MATCH "^[^/]+" layer ${file})
  set(entry FALSE)
  if(file MATCHES "^shell/([a-z_]*_)?main\\.cpp$")
    set(entry TRUE)
  endif()
  list(FIND layers ${layer} known)
  file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(target ${CMAKE_MATCH_1})
      string(REGEX MATCH "^[^/]+" target_layer ${target})
      if(NOT target MATCHES "/" OR target_layer STREQUAL layer OR entry)
        # a file of its own folder, or a program entry
      elseif(known EQUAL -1)
        list(APPEND faults "src/${file}: folder ${layer} has no row in the layer table (tools/check_layers.cmake)")
      elseif(NOT target_layer IN_LIST allow_${layer})
        list(APPEND faults "src/${file}: ${layer} may not include \"${target}\" (${target_layer} is not below ${layer})")
      endif()
      if(file MATCHES "^platform/" AND NOT file MATCHES "^platform/desktop/" AND target MATCHES "^platform/desktop/")
        list(APPEND faults "src/${file}: platform may not include \"${target}\" (only the desktop part and the programs use it)")
      endif()
    elseif(line MATCHES "include[ \t]*<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      if(header MATCHES "${system_headers}" AND NOT file MATCHES "^platform/")
        list(APPEND faults "src/${file}: only src/platform may include <${header}>")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  foreach(fault IN LISTS faults)
    message("${fault}")
  endforeach()
  message(FATAL_ERROR "${count} include(s) break the layers")
endif()
list(LENGTH files count)
message(STATUS "layers hold: ${count} files checked")
