#pragma once
// Where a member sits in its record's field table. Code that must name a field (to drop it, say)
// names the member and takes the key and the position from here, so a reordered or renamed table
// cannot leave it pointing at another field.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "models/fields.h"

namespace varelune::models::fields {

// A field's key, and its place in the positional form.
struct Place {
    std::string_view key;
    std::size_t index = 0;
};

// The table's entry for `member`; none when the table does not list it.
template <typename R, typename M>
constexpr std::optional<Place> place_of(M R::*member) {
    std::optional<Place> found;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
            const auto visit = [&](const auto& one) {
                if constexpr (std::is_same_v<std::decay_t<decltype(one)>, Field<R, M>>) {
                    if (one.member == member) found = Place{one.key, index};
                }
                ++index;
            };
            (visit(f), ...);
        },
        Record<R>::fields);
    return found;
}

}  // namespace varelune::models::fields
