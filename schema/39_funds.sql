-- Closed-end funds and a person's shares in them. Keys are INT values handed out by the system's
-- counters (BsNumberInc). Every amount of a fund, of a share and of their rows is in the fund's
-- currency (LuGFondsWhrgId); the fund's payment steps and residual values are percentages 0 to
-- 100 of the subscribed amount. A fund's own rows go with the fund, a share's rows with the
-- share.

-- Initiators (issuing houses) of funds.
CREATE TABLE LuGFondsInitiator (
  LuGFondsInitiatorId INT NOT NULL,
  LuGFondsInitiatorBez VARCHAR(100) NULL,
  PRIMARY KEY (LuGFondsInitiatorId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Kinds of funds.
CREATE TABLE LuGFondsArt (
  LuGFArtId INT NOT NULL,
  LuGFArtBez VARCHAR(50) NULL,
  PRIMARY KEY (LuGFArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A fund: LuGFondsEnde is the year in which it ends (0 or NULL: open), LuGFondsTeilverkauf 1 when
-- shares may be sold in part.
CREATE TABLE LuGFonds (
  LuGFondsId INT NOT NULL,
  LuGFondsBez VARCHAR(100) NULL,
  LuGFondsInitiatorId INT NULL,
  LuGFondsEnde INT NULL,
  LuGFondsRisikoklasseId INT NULL,
  LuGFondsWhrgId INT NULL,
  LuGFondsArtId INT NULL,
  LuGFondsTeilverkauf INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuGFondsId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The cash flows a fund reports per date; LuGFondsLQIst is NULL until the flow is real, and a
-- share then counts its planned flow of that date. LuGFondsLQVerkauf 1: a flow from a sale.
CREATE TABLE LuGFondsLQ (
  LuGFondsLQId INT NOT NULL,
  LuGFondsLQGFId INT NOT NULL,
  LuGFondsLQDatum DATE NULL,
  LuGFondsLQIst DECIMAL(18,2) NULL,
  LuGFondsLQVerkauf INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuGFondsLQId),
  KEY IX_LuGFondsLQ_GFDatum (LuGFondsLQGFId, LuGFondsLQDatum),
  CONSTRAINT FK_LuGFondsLQ_GF FOREIGN KEY (LuGFondsLQGFId)
    REFERENCES LuGFonds (LuGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The tax results a fund reports per date; LuGFondsStErgIst is NULL until the result is real.
CREATE TABLE LuGFondsStErg (
  LuGFondsStErgId INT NOT NULL,
  LuGFondsStErgGFId INT NOT NULL,
  LuGFondsStErgDatum DATE NULL,
  LuGFondsStErgIst DECIMAL(18,2) NULL,
  PRIMARY KEY (LuGFondsStErgId),
  KEY IX_LuGFondsStErg_GFDatum (LuGFondsStErgGFId, LuGFondsStErgDatum),
  CONSTRAINT FK_LuGFondsStErg_GF FOREIGN KEY (LuGFondsStErgGFId)
    REFERENCES LuGFonds (LuGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The fund's payment schedule: per date the percentage of the subscribed amount paid in.
CREATE TABLE LuGFondsEinzahlung (
  LuGFondsEinzId INT NOT NULL,
  LuGFondsEinzGFId INT NOT NULL,
  LuGFondsEinzDatum DATE NULL,
  LuGFondsEinzWert DOUBLE NULL,
  PRIMARY KEY (LuGFondsEinzId),
  KEY IX_LuGFondsEinzahlung_GF (LuGFondsEinzGFId),
  CONSTRAINT FK_LuGFondsEinzahlung_GF FOREIGN KEY (LuGFondsEinzGFId)
    REFERENCES LuGFonds (LuGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The fund's residual values per year in percent: the value, the value for inheritance tax and
-- the value for gift tax.
CREATE TABLE LuGFondsRestwert (
  LuGFondsRWId INT NOT NULL,
  LuGFondsRWGFId INT NOT NULL,
  LuGFondsRWJahr INT NULL,
  LuGFondsRWWert DOUBLE NULL,
  LuGFondsRWErbschaft DOUBLE NULL,
  LuGFondsRWSchenkung DOUBLE NULL,
  PRIMARY KEY (LuGFondsRWId),
  KEY IX_LuGFondsRestwert_GF (LuGFondsRWGFId),
  CONSTRAINT FK_LuGFondsRestwert_GF FOREIGN KEY (LuGFondsRWGFId)
    REFERENCES LuGFonds (LuGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Documents of a fund; LuGFondsDokInDB 1 when the document itself is held in the database.
CREATE TABLE LuGFondsDok (
  LuGFondsDokId INT NOT NULL,
  LuGFondsDokGFId INT NOT NULL,
  LuGFondsDokBez VARCHAR(255) NULL,
  LuGFondsDokInDB INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuGFondsDokId),
  KEY IX_LuGFondsDok_GF (LuGFondsDokGFId),
  CONSTRAINT FK_LuGFondsDok_GF FOREIGN KEY (LuGFondsDokGFId)
    REFERENCES LuGFonds (LuGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A person's share in a fund: the joining date, the amount subscribed and the held-elsewhere
-- flag. Deleting a fund leaves its shares.
CREATE TABLE LuPersGFonds (
  LuPersGFondsId INT NOT NULL,
  LuPersGFondsPersId INT NOT NULL,
  LuPersGFondsGFId INT NULL,
  LuPersGFondsBeitritt DATE NULL,
  LuPersGFondsBetSumme DECIMAL(18,2) NULL,
  LuPersGFondsFremd INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersGFondsId),
  KEY IX_LuPersGFonds_Pers (LuPersGFondsPersId),
  KEY IX_LuPersGFonds_GF (LuPersGFondsGFId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The share's cash flows, planned and actual, each with its user-defined flag (1: entered or
-- changed by a user); LuPersGFLQVerkauf 1: a flow from the sale of the share.
CREATE TABLE LuPersGFondsLQ (
  LuPersGFLQId INT NOT NULL,
  LuPersGFLQPersGFId INT NOT NULL,
  LuPersGFLQDatum DATE NULL,
  LuPersGFLQSoll DECIMAL(18,2) NULL,
  LuPersGFLQIst DECIMAL(18,2) NULL,
  LuPersGFLQSollBenutzerdef INT NOT NULL DEFAULT 0,
  LuPersGFLQIstBenutzerdef INT NOT NULL DEFAULT 0,
  LuPersGFLQVerkauf INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersGFLQId),
  KEY IX_LuPersGFondsLQ_PersGF (LuPersGFLQPersGFId, LuPersGFLQDatum),
  CONSTRAINT FK_LuPersGFondsLQ_PersGF FOREIGN KEY (LuPersGFLQPersGFId)
    REFERENCES LuPersGFonds (LuPersGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The share's tax results per date and tax position, planned and actual.
CREATE TABLE LuPersGFondsStErg (
  LuPersGFStErgId INT NOT NULL,
  LuPersGFStErgPersGFId INT NOT NULL,
  LuPersGFStErgDatum DATE NULL,
  LuPersGFStErgEstPos INT NULL,
  LuPersGFStErgSoll DECIMAL(18,2) NULL,
  LuPersGFStErgIst DECIMAL(18,2) NULL,
  LuPersGFStErgSollBenutzerdef INT NOT NULL DEFAULT 0,
  LuPersGFStErgIstBenutzerdef INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersGFStErgId),
  KEY IX_LuPersGFondsStErg_PersGF (LuPersGFStErgPersGFId, LuPersGFStErgDatum),
  CONSTRAINT FK_LuPersGFondsStErg_PersGF FOREIGN KEY (LuPersGFStErgPersGFId)
    REFERENCES LuPersGFonds (LuPersGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The share's payments into the fund.
CREATE TABLE LuPersGFondsEinzahlung (
  LuPersGFEinzId INT NOT NULL,
  LuPersGFEinzPersGFId INT NOT NULL,
  LuPersGFEinzDatum DATE NULL,
  LuPersGFEinzWert DECIMAL(18,2) NULL,
  LuPersGFEinzBenutzerdef INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersGFEinzId),
  KEY IX_LuPersGFondsEinzahlung_PersGF (LuPersGFEinzPersGFId),
  CONSTRAINT FK_LuPersGFondsEinzahlung_PersGF FOREIGN KEY (LuPersGFEinzPersGFId)
    REFERENCES LuPersGFonds (LuPersGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The share's residual values per year: the value, the value for inheritance tax and the value
-- for gift tax.
CREATE TABLE LuPersGFondsRestwert (
  LuPersGFRWId INT NOT NULL,
  LuPersGFRWPersGFId INT NOT NULL,
  LuPersGFRWJahr INT NULL,
  LuPersGFRWWert DECIMAL(18,2) NULL,
  LuPersGFRWErbschaft DECIMAL(18,2) NULL,
  LuPersGFRWSchenkung DECIMAL(18,2) NULL,
  LuPersGFRWWertBenutzerdef INT NOT NULL DEFAULT 0,
  LuPersGFRWErbBenutzerdef INT NOT NULL DEFAULT 0,
  LuPersGFRWSchenkBenutzerdef INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersGFRWId),
  KEY IX_LuPersGFondsRestwert_PersGF (LuPersGFRWPersGFId),
  CONSTRAINT FK_LuPersGFondsRestwert_PersGF FOREIGN KEY (LuPersGFRWPersGFId)
    REFERENCES LuPersGFonds (LuPersGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The loans (LuPersKredit) that finance a share.
CREATE TABLE LuPersGFondsZuPersKredit (
  LuPersGFondsZuKrId INT NOT NULL,
  LuPersGFondsZuKrPersGFId INT NOT NULL,
  LuPersGFondsZuKrPersKrId INT NOT NULL,
  PRIMARY KEY (LuPersGFondsZuKrId),
  KEY IX_LuPersGFondsZuPersKredit_PersGF (LuPersGFondsZuKrPersGFId),
  CONSTRAINT FK_LuPersGFondsZuPersKredit_PersGF FOREIGN KEY (LuPersGFondsZuKrPersGFId)
    REFERENCES LuPersGFonds (LuPersGFondsId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuGFondsInitiator', 0, 0),
  ('LuGFonds', 0, 0),
  ('LuGFondsLQ', 0, 0),
  ('LuGFondsStErg', 0, 0),
  ('LuGFondsEinzahlung', 0, 0),
  ('LuGFondsRestwert', 0, 0),
  ('LuGFondsDok', 0, 0),
  ('LuPersGFonds', 0, 0),
  ('LuPersGFondsLQ', 0, 0),
  ('LuPersGFondsStErg', 0, 0),
  ('LuPersGFondsEinzahlung', 0, 0),
  ('LuPersGFondsRestwert', 0, 0),
  ('LuPersGFondsZuPersKredit', 0, 0);
