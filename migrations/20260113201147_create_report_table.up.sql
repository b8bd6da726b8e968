-- Add up migration script here
CREATE TABLE `report` (
    `internal_id` INTEGER NOT NULL,
    `path` text NOT NULL,
    `date` text NOT NULL,
    `text` TEXT NOT NULL,
    `name` TEXT NOT NULL,
    `symbol` VARCHAR(16) NOT NULL,
    PRIMARY KEY (`internal_id`)
);
