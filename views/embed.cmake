# Builds the views and embeds their output into brevora_shell as the asset
# table. Needs node and the views' node_modules (scripts/setup installs
# them): a build without the views would be a program without its pages.

find_program(BREVORA_NODE node)
find_program(BREVORA_NPM npm)
set(_views ${PROJECT_SOURCE_DIR}/views)

if(NOT BREVORA_NODE OR NOT BREVORA_NPM OR NOT EXISTS ${_views}/node_modules)
  message(FATAL_ERROR "views: node, npm or views/node_modules is missing, so the views cannot be built: run scripts/setup")
endif()

file(GLOB_RECURSE _view_sources CONFIGURE_DEPENDS
  ${_views}/src/*
  ${_views}/static/*
  ${_views}/scripts/*)
list(FILTER _view_sources EXCLUDE REGEX "\\.test\\.ts$")
list(FILTER _view_sources EXCLUDE REGEX "/static/fonts/")
list(APPEND _view_sources
  ${_views}/package.json
  ${_views}/package-lock.json
  ${_views}/svelte.config.js
  ${_views}/vite.config.ts
  ${_views}/tsconfig.json)

set(BREVORA_ASSET_SOURCE ${CMAKE_BINARY_DIR}/views/asset_data.cpp)
add_custom_command(
  OUTPUT ${BREVORA_ASSET_SOURCE}
  COMMAND ${BREVORA_NPM} run --silent build > ${CMAKE_BINARY_DIR}/views/build.log 2>&1 || (cat ${CMAKE_BINARY_DIR}/views/build.log && false)
  COMMAND ${BREVORA_NODE} scripts/embed.mjs build ${BREVORA_ASSET_SOURCE}
  WORKING_DIRECTORY ${_views}
  DEPENDS ${_view_sources}
  COMMENT "Building the views and embedding them")
