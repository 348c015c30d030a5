-- The database and the one table the program reads and writes. The program creates them only
-- in a private server it made itself, on its first start without a configuration file.
CREATE DATABASE IF NOT EXISTS nodebank CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS nodebank.tree (
    id       INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    IdParent INT,
    Name     VARCHAR(255),
    `Index`  INT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
