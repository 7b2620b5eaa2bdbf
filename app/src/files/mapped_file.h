#pragma once
// A finished file's bytes read where the kernel caches them: mapped read-only and shared instead
// of read into a buffer of their own. A song-length file read into fresh memory cost as long
// again as the read itself, on machines where the first touch of new memory is slow.

#include <cstddef>
#include <optional>

#include "models/held_bytes.h"

namespace varelune::files {

// The first `size` bytes of the open file `fd` (its length as fstat gave it), mapped read-only
// with their pages brought in; the owner unmaps them, and the mapping outlives `fd` and the
// file's name. The file must not shrink while mapped: only for files nobody else writes any
// more. None when `size` is 0 or the mapping fails (errno says why).
std::optional<models::HeldBytes> map_read_only(int fd, std::size_t size);

}  // namespace varelune::files
