/*
 * Shared helpers for the job folder: raising HostError sentences, joining paths, reading a JSON
 * object, and writing JSON whole through writeAtomically, including the error file a failure
 * leaves behind.
 */
#include "job/job_files.h"

#include "job/durable_file.h"
#include "job/host_error.h"

#include <fstream>
#include <sstream>

namespace varelune::host::job {

void require(bool condition, const std::string& sentence) {
    if (!condition) throw HostError(sentence);
}

std::string path(const std::string& directory, const std::string& name) {
    // An empty directory gives the bare name, and a directory that already ends in "/" gets no
    // second slash.
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

nlohmann::json readJSON(const std::string& file, const std::string& sentence) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unopenable file leaves the stream not good, which raises the sentence.
    require(in.good(), sentence);
    std::ostringstream text;
    text << in.rdbuf();
    require(!in.bad(), sentence);
    // Parsing without exceptions turns bad text into a discarded value, which fails the object
    // check below.
    nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
    require(value.is_object(), sentence);
    return value;
}

void writeJSON(const std::string& file, const nlohmann::json& object, Flush flush) {
    std::string text;
    try {
        // Invalid UTF-8 from a plug-in's texts is replaced rather than failing the whole result.
        text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        // Any exception from dump raises the same sentence as a failed write.
        throw HostError("Could not save plugin result.");
    }
    writeAtomically(file, text, "Could not save plugin result.", flush);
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

}  // namespace varelune::host::job
