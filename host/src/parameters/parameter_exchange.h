#pragma once

#include "parameters/parameter_mailbox.h"
#include "parameters/process_buffers.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace varelune::host::parameters {

// The component handler of one Host: edits from the plug-in's editor go to the processor through
// toProcessor, values the processor reports come back through toController, and restart requests
// are kept in atomic flags. Nothing here locks or waits.
class Handler : public Steinberg::Vst::IComponentHandler {
public:
    explicit Handler(int parameterCapacity);
    virtual ~Handler();

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

    // Audio side: moves every waiting value into inputChanges at sample offset 0.
    void deliverToProcessor();

    ParameterMailbox toProcessor;
    ParameterMailbox toController;
    Steinberg::IPtr<ParameterChanges> inputChanges;
    std::atomic<std::uint32_t> restartFlags{0};
    std::atomic<bool> restartRequested{false};
    std::atomic<bool> latencyChanged{false};
    std::atomic<std::uint64_t> delivered{0};

    DECLARE_FUNKNOWN_METHODS
};

// One output queue of the processor; keeps only the last point written in a block.
class FeedbackPoint : public Steinberg::Vst::IParamValueQueue {
public:
    FeedbackPoint();
    virtual ~FeedbackPoint();

    void reset(Steinberg::Vst::ParamID id) {
        id_ = id;
        count_ = 0;
    }
    Steinberg::Vst::ParamValue value() const { return value_; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count_; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    DECLARE_FUNKNOWN_METHODS

private:
    Steinberg::Vst::ParamID id_ = 0;
    Steinberg::Vst::ParamValue value_ = 0;
    Steinberg::int32 offset_ = 0;
    Steinberg::int32 count_ = 0;
};

// The processor's output parameter changes: a fixed array of queues made once with the Host.
class FeedbackChanges : public Steinberg::Vst::IParameterChanges {
public:
    static constexpr int kCapacity = 8192;

    FeedbackChanges();
    virtual ~FeedbackChanges();

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used_; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override;

    // Posts every finite value within 0 to 1 to the mailbox, then empties the block's queues.
    void deliverTo(ParameterMailbox& mailbox);
    void clear() { used_ = 0; }

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<Steinberg::IPtr<FeedbackPoint>> queues_;
    Steinberg::int32 used_ = 0;
};

}  // namespace varelune::host::parameters
