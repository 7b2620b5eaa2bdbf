// Writes an .icns icon file from PNG images: the format is a tagged list of chunks, each PNG
// stored whole under the type code of its size, so no image library is needed.
// Usage: pack_icns OUTPUT SIZE=FILE.png...
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// The type codes of the PNG-holding chunks, by edge length in pixels.
const std::map<int, std::string> TYPES = {{16, "icp4"}, {32, "icp5"}, {64, "icp6"},
                                          {128, "ic07"}, {256, "ic08"}, {512, "ic09"}};

void put_tag(std::vector<char>& out, const std::string& tag, std::uint32_t length) {
    out.insert(out.end(), tag.begin(), tag.end());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: pack_icns OUTPUT SIZE=FILE.png...\n";
        return 2;
    }
    std::vector<char> chunks;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        const auto type = eq == std::string::npos ? TYPES.end() : TYPES.find(std::atoi(arg.substr(0, eq).c_str()));
        if (type == TYPES.end()) {
            std::cerr << "pack_icns: no icns type for " << arg << "\n";
            return 2;
        }
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.is_open() || png.size() < 8 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G') {
            std::cerr << "pack_icns: cannot read " << arg.substr(eq + 1) << "\n";
            return 1;
        }
        put_tag(chunks, type->second, static_cast<std::uint32_t>(png.size() + 8));
        chunks.insert(chunks.end(), png.begin(), png.end());
    }
    std::vector<char> file;
    put_tag(file, "icns", static_cast<std::uint32_t>(chunks.size() + 8));
    file.insert(file.end(), chunks.begin(), chunks.end());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out.flush()) {
        std::cerr << "pack_icns: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
