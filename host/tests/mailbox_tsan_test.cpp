// Built with ThreadSanitizer: editors post from several threads while the audio thread takes.
#include "parameter_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varelune::host {
namespace {

TEST(ParameterMailboxThreads, PostersAndOneTakerNeverTearAValue) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 64; ++i) ids.push_back(i * 3);
    ParameterMailbox mailbox;
    mailbox.configure(ids);
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&mailbox, t] {
            for (int round = 0; round < 20000; ++round) {
                const std::uint32_t id = static_cast<std::uint32_t>((round * 7 + t) % 64) * 3;
                // Every value a poster writes encodes its id, so a torn or misrouted value shows.
                mailbox.post(id, id / 1000.0);
            }
        });
    }
    std::size_t taken = 0;
    bool consistent = true;
    std::thread taker([&] {
        double value = 0;
        while (!done.load()) {
            for (std::size_t i = 0; i < mailbox.size(); ++i) {
                if (mailbox.take(i, value)) {
                    ++taken;
                    consistent = consistent && value == mailbox.idAt(i) / 1000.0;
                }
            }
        }
    });
    for (auto& poster : posters) poster.join();
    done.store(true);
    taker.join();
    EXPECT_TRUE(consistent);
    EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace varelune::host
