ALTER TABLE `subscriber` DROP COLUMN `reports`;
ALTER TABLE `subscriber` DROP COLUMN `daily`;
