#include "base/core/numbers.hpp"

#include <cmath>

namespace tidewire {

double roundN(double value, int places) {
  double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

}  // namespace tidewire
