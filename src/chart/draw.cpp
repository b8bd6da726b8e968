// The chart is drawn on an RGB image surface (no alpha channel, so the PNG stays small) with
// Cairo's simple text API; fontconfig finds DejaVu Sans. The PNG is written by libpng into
// memory rather than by Cairo's own writer: Cairo compresses at zlib's default level with every
// filter tried on each row, which took 35 to 50 ms of a chart's time; zlib level 3 and the "up"
// filter take about 10 ms for a PNG half again as large (still far below 200 KB). Built as the
// module the programs load with their first chart (module.hpp).
#include "chart/module.hpp"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <exception>
#include <memory>
#include <string_view>

#include "core/number_text.hpp"

namespace tolvane::chart {
namespace {

constexpr std::string_view font = "DejaVu Sans";
constexpr double margin_left = 110, margin_right = 130, top = 80, bottom = 70;
constexpr double plot_width = width - margin_left - margin_right;
constexpr double plot_height = height - top - bottom;
constexpr int y_steps = 6;
constexpr int x_labels = 6;

struct Colour {
  double r, g, b;
};
constexpr Colour ink{0.13, 0.14, 0.16};
constexpr Colour muted{0.42, 0.45, 0.5};
constexpr Colour grid{0.9, 0.91, 0.93};
constexpr Colour rise{0.05, 0.55, 0.32};
constexpr Colour fall{0.8, 0.16, 0.16};

// What drawing gives: the PNG, or the cause of a failure.
struct Drawn {
  std::string png;
  std::string failure;
};

Drawn render_failed(std::string_view cause) {
  return Drawn{{}, std::string(cause)};
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void colour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// A step of 1, 2, 2.5 or 5 times a power of ten that divides the range into about `steps`.
double nice_step(double range, int steps) {
  const double raw = range / steps;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10 * power;
}

std::string short_date(const date::Date& day) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::to_string(static_cast<unsigned>(day.day())) + " " +
         std::string(months[static_cast<unsigned>(day.month()) - 1]) + " " +
         std::to_string(static_cast<int>(day.year()));
}

enum class Align { start, centre, end };

void text_at(cairo_t* cr, const std::string& text, double x, double y, Align align) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  double start = x;
  if (align == Align::centre) start = x - extents.x_advance / 2;
  if (align == Align::end) start = x - extents.x_advance;
  cairo_move_to(cr, start, y);
  cairo_show_text(cr, text.c_str());
}

// A value's label beside its point, inside the image, on a white box over the grid.
void label(cairo_t* cr, const std::string& text, double x, double y, Colour c, Align align) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double w = extents.x_advance + 12, h = 26;
  double box_x = align == Align::end ? x - w - 10 : x + 10;
  box_x = std::clamp(box_x, 2.0, width - w - 2);
  const double box_y = std::clamp(y - h - 8, 2.0, height - h - 2);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, box_x, box_y, w, h);
  cairo_fill_preserve(cr);
  colour(cr, c);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_move_to(cr, box_x + 6, box_y + h - 8);
  cairo_show_text(cr, text.c_str());
}

