-- Add down migration script here
DROP TABLE `telegram_update`;
