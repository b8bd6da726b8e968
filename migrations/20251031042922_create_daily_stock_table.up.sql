-- Add up migration script here
CREATE TABLE `daily_stock` (
    `date` text NOT NULL,
    `internal_id` INTEGER NOT NULL,
    `name` TEXT NOT NULL,
    `symbol` VARCHAR(16) NOT NULL,
    `price` TEXT NOT NULL,
    `high` TEXT DEFAULT NULL,
    `low` TEXT DEFAULT NULL,
    `change` TEXT NOT NULL,
    `change_pcnt` TEXT NOT NULL,
    `trades` TEXT DEFAULT NULL,
    `shares` TEXT DEFAULT NULL,
    `turnover` TEXT DEFAULT NULL,
    PRIMARY KEY (`date`, `symbol`)
);
