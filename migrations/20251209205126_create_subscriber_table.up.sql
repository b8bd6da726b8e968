-- Add up migration script here
CREATE TABLE `subscriber` (
    `id` INTEGER NOT NULL,
    `first_name` TEXT NOT NULL,
    `last_name` TEXT NOT NULL,
    `username` VARCHAR(32) NOT NULL UNIQUE,
    `first_registered` text NOT NULL,
    `last_registered` text NOT NULL,
    `active` tinyint NOT NULL CHECK ( 0 = `active` OR 1 = `active` ),
    PRIMARY KEY (`id`)
);
