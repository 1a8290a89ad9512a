// std::bit_cast for every standard library the engine is built with: the
// WebAssembly toolchain's libc++ lacks it. The compiler builtin is what the
// standard one is made of, so both builds get the same conversion.
#pragma once

#include <type_traits>

namespace fx {

template <class To, class From>
  requires(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
           std::is_trivially_copyable_v<From>)
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}

}  // namespace fx
