// The whole live path as the page drives it: 180 s of 1024-frame stereo blocks at 48 kHz from a
// WebSocket client paced at the audio's own rate, through a session's audio endpoint and its
// helper running ZamCompX2, with up to 96 blocks in flight as the page allows. Prints the median and the 99.9th percentile of the round trip (send to
// reply) against the block's own duration (21.3 ms); goal: at most 10 % and 50 %, no block lost.
//
//   build/bench/live_chain_bench [seconds]     (the helper is taken from build/app, beside varelune)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "models/json_bytes.h"
#include "shell/audio_bridge.h"
#include "shell/helper_platform.h"
#include "vst3/catalog_state.h"
#include "vst3_chain/catalog.h"
#include "vst3_stream/live_chain.h"
#include "vst3_stream/stream_state.h"

namespace {

using namespace varelune;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// At 48 kHz a block of 1024 frames lasts 21.33 ms, the budget the round trips are compared
// against.
constexpr std::uint32_t FRAMES = 1024;
// This caps how many blocks may be sent but not yet answered before the sender waits.
constexpr std::size_t IN_FLIGHT = 96;

// The real platform, with the helper looked up beside the application rather than the bench.
class BesideApp final : public vst3::Platform {
public:
    // Only this folder differs from the real platform. For example, a program folder of
    // build/bench becomes build/app, and an error from the real lookup is passed back unchanged.
    vst3::PlatformResult<std::filesystem::path> program_folder() override {
        auto folder = real_.program_folder();
        if (!folder.ok()) return folder;
        return folder->parent_path() / "app";
    }
    vst3::PlatformResult<std::filesystem::path> data_folder() override { return real_.data_folder(); }
    vst3::PlatformResult<std::filesystem::path> make_job_folder() override { return real_.make_job_folder(); }
    vst3::PlatformResult<std::unique_ptr<vst3::Child>> start(const vst3::Launch& launch) override {
        return real_.start(launch);
    }
    const platform::UserFolders& user_folders() override { return real_.user_folders(); }
    vst3::PlatformResult<std::unique_ptr<platform::PipedChild>> start_piped(const vst3::Launch& launch,
                                                                          platform::OutputReader read,
                                                                          platform::OutputEnd end) override {
        return real_.start_piped(launch, std::move(read), std::move(end));
    }
    vst3::MachineFacts machine() override { return real_.machine(); }
    void end_jobs() override { real_.end_jobs(); }

private:
    shell::HelperPlatform real_;
};

// The packet is a 4-byte id, a 4-byte frame count, an 8-byte double start frame, an 8-byte double
// of -1.0, then 2*FRAMES floats: 24 + 8192 bytes in host byte order. Because of i % FRAMES, both
// halves of the floats carry the same sine values.
std::vector<std::uint8_t> packet(std::uint32_t id, std::uint64_t index) {
    std::vector<std::uint8_t> out(24 + 8 * FRAMES);
    const double start = static_cast<double>(index * FRAMES);
    const double song = -1.0;
    std::memcpy(out.data(), &id, 4);
    std::memcpy(out.data() + 4, &FRAMES, 4);
    std::memcpy(out.data() + 8, &start, 8);
    std::memcpy(out.data() + 16, &song, 8);
    for (std::uint32_t i = 0; i < 2 * FRAMES; ++i) {
        const float sample = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(index * FRAMES + i % FRAMES)));
        std::memcpy(out.data() + 24 + 4 * i, &sample, 4);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 180.0;
    const auto platform = std::make_shared<BesideApp>();
    vst3::CatalogState catalog(platform);
    vst3_stream::StreamState streams(platform, std::make_shared<shell::audio_bridge::StreamEdge>());
    auto list = vst3_chain::load(catalog, false);
    if (!list.ok()) {
        std::fprintf(stderr, "catalogue: %s\n", list.error().message.c_str());
        return 1;
    }
    std::string comp;
    for (const auto& entry : *list) {
        // If several entries share the name, the last one read wins.
        if (entry.info.name == "ZamCompX2") comp = entry.info.class_id;
    }
    if (comp.empty()) {
        std::fprintf(stderr, "ZamCompX2 is not installed\n");
        return 1;
    }
    vst3_stream::OpenRequest request;
    request.sample_rate = 48000;
    // The chain has a single pre slot of the compressor at full mix and unity gain, with an empty
    // dry path, lanes and post; value() assumes this fixed text reads back.
    request.chain = models::read_json_bytes<vst3_chain::ChainSpec>(
                        R"({"pre":[{"id":"comp","classId":")" + comp +
                        R"(","bypass":false,"mix":1,"gain":1}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})")
                        .value();
    auto opened = vst3_stream::open(streams, catalog, request);
    if (!opened.ok()) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        return 1;
    }
    const std::string rest = opened->endpoint.substr(std::string("ws://127.0.0.1:").size());
    const std::string port = rest.substr(0, rest.find('/'));
    const std::string path = rest.substr(rest.find('/'));

    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    // Disabling Nagle's algorithm keeps each block from waiting on the previous one's
    // acknowledgement.
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + port, path);
    ws.binary(true);

    // This rounds up to whole blocks: 180 s gives 8,640,000 / 1024 = 8437.5, so 8438 blocks are
    // sent.
    const std::uint64_t total = static_cast<std::uint64_t>(std::ceil(seconds * 48000 / FRAMES));
    std::vector<Clock::time_point> sent(total);
    std::vector<double> trips;
    trips.reserve(total);
    std::mutex lock;
    std::condition_variable room;
    std::uint64_t replied = 0;
    bool lost = false;

    // Replies are expected in send order. Each reply must be a binary frame of 12 + 8*FRAMES bytes
    // whose first 8 bytes are the start frame as a double. A read error, a text frame, a wrong
    // size or a mismatched start ends the run as lost.
    std::thread reader([&] {
        beast::flat_buffer buffer;
        for (std::uint64_t i = 0; i < total; ++i) {
            buffer.clear();
            beast::error_code ec;
            ws.read(buffer, ec);
            const auto now = Clock::now();
            double start = -1;
            if (!ec && !ws.got_text() && buffer.size() == 12 + 8 * FRAMES) {
                std::memcpy(&start, static_cast<const std::uint8_t*>(buffer.data().data()), 8);
            }
            const std::lock_guard held(lock);
            if (ec || start != static_cast<double>(i * FRAMES)) {
                lost = true;
                // Setting replied to total and notifying wakes a sender blocked in its wait, whose
                // predicate then sees lost.
                replied = total;
                room.notify_all();
                return;
            }
            // sent[i] is stamped under the same lock before the block is written, so it is set
            // before any reply to it can arrive.
            trips.push_back(std::chrono::duration<double, std::milli>(now - sent[i]).count());
            ++replied;
            room.notify_all();
        }
    });
    const auto begun = Clock::now();
    // A block is 1024 / 48000 s, about 21.333 ms, converted to the clock's own tick.
    const auto block = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(FRAMES / 48000.0));
    for (std::uint64_t i = 0; i < total; ++i) {
        const auto bytes = packet(opened->id, i);
        // The packet is built before sleeping, and each send is scheduled from the fixed start
        // time, so time spent building blocks does not push later sends back.
        std::this_thread::sleep_until(begun + static_cast<Clock::rep>(i) * block);
        {
            std::unique_lock held(lock);
            // The sender blocks once 96 blocks are unanswered and resumes as each reply is
            // counted.
            room.wait(held, [&] { return lost || i - replied < IN_FLIGHT; });
            if (lost) break;
            sent[i] = Clock::now();
        }
        beast::error_code ec;
        ws.write(asio::buffer(bytes), ec);
        if (ec) break;
    }
    reader.join();
    // A write error ends the sender early, so a short trips vector also counts as loss.
    if (lost || trips.size() != total) {
        std::printf("blocks lost: %zu of %llu returned\n", trips.size(), static_cast<unsigned long long>(total));
        return 1;
    }
    std::sort(trips.begin(), trips.end());
    const double block_ms = 1000.0 * FRAMES / 48000.0;
    const double median = trips[trips.size() / 2];
    // The 99.9th percentile index is floor(0.999 * n), clamped to the last element; for 8438 trips
    // that is index 8429.
    const double p999 = trips[std::min(trips.size() - 1, static_cast<std::size_t>(0.999 * static_cast<double>(trips.size())))];
    std::printf("%llu blocks, none lost; round trip median %.3f ms (%.1f %% of %.1f ms), 99.9th percentile %.3f ms "
                "(%.1f %%)\n",
                static_cast<unsigned long long>(total), median, 100.0 * median / block_ms, block_ms, p999,
                100.0 * p999 / block_ms);
    // The session is taken out of the stream state first, and its helper is stopped only if one
    // was removed.
    auto session = vst3_stream::remove(streams, opened->id);
    if (session) vst3_stream::stop_helper(*session);
    return 0;
}
