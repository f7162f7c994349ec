# tavrel_add_resources(NAME FOLDER dir PREFIX /path [DEPENDS targets-or-files...])
# Compiles every file under FOLDER into a static library NAME holding one GResource, with each
# file at PREFIX/<its path under FOLDER>. C++ code reaches it through the generated header
# "NAME.h": GResource* NAME_get_resource(void). The folder may be a build output: the file
# list is read when the library is built, and DEPENDS names what produces it.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(TAVREL_RESOURCE_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/write_resource_list.cmake)

function(tavrel_add_resources name)
  cmake_parse_arguments(R "" "FOLDER;PREFIX" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${out}.c ${out}.h
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${R_FOLDER} -DPREFIX=${R_PREFIX} -DOUTPUT=${out}.xml
            -P ${TAVREL_RESOURCE_LIST_SCRIPT}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${R_FOLDER} --c-name=${name}
            --generate-source --target=${out}.c --dependency-file=${out}.d ${out}.xml
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${R_FOLDER} --c-name=${name}
            --generate-header --target=${out}.h ${out}.xml
    DEPFILE ${out}.d
    DEPENDS ${R_DEPENDS} ${TAVREL_RESOURCE_LIST_SCRIPT}
    COMMENT "Compiling ${R_FOLDER} into ${name}"
    VERBATIM)
  add_library(${name} STATIC ${out}.c ${out}.h)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC PkgConfig::GIO)
  # The generated data is one long string literal per file.
  target_compile_options(${name} PRIVATE -Wno-overlength-strings)
endfunction()
