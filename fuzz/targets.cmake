# One libFuzzer program per fuzz/<name>_fuzz.cpp, linked against the subsystem libraries built with the
# same sanitizers. The program itself, its UI assets and the GoogleTest suites are not part of this build.
list(REMOVE_ITEM VEXLO_LIBS vexlo_platform)
add_library(vexlo_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/fuzz/support/no_ui_assets.cpp
                                      ${CMAKE_SOURCE_DIR}/fuzz/support/fuzz_env.cpp)
target_include_directories(vexlo_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(vexlo_fuzz_support PUBLIC PkgConfig::DEPS)

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src IN LISTS fuzz_sources)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE
    "-Wl,--whole-archive" vexlo_platform "-Wl,--no-whole-archive"
    "-Wl,--start-group" ${VEXLO_LIBS} vexlo_platform vexlo_fuzz_support "-Wl,--end-group"
    PkgConfig::DEPS Threads::Threads gif)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endforeach()
