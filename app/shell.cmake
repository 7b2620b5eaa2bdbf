# The desktop shell's platform layer: the embedded page, Boost.Asio/Beast for the runtime and
# serve mode, GTK 3 + WebKitGTK 4.1 for the window.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_package(Boost 1.74 REQUIRED)

# Build-time tool that stores web/dist as brotli streams in a generated source.
add_executable(embed_web ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_web.cpp)
target_compile_options(embed_web PRIVATE ${VARELUNE_WARNINGS})
target_link_libraries(embed_web PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

set(WEB_ASSETS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets_data.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
# Runs on every build after the page's build; the tool rewrites the source only when the page
# changed, and Ninja's restat then skips the recompile.
add_custom_target(web_assets_data
  COMMAND embed_web ${PROJECT_SOURCE_DIR}/web/dist ${WEB_ASSETS_SOURCE}
  BYPRODUCTS ${WEB_ASSETS_SOURCE}
  DEPENDS embed_web
  COMMENT "Embedding the page"
  VERBATIM)
add_dependencies(web_assets_data web_dist)
set_source_files_properties(${WEB_ASSETS_SOURCE} PROPERTIES GENERATED TRUE
  COMPILE_OPTIONS "-Wno-overlength-strings")
target_sources(varelune_backend PRIVATE ${WEB_ASSETS_SOURCE})
add_dependencies(varelune_backend web_assets_data)

# The bridge script the shell puts into the page, kept apart from the page's embedded files: it is
# served at its own path in serve mode and injected by the window, never listed in web/dist.
set(BRIDGE_SCRIPT ${PROJECT_SOURCE_DIR}/web/src/shell/bridgeScript.js)
set(BRIDGE_SCRIPT_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/bridge_script_data.cpp)
add_custom_command(
  OUTPUT ${BRIDGE_SCRIPT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${BRIDGE_SCRIPT} -DOUTPUT=${BRIDGE_SCRIPT_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_bridge_script.cmake
  DEPENDS ${BRIDGE_SCRIPT} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_bridge_script.cmake
          ${CMAKE_CURRENT_SOURCE_DIR}/tools/write_if_changed.cmake
  COMMENT "Embedding the bridge script"
  VERBATIM)
target_sources(varelune_backend PRIVATE ${BRIDGE_SCRIPT_SOURCE})

target_link_libraries(varelune_backend PUBLIC Boost::headers PkgConfig::BROTLIDEC)
target_compile_definitions(varelune_backend PUBLIC BOOST_ASIO_NO_DEPRECATED)

if(VARELUNE_WITH_SHELL)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  target_link_libraries(varelune_backend PUBLIC PkgConfig::WEBKIT)
  # Public, so the window's own test knows whether there is a window to open.
  target_compile_definitions(varelune_backend PUBLIC VARELUNE_WITH_WINDOW=1)
endif()
