// Chart benchmark: render time and PNG size of the /chart picture for 30, 90 and 250 points,
// then the whole /chart and /price answers against a database of 300 stocks over 250 days.
//
//   bench_chart [ROUNDS] [OUT_DIR]
//
// Prints one line per figure: the median and the slowest of ROUNDS (50) runs. With OUT_DIR the
// three PNGs are written there to look at.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "chart/chart.hpp"
#include "db/db.hpp"
#include "support/market_db.hpp"
#include "telegram/model/answers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Median and slowest of the rounds, both in milliseconds.
struct Timing {
  double median_ms;
  double max_ms;
};

// Times each call on the steady clock, sorts the times, and takes the element at size / 2: with 50
// rounds that is index 25, the upper of the two middle values. It needs at least one round, or
// ms[...] reads an empty vector.
Timing measure(int rounds, const std::function<void()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// Exits with status 1, so a failed render or query ends the benchmark without printing a verdict.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_chart: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane;
  // Clamped to at least 1, since atoi gives 0 for a non-number or "0" and measure must not see
  // zero rounds.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::string out_dir = argc > 2 ? argv[2] : "";

  bool all_met = true;
  // Only the 250-point render counts toward the final verdict; 30 and 90 are printed for
  // comparison.
  for (const std::size_t points : {30u, 90u, 250u}) {
    chart::LineChart picture{"AAAB.N0000  Company AAAB PLC", {}};
    auto day = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1);
    double value = 100;
    for (std::size_t i = 0; i < points; ++i, day += std::chrono::days(1)) {
      // A fixed walk with no randomness: (i * 7919) % 61 lies in 0..60, so each day moves by -3%
      // to +3%; for i = 1, 7919 % 61 = 50, giving +2%.
      value *= 1 + (static_cast<int>((i * 7919) % 61) - 30) / 1000.0;
      picture.points.push_back({std::chrono::year_month_day(day), value});
    }
    std::string png;
    // png keeps the last round's output, so the size printed and written comes from the final
    // render.
    const auto timing = measure(rounds, [&] {
      auto drawn = chart::render_png(picture);
      if (!drawn) fail(drawn.error().message);
      png = std::move(*drawn);
    });
    // A figure is met only when both the median time and the PNG size are under their targets.
    const bool met = timing.median_ms < 50 && png.size() < 200 * 1024;
    if (points == 250) all_met = all_met && met;
    std::printf("render %3zu points: median %6.2f ms, slowest %6.2f ms, PNG %6.1f KB%s\n", points,
                timing.median_ms, timing.max_ms, png.size() / 1024.0,
                points == 250 ? (met ? "  (target < 50 ms, < 200 KB: met)"
                                     : "  (target < 50 ms, < 200 KB: MISSED)")
                              : "");
    if (!out_dir.empty())
      std::ofstream(out_dir + "/chart-" + std::to_string(points) + ".png") << png;
  }

  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable string.
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-chart-XXXXXX";
  if (!mkdtemp(dir_template.data())) fail("cannot make a temporary directory");
  const std::string path = dir_template + "/database";
  {
    auto pool = db::connect(path);
    if (!pool) fail(pool.error().message);
    const auto start = Clock::now();
    test::make_market(**pool, {});
    std::printf("market of 300 stocks over 250 days made in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    const auto answer = [&](const char* name, const std::function<bool()>& run) {
      const auto timing = measure(rounds, [&] {
        if (!run()) fail(std::string(name) + " failed");
      });
      std::printf("%-28s median %6.2f ms, slowest %6.2f ms\n", name, timing.median_ms,
                  timing.max_ms);
    };
    db::Pool& db = **pool;
    // The market is read once and shared by every answer; "read the market" times that read on its
    // own.
    const auto market = cse::model::Market::latest(db);
    if (!market) fail("reading the market failed");
    answer("read the market", [&] { return cse::model::Market::latest(db).ok(); });
    answer("/chart AAAB (90 days)",
           [&] { return telegram::model::answer_chart(db, *market, "AAAB").ok(); });
    answer("/chart ASPI 250",
           [&] { return telegram::model::answer_chart(db, *market, "ASPI 250").ok(); });
    // answer_price returns text, so success here means a non-empty reply.
    answer("/price AAAB", [&] { return !telegram::model::answer_price(*market, "AAAB").empty(); });
    answer("/price 10 symbols", [&] {
      return !telegram::model::answer_price(*market,
                                            "AAAA AAAB AAAC AAAD AAAE AAAF AAAG AAAH AAAI AAAJ")
                  .empty();
    });
    answer("/price company (name word)",
           [&] { return !telegram::model::answer_price(*market, "company").empty(); });
    answer("/movers", [&] { return !telegram::model::answer_movers(*market).empty(); });
    answer("/index", [&] { return !telegram::model::answer_index(*market).empty(); });
  }
  // The database and its journal go first, because rmdir only removes an empty directory.
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  rmdir(dir_template.c_str());
  // The verdict covers the 250-point render alone, and the exit status stays 0 either way.
  std::printf("verdict: %s\n", all_met ? "met" : "MISSED");
  return 0;
}
