-- Add down migration script here
DROP INDEX `telegram_update_handled_at`;
ALTER TABLE `telegram_update` DROP COLUMN `handled_at`;
