#pragma once
#include <string>
#include <string_view>

namespace varelune::models {

// "<prefix>-<n>" from one process-wide counter shared by every prefix, starting at 1.
std::string next_id(std::string_view prefix);

}  // namespace varelune::models
