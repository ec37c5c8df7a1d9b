// Rounding, text cutting and piece comparison shared by the edit module's files.
#include <cmath>

#include "base/unicode.h"
#include "edit/edit.h"

namespace tlv::edit {

// Halves round away from zero; 1.23456 becomes 1.235.
double round_ms(double value) { return std::round(value * 1000.0) / 1000.0; }

double round_hundredths(double value) { return std::round(value * 100.0) / 100.0; }

// JSON has no form for NaN or infinity, so those become null.
Json json_number_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Order matters: entries are compared by index. Switches must be equal, and the negated tests make
// a NaN time a mismatch.
bool pieces_match(const std::vector<EditPiece>& x, const std::vector<EditPiece>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].on != y[i].on || !(std::abs(x[i].a - y[i].a) < kSameTime) ||
        !(std::abs(x[i].b - y[i].b) < kSameTime)) {
      return false;
    }
  }
  return true;
}

}  // namespace tlv::edit
