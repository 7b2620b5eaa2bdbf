// The phone engine built natively: the reference the WebAssembly module is compared with.
//
//     varelune_phone_twin OUT_DIR RECORDING.wav [COMMAND.json ...]
//
// Loads the recording, then runs each command in order, as the module's host would. For call
// i (the load is 0) it writes OUT_DIR/i.json (the reply) and OUT_DIR/i.bin (the audio result),
// and prints one line per call: its status.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "engine/src/calls.h"

namespace {

bool read_file(const char* path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool record(const std::string& dir, int index, std::int32_t status) {
    std::cout << status << '\n';
    const std::string stem = dir + "/" + std::to_string(index);
    return write_file(stem + ".json", varelune::engine::reply()) && write_file(stem + ".bin", varelune::engine::audio());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: varelune_phone_twin OUT_DIR RECORDING.wav [COMMAND.json ...]\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::uint8_t> bytes;
    if (!read_file(argv[2], bytes)) {
        std::cerr << "cannot read " << argv[2] << '\n';
        return 2;
    }
    if (!record(dir, 0, varelune::engine::load_wav(bytes))) return 2;
    for (int i = 3; i < argc; ++i) {
        std::vector<std::uint8_t> text;
        if (!read_file(argv[i], text)) {
            std::cerr << "cannot read " << argv[i] << '\n';
            return 2;
        }
        const std::int32_t status =
            varelune::engine::command({reinterpret_cast<const char*>(text.data()), text.size()});
        if (!record(dir, i - 2, status)) return 2;
    }
    return 0;
}
