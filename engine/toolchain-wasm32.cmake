# Cross-compiling the phone engine for 32-bit WebAssembly (WASI libc, no host imports) with
# Debian's clang-19, lld-19, wasi-libc and wasm32 libc++.
#
# The sysroot is staged in the build tree and holds only the wasm32 folders: with the system
# prefix itself as sysroot, clang would also search the host's /usr/include and quietly compile
# native headers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

set(VARELUNE_WASM_SYSROOT ${CMAKE_BINARY_DIR}/wasm-sysroot)
file(MAKE_DIRECTORY ${VARELUNE_WASM_SYSROOT}/include ${VARELUNE_WASM_SYSROOT}/lib)
file(CREATE_LINK /usr/include/wasm32-wasi ${VARELUNE_WASM_SYSROOT}/include/wasm32-wasi SYMBOLIC)
file(CREATE_LINK /usr/lib/wasm32-wasi ${VARELUNE_WASM_SYSROOT}/lib/wasm32-wasi SYMBOLIC)
# The two header-only libraries the engine takes from the host, without the rest of /usr/include.
set(VARELUNE_WASM_THIRD_PARTY ${CMAKE_BINARY_DIR}/wasm-third-party)
file(MAKE_DIRECTORY ${VARELUNE_WASM_THIRD_PARTY}/gemmi)
file(CREATE_LINK /usr/include/nlohmann ${VARELUNE_WASM_THIRD_PARTY}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/gemmi/third_party ${VARELUNE_WASM_THIRD_PARTY}/gemmi/third_party SYMBOLIC)

set(CMAKE_SYSROOT ${VARELUNE_WASM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${VARELUNE_WASM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
