-- Add down migration script here
DROP TABLE `subscriber`;
