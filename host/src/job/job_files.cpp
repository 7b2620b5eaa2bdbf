#include "job/job_files.h"

#include "job/host_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace varelune::host {

void require(bool condition, const std::string& sentence) {
    if (!condition) throw HostError(sentence);
}

std::string path(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

nlohmann::json readJSON(const std::string& file, const std::string& sentence) {
    std::ifstream in(file, std::ios::binary);
    require(in.good(), sentence);
    std::ostringstream text;
    text << in.rdbuf();
    require(!in.bad(), sentence);
    nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
    require(value.is_object(), sentence);
    return value;
}

namespace {

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void writeAtomically(const std::string& file, const std::string& bytes, const std::string& sentence) {
    const std::size_t slash = file.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string pattern = path(directory, "." + base + ".XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    require(fd >= 0, sentence);
    const bool ok = writeAll(fd, bytes) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(name.data(), file.c_str()) != 0) {
        ::unlink(name.data());
        throw HostError(sentence);
    }
}

void writeJSON(const std::string& file, const nlohmann::json& object) {
    std::string text;
    try {
        // Invalid UTF-8 from a plug-in's texts is replaced rather than failing the whole result.
        text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        throw HostError("Could not save plugin result.");
    }
    writeAtomically(file, text, "Could not save plugin result.");
}

std::string utf8(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

void writeErrorFile(const std::string& file, const std::string& sentence) {
    try {
        writeJSON(file, nlohmann::json{{"error", sentence}});
    } catch (const std::exception&) {
        // Nowhere left to report it.
    }
}

}  // namespace varelune::host
