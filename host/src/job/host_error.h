#pragma once

#include <stdexcept>
#include <string>

namespace varelune::host::job {

// Every failure that ends a job carries its finished, user-facing sentence; the job driver prints it
// as the last line of standard error.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace varelune::host::job
