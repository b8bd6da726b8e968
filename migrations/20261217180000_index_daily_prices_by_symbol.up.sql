-- A symbol's closing values over time (charts) are read by symbol, then date; the primary
-- keys lead with the date.
CREATE INDEX `daily_stock_symbol_date` ON `daily_stock` (`symbol`, `date`);
CREATE INDEX `daily_index_symbol_date` ON `daily_index` (`symbol`, `date`);
