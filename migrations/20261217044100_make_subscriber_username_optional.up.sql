-- Telegram users need not have a user name: `username` may be NULL, and stays unique among
-- the rows that have one. SQLite cannot drop a NOT NULL constraint, so the table is rebuilt
-- with every row kept.
CREATE TABLE `subscriber_new` (
    `id` INTEGER NOT NULL,
    `first_name` TEXT NOT NULL,
    `last_name` TEXT NOT NULL,
    `username` VARCHAR(32) UNIQUE,
    `first_registered` text NOT NULL,
    `last_registered` text NOT NULL,
    `active` tinyint NOT NULL CHECK ( 0 = `active` OR 1 = `active` ),
    PRIMARY KEY (`id`)
);
INSERT INTO `subscriber_new` ( `id` , `first_name` , `last_name` , `username` ,
    `first_registered` , `last_registered` , `active` )
SELECT `id` , `first_name` , `last_name` , `username` , `first_registered` ,
    `last_registered` , `active` FROM `subscriber`;
DROP TABLE `subscriber`;
ALTER TABLE `subscriber_new` RENAME TO `subscriber`;
