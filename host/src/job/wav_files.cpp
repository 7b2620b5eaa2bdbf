/*
 * Reads the job's vocal and sidechain WAVs whole into interleaved float buffers and writes the
 * processed stereo float WAV. Reading opens the file with libsndfile, checks the header against
 * the limits, then decodes every frame in one call. WavWriter opens libsndfile on a DurableFile's
 * descriptor, gathers interleaved frames in a fixed buffer and writes it out when full. publish()
 * writes the rest, closes libsndfile and then renames the file into place.
 */
#include "job/wav_files.h"

#include "job/job_files.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace varelune::host::job {

namespace {

constexpr std::int64_t kMaxSeconds = 600;
// Frames gathered before they are written: half a megabyte of stereo floats.
constexpr int kWriteFrames = 1 << 16;

// Opens the file and reads its header; the caller decides what counts as acceptable.
struct SoundFile {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    explicit SoundFile(const std::string& file) { handle = sf_open(file.c_str(), SFM_READ, &info); }
    ~SoundFile() {
        if (handle != nullptr) sf_close(handle);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
};

void decodeAll(SoundFile& sound, AudioBuffer& buffer, const std::string& sentence) {
    // Zero-filled to frames times channels before reading; a read shorter than the header's frame
    // count, or any libsndfile error, raises the sentence.
    buffer.samples.assign(static_cast<std::size_t>(buffer.frames) * static_cast<std::size_t>(buffer.channels), 0.0f);
    const sf_count_t read = sf_readf_float(sound.handle, buffer.samples.data(), buffer.frames);
    require(read == buffer.frames && sf_error(sound.handle) == SF_ERR_NO_ERROR, sentence);
}

}  // namespace

AudioBuffer readVocal(const std::string& file) {
    SoundFile sound(file);
    // The rate is checked first because the frame limit below is computed from it.
    require(sound.handle != nullptr && sound.info.samplerate > 0, "Could not read the vocal WAV.");
    const std::int64_t frames = sound.info.frames;
    // At 44100 Hz the limit is 600 × 44100 = 26,460,000 frames.
    require(frames >= 1 && frames <= kMaxSeconds * sound.info.samplerate && sound.info.channels >= 1 &&
                sound.info.channels <= 2,
            "Only mono/stereo vocals up to ten minutes are supported.");
    AudioBuffer buffer;
    buffer.sampleRate = sound.info.samplerate;
    buffer.channels = sound.info.channels;
    buffer.frames = frames;
    decodeAll(sound, buffer, "Could not decode vocal samples.");
    return buffer;
}

AudioBuffer readKey(const std::string& file, double vocalRate) {
    SoundFile sound(file);
    require(sound.handle != nullptr, "Could not read the sidechain WAV.");
    const std::int64_t frames = sound.info.frames;
    // The key's rate must equal the vocal's exactly, and its length is bounded using the vocal's
    // rate; an empty key is accepted and keeps no samples.
    require(static_cast<double>(sound.info.samplerate) == vocalRate && sound.info.channels >= 1 &&
                sound.info.channels <= 2 && frames >= 0 &&
                static_cast<double>(frames) <= static_cast<double>(kMaxSeconds) * vocalRate,
            "The sidechain audio does not match the input.");
    AudioBuffer buffer;
    buffer.sampleRate = sound.info.samplerate;
    buffer.channels = sound.info.channels;
    buffer.frames = frames;
    // Nothing is decoded for an empty key, so its samples stay empty.
    if (frames > 0) decodeAll(sound, buffer, "Could not decode the sidechain audio.");
    return buffer;
}

WavWriter::WavWriter(const std::string& file, double sampleRate, Flush flush)
    : file_(file, "Could not create processed WAV."), flush_(flush) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The descriptor stays the DurableFile's: libsndfile writes through it and leaves it open.
    handle_ = sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE);
    require(handle_ != nullptr, "Could not create processed WAV.");
    // libsndfile's float files carry a peak chunk stamped with the time of writing by default; no
    // reader here uses it, and without it the same render always gives the same bytes.
    sf_command(handle_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    interleaved_.assign(2 * static_cast<std::size_t>(kWriteFrames), 0.0f);
}

WavWriter::~WavWriter() {
    if (handle_ != nullptr) sf_close(handle_);
}

void WavWriter::append(const float* left, const float* right, int frames) {
    int done = 0;
    while (done < frames) {
        // Fills the buffer's free space and writes the buffer each time it is full: with 65000
        // frames gathered, a 1024-frame block puts 536 in, writes the buffer, and starts the next
        // one with 488.
        const int n = std::min(frames - done, kWriteFrames - gathered_);
        float* out = interleaved_.data() + 2 * static_cast<std::size_t>(gathered_);
        for (int i = 0; i < n; ++i) {
            out[2 * i] = left[done + i];
            out[2 * i + 1] = right[done + i];
        }
        gathered_ += n;
        done += n;
        if (gathered_ == kWriteFrames) writeGathered();
    }
}

void WavWriter::writeGathered() {
    require(sf_writef_float(handle_, interleaved_.data(), gathered_) == gathered_, "Could not write processed audio.");
    gathered_ = 0;
}

void WavWriter::publish() {
    if (gathered_ > 0) writeGathered();
    // libsndfile is closed before the rename, so the published file holds everything it wrote.
    const int closed = sf_close(handle_);
    // Cleared before the result is checked so the destructor does not close the handle again.
    handle_ = nullptr;
    require(closed == 0, "Could not write processed audio.");
    file_.publish("Could not write processed audio.", flush_);
}

}  // namespace varelune::host::job
