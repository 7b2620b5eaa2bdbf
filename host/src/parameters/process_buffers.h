#pragma once

#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <vector>

namespace varelune::host::parameters {

// One parameter's points of a block. Room for its points is made up front so that adding them in
// the audio path never allocates.
class ParameterValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    // The host writes one point per parameter and block; a little room is left for more.
    static constexpr int kMaxPoints = 4;

    ParameterValueQueue();
    virtual ~ParameterValueQueue();

    void reset(Steinberg::Vst::ParamID id) {
        id_ = id;
        count_ = 0;
    }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return count_; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override;

    DECLARE_FUNKNOWN_METHODS

private:
    struct Point {
        Steinberg::int32 offset;
        Steinberg::Vst::ParamValue value;
    };
    Steinberg::Vst::ParamID id_ = 0;
    Steinberg::int32 count_ = 0;
    Point points_[kMaxPoints]{};
};

// The input parameter changes of every process call, with a fixed number of queues made at once.
class ParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    explicit ParameterChanges(int capacity);
    virtual ~ParameterChanges();

    // Clears the queues in use; keeps their storage.
    void clear() { used_ = 0; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used_; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override;

    // The host's own path for ids that are known to be distinct within the block: no search.
    bool appendPoint(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<Steinberg::IPtr<ParameterValueQueue>> queues_;
    Steinberg::int32 used_ = 0;
};

// The events of one process call, with a fixed capacity.
class EventList : public Steinberg::Vst::IEventList {
public:
    explicit EventList(int capacity);
    virtual ~EventList();

    void clear() { count_ = 0; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return count_; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    DECLARE_FUNKNOWN_METHODS

private:
    std::vector<Steinberg::Vst::Event> events_;
    Steinberg::int32 count_ = 0;
};

}  // namespace varelune::host::parameters
