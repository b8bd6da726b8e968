// The chart module is loaded with the first chart, not at every start: Cairo brings a dozen
// libraries (pixman, fontconfig, freetype, X11's) that cost a server about 2 MB of memory
// whether it ever draws or not.
#include "chart/chart.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "chart/module.hpp"

namespace tolvane::chart {

namespace {

using Entry = decltype(&tolvane_chart_draw);

Diagnostic render_failed(std::string_view cause) {
  return Diagnostic::make("chart::render", cause).wrap("Draw the chart");
}

// The folder of the running program, from the kernel rather than argv[0].
std::string program_folder() {
  std::array<char, 4096> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  const std::string_view program(path.data(), static_cast<std::size_t>(length));
  const auto slash = program.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(program.substr(0, slash));
}

// The module's entry, or why there is none.
struct Module {
  Entry draw = nullptr;
  std::string failure;
};

Module load() {
  const std::string folder = program_folder();
  for (const std::string_view place : {"/../lib/tolvane/", "/"}) {
    const std::string path = folder + std::string(place) + module_file;
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return Module{nullptr, ::dlerror()};
    auto* draw = reinterpret_cast<Entry>(::dlsym(module, module_entry));
    if (draw == nullptr) return Module{nullptr, path + " has no entry " + module_entry};
    return Module{draw, {}};
  }
  return Module{nullptr, std::string(module_file) + " is not installed in " + folder +
                             "/../lib/tolvane/ or beside the program"};
}

}  // namespace

Result<std::string> render_png(const LineChart& chart) {
  // Loaded once; a module that cannot be loaded says why at every chart, and the rest of the
  // program goes on.
  static const Module module = load();
  if (module.draw == nullptr) return render_failed(module.failure);
  std::string png;
  std::string failure;
  if (!module.draw(&chart, &png, &failure)) return render_failed(failure);
  return png;
}

}  // namespace tolvane::chart
