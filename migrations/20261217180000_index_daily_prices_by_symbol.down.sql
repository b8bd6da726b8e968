DROP INDEX `daily_index_symbol_date`;
DROP INDEX `daily_stock_symbol_date`;
