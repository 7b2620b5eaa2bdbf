// A small VST3 effect framework on the SDK's Component and EditController: every test bundle
// describes its effects as data and gets the processor, the controller and the factory from here.
#include "test_effect.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/base/ustring.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/pluginview.h>
#include <public.sdk/source/vst/vstcomponent.h>
#include <public.sdk/source/vst/vsteditcontroller.h>
#include <public.sdk/source/vst/vstparameters.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;

// The SDK subset leaves the editor view's interface id to whoever links its view helper.
namespace Steinberg {
DEF_CLASS_IID(IPlugView)
}  // namespace Steinberg

namespace varelune::test_plugins {

namespace {

// The two fixed parameter ids also index the processor's values_ and the saved state's values, so
// they must stay 0 and 1.
constexpr ParamID kGain = 0;
constexpr ParamID kMute = 1;
// The whole controller state is these four bytes; setState refuses any other value.
constexpr uint32 kControllerMagic = 0x564C524E;

// The component handler of the bundle's latest controller, for a processor that reports a latency
// change itself.
std::atomic<IComponentHandler*> latestHandler{nullptr};

// Read on every call, so each Delay block sees the current environment: unset gives -1, which
// turns the raise off, and text atoll cannot parse gives 0, which raises at the first block that
// has a process context.
std::int64_t raiseLatencyAt() {
    const char* text = std::getenv("VARELUNE_TEST_RAISE_LATENCY_AT");
    return text != nullptr ? std::atoll(text) : -1;
}

// An editor view that embeds into an X11 window and draws nothing.
class TestView : public CPluginView {
public:
    // The size goes into the base view's rect, which it reports as its size before any attach.
    TestView(int width, int height) {
        const ViewRect size(0, 0, width, height);
        rect = size;
    }
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
        return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
    }
    // A null parent or another platform type is refused before the base view records the
    // attachment.
    tresult PLUGIN_API attached(void* parent, FIDString type) override {
        if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
        return CPluginView::attached(parent, type);
    }
};

// Xors in each byte and then multiplies, wrapping at 32 bits, so the same name always gives the
// same value.
std::uint32_t hashName(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

// Stable, distinct class ids derived from the names.
FUID processorId(const EffectSpec& spec) { return FUID(0x56524C4E, hashName(spec.name), 0x50524F43, 1); }
// An effect with no controller name hashes its own name, so effects naming the same controller
// share one id. The third and fourth words differ from processorId's, so a processor and a
// controller hashed from the same name still get distinct ids.
FUID controllerId(const EffectSpec& spec) {
    return FUID(0x56524C4E, hashName(spec.controller.empty() ? spec.name : spec.controller), 0x43544C52, 2);
}

// Sets the low `channels` bits: 2 gives 0b11, 1 gives 0b1 and 0 gives 0. At 64 or more every bit
// is set, because shifting a 64-bit value by 64 is undefined.
SpeakerArrangement arrangementOf(int channels) {
    return channels >= 64 ? ~SpeakerArrangement{0} : (SpeakerArrangement{1} << channels) - 1;
}

// A short read fails just like an error code does.
bool readExact(IBStream* stream, void* buffer, int32 size) {
    int32 read = 0;
    return stream->read(buffer, size, &read) == kResultOk && read == size;
}

// The component state: the latency, then every parameter's normalized value.
struct SavedState {
    uint32 latency = 0;
    std::vector<double> values;

    // Layout: a 4-byte latency, a 4-byte count, then count doubles, all in host byte order. The
    // 16384 cap bounds the allocation and keeps count * 8 within int32. A count of zero reads
    // nothing more.
    bool read(IBStream* stream) {
        uint32 count = 0;
        if (!readExact(stream, &latency, 4) || !readExact(stream, &count, 4) || count > 16384) return false;
        values.assign(count, 0.0);
        return count == 0 || readExact(stream, values.data(), static_cast<int32>(count * sizeof(double)));
    }
    bool write(IBStream* stream) const {
        const uint32 count = static_cast<uint32>(values.size());
        int32 written = 0;
        return stream->write(const_cast<uint32*>(&latency), 4, &written) == kResultOk &&
               stream->write(const_cast<uint32*>(&count), 4, &written) == kResultOk &&
               (count == 0 || stream->write(const_cast<double*>(values.data()), static_cast<int32>(count * sizeof(double)),
                                            &written) == kResultOk);
    }
};

// The two fixed parameters plus the extras. Every value starts at 0 except gain, which starts at
// 0.5, and process turns that into a factor of 1.0.
std::vector<double> defaultValues(const EffectSpec& spec) {
    std::vector<double> values(2 + static_cast<std::size_t>(spec.extraParameters), 0.0);
    values[kGain] = 0.5;
    return values;
}

// One effect's audio side: its buses come from the spec, its parameter values and latency can
// change through state, and its spec's behaviour picks what each block does.
class TestProcessor : public Component, public IAudioProcessor {
public:
    // Naming the controller class here lets a host build the matching TestController through
    // controllerId.
    explicit TestProcessor(const EffectSpec& spec) : spec_(spec), values_(defaultValues(spec)), latency_(spec.latency) {
        setControllerClass(controllerId(spec));
    }

    tresult PLUGIN_API initialize(FUnknown* context) override {
        const tresult result = Component::initialize(context);
        if (result != kResultOk) return result;
        // Buses are added in spec order, so input 0 is the first spec entry. Auxiliary buses are
        // named Sidechain and start inactive, while main buses start active.
        for (const BusSpec& bus : spec_.inputs) {
            audioInputs.push_back(IPtr<Bus>(new AudioBus(bus.aux ? STR16("Sidechain") : STR16("Input"), bus.aux ? kAux : kMain,
                                                     bus.aux ? 0 : BusInfo::kDefaultActive, arrangementOf(bus.channels)), false));
        }
        for (const BusSpec& bus : spec_.outputs) {
            audioOutputs.push_back(IPtr<Bus>(new AudioBus(STR16("Output"), bus.aux ? kAux : kMain,
                                                      bus.aux ? 0 : BusInfo::kDefaultActive, arrangementOf(bus.channels)), false));
        }
        return kResultOk;
    }

    // Only bus 0 in each direction is checked against the channel rules. Any other bus takes
    // whatever arrangement it is given.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override {
        if (numIns != static_cast<int32>(audioInputs.size()) || numOuts != static_cast<int32>(audioOutputs.size())) {
            return kResultFalse;
        }
        // A spec with no inputs or no outputs therefore refuses every arrangement.
        if (numIns == 0 || numOuts == 0) return kResultFalse;
        const int in = SpeakerArr::getChannelCount(inputs[0]);
        const int out = SpeakerArr::getChannelCount(outputs[0]);
        // With no accepted list only stereo in and stereo out passes. With a list, only the listed
        // pairs pass, so the {1, 2} list refuses stereo to stereo.
        bool ok = spec_.accepted.empty() ? (in == 2 && out == 2) : false;
        for (const auto& [acceptedIn, acceptedOut] : spec_.accepted) ok = ok || (in == acceptedIn && out == acceptedOut);
        if (!ok) return kResultFalse;
        // The cast holds because initialize only ever adds AudioBus objects.
        for (int32 i = 0; i < numIns; ++i) static_cast<AudioBus*>(audioInputs[i].get())->setArrangement(inputs[i]);
        for (int32 i = 0; i < numOuts; ++i) static_cast<AudioBus*>(audioOutputs[i].get())->setArrangement(outputs[i]);
        return kResultTrue;
    }

    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override {
        BusList& list = dir == kInput ? audioInputs : audioOutputs;
        // An out-of-range index gives kInvalidArgument and leaves arr untouched.
        if (index < 0 || index >= static_cast<int32>(list.size())) return kInvalidArgument;
        arr = static_cast<AudioBus*>(list[index].get())->getArrangement();
        return kResultOk;
    }

    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
    uint32 PLUGIN_API getLatencySamples() override { return latency_; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup&) override { return kResultOk; }
    // A spec can make setProcessing report kNotImplemented instead of success.
    tresult PLUGIN_API setProcessing(TBool) override { return spec_.processingNotImplemented ? kNotImplemented : kResultOk; }

    // Activating resizes both delay rings to latency_ + 1 zeroed samples and rewinds the position,
    // so a latency loaded by setState only reaches the rings at the next activation.
    tresult PLUGIN_API setActive(TBool state) override {
        if (state) {
            for (auto& line : delayLines_) line.assign(latency_ + 1, 0.0f);
            delayPosition_ = 0;
        }
        return Component::setActive(state);
    }

    tresult PLUGIN_API setState(IBStream* stream) override {
        SavedState state;
        // A state with a different parameter count, for example one saved with another
        // extraParameters value, is refused and nothing changes.
        if (!state.read(stream) || state.values.size() != values_.size()) return kResultFalse;
        latency_ = state.latency;
        values_ = state.values;
        return kResultOk;
    }

    tresult PLUGIN_API getState(IBStream* stream) override {
        SavedState state{latency_, values_};
        return state.write(stream) ? kResultOk : kResultFalse;
    }

    tresult PLUGIN_API process(ProcessData& data) override {
        // Like the plug-ins built with DPF, it takes parameter changes only with audio to process.
        IParameterChanges* changes = data.numSamples > 0 ? data.inputParameterChanges : nullptr;
        // Only the last point of each queue is kept, and it is applied before any audio, so the
        // whole block uses it. Ids at or beyond values_.size() are ignored.
        if (changes != nullptr) {
            for (int32 i = 0; i < changes->getParameterCount(); ++i) {
                IParamValueQueue* queue = changes->getParameterData(i);
                int32 offset = 0;
                ParamValue value = 0;
                const int32 points = queue->getPointCount();
                if (points > 0 && queue->getPoint(points - 1, offset, value) == kResultOk &&
                    queue->getParameterId() < values_.size()) {
                    values_[queue->getParameterId()] = value;
                }
            }
        }
        if (data.numSamples <= 0 || data.numOutputs < 1) return kResultOk;
        // The first block with audio marks itself, for a test that must wait until audio flows.
        if (!marked_) {
            marked_ = true;
            // Each instance creates the empty marker file once.
            if (const char* marker = std::getenv("VARELUNE_TEST_PROCESS_MARKER")) {
                if (FILE* file = std::fopen(marker, "w")) std::fclose(file);
            }
        }
        const int frames = data.numSamples;
        AudioBusBuffers& in = data.inputs[0];
        AudioBusBuffers& out = data.outputs[0];
        // The channel is clamped to the last input channel, so a mono input feeds both outputs of
        // a stereo bus.
        auto input = [&](int channel) { return in.channelBuffers32[std::min(channel, in.numChannels - 1)]; };

        switch (spec_.behaviour) {
            case Behaviour::Crash:
                // Under the default signal action the process ends here.
                std::raise(SIGSEGV);
                return kResultFalse;
            case Behaviour::Hang:
                // The marker is written before waiting, so a test knows the block was entered.
                // Each signal only returns into the loop.
                if (const char* marker = std::getenv("VARELUNE_TEST_HANG_MARKER")) {
                    if (FILE* file = std::fopen(marker, "w")) std::fclose(file);
                }
                for (;;) ::pause();
            case Behaviour::NaN:
                for (int c = 0; c < out.numChannels; ++c) {
                    for (int i = 0; i < frames; ++i) out.channelBuffers32[c][i] = std::numeric_limits<float>::quiet_NaN();
                }
                return kResultOk;
            // Takes the first input after bus 0 whose silenceFlags are all clear. If none is clear
            // the output is silent. A mono key fills every output channel through the clamp.
            case Behaviour::Key: {
                const AudioBusBuffers* key = nullptr;
                for (int32 b = 1; b < data.numInputs && key == nullptr; ++b) {
                    if (data.inputs[b].silenceFlags == 0) key = &data.inputs[b];
                }
                for (int c = 0; c < out.numChannels; ++c) {
                    for (int i = 0; i < frames; ++i) {
                        out.channelBuffers32[c][i] =
                            key == nullptr ? 0.0f : key->channelBuffers32[std::min(c, key->numChannels - 1)][i];
                    }
                }
                return kResultOk;
            }
            case Behaviour::Delay: {
                // There are only two delay rings, so an output bus with more than two channels
                // makes the block fail.
                if (delayLines_.size() < static_cast<std::size_t>(out.numChannels)) return kResultFalse;
                const std::int64_t raiseAt = raiseLatencyAt();
                // Raised at most once per instance, when project time reaches the environment
                // value. The latency doubles (1024 becomes 2048, in a ring of 2049), both rings
                // are cleared, and the latest controller's handler is told about the change. A
                // latency of 0 stays 0.
                if (!raised_ && raiseAt >= 0 && data.processContext != nullptr &&
                    data.processContext->projectTimeSamples >= raiseAt) {
                    raised_ = true;
                    latency_ = latency_ * 2;
                    for (auto& line : delayLines_) line.assign(latency_ + 1, 0.0f);
                    delayPosition_ = 0;
                    if (IComponentHandler* handler = latestHandler.load()) handler->restartComponent(kLatencyChanged);
                }
                const std::size_t length = latency_ + 1;
                for (int i = 0; i < frames; ++i) {
                    // Written and read one latency apart in a ring one longer than the latency.
                    const std::size_t readAt = (delayPosition_ + 1) % length;
                    for (int c = 0; c < out.numChannels; ++c) {
                        delayLines_[static_cast<std::size_t>(c)][delayPosition_] = input(c)[i];
                        out.channelBuffers32[c][i] = latency_ == 0 ? input(c)[i] : delayLines_[static_cast<std::size_t>(c)][readAt];
                    }
                    delayPosition_ = readAt;
                }
                return kResultOk;
            }
            case Behaviour::Clock: {
                // Without a process context the count starts at -1. Each sample is the frame's
                // project time times 1e-6, so time 1000000 outputs 1.0.
                const std::int64_t start = data.processContext != nullptr ? data.processContext->projectTimeSamples : -1;
                for (int c = 0; c < out.numChannels; ++c) {
                    for (int i = 0; i < frames; ++i) out.channelBuffers32[c][i] = static_cast<float>(start + i) * 1e-6f;
                }
                return kResultOk;
            }
            case Behaviour::Gain:
            case Behaviour::Restart: {
                // The gain value is doubled, so 0.25 gives a factor of 0.5. A mute value of 0.5 or
                // more silences the output. Restart passes audio through at a factor of 1.
                const float gain = spec_.behaviour == Behaviour::Gain
                                       ? static_cast<float>(values_[kGain] * 2.0) * (values_[kMute] >= 0.5 ? 0.0f : 1.0f)
                                       : 1.0f;
                for (int c = 0; c < out.numChannels; ++c) {
                    const float* source = input(c);
                    for (int i = 0; i < frames; ++i) out.channelBuffers32[c][i] = source[i] * gain;
                }
                return kResultOk;
            }
        }
        return kResultOk;
    }

    // These macros add IAudioProcessor to the interfaces that Component already answers and keep
    // Component's reference count.
    OBJ_METHODS(TestProcessor, Component)
    DEFINE_INTERFACES
        DEF_INTERFACE(IAudioProcessor)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

private:
    EffectSpec spec_;
    // Normalized values, indexed by parameter id.
    std::vector<double> values_;
    uint32 latency_;
    // Two rings, one for each of the first two output channels. setActive and the latency raise
    // size them.
    std::vector<std::vector<float>> delayLines_ = std::vector<std::vector<float>>(2);
    std::size_t delayPosition_ = 0;
    // Makes the latency raise a one-time event for each instance.
    bool raised_ = false;
    bool marked_ = false;
};

// The edit side of an effect: it lists the parameters, mirrors the processor's state and can
// publish its component handler.
class TestController : public EditController {
public:
    explicit TestController(const EffectSpec& spec) : spec_(spec) {}

