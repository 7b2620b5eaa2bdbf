/*
 * Carries parameter values between the plug-in's controller and processor without locks. Handler
 * checks each editor edit and posts it to the toProcessor mailbox. On the audio side,
 * deliverToProcessor drains that mailbox into inputChanges, one queue per taken value, and adds
 * the number moved to delivered. FeedbackChanges lends the processor a fixed pool of FeedbackPoint
 * queues for its output changes, and deliverTo later posts each usable point to a mailbox and
 * rewinds the pool for the next block. Restart requests only set atomic flags for another thread
 * to read.
 */
#include "parameters/parameter_exchange.h"

#include <cmath>

namespace varelune::host::parameters {

using namespace Steinberg;
using namespace Steinberg::Vst;

IMPLEMENT_FUNKNOWN_METHODS(Handler, IComponentHandler, IComponentHandler::iid)

Handler::Handler(int parameterCapacity) : inputChanges(owned(new ParameterChanges(parameterCapacity))) {
    FUNKNOWN_CTOR
}

Handler::~Handler() { FUNKNOWN_DTOR }

tresult PLUGIN_API Handler::beginEdit(ParamID) { return kResultOk; }

tresult PLUGIN_API Handler::endEdit(ParamID) { return kResultOk; }

tresult PLUGIN_API Handler::performEdit(ParamID id, ParamValue valueNormalized) {
    // NaN, infinities and anything outside 0 to 1 are refused, so no unnormalized value reaches
    // the mailbox; 1.0000001 is rejected while exactly 1.0 passes.
    if (!std::isfinite(valueNormalized) || valueNormalized < 0.0 || valueNormalized > 1.0) return kResultFalse;
    // -0 is a valid 0; sending it as +0 keeps plug-ins that compare bits from seeing a sign.
    if (valueNormalized == 0.0) valueNormalized = 0.0;
    // An id the mailbox was not configured with fails here; a known id overwrites any value not
    // yet delivered, so only the latest edit per parameter reaches the processor.
    return toProcessor.post(id, valueNormalized) ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Handler::restartComponent(int32 flags) {
    // Reload and I/O changes share one flag and latency changes get their own, while restartFlags
    // collects every bit requested, and nothing here ever clears it.
    if ((flags & (kReloadComponent | kIoChanged)) != 0) restartRequested.store(true);
    if ((flags & kLatencyChanged) != 0) latencyChanged.store(true);
    restartFlags.fetch_or(static_cast<std::uint32_t>(flags));
    return kResultOk;
}

void Handler::deliverToProcessor() {
    std::uint64_t count = 0;
    double value = 0;
    // Walking by slot index pairs each taken value with idAt(i); take empties its slot, so each
    // value is appended once.
    for (std::size_t i = 0; i < toProcessor.size(); ++i) {
        if (toProcessor.take(i, value)) {
            inputChanges->appendPoint(toProcessor.idAt(i), value);
            ++count;
        }
    }
    if (count > 0) delivered.fetch_add(count, std::memory_order_relaxed);
}

IMPLEMENT_FUNKNOWN_METHODS(FeedbackPoint, IParamValueQueue, IParamValueQueue::iid)

FeedbackPoint::FeedbackPoint() { FUNKNOWN_CTOR }

FeedbackPoint::~FeedbackPoint() { FUNKNOWN_DTOR }

tresult PLUGIN_API FeedbackPoint::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    // Only index 0 exists, and only after addPoint, because reset for a new block sets the count
    // back to zero.
    if (index != 0 || count_ == 0) return kInvalidArgument;
    sampleOffset = offset_;
    value = value_;
    return kResultOk;
}

tresult PLUGIN_API FeedbackPoint::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Each write overwrites the single point, so of several writes in one block only the last
    // offset and value survive, and index is always 0.
    offset_ = sampleOffset;
    value_ = value;
    count_ = 1;
    index = 0;
    return kResultOk;
}

IMPLEMENT_FUNKNOWN_METHODS(FeedbackChanges, IParameterChanges, IParameterChanges::iid)

FeedbackChanges::FeedbackChanges() {
    FUNKNOWN_CTOR
    queues_.reserve(kCapacity);
    for (int i = 0; i < kCapacity; ++i) queues_.push_back(owned(new FeedbackPoint()));
}

FeedbackChanges::~FeedbackChanges() { FUNKNOWN_DTOR }

IParamValueQueue* PLUGIN_API FeedbackChanges::getParameterData(int32 index) {
    if (index < 0 || index >= used_) return nullptr;
    return queues_[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API FeedbackChanges::addParameterData(const ParamID& id, int32& index) {
    // A repeated id gets its existing queue back, so one parameter never fills two slots in a
    // block; past kCapacity distinct ids the result is nullptr.
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<std::size_t>(i)]->getParameterId() == id) {
            index = i;
            return queues_[static_cast<std::size_t>(i)];
        }
    }
    if (used_ >= kCapacity) return nullptr;
    index = used_;
    FeedbackPoint* queue = queues_[static_cast<std::size_t>(used_++)];
    queue->reset(id);
    return queue;
}

void FeedbackChanges::deliverTo(ParameterMailbox& mailbox) {
    for (int32 i = 0; i < used_; ++i) {
        FeedbackPoint* queue = queues_[static_cast<std::size_t>(i)];
        const double value = queue->value();
        // Queues the processor asked for but never wrote (count 0), and non-finite or out-of-range
        // values, are dropped instead of posted.
        if (queue->getPointCount() == 1 && std::isfinite(value) && value >= 0.0 && value <= 1.0) {
            mailbox.post(queue->getParameterId(), value);
        }
    }
    // Rewinds the pool; a queue's old point is cleared only when reset hands it out again.
    used_ = 0;
}

}  // namespace varelune::host::parameters
