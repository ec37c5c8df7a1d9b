#pragma once
// Errors are values: an operation answers its result or a short Spanish text
// meant for the user.
#include <expected>
#include <string>

namespace tlv {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tlv

// Early return of the error of an expression of type Result<...>.
#define TLV_TRY(expr)                                    \
  do {                                                   \
    auto&& tlv_try_result_ = (expr);                     \
    if (!tlv_try_result_) {                              \
      return ::tlv::fail(std::move(tlv_try_result_).error()); \
    }                                                    \
  } while (false)
