#include "shell/diagnostics.h"

#include <cstdio>

namespace varelune::shell::diagnostics {

void write_line(std::string_view line) {
    // One call with the whole line: stdio's lock keeps concurrent lines apart.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace varelune::shell::diagnostics
