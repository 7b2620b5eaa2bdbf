#pragma once
// The name each managed state goes by in the shell's rejection when it is not registered
// ("state `RvcState` is not managed for command `cancel_rvc`"). The declarations suffice: the
// bindings name a state's type long before its header is needed.

#include <string_view>

namespace varelune::state {
class AudioState;
}
namespace varelune::rvc {
struct RvcState;
}
namespace varelune::vst3 {
struct CatalogState;
struct VstState;
}  // namespace varelune::vst3
namespace varelune::vst3_chain {
struct ChainAudioState;
}
namespace varelune::vst3_stream {
struct StreamState;
}

namespace varelune::commands {

// Only the states named below can be bound; any other is a compile error.
template <typename State>
struct state_name;

template <>
struct state_name<state::AudioState> {
    static constexpr std::string_view value = "AudioState";
};
template <>
struct state_name<rvc::RvcState> {
    static constexpr std::string_view value = "RvcState";
};
template <>
struct state_name<vst3::CatalogState> {
    static constexpr std::string_view value = "CatalogState";
};
template <>
struct state_name<vst3::VstState> {
    static constexpr std::string_view value = "VstState";
};
template <>
struct state_name<vst3_chain::ChainAudioState> {
    static constexpr std::string_view value = "ChainAudioState";
};
template <>
struct state_name<vst3_stream::StreamState> {
    static constexpr std::string_view value = "StreamState";
};

}  // namespace varelune::commands
