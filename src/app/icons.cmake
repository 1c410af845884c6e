# The icon set: Bootstrap Icons SVGs and, for the few gaps, Material Icons
# glyphs, both taken from the installed packages and bundled under the symbol
# names of resources/icons/symbols.txt. Nothing of them is committed.
find_path(ZELK_BOOTSTRAP_ICONS_DIR bell.svg
  PATHS /usr/share/bootstrap-icons/svg /usr/share/bootstrap-icons /usr/share/icons/bootstrap-icons
  NO_DEFAULT_PATH REQUIRED)
find_file(ZELK_MATERIAL_ICONS_FONT MaterialIcons-Regular.ttf
  PATHS /usr/share/fonts/truetype/material-design-icons-iconfont
  NO_DEFAULT_PATH REQUIRED)

set(icon_table ${PROJECT_SOURCE_DIR}/resources/icons/symbols.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_table})
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
file(REMOVE_RECURSE ${icon_dir})
file(STRINGS ${icon_table} icon_lines REGEX "^[a-z]")
set(icon_files)
set(glyph_lines)
foreach(line IN LISTS icon_lines)
  string(REGEX MATCH "^([a-z0-9.]+) +(bi|mdi):([a-z0-9-]+)$" ok "${line}")
  if(NOT ok)
    message(FATAL_ERROR "icons: cannot read \"${line}\" in ${icon_table}")
  endif()
  if(CMAKE_MATCH_2 STREQUAL "bi")
    set(svg ${ZELK_BOOTSTRAP_ICONS_DIR}/${CMAKE_MATCH_3}.svg)
    if(NOT EXISTS ${svg})
      message(FATAL_ERROR "icons: ${svg} is missing")
    endif()
    configure_file(${svg} ${icon_dir}/${CMAKE_MATCH_1}.svg COPYONLY)
    list(APPEND icon_files ${icon_dir}/${CMAKE_MATCH_1}.svg)
  else()
    string(APPEND glyph_lines "${CMAKE_MATCH_1} ${CMAKE_MATCH_3}\n")
  endif()
endforeach()
file(WRITE ${icon_dir}/glyphs.txt "${glyph_lines}")
configure_file(${ZELK_MATERIAL_ICONS_FONT} ${icon_dir}/MaterialIcons-Regular.ttf COPYONLY)
list(APPEND icon_files ${icon_dir}/glyphs.txt ${icon_dir}/MaterialIcons-Regular.ttf)

qt_add_resources(zelk_app zelk_icons PREFIX /icons BASE ${icon_dir} FILES ${icon_files})
