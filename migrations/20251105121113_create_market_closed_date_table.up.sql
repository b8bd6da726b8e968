-- Add up migration script here
CREATE TABLE `market_closed_date` (
    `date` text NOT NULL,
    `description` text DEFAULT NULL,
    PRIMARY KEY (`date`)
);
