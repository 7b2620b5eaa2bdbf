/*
 * Fixed-capacity implementations of the VST 3 parameter-change and event containers handed to each
 * process call. ParameterChanges creates its pool of ParameterValueQueue objects up front.
 * addParameterData or appendPoint hands out the next one, reset empties it, and clear rewinds the
 * pool between blocks. Each queue keeps up to kMaxPoints points in a fixed array sorted by sample
 * offset. EventList copies events into a vector sized once in its constructor.
 */
#include "parameters/process_buffers.h"

namespace varelune::host::parameters {

using namespace Steinberg;
using namespace Steinberg::Vst;

IMPLEMENT_FUNKNOWN_METHODS(ParameterValueQueue, IParamValueQueue, IParamValueQueue::iid)

ParameterValueQueue::ParameterValueQueue() { FUNKNOWN_CTOR }

ParameterValueQueue::~ParameterValueQueue() { FUNKNOWN_DTOR }

tresult PLUGIN_API ParameterValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    sampleOffset = points_[index].offset;
    value = points_[index].value;
    return kResultOk;
}

tresult PLUGIN_API ParameterValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    // Points stay sorted by offset; a point at an offset already present replaces it.
    int32 at = 0;
    while (at < count_ && points_[at].offset < sampleOffset) ++at;
    // With points at offsets 0 and 64, adding 64 stops at index 1 and replaces that value, while
    // adding 32 also stops at index 1 but is inserted there.
    if (at < count_ && points_[at].offset == sampleOffset) {
        points_[at].value = value;
        index = at;
        return kResultOk;
    }
    // Replacing still works when the array is full; only a new offset is refused once kMaxPoints
    // points exist.
    if (count_ >= kMaxPoints) return kResultFalse;
    // Shifting runs from the end so that each point is copied up before its old place is
    // overwritten.
    for (int32 i = count_; i > at; --i) points_[i] = points_[i - 1];
    points_[at] = {sampleOffset, value};
    ++count_;
    index = at;
    return kResultOk;
}

IMPLEMENT_FUNKNOWN_METHODS(ParameterChanges, IParameterChanges, IParameterChanges::iid)

ParameterChanges::ParameterChanges(int capacity) {
    FUNKNOWN_CTOR
    queues_.reserve(static_cast<std::size_t>(capacity));
    // The capacity fixes how many distinct parameters one block can carry; nothing is allocated
    // later.
    for (int i = 0; i < capacity; ++i) queues_.push_back(owned(new ParameterValueQueue()));
}

ParameterChanges::~ParameterChanges() { FUNKNOWN_DTOR }

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= used_) return nullptr;
    return queues_[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // A repeated id reuses its queue, so one parameter keeps one slot in the block.
    for (int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<std::size_t>(i)]->getParameterId() == id) {
            index = i;
            return queues_[static_cast<std::size_t>(i)];
        }
    }
    // The pool never grows: past capacity the plug-in gets nullptr.
    if (static_cast<std::size_t>(used_) >= queues_.size()) return nullptr;
    index = used_;
    ParameterValueQueue* queue = queues_[static_cast<std::size_t>(used_++)];
    queue->reset(id);
    return queue;
}

bool ParameterChanges::appendPoint(ParamID id, ParamValue value) {
    // No search is made, so a repeated id would take a second queue; when the pool is full the
    // value is dropped and false is returned.
    if (static_cast<std::size_t>(used_) >= queues_.size()) return false;
    ParameterValueQueue* queue = queues_[static_cast<std::size_t>(used_++)];
    queue->reset(id);
    int32 index = 0;
    // On a freshly reset queue the point always lands at index 0, so the result is not checked.
    queue->addPoint(0, value, index);
    return true;
}

IMPLEMENT_FUNKNOWN_METHODS(EventList, IEventList, IEventList::iid)

EventList::EventList(int capacity) : events_(static_cast<std::size_t>(capacity)) { FUNKNOWN_CTOR }

EventList::~EventList() { FUNKNOWN_DTOR }

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= count_) return kInvalidArgument;
    e = events_[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) {
    // A full list refuses further events with kResultFalse; only the first count_ entries are ever
    // readable.
    if (static_cast<std::size_t>(count_) >= events_.size()) return kResultFalse;
    events_[static_cast<std::size_t>(count_++)] = e;
    return kResultOk;
}

}  // namespace varelune::host::parameters
