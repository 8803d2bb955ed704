// Rounding of the scores and ratios the program writes.
#pragma once

namespace tidewire {

/// Rounds half away from zero to n decimal places.
double roundN(double value, int places);

}  // namespace tidewire
