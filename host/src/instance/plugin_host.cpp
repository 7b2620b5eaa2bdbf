/*
 * Loads one VST3 audio effect from a bundle, connects its component, processor and controller to
 * fixed 512-frame buffers, and runs, saves and restores it. Each constructor calls initialize for
 * defaults, then load. load picks the class, collects parameter ids for the handler's two
 * mailboxes, calls configureBuses, applies or reads state and calls start. processBlock carries
 * parameter edits and audio through the processor, and updateController drains the reverse
 * direction on the main thread. capture and restore turn state into Base64 JSON and back, and
 * render drives the vocal through process in 512-frame steps into a WAV file.
 */
#include "instance/plugin_host.h"

#include "job/base64.h"
#include "job/host_error.h"
#include "job/job_files.h"
#include "module/plugin_folders.h"

#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

// The SDK subset defines the interface ids of everything it uses itself; the editor frame's is ours.
namespace Steinberg {
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
}  // namespace Linux
}  // namespace Steinberg

namespace varelune::host::instance {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Upper bound on audio buses in each direction; configureBuses rejects any count outside 1 to
// this.
constexpr int kMaxBuses = 8;
// Channel limit for each bus past the main one.
constexpr int kMaxExtraChannels = 8;
// The handler is built with this capacity, so load refuses plug-ins that report more parameters.
constexpr int kParameterCapacity = 8192;
constexpr int kEventCapacity = 50;

// kNotImplemented counts as success, so calls a plug-in may leave unimplemented, such as
// setProcessing or a controller's setState, are not fatal.
bool accepted(tresult result) { return result == kResultOk || result == kNotImplemented; }

// Silence mask with the low channels bits set: 2 gives 0b11 = 3. At 64 or more every bit is set,
// since shifting 1ull by 64 is undefined.
std::uint64_t allChannels(int channels) { return channels >= 64 ? ~0ull : (1ull << channels) - 1; }

// The bytes of a memory stream after the writer is done with it.
std::vector<std::uint8_t> streamBytes(MemoryStream& stream) {
    const auto size = static_cast<std::size_t>(stream.getSize());
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.getData());
    // A null data pointer yields an empty vector instead of a copy from null.
    return data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
}

}  // namespace

IMPLEMENT_REFCOUNT(Frame)

tresult PLUGIN_API Frame::queryInterface(const TUID iid, void** object) {
    // FUnknown is reached through both bases, so its id is answered with the IPlugFrame side to
    // pick one unambiguous pointer.
    QUERY_INTERFACE(iid, object, FUnknown::iid, IPlugFrame)
    QUERY_INTERFACE(iid, object, IPlugFrame::iid, IPlugFrame)
    QUERY_INTERFACE(iid, object, Linux::IRunLoop::iid, Linux::IRunLoop)
    *object = nullptr;
    return kNoInterface;
}


tresult PLUGIN_API Frame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (window == nullptr || newSize == nullptr) return kInvalidArgument;
    // The 48 points above the plug-in's view hold the window's control row.
    window->setContentSize(newSize->getWidth(), newSize->getHeight() + 48);
    // The view's container gets the exact requested size. A 600x400 request gives window content
    // of 600x448 and a 600x400 container.
    window->setContainerFrame(newSize->getWidth(), newSize->getHeight());
    // The view learns its new size only after the window has changed. A null view reports
    // kInvalidArgument even though the window was already resized.
    return view != nullptr ? view->onSize(newSize) : kInvalidArgument;
}

nlohmann::json parseStateText(const std::string& text) {
    // Parsing without exceptions yields a discarded value on malformed text, which is not an
    // object. Malformed text and non-object JSON therefore raise the same message.
    nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
    job::require(state.is_object(), "Invalid saved plugin settings.");
    return state;
}

