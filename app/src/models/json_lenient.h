#pragma once
// Reading a record from a value tree the way the plug-in helper takes its graph: whatever fits is
// taken and the rest keeps the record's defaults, so a graph that leaves a level out (or writes a
// flag as a number) still runs; only a shape the helper cannot walk is a fault.
//
// By the field tables (models/fields.h), member by member:
// - a DEFAULTED member that is missing, null or of another type keeps its default; an optional one
//   is none; a REQUIRED one is a fault of the record holding it;
// - a flag also takes a number (non-zero is true);
// - a list is a fault when it is present but no array, or when it is REQUIRED and missing or null;
//   each element must have its record's shape: an object, or for a positional record an array of
//   exactly its fields.
//
// A fault names the record it concerns and whether the list of that record was malformed, so the
// reader's caller can say which part of its input is wrong in its own words.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/fields.h"
#include "models/json_write.h"
#include "models/result.h"

namespace varelune::models {

struct LenientFault {
    std::string_view record;  // fields::Record<T>::name of the record (or list element) at fault
    bool list = false;        // the list of that record, rather than one of them
};

namespace lenient_detail {

using Json = nlohmann::json;
using json_detail::is_optional;
using json_detail::is_vector;

template <typename T>
bool read_record(const Json& v, T& out, std::optional<LenientFault>& fault);

// A scalar or a nested record in `out`; false when `v` does not fit (the caller decides what that
// means), and a fault only for a shape below that cannot be walked.
template <typename T>
bool take(const Json& v, T& out, std::optional<LenientFault>& fault) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        out = v.get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) {
            out = v.get<bool>();
            return true;
        }
        if (!v.is_number()) return false;
        out = v.get<double>() != 0.0;
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) return false;
        out = v.get<double>();
        return true;
    } else if constexpr (is_optional<T>::value) {
        typename T::value_type value{};
        if (!take(v, value, fault)) return false;
        out = std::move(value);
        return true;
    } else if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        if (!v.is_array()) {
            fault = LenientFault{fields::Record<E>::name, true};
            return false;
        }
        out.clear();
        out.reserve(v.size());
        for (const Json& element : v) {
            out.emplace_back();
            if (!read_record(element, out.back(), fault)) {
                if (!fault) fault = LenientFault{fields::Record<E>::name, false};
                return false;
            }
        }
        return true;
    } else {
        static_assert(fields::HasRecord<T>, "no lenient reading for this type");
        if (!v.is_object()) return false;
        return read_record(v, out, fault);
    }
}

template <typename F>
constexpr bool is_required(const F& f) {
    using M = typename F::member_type;
    return !(f.flags & fields::DEFAULTED) && !is_optional<M>::value;
}

// One member of a record; `v` is null when the member is missing.
template <typename T, typename F>
bool member(const Json* v, T& out, const F& f, std::optional<LenientFault>& fault) {
    using M = typename F::member_type;
    auto& target = out.*(f.member);
    const bool absent = v == nullptr || v->is_null();
    if constexpr (is_vector<M>::value) {
        if (absent) {
            if (!is_required(f)) return true;
            fault = LenientFault{fields::Record<typename M::value_type>::name, true};
            return false;
        }
        return take(*v, target, fault);
    } else {
        // A value that does not fit leaves the member as the record was made: at its default.
        if (!absent && take(*v, target, fault)) return true;
        if (fault) return false;
        if (!is_required(f)) return true;
        fault = LenientFault{fields::Record<T>::name, false};
        return false;
    }
}

template <typename T>
bool read_record(const Json& v, T& out, std::optional<LenientFault>& fault) {
    constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(fields::Record<T>::fields)>>;
    bool ok = true;
    if constexpr (fields::WrittenPositionally<T>) {
        if (!v.is_array() || v.size() != count) return false;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((ok = ok && member(&v[i++], out, f, fault)), ...); },
                   fields::Record<T>::fields);
    } else {
        if (!v.is_object()) return false;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (!ok) return;
                        const auto found = v.find(f.key);
                        ok = member(found == v.end() ? nullptr : &*found, out, f, fault);
                    }(),
                    ...);
            },
            fields::Record<T>::fields);
    }
    return ok;
}

}  // namespace lenient_detail

// Reads a record leniently; the fault is the first shape met that cannot be walked, in table order.
template <typename T>
Result<T, LenientFault> read_lenient(const nlohmann::json& node) {
    std::optional<LenientFault> fault;
    T value{};
    if (!lenient_detail::read_record(node, value, fault)) {
        return Result<T, LenientFault>::failure(fault.value_or(LenientFault{fields::Record<T>::name, false}));
    }
    return value;
}

}  // namespace varelune::models
