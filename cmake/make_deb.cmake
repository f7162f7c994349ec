# cmake -DSOURCE=dir -DBUILD=dir [-DOUTPUT=dir] -P make_deb.cmake: the Debian packages from a
# Release tree of their own at BUILD, left there and copied to OUTPUT. `make deb` and the package
# test both build them this way. A lock keeps two runs (two test trees) out of one tree.
foreach(var SOURCE BUILD)
  if(NOT ${var})
    message(FATAL_ERROR "make_deb.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${BUILD})
file(LOCK ${BUILD}/.make_deb.lock GUARD PROCESS TIMEOUT 3600)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# No tests or benchmarks: the packages hold the program and the server only. No release source:
# the package manager updates a packaged program.
# Installed under /usr, as the packages put it: the desktop entry names the program by its path.
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=/usr -DTAVREL_TESTS=OFF -DTAVREL_BENCHMARKS=OFF -DTAVREL_SANITIZE=OFF -DTAVREL_TSAN=OFF
  -DTAVREL_RELEASE_ENDPOINT= -DTAVREL_RELEASE_KEY=)
run(${CMAKE_COMMAND} --build ${BUILD})
file(GLOB old ${BUILD}/*.deb)
if(old)
  file(REMOVE ${old})
endif()
run(${CMAKE_COMMAND} -E chdir ${BUILD} cpack -G DEB)
if(OUTPUT)
  file(GLOB debs ${BUILD}/*.deb)
  file(COPY ${debs} DESTINATION ${OUTPUT})
endif()