// Gives every member its starting value before load. Both constructors call it first, so release
// meets a consistent object if anything later throws.
void Host::initialize(bool realtime) {
    hostContext = owned(new HostApplication());
    handler = owned(new parameters::Handler(kParameterCapacity));
    frame = owned(new Frame());
    name = "Nectar 4";
    sampleRate = 48000;
    active = false;
    // The same realtime choice also picks the io mode in load.
    processMode = realtime ? kRealtime : kOffline;
    inputChannels = 2;
    outputChannels = 2;
    sidechainBus = -1;
    sidechainChannels = 0;
    sidechainEnabled = false;
    // Pointer table the bus buffers index into: 0 and 1 are the stereo input, 2 and 3 the output,
    // 4 the mono input. A mono input bus starts at index 4, a stereo one at 0, and the output at
    // 2.
    mainChannels_[0] = inputLeft;
    mainChannels_[1] = inputRight;
    mainChannels_[2] = outputLeft;
    mainChannels_[3] = outputRight;
    mainChannels_[4] = monoInput;
    // Entries 0 and 1 serve a stereo sidechain, entry 2 the averaged mono one.
    sidechainTable_[0] = sidechainLeft;
    sidechainTable_[1] = sidechainRight;
    sidechainTable_[2] = sidechainMono;
    outputChanges_ = owned(new parameters::FeedbackChanges());
    inputEvents_ = owned(new parameters::EventList(kEventCapacity));
    outputEvents_ = owned(new parameters::EventList(kEventCapacity));
}

Host::Host(const PluginSpec& spec, bool realtime, double rate, const nlohmann::json* state) {
    // A throwing constructor never runs the destructor, so release undoes the partial setup here
    // before rethrowing.
    try {
        initialize(realtime);
        job::require(rate >= 8000 && rate <= 192000, "Unsupported sample rate.");
        sampleRate = rate;
        load(spec, realtime, state);
    } catch (...) {
        release();
        throw;
    }
}

Host::Host(const std::string& jobDirectory, bool realtime, double rate) {
    try {
        initialize(realtime);
        directory = jobDirectory;
        // A nonzero rate means a streaming host with no vocal; zero takes the rate from input.wav.
        if (rate != 0) {
            job::require(rate >= 8000 && rate <= 192000, "Unsupported streaming sample rate.");
            sampleRate = rate;
        } else {
            vocal = job::readVocal(job::path(directory, "input.wav"));
            sampleRate = vocal.sampleRate;
        }
        std::optional<nlohmann::json> state;
        std::ifstream in(job::path(directory, "state.json"), std::ios::binary);
        // A missing or unreadable state.json leaves the plug-in on its own defaults.
        if (in.good()) {
            std::ostringstream text;
            text << in.rdbuf();
            // As in parseStateText, malformed text fails the object check below.
            state = nlohmann::json::parse(text.str(), nullptr, false);
            job::require(state->is_object(), "Invalid saved plugin state.");
        }
        // The empty classId picks the first audio effect class in the bundle.
        load(PluginSpec{module::nectarBundlePath(), "", "Nectar 4"}, realtime, state ? &*state : nullptr);
    } catch (...) {
        release();
        throw;
    }
}

Host::~Host() { release(); }

// Also runs on a partly built Host: the view and activation steps are guarded, and the rest only
// resets pointers and containers.
void Host::release() {
    if (view) {
        // The view is detached from its frame before frame and view are dropped below.
        view->removed();
        view->setFrame(nullptr);
    }
    // Processing stops before deactivation, the reverse of start.
    if (active) {
        processor->setProcessing(false);
        component->setActive(false);
        active = false;
    }
    // The controller stops calling the handler before the handler is dropped.
    if (controller) controller->setComponentHandler(nullptr);
    inputEvents_ = nullptr;
    outputEvents_ = nullptr;
    outputChanges_ = nullptr;
    inputs_.clear();
    outputs_.clear();
    idleInputs_.clear();
    auxOutputs_.clear();
    auxOutputPointers_.clear();
    vocal = job::AudioBuffer{};
    frame = nullptr;
    view = nullptr;
    handler = nullptr;
    processor = nullptr;
    controller = nullptr;
    component = nullptr;
    provider.reset();
    // The context is cleared only if it is still this Host's, because another Host may have
    // installed its own since.
    if (PluginContextFactory::getPluginContext() == hostContext.get()) PluginContextFactory::setPluginContext(nullptr);
    hostContext = nullptr;
    // The module goes last, after every object obtained from its factory.
    module.reset();
}

