// The market maker behind the quote tests and the webhook and chart benchmarks.
#include "support/market_db.hpp"

#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>

#include "cse/model/index.hpp"
#include "cse/model/stock.hpp"

namespace tolvane::test {
namespace {

// Walks backward from last, skips weekends and inserts at the front, so the days come out oldest
// first. With a Wednesday as last and a count of 3 this gives Monday, Tuesday, Wednesday; a
// weekend last ends the list on the Friday before.
std::vector<date::Date> weekdays_until(date::Date last, std::size_t count) {
  using namespace std::chrono;
  std::vector<date::Date> days;
  for (sys_days day = sys_days(last); days.size() < count; day -= std::chrono::days(1)) {
    if (!date::is_weekend(year_month_day(day))) days.insert(days.begin(), year_month_day(day));
  }
  return days;
}

// Fills base-26 digits from the rightmost position: 1 gives "AAAB" and 27 gives "AABB". Indices
// from 26^4 = 456976 up wrap around, so their symbols repeat.
std::string letters(std::size_t index) {
  std::string out(4, 'A');
  for (int i = 3; i >= 0; --i, index /= 26) out[i] = static_cast<char>('A' + index % 26);
  return out;
}

}  // namespace

std::string symbol_of(std::size_t index) {
  return letters(index) + ".N0000";
}

void make_market(db::Pool& pool, const MarketShape& shape) {
  // With a fixed seed and draws made in the same order, the same shape always produces the same
  // market.
  std::mt19937 random(shape.seed);
  std::uniform_real_distribution<double> step(-0.03, 0.03);
  std::uniform_real_distribution<double> start(5, 500);
  std::uniform_int_distribution<int> trades(0, 400);
  std::vector<double> prices(shape.stocks);
  // Starting prices are drawn from 5 to 500 and rounded to cents.
  for (auto& price : prices) price = std::round(start(random) * 100) / 100;
  double aspi = 21000, snp = 6100;

  for (const auto& day : weekdays_until(shape.last_day, shape.days)) {
    std::vector<cse::model::Stock> stocks;
    stocks.reserve(shape.stocks);
    for (std::size_t i = 0; i < shape.stocks; ++i) {
      const double before = prices[i];
      // The first draw decides whether the stock trades: a value below 40 out of 0..400 (40 in
      // 401, about one in ten) means no trade. Otherwise a second draw gives a trade count from 1
      // to 401.
      const int traded = trades(random) < 40 ? 0 : trades(random) + 1;
      if (traded > 0)
        prices[i] = std::max(0.1, std::round(before * (1 + step(random)) * 100) / 100);
      cse::model::Stock s;
      s.id = static_cast<std::uint32_t>(1000 + i);
      s.name = "Company " + letters(i) + " PLC";
      s.symbol = symbol_of(i);
      s.price = static_cast<float>(prices[i]);
      s.change = static_cast<float>(prices[i] - before);
      // Rounded to two decimals: a move from 100 to 101.5 gives 1.5.
      s.percentage_change = std::round((prices[i] - before) / before * 10000) / 100;
      // A stock that did not trade keeps the default high, low, volumes and turnover, and its
      // change is 0.
      if (traded > 0) {
        s.high = static_cast<float>(std::max(before, prices[i]));
        s.low = static_cast<float>(std::min(before, prices[i]));
        s.tradevolume = static_cast<std::uint32_t>(traded);
        s.sharevolume = static_cast<std::uint32_t>(traded * 250);
        s.turnover = traded * 250 * prices[i];
      }
      stocks.push_back(std::move(s));
    }
    auto saved = cse::model::Stock::save(pool, day, stocks);
    if (!saved) throw std::runtime_error("storing a price list: " + saved.error().message);

    const double aspi_before = aspi, snp_before = snp;
    // Each index moves by at most ±1% a day (a third of the stock step).
    aspi = std::round(aspi * (1 + step(random) / 3) * 100) / 100;
    snp = std::round(snp * (1 + step(random) / 3) * 100) / 100;
    const std::vector<cse::model::Index> indices = {
        {1, "ASPI", "ASI", static_cast<float>(aspi), static_cast<float>(aspi - aspi_before),
         std::round((aspi - aspi_before) / aspi_before * 10000) / 100},
        {2, "S&P Sri Lanka 20", "S&P SL20", static_cast<float>(snp),
         static_cast<float>(snp - snp_before),
         std::round((snp - snp_before) / snp_before * 10000) / 100},
    };
    // The index values of each day are saved and committed in their own transaction; the stock
    // list above is saved through the pool.
    auto transaction = db::start_transaction(pool);
    if (!transaction) throw std::runtime_error(transaction.error().message);
    auto stored = cse::model::Index::save(*transaction, day, indices);
    if (!stored) throw std::runtime_error("storing index values: " + stored.error().message);
    auto committed = db::commit_transaction(std::move(*transaction));
    if (!committed) throw std::runtime_error(committed.error().message);
  }
}

}  // namespace tolvane::test
