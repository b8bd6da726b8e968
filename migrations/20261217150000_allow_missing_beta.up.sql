-- The exchange leaves out a stock's beta when it has none: `asi` and `snp` may be NULL
-- instead of a 0 that says the stock moves independently of the market. SQLite cannot drop a
-- NOT NULL constraint, so the table is rebuilt with every row kept as it is.
CREATE TABLE `stock_beta_new` (
    `symbol` VARCHAR(16) NOT NULL,
    `asi` TEXT,
    `snp` TEXT,
    PRIMARY KEY (`symbol`)
);
INSERT INTO `stock_beta_new` ( `symbol` , `asi` , `snp` )
SELECT `symbol` , `asi` , `snp` FROM `stock_beta`;
DROP TABLE `stock_beta`;
ALTER TABLE `stock_beta_new` RENAME TO `stock_beta`;
