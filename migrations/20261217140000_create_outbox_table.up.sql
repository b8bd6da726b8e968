-- Messages the server has decided to send, written in the transaction that handled their
-- update and deleted once the Bot API took them; `next_try_at` (Unix seconds) holds a chat's
-- messages back after a failed try, `created_at` ends the tries after a day.
CREATE TABLE `outbox` (
  `id` INTEGER PRIMARY KEY AUTOINCREMENT,
  `chat_id` INTEGER NOT NULL,
  `what` TEXT NOT NULL,
  `method` TEXT NOT NULL CHECK (`method` IN ('sendMessage', 'sendMediaGroup', 'sendPhoto')),
  `text` TEXT NOT NULL,
  `file_name` TEXT,
  `file` BLOB,
  `created_at` INTEGER NOT NULL,
  `attempts` INTEGER NOT NULL DEFAULT 0,
  `next_try_at` INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX `outbox_chat` ON `outbox` (`chat_id`, `id`);
