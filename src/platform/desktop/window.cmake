# The window's own build pieces: the product icon, made at build time from the brand mark
# (icons/icon.svg) and embedded as raw RGBA.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(orvane_make_icon ${CMAKE_SOURCE_DIR}/tools/make_icon.cpp)
target_link_libraries(orvane_make_icon PRIVATE PkgConfig::PIXBUF)
target_include_directories(orvane_make_icon PRIVATE ${CMAKE_SOURCE_DIR}/src)
set(ORVANE_ICON_RGBA ${CMAKE_CURRENT_BINARY_DIR}/icon.rgba)
set(ORVANE_ICON_SIZES ${CMAKE_CURRENT_BINARY_DIR}/icon-sizes.rgba)
set(ORVANE_ICON_SVG ${CMAKE_SOURCE_DIR}/icons/icon.svg)
add_custom_command(OUTPUT ${ORVANE_ICON_RGBA} ${ORVANE_ICON_SIZES}
  COMMAND orvane_make_icon ${ORVANE_ICON_SVG} ${ORVANE_ICON_RGBA} ${ORVANE_ICON_SIZES}
  DEPENDS orvane_make_icon ${ORVANE_ICON_SVG}
  COMMENT "Drawing the product icon")
add_custom_target(orvane_icon_image DEPENDS ${ORVANE_ICON_RGBA} ${ORVANE_ICON_SIZES})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/icon.cpp PROPERTIES
  OBJECT_DEPENDS "${ORVANE_ICON_RGBA};${ORVANE_ICON_SIZES}"
  COMPILE_DEFINITIONS "ORVANE_ICON_RGBA=\"${ORVANE_ICON_RGBA}\";ORVANE_ICON_SIZES=\"${ORVANE_ICON_SIZES}\"")
add_dependencies(orvane_desktop orvane_icon_image)
