# The page build (Vite, in ui/) and the embedding of its files, the configuration and the icon.
file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/src/*)
set(PAGE_DIST ${PROJECT_BINARY_DIR}/ui-dist)
set(GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

find_program(NPX npx REQUIRED)
add_custom_command(
  OUTPUT ${PAGE_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PAGE_DIST}
  COMMAND ${NPX} --no-install vite build --logLevel warn --outDir ${PAGE_DIST} --emptyOutDir
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
  DEPENDS ${PAGE_SOURCES} ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/vite.config.js
          ${PROJECT_SOURCE_DIR}/ui/package-lock.json
  COMMENT "Building the page")

add_custom_command(
  OUTPUT ${GENERATED_DIR}/embedded_files.cpp ${GENERATED_DIR}/embedded_config.cpp
  COMMAND velacast_embed --dist=${PAGE_DIST} --config=${PROJECT_SOURCE_DIR}/config
          --icon=${PROJECT_SOURCE_DIR}/icons/32x32.png "--endpoint=${VELACAST_UPDATE_ENDPOINT}"
          "--pubkey=${VELACAST_UPDATE_PUBKEY}" --out=${GENERATED_DIR}
  DEPENDS velacast_embed ${PAGE_DIST}/index.html ${PROJECT_SOURCE_DIR}/config/app.json
          ${PROJECT_SOURCE_DIR}/config/capabilities.json ${PROJECT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the page, the configuration and the icon")

set(VELACAST_GENERATED_SOURCES ${GENERATED_DIR}/embedded_files.cpp ${GENERATED_DIR}/embedded_config.cpp)
