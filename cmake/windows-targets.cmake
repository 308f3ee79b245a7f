# The Windows cross-build (`make windows`): the layers that build for Windows so far, as static libraries,
# and the test programs of those layers, run under Wine by `make windows-test`.
set(VEXLO_WIN_DEPS "" CACHE PATH "Prefix of the third-party libraries built by scripts/windows-deps.sh")
if(NOT EXISTS "${VEXLO_WIN_DEPS}/.complete")
  message(FATAL_ERROR "VEXLO_WIN_DEPS must name a prefix made by scripts/windows-deps.sh (got '${VEXLO_WIN_DEPS}')")
endif()
add_compile_options(-Werror)
add_compile_definitions(FMT_HEADER_ONLY SODIUM_STATIC U_STATIC_IMPLEMENTATION UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX _WIN32_WINNT=0x0A00)
# The HTTP library is header-only here and listens with a backlog of five: a burst of the page's
# connections beyond it is refused outright on Windows, and a second listen() there keeps the first
# backlog. Every file that includes it must see the same value.
add_compile_definitions(CPPHTTPLIB_LISTEN_BACKLOG=SOMAXCONN)

add_library(vexlo_win_deps INTERFACE)
target_include_directories(vexlo_win_deps INTERFACE ${VEXLO_WIN_DEPS}/include)
foreach(dep sqlite3 sodium icuuc)
  add_library(win_${dep} STATIC IMPORTED)
  set_target_properties(win_${dep} PROPERTIES IMPORTED_LOCATION ${VEXLO_WIN_DEPS}/lib/lib${dep}.a)
  target_link_libraries(vexlo_win_deps INTERFACE win_${dep})
endforeach()
# ICU's data: only what the program uses of it, linked after the library that reads it.
add_library(win_icudata STATIC IMPORTED)
set_target_properties(win_icudata PROPERTIES IMPORTED_LOCATION ${VEXLO_WIN_DEPS}/lib/libicudata.a)
set_target_properties(win_icuuc PROPERTIES INTERFACE_LINK_LIBRARIES "win_icudata;advapi32")
# The image codecs and brotli; zlib is Debian's mingw-w64 build in the toolchain's own root.
foreach(dep png jpeg gif webpdecoder brotlidec brotlienc brotlicommon)
  add_library(win_${dep} STATIC IMPORTED)
  set_target_properties(win_${dep} PROPERTIES IMPORTED_LOCATION ${VEXLO_WIN_DEPS}/lib/lib${dep}.a)
endforeach()
set_target_properties(win_png PROPERTIES INTERFACE_LINK_LIBRARIES z)
set_target_properties(win_brotlidec win_brotlienc PROPERTIES INTERFACE_LINK_LIBRARIES win_brotlicommon)
target_link_libraries(vexlo_win_deps INTERFACE win_png win_jpeg win_gif win_webpdecoder win_brotlidec win_brotlienc)
foreach(dep gtest gtest_main gmock)
  add_library(win_${dep} STATIC IMPORTED)
  set_target_properties(win_${dep} PROPERTIES IMPORTED_LOCATION ${VEXLO_WIN_DEPS}/lib/lib${dep}.a)
endforeach()

# Every layer builds for Windows; the files listed here do not yet, each with what is missing.
set(VEXLO_WIN_LAYERS util platform core storage vault clipboard desktop diagnostics legacy media notes updater
                      framework app)
set(VEXLO_WIN_PENDING
  # (none left: every src/ file builds for Windows)
)
set(VEXLO_WIN_LIBS)
foreach(layer IN LISTS VEXLO_WIN_LAYERS)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/platform/sim/|/src/framework/posix/")
  foreach(pending IN LISTS VEXLO_WIN_PENDING)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${pending})
  endforeach()
  add_library(vexlo_${layer} STATIC ${sources})
  target_include_directories(vexlo_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vexlo_${layer} PUBLIC vexlo_win_deps Threads::Threads)
  list(APPEND VEXLO_WIN_LIBS vexlo_${layer})
endforeach()
# The framework's Windows host: tray and balloons, the file-save dialog, the single-instance guard.
target_link_libraries(vexlo_framework PUBLIC shell32 ole32 uuid advapi32 dwmapi)
target_link_libraries(vexlo_platform PUBLIC crypt32)
target_link_libraries(vexlo_util PUBLIC winhttp ws2_32 bcrypt)
target_link_libraries(vexlo_platform PUBLIC user32 shell32 shcore taskschd ole32 oleaut32)

# The web views: WebView2's COM headers from the SDK that scripts/webview2-sdk.sh restores, and its loader
# DLL beside vexlo.exe and the test programs.
set(VEXLO_WEBVIEW2_SDK "" CACHE PATH "Folder made by scripts/webview2-sdk.sh")
if(NOT EXISTS "${VEXLO_WEBVIEW2_SDK}/.complete")
  message(FATAL_ERROR "VEXLO_WEBVIEW2_SDK must name a folder made by scripts/webview2-sdk.sh (got '${VEXLO_WEBVIEW2_SDK}')")
endif()
target_include_directories(vexlo_framework SYSTEM PRIVATE ${VEXLO_WEBVIEW2_SDK}/include)
target_link_libraries(vexlo_framework PUBLIC ole32 shlwapi uuid)
configure_file(${VEXLO_WEBVIEW2_SDK}/bin/WebView2Loader.dll ${CMAKE_BINARY_DIR}/WebView2Loader.dll COPYONLY)

include(${CMAKE_SOURCE_DIR}/cmake/ui-assets.cmake)

