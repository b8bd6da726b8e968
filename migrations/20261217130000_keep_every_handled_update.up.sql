-- Every handled update keeps its row, with the time it was handled (Unix seconds), so that an
-- update is a repeat exactly when its id is here; the row already here counts as handled now.
ALTER TABLE `telegram_update` ADD COLUMN `handled_at` INTEGER NOT NULL DEFAULT 0;
UPDATE `telegram_update` SET `handled_at` = CAST(strftime('%s', 'now') AS INTEGER);
CREATE INDEX `telegram_update_handled_at` ON `telegram_update` (`handled_at`);