    tresult PLUGIN_API initialize(FUnknown* context) override {
        const tresult result = EditController::initialize(context);
        if (result != kResultOk) return result;
        // The range is 0 to 2 with a default of 1, which is normalized 0.5, matching
        // defaultValues.
        parameters.addParameter(new RangeParameter(STR16("Gain"), kGain, STR16("x"), 0.0, 2.0, 1.0));
        // Normalized 0 is Off and 1 is On. The processor treats 0.5 or more as On.
        auto* mute = new StringListParameter(STR16("Mute"), kMute);
        mute->appendString(STR16("Off"));
        mute->appendString(STR16("On"));
        parameters.addParameter(mute);
        // Extra ids start at 2, so they line up with the processor's values_. With 8191 extras
        // there are 8193 parameters in all.
        for (int i = 0; i < spec_.extraParameters; ++i) {
            parameters.addParameter(STR16("Extra"), nullptr, 0, 0, ParameterInfo::kCanAutomate, 2 + static_cast<ParamID>(i));
        }
        return kResultOk;
    }

    // Copies each saved value into the matching parameter. Unlike the processor, it does not
    // compare the count.
    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        SavedState state;
        if (!state.read(stream)) return kResultFalse;
        for (std::size_t i = 0; i < state.values.size(); ++i) setParamNormalized(static_cast<ParamID>(i), state.values[i]);
        return kResultOk;
    }

