-- Base tables of the framework: users, number counters, the rights model's roles and keys and the
-- yes/no texts. Keys are INT values handed out by the system itself (no AUTO_INCREMENT).

CREATE TABLE BsNumberInc (
  BsNumberIncName VARCHAR(50) NOT NULL,
  BsNumberIncSys INT NOT NULL,
  BsNumberIncValue INT NULL,
  PRIMARY KEY (BsNumberIncName, BsNumberIncSys)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Users: BsUserId is the highest existing id plus 1 (not from BsNumberInc). The login is unique;
-- the table object tests it on insert, the index also keeps a changed login from colliding.
CREATE TABLE BsUser (
  BsUserId INT NOT NULL,
  BsUserLogin VARCHAR(50) NULL,
  BsUserPassword VARCHAR(100) NULL,
  BsUserName VARCHAR(50) NULL,
  BsUserFirstname VARCHAR(50) NULL,
  BsUserActive INT NOT NULL,
  BsUserEmployee INT NOT NULL,
  PRIMARY KEY (BsUserId),
  UNIQUE KEY UX_BsUser_BsUserLogin (BsUserLogin)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE BsAuthRole (
  BsAuthRoleId INT NOT NULL,
  BsAuthRoleName VARCHAR(50) NULL,
  BsAuthRoleDesc VARCHAR(255) NULL,
  PRIMARY KEY (BsAuthRoleId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE BsAuthKey (
  BsAuthKeyId INT NOT NULL,
  BsAuthKeyName VARCHAR(50) NULL,
  BsAuthKeyDesc VARCHAR(255) NULL,
  PRIMARY KEY (BsAuthKeyId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE BsTrueFalse (
  BsTFId INT NOT NULL,
  BsTFDesc VARCHAR(20) NULL,
  PRIMARY KEY (BsTFId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The initial administrative user named by the login form's hints: login and password
-- "opentrusty", the password stored as ScrambleString("opentrusty", true) gives it. Not an
-- employee, so a restriction of persons to the current employee does not hide anything from it.
INSERT INTO BsUser (BsUserId, BsUserLogin, BsUserPassword, BsUserName, BsUserFirstname,
                    BsUserActive, BsUserEmployee)
VALUES (1, 'opentrusty', 'detcigjhin?0Ap', 'Administrator', NULL, 1, 0);

INSERT INTO BsTrueFalse (BsTFId, BsTFDesc) VALUES (0, 'Nein'), (1, 'Ja');

-- The archive's rows take their keys from this counter; without the row every one would get 0.
INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue)
VALUES ('BsArchive', 0, 0);
