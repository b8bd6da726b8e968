-- Add down migration script here
DROP TABLE `daily_index`;