void Host::load(const PluginSpec& spec, bool realtime, const nlohmann::json* state) {
    name = spec.name.empty() ? std::string("The plugin") : spec.name;

    std::string loaderError;
    module = module::Module::load(spec.path, loaderError);
    job::require(module != nullptr, text("could not load. " + loaderError));

    PluginContextFactory::setPluginContext(hostContext);

    const module::ClassInfo* chosen = nullptr;
    const std::vector<module::ClassInfo> classes = module->classes();
    // Takes the first audio effect class whose id matches, or simply the first audio effect when
    // no id was asked for.
    for (const module::ClassInfo& info : classes) {
        if (info.category == module::kAudioEffectCategory && (spec.classId.empty() || info.classId == spec.classId)) {
            chosen = &info;
            break;
        }
    }
    job::require(chosen != nullptr, text("no longer contains the expected audio effect. Rescan plugins."));
    // Kept for restore, which refuses state saved for a different class.
    classId = chosen->classId;
    provider = std::make_unique<PlugProvider>(module->factory(), chosen->cid);
    job::require(provider->initialize(), text("could not initialize. Check its installation and activation."));

    component = provider->component();
    controller = provider->controller();
    FUnknownPtr<IAudioProcessor> audioProcessor(component);
    // The processor is the component's own IAudioProcessor interface; a component without one
    // fails the check below.
    if (audioProcessor) processor = audioProcessor;
    job::require(processor && controller, text("did not provide an audio processor and editor controller."));

    // The count is checked against the mailboxes' fixed capacity before any id is stored.
    const int32 parameterCount = controller->getParameterCount();
    job::require(parameterCount <= kParameterCapacity, text("has more parameters than this host supports."));
    std::vector<std::uint32_t> ids;
    for (int32 i = 0; i < parameterCount; ++i) {
        ParameterInfo info{};
        // Indices whose info the controller refuses are skipped, so the id list may be shorter
        // than the count.
        if (controller->getParameterInfo(i, info) == kResultOk) ids.push_back(info.id);
    }
    // Both mailboxes are configured with the same id list.
    handler->toProcessor.configure(ids);
    handler->toController.configure(ids);

    controller->setComponentHandler(handler);

    job::require(processor->canProcessSampleSize(kSample32) == kResultOk, text("does not support float audio."));
    component->setIoMode(realtime ? kAdvanced : kOfflineProcessing);

    // Bus arrangements are set while the component is still inactive; start activates it
    // afterwards.
    configureBuses();

    if (state != nullptr) {
        restore(*state);
    } else {
        // Without saved state, the controller is synced to the component's default state so both
        // sides agree.
        IPtr<MemoryStream> stream = owned(new MemoryStream());
        job::require(component->getState(stream) == kResultOk, text("could not report its default settings."));
        // Writing leaves the stream positioned at its end, so it is rewound before the controller
        // reads it.
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(stream);
    }
    start();
}

