#pragma once
// A fresh directory under /tmp for one test, removed with everything in it afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TempDir {
    std::filesystem::path path;

    TempDir() {
        char pattern[] = "/tmp/varelune-test-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    // Writes `bytes` to `name` inside the directory and returns the full path.
    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = (path / name).string();
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // A sparse file of `size` bytes that starts with `head`: large limits cost no disk.
    std::string sparse(const std::string& name, const std::vector<std::uint8_t>& head, off_t size) const {
        const std::string p = file(name, head);
        if (::truncate(p.c_str(), size) != 0) return {};
        return p;
    }
};
