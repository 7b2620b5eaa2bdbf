#pragma once

#include "job/durable_file.h"

#include <nlohmann/json.hpp>

#include <string>

namespace varelune::host::job {

// Raises the sentence as a HostError when the condition is false.
void require(bool condition, const std::string& sentence);
// The same for a fixed sentence, which is only made into a string when it is raised: the live hosts
// check every sample with it, and the audio path allocates nothing.
inline void require(bool condition, const char* sentence) {
    if (!condition) require(false, std::string(sentence));
}

// The name appended to the directory as one path component.
std::string path(const std::string& directory, const std::string& name);

// The whole file parsed as JSON; a missing or unreadable file, a parse failure or a value that is not
// an object raise the sentence.
nlohmann::json readJSON(const std::string& file, const std::string& sentence);

// Pretty-printed and published atomically; any failure raises "Could not save plugin result.".
void writeJSON(const std::string& file, const nlohmann::json& object, Flush flush = Flush::ToDisk);


// Writes {"error": sentence}; a file that cannot be written is dropped, as the session goes on.
void writeErrorFile(const std::string& file, const std::string& sentence);

// The value's UTF-8 text when it is a string, else the empty text.
std::string utf8(const nlohmann::json& value);

}  // namespace varelune::host::job
