#pragma once
// Harmony voices rendered from the lead.

namespace varelune::processing::harmony {

// The reusable render state of one harmony voice.
struct NativeCache {};

}  // namespace varelune::processing::harmony
