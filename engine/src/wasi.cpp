// The module imports nothing from its host. libc and libc++ refer to a few system calls
// (printing, closing and seeking files, process exit) that the engine never makes; these
// definitions stand in for them so that no import remains. pocketfft throws only on a request
// the engine never makes or when memory runs out: such a throw stops the module.
// Built for WebAssembly only.

#include <wasi/api.h>

#include <cstddef>

extern "C" {

__wasi_errno_t __wasi_fd_write(__wasi_fd_t, const __wasi_ciovec_t*, size_t, __wasi_size_t* written) {
    if (written != nullptr) *written = 0;
    return __WASI_ERRNO_BADF;
}

__wasi_errno_t __wasi_fd_close(__wasi_fd_t) { return __WASI_ERRNO_BADF; }

__wasi_errno_t __wasi_fd_seek(__wasi_fd_t, __wasi_filedelta_t, __wasi_whence_t, __wasi_filesize_t*) {
    return __WASI_ERRNO_BADF;
}

__wasi_errno_t __wasi_fd_fdstat_get(__wasi_fd_t, __wasi_fdstat_t*) { return __WASI_ERRNO_BADF; }

void __wasi_proc_exit(__wasi_exitcode_t) { __builtin_trap(); }

[[noreturn]] void* __cxa_allocate_exception(std::size_t) { __builtin_trap(); }

[[noreturn]] void __cxa_throw(void*, void*, void (*)(void*)) { __builtin_trap(); }
}
