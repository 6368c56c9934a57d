#pragma once
// Order statistics for the benchmark reports.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace portwerk::bench {

// Nearest-rank quantile, q in 0..1; -1 when there is nothing to rank.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline double Median(const std::vector<double> &values) {
    return Quantile(values, 0.5);
}

inline double Maximum(const std::vector<double> &values) {
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

inline double Minimum(const std::vector<double> &values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

} // namespace portwerk::bench