    tresult PLUGIN_API getState(IBStream* stream) override {
        int32 written = 0;
        uint32 magic = kControllerMagic;
        return stream->write(&magic, 4, &written);
    }

    tresult PLUGIN_API setState(IBStream* stream) override {
        uint32 magic = 0;
        return readExact(stream, &magic, 4) && magic == kControllerMagic ? kResultOk : kResultFalse;
    }

    // Only the editor view type is served, and only when the spec's editorWidth is above zero.
    IPlugView* PLUGIN_API createView(FIDString name) override {
        if (spec_.editorWidth <= 0 || name == nullptr || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
        return new TestView(spec_.editorWidth, spec_.editorHeight);
    }

    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override {
        const tresult result = EditController::setComponentHandler(handler);
        // Shared across the library: the most recently set handler wins, a null one included, and
        // the Delay processor reports through it.
        latestHandler.store(handler);
        // The reload request is made on every non-null handler the controller receives.
        if (handler != nullptr && spec_.behaviour == Behaviour::Restart) handler->restartComponent(kReloadComponent);
        return result;
    }

private:
    EffectSpec spec_;
};

// Lists and builds the classes of the bundle that bundle() picks.
class TestFactory : public IPluginFactory2 {
public:
    TestFactory() { FUNKNOWN_CTOR }
    virtual ~TestFactory() { FUNKNOWN_DTOR }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        *info = PFactoryInfo();
        std::strncpy(info->vendor, "Varelune Tests", sizeof info->vendor - 1);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    // The effects first, then one controller class per distinct controller.
    int32 PLUGIN_API countClasses() override { return static_cast<int32>(bundle().effects.size() + controllers().size()); }

