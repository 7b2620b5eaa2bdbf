#pragma once
// vst3_chain_render's body tap: the main audio goes into a job folder's "input.wav" while the
// request is still arriving, so the helper can start as soon as the body is whole instead of
// after a song's worth of writing. The render takes the folder only when the spool wrote exactly
// the audio that the body's checks accepted; in every other case (a body cut short, a cancelled
// request, a failed write, a body that is not a render request) the folder goes and the render
// writes its input itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "platform/body_tap.h"
#include "vst3/platform.h"

namespace varelune::vst3_chain {

// Shorter bodies are written once they are whole: their input takes a moment to write, and a
// spool costs a thread.
inline constexpr std::uint64_t SPOOL_FROM = 1 << 20;

class InputSpool final : public platform::BodyTap {
public:
    explicit InputSpool(std::shared_ptr<vst3::Platform> platform) : platform_(std::move(platform)) {}
    // Stops the writer; a folder nobody took is removed with what it holds.
    ~InputSpool() override;
    InputSpool(const InputSpool&) = delete;
    InputSpool& operator=(const InputSpool&) = delete;

    void start(std::shared_ptr<const std::uint8_t> bytes, std::size_t length) override;
    void arrived(std::size_t filled) override;
    void finish() override;

    // The job folder whose "input.wav" holds exactly `audio`, a view into the whole body this
    // spool was fed; none when the spool did not write that very range whole. Asked once.
    std::optional<vst3::JobFolder> take(std::span<const std::uint8_t> audio);

private:
    void write_input();
    // Waits until `bytes` bytes have arrived; false when they never will.
    bool wait_for(std::size_t bytes);
    void stop();

    std::shared_ptr<vst3::Platform> platform_;
    std::shared_ptr<const std::uint8_t> bytes_;
    const std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;

    std::mutex lock_;
    std::condition_variable moved_;
    std::size_t filled_ = 0;
    bool whole_ = false;
    bool stopping_ = false;
    std::thread writer_;

    // The writer's result, read once it has ended: the folder and the range of the body that its
    // "input.wav" holds.
    std::optional<vst3::JobFolder> folder_;
    std::size_t from_ = 0;
    std::size_t count_ = 0;
};

}  // namespace varelune::vst3_chain
