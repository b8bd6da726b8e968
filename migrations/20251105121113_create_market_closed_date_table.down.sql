-- Add down migration script here
DROP TABLE `market_closed_date`;
