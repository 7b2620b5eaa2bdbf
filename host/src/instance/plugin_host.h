#pragma once

#include "instance/plug_provider.h"
#include "job/wav_files.h"
#include "module/vst3_module.h"
#include "parameters/parameter_exchange.h"
#include "parameters/process_buffers.h"

#include <nlohmann/json.hpp>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varelune::host::instance {

inline constexpr int kBlockFrames = 512;
inline constexpr std::size_t kMaxStateBytes = 8u * 1024u * 1024u;

// What to load: the bundle, the class (empty: the first audio effect class) and the display name
// used in messages (empty: "The plugin").
struct PluginSpec {
    std::string path;
    std::string classId;
    std::string name;
};

// The saved state of one plug-in instance.
struct PluginState {
    std::string classId;
    std::string component;   // Base64 of the component's state stream
    std::string controller;  // Base64 of the edit controller's state stream, possibly empty

    nlohmann::json toJSON() const {
        return nlohmann::json{{"classId", classId}, {"component", component}, {"controller", controller}};
    }
};

// Whether the audio an instance processes is flowing when its state is captured.
enum class Stream { Stopped, Playing };

// Whatever window shows a plug-in's editor; the frame resizes it on the plug-in's request.
class EditorWindow {
public:
    virtual ~EditorWindow() = default;
    virtual void setContentSize(int width, int height) = 0;
    virtual void setContainerFrame(int width, int height) = 0;
};

// The IPlugFrame given to a Host's editor view. On Linux it is also the run loop a view registers its
// timers and file descriptors with, served by the main thread's event loop.
class Frame : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop {
public:
    Frame();
    virtual ~Frame();

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    EditorWindow* window = nullptr;

    DECLARE_FUNKNOWN_METHODS

private:
    struct EventSource {
        Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
        int fd = -1;
        unsigned source = 0;
    };
    struct TimerSource {
        Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
        unsigned source = 0;
    };
    static int eventReady(int fd, unsigned condition, void* handler);
    static int timerFired(void* handler);
    std::vector<EventSource> events_;
    std::vector<TimerSource> timers_;
};

// One loaded VST3 audio effect with its fixed 512-frame buffers and bus layout. Callers write
// stereo input into inputLeft/inputRight, call processBlock and read outputLeft/outputRight; the
// mono cases are handled inside. Neither copied nor moved: chains share it through shared_ptr.
class Host {
public:
    // A chain slot or the parameter job. Raises "Unsupported sample rate." outside 8000 to 192000.
    Host(const PluginSpec& spec, bool realtime, double sampleRate, const nlohmann::json* state);
    // The "Nectar 4" form of the single-plug-in jobs: reads "input.wav" (sample rate 0) and
    // "state.json" of the job directory.
    Host(const std::string& directory, bool realtime, double sampleRate);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void configureBuses();
    void start();
    void stop();

    // Processes up to 512 frames; never raises. False when the plug-in refused the block or asked for
    // a restart. Allocates nothing and takes no lock.
    bool processBlock(int frames, std::int64_t position, bool playing);
    // processBlock with playing = (frames > 0), raising when it returns false.
    void process(int frames, std::int64_t position);

    // Whether edits wait in the mailbox for the processor's next block with audio.
    bool parametersPending() const;
    // The plug-in's state. Edits still waiting for the processor are in it only once a block with
    // audio has handed them over: a stopped instance gets one block of silence for that; a playing
    // one keeps them for its next block, as a block of silence in a playing stream would be heard
    // (a caller that can wait for that block does so before capturing).
    PluginState capture(Stream stream = Stream::Stopped);
    void restore(const nlohmann::json& state);
    // Offline render of the vocal into a WAV file ("Nectar 4" form only).
    void render(const std::string& outputPath, double startSeconds, double lengthSeconds);
    // Editor side of the parameter exchange, on the main thread.
    void updateController();
    // Switches the sidechain bus on or off, stopping and restarting an active instance around it.
    void setSidechainEnabled(bool enabled);

    std::uint32_t latency() const;
    std::string text(const std::string& sentence) const { return name + " " + sentence; }

    // Members in the order they are acquired; release() lets them go in reverse.
    std::shared_ptr<module::Module> module;
    Steinberg::IPtr<Steinberg::Vst::HostApplication> hostContext;
    std::unique_ptr<PlugProvider> provider;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<parameters::Handler> handler;
    Steinberg::IPtr<Steinberg::IPlugView> view;
    Steinberg::IPtr<Frame> frame;
    job::AudioBuffer vocal;
    std::string directory;
    std::string classId;
    std::string name = "Nectar 4";
    double sampleRate = 48000;
    bool active = false;
    std::int32_t processMode = 2;

    alignas(16) float inputLeft[kBlockFrames]{};
    alignas(16) float inputRight[kBlockFrames]{};
    alignas(16) float outputLeft[kBlockFrames]{};
    alignas(16) float outputRight[kBlockFrames]{};
    alignas(16) float monoInput[kBlockFrames]{};
    alignas(16) float silence[kBlockFrames]{};
    alignas(16) float sidechainLeft[kBlockFrames]{};
    alignas(16) float sidechainRight[kBlockFrames]{};
    alignas(16) float sidechainMono[kBlockFrames]{};
    int inputChannels = 2;
    int outputChannels = 2;
    int sidechainBus = -1;
    int sidechainChannels = 0;
    bool sidechainEnabled = false;

private:
    void initialize(bool realtime);
    void load(const PluginSpec& spec, bool realtime, const nlohmann::json* state);
    void release();

    float* mainChannels_[5]{};
    float* sidechainTable_[3]{};
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs_;
    std::vector<Steinberg::Vst::AudioBusBuffers> outputs_;
    std::vector<std::vector<float*>> idleInputs_;
    std::vector<std::vector<float>> auxOutputs_;
    std::vector<std::vector<float*>> auxOutputPointers_;
    Steinberg::IPtr<parameters::FeedbackChanges> outputChanges_;
    Steinberg::IPtr<parameters::EventList> inputEvents_;
    Steinberg::IPtr<parameters::EventList> outputEvents_;
    Steinberg::Vst::ProcessContext context_{};
};

// A "state" value read as a PluginState object: raises "Invalid saved plugin settings." when the
// text does not hold a JSON object.
nlohmann::json parseStateText(const std::string& text);

}  // namespace varelune::host::instance
