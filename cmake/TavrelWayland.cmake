# tavrel_wayland_protocols(NAME XML...): a static library NAME holding the client side of each
# Wayland protocol described by the XML files; C++ code includes "<xml's name>-client.h".
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

function(tavrel_wayland_protocols name)
  set(sources)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    get_filename_component(xml ${xml} ABSOLUTE)
    add_custom_command(
      OUTPUT ${dir}/${base}-client.h ${dir}/${base}-protocol.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${base}-client.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${base}-protocol.c
      DEPENDS ${xml}
      COMMENT "Generating the Wayland client of ${base}"
      VERBATIM)
    list(APPEND sources ${dir}/${base}-client.h ${dir}/${base}-protocol.c)
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
