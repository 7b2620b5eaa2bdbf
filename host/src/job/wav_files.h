#pragma once

#include "job/durable_file.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace varelune::host::job {

// A whole decoded file: interleaved 32-bit float frames.
struct AudioBuffer {
    double sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<float> samples;

    float at(std::int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame) * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(channel)];
    }
};

// "input.wav": opens, checks 1 or 2 channels and 1 frame to 600 s at its own rate, decodes.
AudioBuffer readVocal(const std::string& file);

// "key.wav": the sidechain key, which must match the vocal's rate and stay within 600 s of it.
AudioBuffer readKey(const std::string& file, double vocalRate);

// A stereo 32-bit float WAV written beside its final name and renamed into place by publish(), so
// that a failed job leaves no partial "output.wav"; an unpublished file is removed on destruction.
// Frames are gathered and written a large piece at a time: a block's worth per write made a song's
// output thousands of system calls.
class WavWriter {
public:
    WavWriter(const std::string& file, double sampleRate, Flush flush = Flush::ToDisk);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends frames from two channel arrays; raises "Could not write processed audio." on failure
    // (here or, for the last frames gathered, at publish()).
    void append(const float* left, const float* right, int frames);
    void publish();

private:
    void writeGathered();

    DurableFile file_;
    Flush flush_;
    SNDFILE* handle_ = nullptr;
    std::vector<float> interleaved_;
    int gathered_ = 0;
};

}  // namespace varelune::host::job
