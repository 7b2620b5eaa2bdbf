#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace varelune::host::testing {

// A fresh job directory, removed with everything in it when the test ends.
class JobDirectory {
public:
    JobDirectory();
    ~JobDirectory();
    JobDirectory(const JobDirectory&) = delete;
    JobDirectory& operator=(const JobDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names of the files in the directory, sorted.
    std::vector<std::string> files() const;
    void write(const std::string& name, const std::string& text) const;
    void writeJSON(const std::string& name, const nlohmann::json& value) const { write(name, value.dump()); }
    std::string read(const std::string& name) const;
    nlohmann::json readJSON(const std::string& name) const;

private:
    std::string path_;
};

struct Audio {
    int sampleRate = 48000;
    int channels = 2;
    std::vector<float> samples;  // interleaved

    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    float at(std::size_t frame, int channel) const { return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)]; }
};

void writeWav(const std::string& file, const Audio& audio, int format = 0);
Audio readWav(const std::string& file);
// A test vocal: a tone with a slow vibrato and a little noise, deterministic.
Audio vocal(int sampleRate, int channels, double seconds);
Audio silence(int sampleRate, int channels, std::size_t frames);

struct Outcome {
    bool exited = false;
    int status = -1;  // exit status when exited
    int signal = 0;   // terminating signal otherwise
    std::string output;
    std::string log;  // the whole of "host.log"

    std::string lastLine() const;
};

struct Running {
    int pid = -1;
    int output = -1;  // read end of its standard output
    std::string logPath;
};

Running startOrrinex(const std::vector<std::string>& arguments, const std::string& logDirectory,
                     const std::map<std::string, std::string>& environment = {});
// Reads its standard output to the end and waits for it.
Outcome finishOrrinex(const Running& running);

// Runs orrinex with standard error in "host.log" of the job directory (or of logDirectory for a
// scan). Extra environment entries are added; VARELUNE_VST3_PATH points at our test bundles unless
// set here.
Outcome runOrrinex(const std::vector<std::string>& arguments, const std::string& logDirectory,
                   const std::map<std::string, std::string>& environment = {});

// A plug-in folder holding "Nectar 4.vst3" made from one of our test bundles, for the
// single-plug-in jobs; pass environment() to runOrrinex.
class NectarFolder {
public:
    explicit NectarFolder(const std::string& testBundleName);
    std::map<std::string, std::string> environment() const { return {{"VARELUNE_VST3_PATH", folder_.path()}}; }

private:
    JobDirectory folder_;
};

std::string testBundle(const std::string& name);
std::string zamBundle(const std::string& name);

nlohmann::json slot(const std::string& id, const std::string& bundle, nlohmann::json extra = nlohmann::json::object());

}  // namespace varelune::host::testing
