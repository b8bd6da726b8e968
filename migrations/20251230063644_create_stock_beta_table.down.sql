-- Add down migration script here
DROP TABLE `stock_beta`;
