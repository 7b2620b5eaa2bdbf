/*
 * Trace lines go to standard error only when VARELUNE_LOG contains "ipc". Each line is built as
 * one string, control bytes in it are replaced, and it is written whole under one lock.
 */
#include "shell/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace varelune::shell::trace {

bool enabled() {
    // The environment is read once, on the first call; changing VARELUNE_LOG later has no effect
    // on this process.
    static const bool on = [] {
        const char* value = std::getenv("VARELUNE_LOG");
        return value != nullptr && std::strstr(value, "ipc") != nullptr;
    }();
    return on;
}

namespace {
void write_line(std::string text) {
    // Names come from the page: keep each record on one printable line.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) text[i] = '?';
    }
    // Shared by all callers, so lines written from different threads never interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}
}  // namespace

void call(std::string_view command, int status) {
    if (enabled()) write_line("ipc " + std::string(command) + " " + std::to_string(status) + "\n");
}

void event(std::string_view name) {
    if (enabled()) write_line("event " + std::string(name) + "\n");
}

void pages(std::size_t held) {
    if (enabled()) write_line("pages " + std::to_string(held) + "\n");
}

}  // namespace varelune::shell::trace
