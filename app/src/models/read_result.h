#pragma once
// The outcome of reading a record: the record, or the text of the first fault met.

#include <string>

#include "models/result.h"

namespace varelune::models {

template <typename T>
using ReadResult = Result<T, std::string>;

}  // namespace varelune::models
