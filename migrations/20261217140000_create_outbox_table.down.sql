DROP INDEX `outbox_chat`;
DROP TABLE `outbox`;
