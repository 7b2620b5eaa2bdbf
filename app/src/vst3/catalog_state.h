#pragma once
// The managed plug-in catalogue. Empty until the plug-in client is built: nothing loaded yet.

namespace varelune::vst3 {

struct CatalogState {};

}  // namespace varelune::vst3