// Sets the main buses to stereo or a mono fallback and keeps every extra bus in the arrangement
// the processor reports. It then builds the pointer tables each bus reads from or writes to. Extra
// inputs get silent buffers, and the first auxiliary input with one or two channels becomes the
// sidechain. Extra outputs get scratch buffers of their own.
void Host::configureBuses() {
    const int32 inputBuses = component->getBusCount(kAudio, kInput);
    const int32 outputBuses = component->getBusCount(kAudio, kOutput);
    job::require(inputBuses >= 1 && inputBuses <= kMaxBuses && outputBuses >= 1 && outputBuses <= kMaxBuses,
            text("has an audio bus layout this host does not support."));

    // Every bus defaults to stereo; index 0 is overwritten by each attempt below.
    std::vector<SpeakerArrangement> inArrangements(static_cast<std::size_t>(inputBuses), SpeakerArr::kStereo);
    std::vector<SpeakerArrangement> outArrangements(static_cast<std::size_t>(outputBuses), SpeakerArr::kStereo);
    // Extra buses keep the arrangement the processor already has, falling back to stereo when it
    // reports none.
    for (int32 i = 1; i < inputBuses; ++i) {
        SpeakerArrangement current = SpeakerArr::kStereo;
        if (processor->getBusArrangement(kInput, i, current) == kResultOk) inArrangements[static_cast<std::size_t>(i)] = current;
    }
    for (int32 i = 1; i < outputBuses; ++i) {
        SpeakerArrangement current = SpeakerArr::kStereo;
        if (processor->getBusArrangement(kOutput, i, current) == kResultOk) outArrangements[static_cast<std::size_t>(i)] = current;
    }

    // Stereo in and out first, then the two mono fallbacks plug-ins commonly accept.
    const SpeakerArrangement attempts[3][2] = {{SpeakerArr::kStereo, SpeakerArr::kStereo},
                                               {SpeakerArr::kMono, SpeakerArr::kStereo},
                                               {SpeakerArr::kMono, SpeakerArr::kMono}};
    bool set = false;
    for (const auto& attempt : attempts) {
        inArrangements[0] = attempt[0];
        outArrangements[0] = attempt[1];
        if (processor->setBusArrangements(inArrangements.data(), inputBuses, outArrangements.data(), outputBuses) ==
            kResultOk) {
            set = true;
            break;
        }
    }
    job::require(set, text("refused both stereo and mono processing."));

    // The arrangements are read back so later steps use what the processor reports, not what was
    // requested. Return values are ignored, which leaves the attempted value wherever a read
    // fails.
    for (int32 i = 0; i < inputBuses; ++i) processor->getBusArrangement(kInput, i, inArrangements[static_cast<std::size_t>(i)]);
    for (int32 i = 0; i < outputBuses; ++i) processor->getBusArrangement(kOutput, i, outArrangements[static_cast<std::size_t>(i)]);

    // Only the main buses decide the host's channel counts, and each must be 1 or 2.
    inputChannels = SpeakerArr::getChannelCount(inArrangements[0]);
    outputChannels = SpeakerArr::getChannelCount(outArrangements[0]);
    job::require(inputChannels >= 1 && inputChannels <= 2 && outputChannels >= 1 && outputChannels <= 2,
            text("needs a channel layout this host does not support."));

    inputs_.assign(static_cast<std::size_t>(inputBuses), AudioBusBuffers{});
    outputs_.assign(static_cast<std::size_t>(outputBuses), AudioBusBuffers{});
    idleInputs_.clear();
    auxOutputs_.clear();
    auxOutputPointers_.clear();
    inputs_[0].numChannels = inputChannels;
    // A mono main input reads monoInput, which processBlock fills with the average of both input
    // channels.
    inputs_[0].channelBuffers32 = inputChannels == 2 ? &mainChannels_[0] : &mainChannels_[4];
    outputs_[0].numChannels = outputChannels;
    // The output always starts at outputLeft; a mono output uses only that pointer.
    outputs_[0].channelBuffers32 = &mainChannels_[2];

    // Reset so each run of configureBuses finds the sidechain afresh; sidechainEnabled itself is
    // kept.
    sidechainBus = -1;
    sidechainChannels = 0;
    for (int32 i = 1; i < inputBuses; ++i) {
        const int speakers = SpeakerArr::getChannelCount(inArrangements[static_cast<std::size_t>(i)]);
        job::require(speakers <= kMaxExtraChannels, text("has an unsupported sidechain layout."));
        // A bus reporting no speakers still gets one channel, so its pointer table is never empty.
        const int channels = std::max(speakers, 1);
        // Every channel pointer of an idle input points at the shared silence buffer.
        idleInputs_.emplace_back(static_cast<std::size_t>(channels), silence);
        AudioBusBuffers& bus = inputs_[static_cast<std::size_t>(i)];
        bus.numChannels = channels;
        // Later emplace_back calls can move this storage, so the loop after the sidechain search
        // sets these pointers again.
        bus.channelBuffers32 = idleInputs_.back().data();
        bus.silenceFlags = allChannels(channels);
        BusInfo info{};
        // Only the first auxiliary input with exactly one or two channels becomes the sidechain;
        // later candidates are ignored.
        if (sidechainBus < 0 && component->getBusInfo(kAudio, kInput, i, info) == kResultOk && info.busType == kAux &&
            (speakers == 1 || speakers == 2)) {
            sidechainBus = i;
            sidechainChannels = speakers;
        }
    }
    // A layout without a sidechain forces it off, even if a chain had switched it on.
    if (sidechainBus < 0) sidechainEnabled = false;
    // The vectors above are complete; their storage no longer moves, so the pointers stay valid.
    for (std::size_t i = 1; i < inputs_.size(); ++i) inputs_[i].channelBuffers32 = idleInputs_[i - 1].data();

    for (int32 i = 1; i < outputBuses; ++i) {
        const int speakers = SpeakerArr::getChannelCount(outArrangements[static_cast<std::size_t>(i)]);
        job::require(speakers <= kMaxExtraChannels, text("has an unsupported auxiliary output."));
        const int channels = std::max(speakers, 1);
        // Each auxiliary output owns channels * kBlockFrames floats in one vector.
        auxOutputs_.emplace_back(static_cast<std::size_t>(channels * kBlockFrames), 0.0f);
        outputs_[static_cast<std::size_t>(i)].numChannels = channels;
    }
    for (std::size_t i = 0; i < auxOutputs_.size(); ++i) {
        const int channels = outputs_[i + 1].numChannels;
        auxOutputPointers_.emplace_back();
        // Channel c starts c * kBlockFrames floats in. A stereo bus has pointers at offsets 0 and
        // 512.
        for (int c = 0; c < channels; ++c) auxOutputPointers_.back().push_back(auxOutputs_[i].data() + c * kBlockFrames);
    }
    // Assigned only after auxOutputPointers_ stops growing, so the inner data pointers stay valid.
    for (std::size_t i = 0; i < auxOutputPointers_.size(); ++i) outputs_[i + 1].channelBuffers32 = auxOutputPointers_[i].data();

    // Only the main audio bus in each direction is active. Extra inputs and outputs are configured
    // but switched off, and every event bus is off.
    for (int32 i = 0; i < inputBuses; ++i) component->activateBus(kAudio, kInput, i, i == 0);
    for (int32 i = 0; i < component->getBusCount(kEvent, kInput); ++i) component->activateBus(kEvent, kInput, i, false);
    for (int32 i = 0; i < outputBuses; ++i) component->activateBus(kAudio, kOutput, i, i == 0);
    for (int32 i = 0; i < component->getBusCount(kEvent, kOutput); ++i) component->activateBus(kEvent, kOutput, i, false);
    // A sidechain a chain already switched on stays on when the buses are set up again.
    if (sidechainEnabled && sidechainBus >= 0) component->activateBus(kAudio, kInput, sidechainBus, true);
}

