-- Add up migration script here
CREATE TABLE `telegram_update` (`last_id` INTEGER NOT NULL, PRIMARY KEY (`last_id`));
