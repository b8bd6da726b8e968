-- Add up migration script here
CREATE TABLE `daily_index` (
    `date` text NOT NULL,
    `internal_id` INTEGER NOT NULL,
    `name` TEXT NOT NULL,
    `symbol` VARCHAR(16) NOT NULL,
    `price` TEXT NOT NULL,
    `change` TEXT NOT NULL,
    `change_pcnt` TEXT NOT NULL,
    PRIMARY KEY (`date`, `symbol`)
);
