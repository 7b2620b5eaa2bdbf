// Built with ThreadSanitizer: editors post from several threads while the audio thread takes.
#include "parameters/parameter_exchange.h"
#include "parameters/parameter_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varelune::host {
namespace {

TEST(ParameterMailboxThreads, PostersAndOneTakerNeverTearAValue) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 64; ++i) ids.push_back(i * 3);
    parameters::ParameterMailbox mailbox;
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
        auto sweep = [&] {
            for (std::size_t i = 0; i < mailbox.size(); ++i) {
                if (mailbox.take(i, value)) {
                    ++taken;
                    consistent = consistent && value == mailbox.idAt(i) / 1000.0;
                }
            }
        };
        while (!done.load()) sweep();
        // On a busy machine the posters may finish before this thread first runs; their last values
        // are still waiting.
        sweep();
    });
    for (auto& poster : posters) poster.join();
    done.store(true);
    taker.join();
    EXPECT_TRUE(consistent);
    EXPECT_GT(taken, 0u);
}

// The handler as the plug-in's editor and the audio thread use it: edits and restart requests from
// one side, deliveries into the input changes and feedback into toController on the other.
TEST(HandlerThreads, EditsAndDeliveriesRunWithoutLocks) {
    Steinberg::IPtr<parameters::Handler> handler = Steinberg::owned(new parameters::Handler(64));
    handler->toProcessor.configure({1, 2, 3});
    handler->toController.configure({1, 2, 3});
    Steinberg::IPtr<parameters::FeedbackChanges> feedback = Steinberg::owned(new parameters::FeedbackChanges());
    // A fixed amount of work rather than a span of time, so a busy machine cannot leave one side
    // idle: the editor keeps editing until the audio side has delivered kRounds times, and the audio
    // side keeps delivering until the editor has finished, so the two always overlap. The delivery
    // count is read relaxed: a synchronising read would order the two sides and hide the very races
    // the sanitizer is here to find.
    constexpr std::uint64_t kRounds = 20000;
    std::atomic<std::uint64_t> deliveries{0};
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (std::uint64_t round = 0; round < kRounds || deliveries.load(std::memory_order_relaxed) < kRounds; ++round) {
            handler->performEdit(static_cast<Steinberg::Vst::ParamID>(1 + round % 3), static_cast<double>(round % 100) / 100.0);
            if (round % 1000 == 0) handler->restartComponent(Steinberg::Vst::kLatencyChanged);
            double value = 0;
            for (std::size_t i = 0; i < handler->toController.size(); ++i) handler->toController.take(i, value);
        }
        done.store(true);
    });
    while (!done.load()) {
        handler->deliverToProcessor();
        handler->inputChanges->clear();
        Steinberg::int32 index = 0;
        Steinberg::int32 point = 0;
        feedback->addParameterData(2, index)->addPoint(0, 0.5, point);
        feedback->deliverTo(handler->toController);
        deliveries.fetch_add(1, std::memory_order_relaxed);
    }
    editor.join();
    EXPECT_GE(deliveries.load(), kRounds);
    EXPECT_TRUE(handler->latencyChanged.load());
    EXPECT_FALSE(handler->restartRequested.load());
}

}  // namespace
}  // namespace varelune::host
