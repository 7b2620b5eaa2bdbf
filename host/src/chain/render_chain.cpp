/*
 * Renders one job directory offline. The vocal from input.wav, and key.wav as the sidechain when
 * that file exists, run through a non-realtime ChainEngine built from graph.json. The input is fed
 * in blocks and padded with silence for the graph's total latency so the tail comes out. The first
 * latency frames of output are dropped, which aligns output.wav with the input. Once the wav is
 * published, the engine's report is written as result.json.
 */
#include "chain/render_chain.h"

#include "chain/chain_engine.h"
#include "job/job_files.h"

#include <algorithm>
#include <filesystem>

namespace varelune::host::chain {

void runRenderChain(const std::string& directory) {
    const job::AudioBuffer input = job::readVocal(job::path(directory, "input.wav"));
    job::AudioBuffer key;
    const bool hasKey = std::filesystem::exists(job::path(directory, "key.wav"));
    if (hasKey) key = job::readKey(job::path(directory, "key.wav"), input.sampleRate);

    ChainEngine engine(input.sampleRate, false);
    engine.apply(job::readJSON(job::path(directory, "graph.json"), "Invalid plugin chain."));

    // The latency is read once, after apply. With a latency of 300, 300 silent frames are appended
    // and the first 300 output frames are skipped across the blocks they span, so exactly frames
    // frames are written.
    const std::int64_t latency = engine.report()["latency"].get<std::uint32_t>();
    // Both files are read by the caller once this process has ended and removed with the job.
    job::WavWriter writer(job::path(directory, "output.wav"), input.sampleRate, job::Flush::RenameOnly);
    float inLeft[instance::kBlockFrames];
    float inRight[instance::kBlockFrames];
    float keyLeft[instance::kBlockFrames];
    float keyRight[instance::kBlockFrames];
    float outLeft[instance::kBlockFrames];
    float outRight[instance::kBlockFrames];
    // A mono file feeds channel 0 to both sides.
    const int inputRightChannel = input.channels > 1 ? 1 : 0;
    const int keyRightChannel = key.channels > 1 ? 1 : 0;
    const std::int64_t frames = input.frames;
    for (std::int64_t p = 0; p < frames + latency; p += instance::kBlockFrames) {
        const int n = static_cast<int>(std::min<std::int64_t>(instance::kBlockFrames, frames + latency - p));
        for (int i = 0; i < n; ++i) {
            const std::int64_t at = p + i;
            inLeft[i] = at < frames ? input.at(at, 0) : 0.0f;
            inRight[i] = at < frames ? input.at(at, inputRightChannel) : 0.0f;
            if (hasKey) {
                // A key shorter than the input is padded with zeros.
                keyLeft[i] = at < key.frames ? key.at(at, 0) : 0.0f;
                keyRight[i] = at < key.frames ? key.at(at, keyRightChannel) : 0.0f;
            }
        }
        // The song position is the processed frame count, so song-synced automation follows the
        // padded timeline.
        engine.process(inLeft, inRight, hasKey ? keyLeft : nullptr, hasKey ? keyRight : nullptr, outLeft, outRight, n,
                       p, p);
        const int skip = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(latency - p, 0), n));
        writer.append(outLeft + skip, outRight + skip, n - skip);
    }
    writer.publish();
    job::writeJSON(job::path(directory, "result.json"), engine.report(), job::Flush::RenameOnly);
}

}  // namespace varelune::host::chain
