/*
 * Tests the parameter exchange types: the ParameterMailbox that carries the latest value per
 * configured id, the Handler that checks editor edits and hands them to the processor, and
 * FeedbackChanges that collects processor output for a mailbox. Values pass from performEdit into
 * the handler's toProcessor mailbox and then, through deliverToProcessor, into inputChanges.
 * Values from FeedbackChanges pass through deliverTo into a mailbox. The tests pin the limits each
 * side keeps: value range, known ids and 8192 entries.
 */
#include "job/host_error.h"
#include "parameters/parameter_exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varelune::host {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Sweeps every slot once, keeping the pairs whose take() reports a fresh value. A second sweep
// right after returns nothing, because a taken value is gone.
std::vector<std::pair<std::uint32_t, double>> drain(parameters::ParameterMailbox& mailbox) {
    std::vector<std::pair<std::uint32_t, double>> taken;
    double value = 0;
    for (std::size_t i = 0; i < mailbox.size(); ++i) {
        if (mailbox.take(i, value)) taken.emplace_back(mailbox.idAt(i), value);
    }
    return taken;
}

TEST(ParameterMailbox, LatestValueWinsAndIsTakenOnce) {
    parameters::ParameterMailbox mailbox;
    // Duplicate ids collapse, so {9, 3, 3, 7} gives three slots. Posting id 4 fails because it was
    // never configured. The drain yields 3 before 7 because that is their slot order, and 9 yields
    // nothing because nothing was posted to it.
    mailbox.configure({9, 3, 3, 7});
    EXPECT_EQ(mailbox.size(), 3u);
    EXPECT_TRUE(mailbox.post(7, 0.25));
    EXPECT_TRUE(mailbox.post(7, 0.5));
    EXPECT_TRUE(mailbox.post(3, 1.0));
    EXPECT_FALSE(mailbox.post(4, 0.1));
    EXPECT_EQ(drain(mailbox), (std::vector<std::pair<std::uint32_t, double>>{{3, 1.0}, {7, 0.5}}));
    EXPECT_TRUE(drain(mailbox).empty());
}

TEST(ParameterMailbox, RefusesMoreThan8192Ids) {
    // Ids 0..8192 are 8193 entries, one past the limit, so configure throws. After pop_back the
    // 8192 that remain are accepted.
    std::vector<std::uint32_t> ids(8193);
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    parameters::ParameterMailbox mailbox;
    EXPECT_THROW(mailbox.configure(ids), job::HostError);
    ids.pop_back();
    EXPECT_NO_THROW(mailbox.configure(ids));
}

TEST(Handler, PerformEditChecksTheValue) {
    IPtr<parameters::Handler> handler = owned(new parameters::Handler(16));
    handler->toProcessor.configure({1, 2});
    struct Case {
        ParamID id;
        double value;
        tresult answer;
    };
    // Values above 1, below 0, NaN or infinite are refused, and so is id 5, which is not
    // configured. Negative zero counts as in range.
    const Case cases[] = {
        {1, 1.0000001, kResultFalse}, {1, std::numeric_limits<double>::quiet_NaN(), kResultFalse},
        {1, -0.5, kResultFalse},      {1, std::numeric_limits<double>::infinity(), kResultFalse},
        {5, 0.5, kResultFalse},       {2, -0.0, kResultOk},
        {1, 0.25, kResultOk},         {1, 0.75, kResultOk},
    };
    for (const Case& c : cases) EXPECT_EQ(handler->performEdit(c.id, c.value), c.answer) << c.id << " " << c.value;
    // Only the last edit of parameter 1 reaches the processor, at sample offset 0.
    handler->deliverToProcessor();
    IParameterChanges& changes = *handler->inputChanges;
    ASSERT_EQ(changes.getParameterCount(), 2);
    int32 offset = -1;
    ParamValue value = -1;
    EXPECT_EQ(changes.getParameterData(0)->getParameterId(), 1u);
    EXPECT_EQ(changes.getParameterData(0)->getPointCount(), 1);
    changes.getParameterData(0)->getPoint(0, offset, value);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, 0.75);
    changes.getParameterData(1)->getPoint(0, offset, value);
    // The -0.0 accepted for id 2 reaches the processor without its sign bit.
    EXPECT_FALSE(std::signbit(value));
    EXPECT_EQ(handler->delivered.load(), 2u);
}

TEST(Handler, RestartFlags) {
    IPtr<parameters::Handler> handler = owned(new parameters::Handler(16));
    // A latency change is only recorded, while kIoChanged also asks for a restart. restartFlags
    // accumulates every flag seen by OR.
    handler->restartComponent(kLatencyChanged);
    EXPECT_TRUE(handler->latencyChanged.load());
    EXPECT_FALSE(handler->restartRequested.load());
    handler->restartComponent(kParamValuesChanged);
    EXPECT_EQ(handler->restartFlags.load(), static_cast<std::uint32_t>(kLatencyChanged | kParamValuesChanged));
    handler->restartComponent(kIoChanged);
    EXPECT_TRUE(handler->restartRequested.load());
}

TEST(FeedbackChanges, KeepsTheLastPointAndOnlyValidValues) {
    IPtr<parameters::FeedbackChanges> changes = owned(new parameters::FeedbackChanges());
    parameters::ParameterMailbox mailbox;
    mailbox.configure({1, 2, 3});
    int32 index = -1;
    int32 point = -1;
    IParamValueQueue* first = changes->addParameterData(1, index);
    ASSERT_NE(first, nullptr);
    first->addPoint(0, 0.1, point);
    first->addPoint(10, 0.2, point);
    // Adding id 1 again returns the same queue at index 0, and each added point replaces the last,
    // so only one point remains and point 1 is invalid.
    changes->addParameterData(1, index)->addPoint(20, 0.3, point);
    EXPECT_EQ(index, 0);
    changes->addParameterData(2, index)->addPoint(0, 1.5, point);
    changes->addParameterData(3, index);
    EXPECT_EQ(changes->getParameterCount(), 3);
    EXPECT_EQ(changes->getParameterData(3), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);
    int32 offset = 0;
    ParamValue value = 0;
    EXPECT_EQ(first->getPoint(1, offset, value), kInvalidArgument);
    // Only id 1's 0.3 reaches the mailbox. Id 2's 1.5 is out of range and id 3 has no point.
    // Delivery then empties the list.
    changes->deliverTo(mailbox);
    EXPECT_EQ(drain(mailbox), (std::vector<std::pair<std::uint32_t, double>>{{1, 0.3}}));
    EXPECT_EQ(changes->getParameterCount(), 0);
}

TEST(FeedbackChanges, HasRoomFor8192Parameters) {
    IPtr<parameters::FeedbackChanges> changes = owned(new parameters::FeedbackChanges());
    int32 index = 0;
    for (ParamID id = 0; id < 8192; ++id) ASSERT_NE(changes->addParameterData(id, index), nullptr);
    EXPECT_EQ(changes->addParameterData(9000, index), nullptr);
}

}  // namespace
}  // namespace varelune::host
