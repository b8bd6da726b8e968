DROP TABLE `watchlist`;
