// What the chart module and the programs that load it agree on: its file and its one entry.
#pragma once

#include <string>

#include "chart/chart.hpp"

namespace tolvane::chart {

// Installed in lib/tolvane beside the programs' bin; in a build tree, beside the programs.
inline constexpr const char* module_file = "tolvane-chart.so";
inline constexpr const char* module_entry = "tolvane_chart_draw";

}  // namespace tolvane::chart

// Draws `chart`: true with the PNG in `png`, or false with the cause in `failure`.
extern "C" bool tolvane_chart_draw(const tolvane::chart::LineChart* chart, std::string* png,
                                   std::string* failure);
