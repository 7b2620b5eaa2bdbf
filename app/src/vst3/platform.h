#pragma once
// The plug-in modules' names for the platform edge (platform/platform.h): where the program
// lives, job folders, helper processes and the machine's spare capacity.

#include "platform/platform.h"

namespace varelune::vst3 {

template <typename T>
using PlatformResult = platform::PlatformResult<T>;
using platform::Child;
using platform::ChildEnd;
using platform::JobFolder;
using platform::Launch;
using platform::MachineFacts;
using platform::Platform;

}  // namespace varelune::vst3