    // Reuses getClassInfo2 and copies only the fields that the older structure has.
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        PClassInfo2 full;
        if (getClassInfo2(index, &full) != kResultOk) return kInvalidArgument;
        *info = PClassInfo();
        std::memcpy(info->cid, full.cid, sizeof info->cid);
        info->cardinality = full.cardinality;
        std::memcpy(info->category, full.category, sizeof info->category);
        std::memcpy(info->name, full.name, sizeof info->name);
        return kResultOk;
    }

    // For two effects sharing one controller, index 0 is Gain A, index 1 is Gain B and index 2 is
    // Gain A Controller, because controllers() keeps the first effect that names each controller.
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        const auto& effects = bundle().effects;
        const auto owners = controllers();
        if (index < 0 || index >= countClasses()) return kInvalidArgument;
        *info = PClassInfo2();
        info->cardinality = PClassInfo::kManyInstances;
        std::strncpy(info->version, "1.0.0", sizeof info->version - 1);
        std::strncpy(info->sdkVersion, "VST 3", sizeof info->sdkVersion - 1);
        if (index < static_cast<int32>(effects.size())) {
            const EffectSpec& spec = effects[static_cast<std::size_t>(index)];
            processorId(spec).toTUID(info->cid);
            std::strncpy(info->category, kVstAudioEffectClass, sizeof info->category - 1);
            std::strncpy(info->name, spec.name.c_str(), sizeof info->name - 1);
            std::strncpy(info->subCategories, "Fx|Tools", sizeof info->subCategories - 1);
        } else {
            const EffectSpec& spec = *owners[static_cast<std::size_t>(index) - effects.size()];
            controllerId(spec).toTUID(info->cid);
            std::strncpy(info->category, kVstComponentControllerClass, sizeof info->category - 1);
            std::strncpy(info->name, (spec.name + " Controller").c_str(), sizeof info->name - 1);
        }
        return kResultOk;
    }

    // Effects are tried in order, processor id before controller id, so a shared controller is
    // built from the first effect that uses it. queryInterface takes its own reference and release
    // drops the creation reference, so on failure the instance is freed. An unknown cid gives
    // kNoInterface.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        const FUID wanted = FUID::fromTUID(cid);
        for (const EffectSpec& spec : bundle().effects) {
            FUnknown* instance = nullptr;
            if (processorId(spec) == wanted) {
                instance = static_cast<IComponent*>(new TestProcessor(spec));
            } else if (controllerId(spec) == wanted) {
                instance = static_cast<IEditController*>(new TestController(spec));
            }
            if (instance != nullptr) {
                const tresult result = instance->queryInterface(iid, obj);
                instance->release();
                return result;
            }
        }
        return kNoInterface;
    }

    DECLARE_FUNKNOWN_METHODS

