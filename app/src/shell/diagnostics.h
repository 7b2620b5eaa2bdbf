#pragma once
// The application's diagnostic sink: whole lines on standard error, flushed at once so that a
// line from one thread is never split by another's.

#include <string_view>

namespace varelune::shell::diagnostics {

void write_line(std::string_view line);

}  // namespace varelune::shell::diagnostics
