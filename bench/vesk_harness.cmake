# The vesk scene harness, over the tavrel_app of the build it is part of: each checkout's build
# shows its own page and window. Included by bench/CMakeLists.txt and by bench/checkout/.
add_library(tavrel_vesk_drive STATIC ${CMAKE_CURRENT_LIST_DIR}/vesk_drive.cpp)
target_link_libraries(tavrel_vesk_drive PUBLIC tavrel_app)
# With the tests' page script, main-loop wait and vesk sounds, which need only GLib, WebKitGTK
# and the error type: from the tests' library where this build has one, else (an earlier
# checkout, built without its tests) compiled here from this checkout's tests.
if(TARGET tavrel_page_support)
  target_link_libraries(tavrel_vesk_drive PUBLIC tavrel_page_support)
else()
  set(tests ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_sources(tavrel_vesk_drive PRIVATE ${tests}/support/page_script.cpp
    ${tests}/support/main_loop.cpp ${tests}/windows/vesk_signals.cpp)
  target_include_directories(tavrel_vesk_drive PUBLIC ${tests})
endif()
add_executable(vesk_scene ${CMAKE_CURRENT_LIST_DIR}/vesk_scene.cpp)
target_link_libraries(vesk_scene PRIVATE tavrel_vesk_drive)
set_target_properties(tavrel_vesk_drive vesk_scene PROPERTIES CXX_STANDARD 23
  CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