private:
    // Removes duplicates by controller id and keeps the first effect for each id, in effect order.
    // The pointers point into bundle()'s static spec and stay valid while the library is loaded.
    static std::vector<const EffectSpec*> controllers() {
        std::vector<const EffectSpec*> owners;
        for (const EffectSpec& spec : bundle().effects) {
            bool seen = false;
            for (const EffectSpec* owner : owners) seen = seen || controllerId(*owner) == controllerId(spec);
            if (!seen) owners.push_back(&spec);
        }
        return owners;
    }
};

IMPLEMENT_REFCOUNT(TestFactory)

tresult PLUGIN_API TestFactory::queryInterface(const TUID _iid, void** obj) {
    // One object answers FUnknown, IPluginFactory and IPluginFactory2.
    QUERY_INTERFACE(_iid, obj, FUnknown::iid, IPluginFactory2)
    QUERY_INTERFACE(_iid, obj, IPluginFactory::iid, IPluginFactory2)
    QUERY_INTERFACE(_iid, obj, IPluginFactory2::iid, IPluginFactory2)
    *obj = nullptr;
    return kNoInterface;
}

}  // namespace

}  // namespace varelune::test_plugins

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
    // Calling bundle() here builds the spec when the library loads. A bundle marked abortOnEntry
    // ends the process before any factory exists.
    if (varelune::test_plugins::bundle().abortOnEntry) std::abort();
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit() { return true; }

__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
    // Each call builds a new factory, and the caller holds its starting reference.
    return new varelune::test_plugins::TestFactory();
}

}