# Test files that need what the Windows build does not have yet.
set(VEXLO_WIN_PENDING_TESTS
  tests/util/smoke_test.cpp    # moves the simulated machine's clock
)
# Folders whose other tests drive the simulated desktop or machine or set the environment with POSIX calls: only
# the files listed here run under Wine.
set(VEXLO_WIN_TEST_FILES_clipboard rich_text_test.cpp formats_test.cpp)
set(VEXLO_WIN_TEST_FILES_desktop geometry_test.cpp)
set(VEXLO_WIN_TEST_FILES_vault field_crypto_test.cpp)
# thumbnail_test makes a symbolic link, which libstdc++ does not make on Windows; media_requests_test reaches
# the win32 window calls not built yet.
set(VEXLO_WIN_TEST_FILES_media image_codec_test.cpp)
set(VEXLO_WIN_TEST_FILES_framework app_thread_test.cpp asset_files_test.cpp bridge_test.cpp bridge_limits_test.cpp
    instance_claim_test.cpp single_instance_test.cpp)
set(VEXLO_WIN_TEST_FILES_updater manifest_test.cpp)
# cleanup_test plays the simulated machine (its registry, processes and short names).
set(VEXLO_WIN_TEST_FILES_legacy install_guard_test.cpp json_import_test.cpp db_merge_test.cpp)
# app_commands, data_dir, quit, settings_apply and start_guard drive the simulated machine or desktop;
# log_test makes a symbolic link, which libstdc++ does not make on Windows.
set(VEXLO_WIN_TEST_FILES_app dispatch_test.cpp fatal_hook_test.cpp ipc_args_test.cpp settings_test.cpp
    ui_records_test.cpp)
# snippets_test moves the simulated machine's clock; note_images_test answers the save dialog through the
# simulated desktop's stand-in (under Windows the real dialog opens and waits).
set(VEXLO_WIN_TEST_FILES_notes notes_test.cpp)
# In diagnostics, data, report, error_report and serial drive the simulated machine (its clock, tools and
# firmware).
set(VEXLO_WIN_TEST_FILES_diagnostics log_diagnosis_test.cpp)
enable_testing()
foreach(name util storage clipboard desktop updater webview conformance vault media framework legacy app notes
        diagnostics)
  if(DEFINED VEXLO_WIN_TEST_FILES_${name})
    list(TRANSFORM VEXLO_WIN_TEST_FILES_${name} PREPEND ${CMAKE_SOURCE_DIR}/tests/${name}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*_test.cpp
         ${CMAKE_SOURCE_DIR}/tests/${name}/*_helpers.cpp)
  endif()
  foreach(pending IN LISTS VEXLO_WIN_PENDING_TESTS)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${pending})
  endforeach()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE "-Wl,--start-group" ${VEXLO_WIN_LIBS} vexlo_ui_assets "-Wl,--end-group"
                        win_gmock win_gtest_main win_gtest vexlo_win_deps)
  target_compile_definitions(${name}_tests PRIVATE VEXLO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh $<TARGET_FILE:${name}_tests>)
endforeach()
# The conformance suite starts this program to see the arguments a child process receives.
add_executable(argv_echo ${CMAKE_SOURCE_DIR}/tests/conformance/argv_echo.cpp)
target_link_libraries(argv_echo PRIVATE vexlo_util)
target_link_options(argv_echo PRIVATE -municode)
set_target_properties(argv_echo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(conformance_tests argv_echo)

# vexlo.exe: linked once every src/ file builds for Windows and the win32 backend implements every
# platform header (src/platform/win32/<area>.cpp for src/platform/<area>.hpp).
set(VEXLO_WIN_EXE_MISSING ${VEXLO_WIN_PENDING})
file(GLOB platform_headers ${CMAKE_SOURCE_DIR}/src/platform/*.hpp)
foreach(header IN LISTS platform_headers)
  get_filename_component(area ${header} NAME_WE)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/platform/win32/${area}.cpp)
    list(APPEND VEXLO_WIN_EXE_MISSING src/platform/win32/${area}.cpp)
  endif()
endforeach()
if(VEXLO_WIN_EXE_MISSING)
  list(JOIN VEXLO_WIN_EXE_MISSING " " missing)
  message(STATUS "vexlo.exe is not linked yet; it waits for: ${missing}")
else()
  # The manifest (DPI awareness, common controls, supported systems) goes in as a resource.
  enable_language(RC)
  add_executable(vexlo WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/resources/windows/vexlo.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/windows/vexlo.rc PROPERTIES
                              OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/resources/windows/vexlo.exe.manifest)
  target_link_libraries(vexlo PRIVATE "-Wl,--start-group" ${VEXLO_WIN_LIBS} vexlo_ui_assets "-Wl,--end-group"
                        vexlo_win_deps)
  set_target_properties(vexlo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # Other Windows programs the program test plays the desktop with.
  foreach(helper set_clipboard host_message press_keys paste_target window_facts)
    add_executable(${helper} ${CMAKE_SOURCE_DIR}/tests/winhelpers/${helper}.cpp)
    target_link_options(${helper} PRIVATE -municode)
    set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_dependencies(vexlo ${helper})
  endforeach()
  add_test(NAME program COMMAND sh ${CMAKE_SOURCE_DIR}/tests/winhelpers/program_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(program PROPERTIES RUN_SERIAL TRUE)
endif()
# The platform contract against the real desktop (clipboard, hooks, windows): alone on it.
set_tests_properties(conformance PROPERTIES RESOURCE_LOCK wine-desktop)
