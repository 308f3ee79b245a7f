# The web UI is built by `make ui`; its files are brotli-compressed into a generated source.
set(UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
file(GLOB_RECURSE ui_dist_files CONFIGURE_DEPENDS ${UI_DIST}/*)
add_custom_command(
  OUTPUT ${UI_ASSETS_CPP}
  COMMAND node ${CMAKE_SOURCE_DIR}/tools/embed_ui_assets.mjs ${UI_DIST} ${UI_ASSETS_CPP}
  DEPENDS ${ui_dist_files} ${CMAKE_SOURCE_DIR}/tools/embed_ui_assets.mjs
  COMMENT "Embedding UI assets")
add_library(vexlo_ui_assets STATIC ${UI_ASSETS_CPP})
target_include_directories(vexlo_ui_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
