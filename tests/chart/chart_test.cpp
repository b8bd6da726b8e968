// The chart is a real PNG of the promised size, drawn for any number of points from 2.
#include "chart/chart.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tolvane::chart {
namespace {

using namespace std::chrono;

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

LineChart series(std::size_t count, double slope) {
  LineChart chart{"JKH.N0000  John Keells Holdings PLC", {}};
  sys_days day = sys_days(2026y / January / 1d);
  for (std::size_t i = 0; i < count; ++i, day += days(1))
    chart.points.push_back({year_month_day(day), 100 + slope * static_cast<double>(i)});
  return chart;
}

TEST(Chart, IsAPngOf1200By675) {
  struct Row {
    std::size_t points;
    double slope;
  };
  // Rising, falling, flat; two points and many.
  const Row rows[] = {{2, 1}, {30, -0.5}, {250, 0.25}, {90, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.points);
    auto png = render_png(series(row.points, row.slope));
    ASSERT_TRUE(png) << png.error().message;
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(big_endian(*png, 8), 13u);  // the IHDR chunk comes first
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(*png, 16), 1200u);
    EXPECT_EQ(big_endian(*png, 20), 675u);
    EXPECT_EQ(png->substr(png->size() - 8, 4), "IEND");
    EXPECT_LT(png->size(), 200u * 1024);
  }
}

TEST(Chart, NeedsTwoPoints) {
  auto one = render_png(series(1, 0));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().code, "chart::render");
  EXPECT_EQ(one.error().message, "a chart needs at least 2 values");
}

}  // namespace
}  // namespace tolvane::chart