void Host::start() {
    // 512 is the largest block; processBlock may pass fewer frames.
    ProcessSetup setup{processMode, kSample32, kBlockFrames, sampleRate};
    job::require(processor->setupProcessing(setup) == kResultOk, text("refused the audio configuration."));
    job::require(component->setActive(true) == kResultOk, text("could not activate."));
    // Marked active before setProcessing, so a refusal there still leads stop or release to
    // deactivate the component.
    active = true;
    job::require(accepted(processor->setProcessing(true)), text("could not start processing."));
}

void Host::stop() {
    // Does nothing when inactive, so it may be called repeatedly or before start.
    if (!active) return;
    processor->setProcessing(false);
    component->setActive(false);
    active = false;
}

void Host::setSidechainEnabled(bool enabled) {
    // With no sidechain bus or no change there is nothing to do, and the processor is not
    // restarted.
    if (sidechainBus < 0 || enabled == sidechainEnabled) return;
    const bool wasActive = active;
    // The bus is switched while the component is inactive; a Host that was inactive stays inactive
    // afterwards.
    stop();
    component->activateBus(kAudio, kInput, sidechainBus, enabled);
    sidechainEnabled = enabled;
    if (wasActive) start();
}

std::uint32_t Host::latency() const { return processor->getLatencySamples(); }

