#include "admin/track_analysis.hpp"

#include <cmath>

namespace marvolt::admin {

std::optional<double> round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;  // std::round takes halves away from zero
  if (!std::isfinite(rounded)) return std::nullopt;
  return rounded;
}

}  // namespace marvolt::admin
