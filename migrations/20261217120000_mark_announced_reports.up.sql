-- A report is marked once its announcement has gone to every subscriber, so that a run that
-- stopped half-way is resumed by the next one. Reports stored before were announced then.
ALTER TABLE `report` ADD COLUMN `announced` tinyint NOT NULL DEFAULT 0 CHECK ( 0 = `announced` OR 1 = `announced` );
UPDATE `report` SET `announced` = 1;
