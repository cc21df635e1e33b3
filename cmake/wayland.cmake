# A Wayland protocol's client code, made from its description by
# wayland-scanner: a static library `target` whose users include
# NAME-client-protocol.h.
function(helpers_wayland_protocol target xml name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wayland)
  add_custom_command(OUTPUT ${dir}/${name}-client-protocol.h ${dir}/${name}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${name}-protocol.c
    DEPENDS ${xml} VERBATIM)
  add_library(${target} STATIC ${dir}/${name}-protocol.c ${dir}/${name}-client-protocol.h)
  target_include_directories(${target} PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLANDLIBS)
endfunction()