bool Host::processBlock(int frames, std::int64_t position, bool playing) {
    // A pending restart request refuses the block before any input is touched, and process turns
    // that refusal into an error.
    if (handler->restartRequested.load(std::memory_order_relaxed)) return false;
    // Plug-ins may ignore parameter changes in a block without audio (those built with DPF do), so
    // waiting values stay in the mailbox until a block with frames.
    if (frames > 0) handler->deliverToProcessor();

    if (inputChannels == 1) {
        // Mono main input averages the two sides: left 0.4 and right 0.2 give 0.3.
        for (int i = 0; i < frames; ++i) monoInput[i] = (inputLeft[i] + inputRight[i]) * 0.5f;
    }
    // Extra inputs are marked silent again each block. Otherwise a sidechain just switched off
    // would keep the cleared flags its last enabled block set.
    for (std::size_t i = 1; i < inputs_.size(); ++i) inputs_[i].silenceFlags = allChannels(inputs_[i].numChannels);
    if (sidechainBus >= 0) {
        AudioBusBuffers& bus = inputs_[static_cast<std::size_t>(sidechainBus)];
        if (sidechainEnabled) {
            if (sidechainChannels == 2) {
                // A stereo sidechain reads sidechainLeft and sidechainRight directly; a mono one
                // reads their average.
                bus.channelBuffers32 = &sidechainTable_[0];
            } else {
                for (int i = 0; i < frames; ++i) sidechainMono[i] = (sidechainLeft[i] + sidechainRight[i]) * 0.5f;
                bus.channelBuffers32 = &sidechainTable_[2];
            }
            bus.silenceFlags = 0;
        } else {
            // When disabled, the bus goes back to its silent pointers, which an earlier enabled
            // block may have replaced.
            bus.channelBuffers32 = idleInputs_[static_cast<std::size_t>(sidechainBus - 1)].data();
        }
    }
    // The main input and all outputs are always reported as carrying signal.
    inputs_[0].silenceFlags = 0;
    for (AudioBusBuffers& bus : outputs_) bus.silenceFlags = 0;

    // Rebuilt each block with only state, sample rate and position set and no validity flags, so
    // tempo and the other optional fields are not offered.
    context_ = ProcessContext{};
    context_.state = playing ? ProcessContext::kPlaying : 0;
    context_.sampleRate = sampleRate;
    context_.projectTimeSamples = position;

    ProcessData data;
    data.processMode = processMode;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = static_cast<int32>(inputs_.size());
    data.numOutputs = static_cast<int32>(outputs_.size());
    data.inputs = inputs_.data();
    data.outputs = outputs_.data();
    data.inputParameterChanges = handler->inputChanges;
    data.outputParameterChanges = outputChanges_;
    data.inputEvents = inputEvents_;
    data.outputEvents = outputEvents_;
    data.processContext = &context_;
    const tresult result = processor->process(data);

    if (outputChannels == 1) {
        // A mono output writes only outputLeft, so it is copied into outputRight for callers that
        // always read stereo.
        for (int i = 0; i < frames; ++i) outputRight[i] = outputLeft[i];
    }
    // Values the processor reported go to the controller mailbox, where updateController picks
    // them up on the main thread.
    outputChanges_->deliverTo(handler->toController);
    // Input changes and output events are cleared after each block so none repeat in the next one.
    handler->inputChanges->clear();
    outputEvents_->clear();
    // Only kResultOk counts as success here, stricter than accepted.
    return result == kResultOk;
}

void Host::process(int frames, std::int64_t position) {
    // A zero-frame call is reported as not playing.
    job::require(processBlock(frames, position, frames > 0),
            text("failed to process audio or requested a host restart. Reopen its editor."));
}

