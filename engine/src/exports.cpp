// The module's exports: the calls of calls.h over 32-bit addresses into linear memory.
// Built for WebAssembly only.

#include <cstdint>
#include <cstdlib>
#include <new>

#include "engine/src/calls.h"

extern "C" void __wasm_call_ctors();

namespace {

// Globals with dynamic initialisers are set up by __wasm_call_ctors, which a reactor without
// an entry point must run itself: once, before the first export does anything. Referring to it
// here also keeps the linker from wrapping every export in constructor calls of its own.
void initialise() {
    static bool done = false;
    if (!done) {
        done = true;
        __wasm_call_ctors();
    }
}

std::int32_t address(const void* p) { return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(p)); }

const std::uint8_t* bytes_at(std::int32_t address) {
    return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(address)));
}

// An address for length 0 that is never read.
alignas(8) std::uint8_t EMPTY[8];

}  // namespace

#define VARELUNE_EXPORT(name) extern "C" __attribute__((export_name(#name)))

// A failing allocation gives 0; address 0 is writable memory in WebAssembly, so the host
// checks it.
VARELUNE_EXPORT(alloc) std::int32_t varelune_alloc(std::int32_t length) {
    initialise();
    if (length < 0) return 0;
    if (length == 0) return address(EMPTY);
    void* p = std::calloc(static_cast<std::size_t>(length), 1);
    return p == nullptr ? 0 : address(p);
}

VARELUNE_EXPORT(dealloc) void varelune_dealloc(std::int32_t at, std::int32_t length) {
    initialise();
    if (length <= 0 || at == 0) return;
    std::free(const_cast<std::uint8_t*>(bytes_at(at)));
}

VARELUNE_EXPORT(load_wav) std::int32_t varelune_load_wav(std::int32_t at, std::int32_t length) {
    initialise();
    const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
    return varelune::engine::load_wav({n == 0 ? EMPTY : bytes_at(at), n});
}

VARELUNE_EXPORT(command) std::int32_t varelune_command(std::int32_t at, std::int32_t length) {
    initialise();
    const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
    return varelune::engine::command({reinterpret_cast<const char*>(n == 0 ? EMPTY : bytes_at(at)), n});
}

VARELUNE_EXPORT(reply_ptr) std::int32_t varelune_reply_ptr() {
    initialise();
    return address(varelune::engine::reply().data());
}

VARELUNE_EXPORT(reply_len) std::int32_t varelune_reply_len() {
    initialise();
    return static_cast<std::int32_t>(varelune::engine::reply().size());
}

VARELUNE_EXPORT(audio_ptr) std::int32_t varelune_audio_ptr() {
    initialise();
    return address(varelune::engine::audio().data());
}

VARELUNE_EXPORT(audio_len) std::int32_t varelune_audio_len() {
    initialise();
    return static_cast<std::int32_t>(varelune::engine::audio().size());
}
