-- The stocks each subscriber follows, by their full symbol ("JKH.N0000"). A row goes with its
-- subscriber (foreign keys are on for every connection); removing a subscriber also deletes
-- these rows explicitly, so nothing depends on that setting alone.
CREATE TABLE `watchlist` (
    `subscriber` INTEGER NOT NULL REFERENCES `subscriber` ( `id` ) ON DELETE CASCADE,
    `symbol` VARCHAR(16) NOT NULL,
    PRIMARY KEY (`subscriber`, `symbol`)
);
