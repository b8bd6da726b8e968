// The CSV documents sent to subscribers: prices, index values and beta values. Pure
// functions of their input; they never fail.
#pragma once

#include <string>
#include <vector>

#include "cse/model/beta.hpp"
#include "cse/model/index.hpp"
#include "cse/model/stock.hpp"

namespace tolvane::cse {

// "Symbol","Price" and one line per stock: the quoted symbol and the price with two decimals.
// Lines sorted by symbol byte by byte (stable), joined by line feeds, none after the last.
std::string build_prices_csv(const std::vector<model::Stock>& stocks);

// "Symbol","Value" and one line per index: the quoted index code and its value with two
// decimals; ordered and joined like the prices.
std::string build_indexes_csv(const std::vector<model::Index>& indices);

// "Symbol","ASPI Beta","S&P SL20 Beta" and one line per beta: the quoted symbol and both
// values in their shortest plain form (a missing one as an empty field); ordered and joined
// like the prices.
std::string build_beta_values_csv(const std::vector<model::Beta>& betas);

// `value` rounded from its exact binary value to two decimals, ties to even: 0.125 -> "0.12".
std::string two_decimals(float value);

// The fewest digits that read back as `value`, in plain notation: 1 -> "1", 1.5e-6 ->
// "0.0000015".
std::string shortest(float value);

}  // namespace tolvane::cse
