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

template <typename>
inline constexpr bool NAMED_STATE = false;

// Only the states named below can be bound; any other is a compile error.
template <typename State>
inline constexpr std::string_view state_name = [] {
    static_assert(NAMED_STATE<State>, "a state the commands bind needs its name here");
    return std::string_view();
}();

template <> inline constexpr std::string_view state_name<state::AudioState> = "AudioState";
template <> inline constexpr std::string_view state_name<rvc::RvcState> = "RvcState";
template <> inline constexpr std::string_view state_name<vst3::CatalogState> = "CatalogState";
template <> inline constexpr std::string_view state_name<vst3::VstState> = "VstState";
template <> inline constexpr std::string_view state_name<vst3_chain::ChainAudioState> = "ChainAudioState";
template <> inline constexpr std::string_view state_name<vst3_stream::StreamState> = "StreamState";

}  // namespace varelune::commands