void collect(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// Writes the surface's pixels as an 8-bit RGB PNG to `out`; false when libpng fails. Only
// plain values live here: libpng reports a failure by longjmp back to the setjmp.
bool encode_png(const unsigned char* pixels, int stride, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, collect, no_flush);
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Cairo's RGB24 pixel is a native-endian 32-bit 0xXXRRGGBB.
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
  } else {
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
  }
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels + static_cast<std::ptrdiff_t>(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

Drawn draw(const LineChart& chart) {
  const auto& points = chart.points;
  if (points.size() < 2) return render_failed("a chart needs at least 2 values");

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height),
                  cairo_surface_destroy);
  Context context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cr = context.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    return render_failed(cairo_status_to_string(cairo_status(cr)));

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, font.data(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 26);
  colour(cr, ink);
  text_at(cr, chart.title, margin_left, 48, Align::start);

  auto [low_it, high_it] =
      std::minmax_element(points.begin(), points.end(),
                          [](const Point& a, const Point& b) { return a.value < b.value; });
  double low = low_it->value, high = high_it->value;
  if (high - low < 1e-9) {  // a flat line sits in the middle
    const double pad = std::max(std::abs(high) * 0.01, 0.01);
    low -= pad;
    high += pad;
  }
  const double step = nice_step(high - low, y_steps);
  const double axis_low = std::floor(low / step) * step;
  const double axis_high = std::ceil(high / step) * step;
  const auto x_of = [&](std::size_t i) {
    return margin_left +
           plot_width * static_cast<double>(i) / static_cast<double>(points.size() - 1);
  };
  const auto y_of = [&](double v) {
    return top + plot_height * (axis_high - v) / (axis_high - axis_low);
  };
  const int decimals = step >= 1 ? 0 : 2;

  // Horizontal grid lines with their values.
  cairo_select_font_face(cr, font.data(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  cairo_set_line_width(cr, 1);
  for (double v = axis_low; v <= axis_high + step / 2; v += step) {
    const double y = std::round(y_of(v)) + 0.5;
    colour(cr, grid);
    cairo_move_to(cr, margin_left, y);
    cairo_line_to(cr, margin_left + plot_width, y);
    cairo_stroke(cr);
    colour(cr, muted);
    text_at(cr, core::grouped(v, decimals), margin_left - 12, y + 6, Align::end);
  }

  // Dates under the x axis, evenly spread over the points, the first and last included.
  const std::size_t labels = std::min<std::size_t>(x_labels, points.size());
  for (std::size_t k = 0; k < labels; ++k) {
    const std::size_t i = k * (points.size() - 1) / (labels - 1);
    const double x = x_of(i);
    colour(cr, grid);
    cairo_move_to(cr, std::round(x) + 0.5, top + plot_height);
    cairo_line_to(cr, std::round(x) + 0.5, top + plot_height + 6);
    cairo_stroke(cr);
    colour(cr, muted);
    const Align align = k == 0 ? Align::start : (k + 1 == labels ? Align::end : Align::centre);
    text_at(cr, short_date(points[i].day), x, top + plot_height + 30, align);
  }
  colour(cr, muted);
  cairo_move_to(cr, margin_left, top + plot_height + 0.5);
  cairo_line_to(cr, margin_left + plot_width, top + plot_height + 0.5);
  cairo_stroke(cr);

  // The line, coloured by the direction over the period, with a light fill beneath.
  const Colour line = points.back().value >= points.front().value ? rise : fall;
  cairo_move_to(cr, x_of(0), y_of(points[0].value));
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, x_of(i), y_of(points[i].value));
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_line_to(cr, x_of(points.size() - 1), top + plot_height);
  cairo_line_to(cr, x_of(0), top + plot_height);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, line.r, line.g, line.b, 0.1);
  cairo_fill(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
  colour(cr, line);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);

  // The first and last values, each by its point.
  cairo_select_font_face(cr, font.data(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 17);
  for (const std::size_t i : {std::size_t{0}, points.size() - 1}) {
    const double x = x_of(i), y = y_of(points[i].value);
    colour(cr, line);
    cairo_arc(cr, x, y, 5, 0, 2 * M_PI);
    cairo_fill(cr);
    label(cr, core::grouped(points[i].value), x, y, line, i == 0 ? Align::start : Align::end);
  }

  cairo_surface_flush(surface.get());
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    return render_failed(cairo_status_to_string(cairo_status(cr)));
  std::string png;
  png.reserve(128 * 1024);
  if (!encode_png(cairo_image_surface_get_data(surface.get()),
                  cairo_image_surface_get_stride(surface.get()), &png))
    return render_failed("the PNG could not be written");
  return Drawn{std::move(png), {}};
}

}  // namespace

}  // namespace tolvane::chart

extern "C" __attribute__((visibility("default"))) bool tolvane_chart_draw(
    const tolvane::chart::LineChart* chart, std::string* png, std::string* failure) {
  // Nothing may leave a module loaded by C rules; memory running out is a failure like any.
  try {
    auto drawn = tolvane::chart::draw(*chart);
    if (!drawn.failure.empty()) {
      *failure = std::move(drawn.failure);
      return false;
    }
    *png = std::move(drawn.png);
    return true;
  } catch (const std::exception& error) {
    *failure = error.what();
    return false;
  }
}
