-- Add up migration script here
CREATE TABLE `stock_beta` (
    `symbol` VARCHAR(16) NOT NULL,
    `asi` TEXT NOT NULL,
    `snp` TEXT NOT NULL,
    PRIMARY KEY (`symbol`)
);