void Host::updateController() {
    // Exchanging with zero reads and clears the flags in one step, so each restart request is
    // acted on once.
    const std::uint32_t flags = handler->restartFlags.exchange(0);
    // When the controller changed values itself, every parameter's current value is queued for the
    // processor.
    if ((flags & kParamValuesChanged) != 0) {
        const int32 count = controller->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != kResultOk) continue;
            const double value = controller->getParamNormalized(info.id);
            // Values outside 0 to 1, NaN and infinity are not forwarded.
            if (std::isfinite(value) && value >= 0.0 && value <= 1.0) handler->toProcessor.post(info.id, value);
        }
    }
    double value = 0;
    // Drains the processor-to-controller mailbox; only slots for which take succeeds are applied.
    for (std::size_t i = 0; i < handler->toController.size(); ++i) {
        if (handler->toController.take(i, value)) controller->setParamNormalized(handler->toController.idAt(i), value);
    }
}

bool Host::parametersPending() const { return handler->toProcessor.holdsValues(); }

PluginState Host::capture(Stream stream) {
    // Changes the controller made on its own are queued first, so the block below can deliver
    // them.
    updateController();
    if (stream == Stream::Stopped && parametersPending()) {
        // The waiting edits reach the processor with a block of silence whose output nobody hears.
        std::fill_n(inputLeft, kBlockFrames, 0.0f);
        std::fill_n(inputRight, kBlockFrames, 0.0f);
        // The sidechain buffers are zeroed too, in case the sidechain is enabled.
        std::fill_n(sidechainLeft, kBlockFrames, 0.0f);
        std::fill_n(sidechainRight, kBlockFrames, 0.0f);
        job::require(processBlock(kBlockFrames, 0, false),
                text("failed to process audio or requested a host restart. Reopen its editor."));
    } else {
        // A zero-frame block hands over no waiting values, since processBlock keeps those for a
        // block with frames. It still passes processor output changes to the controller mailbox.
        process(0, 0);
    }
    IPtr<MemoryStream> componentStream = owned(new MemoryStream());
    // The component state is required; the controller state below is optional.
    job::require(component->getState(componentStream) == kResultOk, text("could not save its settings."));
    const std::vector<std::uint8_t> componentBytes = streamBytes(*componentStream);
    // A state this host could not read back later is no saved state.
    job::require(componentBytes.size() < kMaxStateBytes, text("could not save its settings."));
    IPtr<MemoryStream> controllerStream = owned(new MemoryStream());
    // Its result is ignored, so a controller that writes nothing yields an empty controller
    // string.
    controller->getState(controllerStream);
    std::vector<std::uint8_t> controllerBytes = streamBytes(*controllerStream);
    // An oversized controller state is dropped rather than failing the capture; restore skips an
    // empty one.
    if (controllerBytes.size() >= kMaxStateBytes) controllerBytes.clear();
    return PluginState{classId, job::encodeBase64(componentBytes.data(), componentBytes.size()),
                       job::encodeBase64(controllerBytes.data(), controllerBytes.size())};
}

