ALTER TABLE `report` DROP COLUMN `announced`;
