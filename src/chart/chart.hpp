// Line charts of closing values, drawn with Cairo and written as PNG to memory.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "date/date.hpp"

namespace tolvane::chart {

inline constexpr int width = 1200;
inline constexpr int height = 675;

struct Point {
  date::Date day;
  double value = 0;
};

struct LineChart {
  std::string title;          // drawn at the top, as it is (plain text)
  std::vector<Point> points;  // oldest first; at least 2
};

// A width x height PNG: the dates along the x axis, the values on a y axis of round steps,
// the line with its first and last values labelled. Fails with chart::render (fewer than 2
// points, or Cairo's status text).
Result<std::string> render_png(const LineChart& chart);

}  // namespace tolvane::chart