void Host::restore(const nlohmann::json& state) {
    const auto stateClass = state.find("classId");
    // State saved for another class is refused before any bytes reach the plug-in.
    job::require(stateClass != state.end() && stateClass->is_string() && stateClass->get<std::string>() == classId,
            text("does not match the saved settings."));
    const auto componentText = state.find("component");
    const auto controllerText = state.find("controller");
    job::require(componentText != state.end() && componentText->is_string() && controllerText != state.end() &&
                controllerText->is_string(),
            text("has incomplete saved settings."));
    // decodeBase64 is given kMaxStateBytes as its limit, matching the size check in capture; an
    // empty optional means the text was refused.
    const auto componentBytes = job::decodeBase64(componentText->get_ref<const std::string&>(), kMaxStateBytes);
    job::require(componentBytes.has_value(), text("has invalid saved settings."));
    const auto controllerBytes = job::decodeBase64(controllerText->get_ref<const std::string&>(), kMaxStateBytes);
    job::require(controllerBytes.has_value(), text("has invalid saved settings."));

    // A mutable local copy is passed because the stream constructor takes a non-const pointer.
    std::vector<std::uint8_t> componentCopy = *componentBytes;
    IPtr<MemoryStream> componentStream =
        owned(new MemoryStream(componentCopy.data(), static_cast<TSize>(componentCopy.size())));
    job::require(component->setState(componentStream) == kResultOk, text("could not restore its settings."));
    // The same bytes are rewound and handed to the controller so it mirrors the restored
    // component.
    componentStream->seek(0, IBStream::kIBSeekSet, nullptr);
    job::require(accepted(controller->setComponentState(componentStream)), text("could not restore its editor settings."));
    // An empty controller string, which capture writes when that state was dropped, leaves the
    // controller as setComponentState left it.
    if (!controllerBytes->empty()) {
        std::vector<std::uint8_t> controllerCopy = *controllerBytes;
        IPtr<MemoryStream> controllerStream =
            owned(new MemoryStream(controllerCopy.data(), static_cast<TSize>(controllerCopy.size())));
        job::require(accepted(controller->setState(controllerStream)), text("could not restore its editor state."));
    }
}

void Host::render(const std::string& outputPath, double startSeconds, double lengthSeconds) {
    // Captures the current settings and reapplies them to a stopped instance, so rendering starts
    // from freshly restored state rather than from audio the instance processed earlier.
    const PluginState state = capture();
    const nlohmann::json stateJSON = state.toJSON();
    stop();
    restore(stateJSON);
    start();

    const std::int64_t total = vocal.frames;
    // At 48000 Hz a start of 2.5 s is frame 120000, clamped into 0 to total - 1, or to 0 for an
    // empty vocal.
    std::int64_t startFrame = static_cast<std::int64_t>(std::trunc(sampleRate * startSeconds));
    startFrame = std::clamp<std::int64_t>(startFrame, 0, std::max<std::int64_t>(total - 1, 0));
    std::int64_t frames = total - startFrame;
    // A length of zero or less renders to the end of the vocal.
    if (lengthSeconds > 0) {
        frames = std::min(frames, static_cast<std::int64_t>(std::trunc(sampleRate * lengthSeconds)));
    }
    const std::int64_t latencyFrames = latency();
    // A latency of 30 s or more is refused; at 48000 Hz that means anything from 1440000 frames
    // upward.
    job::require(static_cast<double>(latencyFrames) < 30.0 * sampleRate, "Nectar reported unsupported latency.");

    job::WavWriter writer(outputPath, sampleRate);
    // A mono vocal feeds its only channel to both inputs.
    const int right = vocal.channels > 1 ? 1 : 0;
    // The loop runs latencyFrames past the end while feeding silence, so the delayed tail is still
    // written.
    for (std::int64_t w = 0; w < frames + latencyFrames; w += kBlockFrames) {
        const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, frames + latencyFrames - w));
        for (int i = 0; i < n; ++i) {
            const bool inside = w + i < frames;
            inputLeft[i] = inside ? vocal.at(startFrame + w + i, 0) : 0.0f;
            inputRight[i] = inside ? vocal.at(startFrame + w + i, right) : 0.0f;
        }
        process(n, startFrame + w);
        // Output frames before latencyFrames are discarded. A latency of 700 skips all 512 frames
        // of the first block and 188 of the second, which then writes 324.
        const int skip = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(latencyFrames - w, 0), n));
        for (int i = skip; i < n; ++i) {
            // Only frames that will be written are checked, and a single non-finite sample aborts
            // the render.
            job::require(std::isfinite(outputLeft[i]) && std::isfinite(outputRight[i]), "Nectar produced invalid audio samples.");
        }
        writer.append(outputLeft + skip, outputRight + skip, n - skip);
    }
    writer.publish();

    // Stopped, restored and restarted again, so the instance carries on from the captured settings
    // after the render.
    stop();
    restore(stateJSON);
    start();
}

}  // namespace varelune::host::instance
