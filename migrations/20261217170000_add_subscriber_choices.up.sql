-- What each subscriber chose to receive: after the close (`daily`) and of the announcements
-- (`reports`). The defaults are what every subscriber received before the choice existed.
ALTER TABLE `subscriber` ADD COLUMN `daily` TEXT NOT NULL DEFAULT 'files'
    CHECK ( `daily` IN ('files', 'summary', 'both', 'off') );
ALTER TABLE `subscriber` ADD COLUMN `reports` TEXT NOT NULL DEFAULT 'all'
    CHECK ( `reports` IN ('all', 'watchlist', 'off') );
