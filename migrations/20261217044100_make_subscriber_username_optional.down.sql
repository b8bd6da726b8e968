-- The earlier table requires a user name: rows without one cannot be kept in it.
CREATE TABLE `subscriber_old` (
    `id` INTEGER NOT NULL,
    `first_name` TEXT NOT NULL,
    `last_name` TEXT NOT NULL,
    `username` VARCHAR(32) NOT NULL UNIQUE,
    `first_registered` text NOT NULL,
    `last_registered` text NOT NULL,
    `active` tinyint NOT NULL CHECK ( 0 = `active` OR 1 = `active` ),
    PRIMARY KEY (`id`)
);
INSERT INTO `subscriber_old` ( `id` , `first_name` , `last_name` , `username` ,
    `first_registered` , `last_registered` , `active` )
SELECT `id` , `first_name` , `last_name` , `username` , `first_registered` ,
    `last_registered` , `active` FROM `subscriber` WHERE `username` IS NOT NULL;
DROP TABLE `subscriber`;
ALTER TABLE `subscriber_old` RENAME TO `subscriber`;
