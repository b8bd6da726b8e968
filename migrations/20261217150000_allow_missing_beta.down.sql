-- The earlier table requires both values: a missing one goes back to the 0 it stood for.
CREATE TABLE `stock_beta_old` (
    `symbol` VARCHAR(16) NOT NULL,
    `asi` TEXT NOT NULL,
    `snp` TEXT NOT NULL,
    PRIMARY KEY (`symbol`)
);
INSERT INTO `stock_beta_old` ( `symbol` , `asi` , `snp` )
SELECT `symbol` , coalesce(`asi`, 0) , coalesce(`snp`, 0) FROM `stock_beta`;
DROP TABLE `stock_beta`;
ALTER TABLE `stock_beta_old` RENAME TO `stock_beta`;
