# The installed layout: the program (its pages and assets are compiled into it), its desktop
# entry, icons and AppStream metainfo (component "tavrel"); the local server (component "server").
include(GNUInstallDirs)
# Directories the packages create are world-readable, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program's identifier names its data directory; the desktop entry, the metainfo and the
# icon carry the same one, so that the three and the data belong together.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/config.hpp TAVREL_CONFIG
  REGEX "^inline constexpr std::string_view identifier = ")
string(REGEX MATCH "identifier = \"([^\"]+)\"" _ "${TAVREL_CONFIG}")
set(TAVREL_IDENTIFIER ${CMAKE_MATCH_1})
if(NOT TAVREL_IDENTIFIER)
  message(FATAL_ERROR "src/app/config.hpp names no identifier")
endif()

install(TARGETS tavrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavrel)

set(desktop_out ${CMAKE_BINARY_DIR}/desktop)
configure_file(data/desktop/tavrel.desktop.in ${desktop_out}/${TAVREL_IDENTIFIER}.desktop @ONLY)
configure_file(data/desktop/tavrel.metainfo.xml.in
  ${desktop_out}/${TAVREL_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${desktop_out}/${TAVREL_IDENTIFIER}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tavrel)
install(FILES ${desktop_out}/${TAVREL_IDENTIFIER}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tavrel)

# The hicolor sizes, scaled from the one 256 px icon.
find_program(IMAGEMAGICK_CONVERT convert REQUIRED)
set(icon ${PROJECT_SOURCE_DIR}/data/icons/tavrel.png)
set(icons)
foreach(size 16 22 24 32 48 64 128 256)
  set(out ${desktop_out}/icons/${size}x${size}/${TAVREL_IDENTIFIER}.png)
  # -strip: no time stamps, so that the same icon makes the same package.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${desktop_out}/icons/${size}x${size}
    COMMAND ${IMAGEMAGICK_CONVERT} ${icon} -resize ${size}x${size} -strip ${out}
    DEPENDS ${icon} VERBATIM)
  list(APPEND icons ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    COMPONENT tavrel)
endforeach()
add_custom_target(tavrel_icons ALL DEPENDS ${icons})

# The server runs from its own folder; the command on the PATH is a relative link to its
# launcher, which finds its package beside the link's target.
set(server_dir ${CMAKE_INSTALL_DATADIR}/tavrel-server)
install(PROGRAMS server/tavrel-server DESTINATION ${server_dir} COMPONENT server)
install(DIRECTORY server/tavrel_server DESTINATION ${server_dir} COMPONENT server
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${server_dir}/tavrel-server)
file(CREATE_LINK ${link_target} ${desktop_out}/tavrel-server SYMBOLIC)
install(FILES ${desktop_out}/tavrel-server DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# Its user unit, where systemd looks for the units of every user's manager.
install(FILES server/tavrel-server.service DESTINATION lib/systemd/user COMPONENT server)

# The GNOME Shell extension that serves the program on GNOME, its schema compiled in its folder.
set(gnome_extension ${PROJECT_SOURCE_DIR}/data/gnome-shell/tavrel@tavrel.example)
set(gnome_extension_dir ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions/tavrel@tavrel.example)
set(gnome_schemas ${desktop_out}/gnome-shell-schemas)
find_program(GLIB_COMPILE_SCHEMAS glib-compile-schemas REQUIRED)
add_custom_command(OUTPUT ${gnome_schemas}/gschemas.compiled
  COMMAND ${CMAKE_COMMAND} -E make_directory ${gnome_schemas}
  COMMAND ${GLIB_COMPILE_SCHEMAS} --strict --targetdir=${gnome_schemas} ${gnome_extension}/schemas
  DEPENDS ${gnome_extension}/schemas/org.gnome.shell.extensions.tavrel.gschema.xml VERBATIM)
add_custom_target(tavrel_gnome_schemas ALL DEPENDS ${gnome_schemas}/gschemas.compiled)
install(FILES ${gnome_extension}/metadata.json ${gnome_extension}/extension.js
  ${PROJECT_SOURCE_DIR}/data/gnome-shell/interface.xml
  DESTINATION ${gnome_extension_dir} COMPONENT tavrel)
install(FILES ${gnome_extension}/schemas/org.gnome.shell.extensions.tavrel.gschema.xml
  ${gnome_schemas}/gschemas.compiled DESTINATION ${gnome_extension_dir}/schemas COMPONENT tavrel)
