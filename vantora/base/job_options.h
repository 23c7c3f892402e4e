#pragma once
// What the background jobs' options structs are built from, shared by every room that defines jobs.
#include <type_traits>
#include <utility>

namespace vnt {
// An option without a default: leaving it out of a designated initialiser does not compile. Converts from
// anything T converts from, so `.column_name = std::nullopt` and `.wsm = wsm` both work.
template <class T>
struct Required {
    template <class U>
        requires std::is_constructible_v<T, U&&>
    Required(U&& v) : value(std::forward<U>(v)) {}
    T value;
};
}  // namespace vnt
