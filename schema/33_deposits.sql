-- Bank deposits: the deposit on an account of type 3, its postings (a running account: each
-- posting carries the balance after it, in the order of date and key) and its interest-rate
-- periods. Generated postings carry LuPersBankAnlUmsatzBenutzerDef 0, postings entered or changed
-- by a user 1. Amounts are in the deposit's currency.

-- Kinds of deposit (time deposit, savings account ...).
CREATE TABLE LuPersBankanlageArt (
  LuPersBankAnlArtId INT NOT NULL,
  LuPersBankAnlArtBez VARCHAR(50) NULL,
  PRIMARY KEY (LuPersBankAnlArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- LuPersBankAnlSpardatum and LuPersBankAnlZinsdatum are the next savings and interest dates still
-- to be generated; an empty LuPersBankAnlZinsdatum switches interest generation off.
CREATE TABLE LuPersBankanlage (
  LuPersBankAnlId INT NOT NULL,
  LuPersBankAnlKtoId INT NOT NULL,
  LuPersBankAnlWhrg INT NULL,
  LuPersBankAnlArt INT NULL,
  LuPersBankAnlRisikoklasse INT NULL,
  LuPersBankAnlFaellig DATE NULL,
  LuPersBankAnlZielsumme DECIMAL(18,2) NULL,
  LuPersBankAnlGenUmsaetze INT NOT NULL DEFAULT 0,
  LuPersBankAnlSparbetrag DECIMAL(18,2) NULL,
  LuPersBankAnlSparIntervall INT NULL,
  LuPersBankAnlSpardatum DATE NULL,
  LuPersBankAnlSparTag INT NULL,
  LuPersBankAnlZinszhlg INT NULL,
  LuPersBankAnlZinsdatum DATE NULL,
  LuPersBankAnlZinsTag INT NULL,
  PRIMARY KEY (LuPersBankAnlId),
  KEY IX_LuPersBankanlage_Kto (LuPersBankAnlKtoId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Posting kinds (LuPersBankAnlUmsatzBez) 1 to 8: 1 savings instalment and 4 interest as
-- generated; 4 and 7 are interest income; 3, 4 and 7 are not paid in.
CREATE TABLE LuPersBankanlageUmsatz (
  LuPersBankAnlUmsatzId INT NOT NULL,
  LuPersBankAnlUmsatzAnlId INT NOT NULL,
  LuPersBankAnlUmsatzDatum DATE NULL,
  LuPersBankAnlUmsatzBetrag DECIMAL(18,2) NULL,
  LuPersBankAnlUmsatzStand DECIMAL(18,2) NULL,
  LuPersBankAnlUmsatzBez INT NULL,
  LuPersBankAnlUmsatzSpar INT NOT NULL DEFAULT 0,
  LuPersBankAnlUmsatzZins INT NOT NULL DEFAULT 0,
  LuPersBankAnlUmsatzBenutzerDef INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersBankAnlUmsatzId),
  KEY IX_LuPersBankanlageUmsatz_AnlDatum (LuPersBankAnlUmsatzAnlId, LuPersBankAnlUmsatzDatum),
  CONSTRAINT FK_LuPersBankanlageUmsatz_Anl FOREIGN KEY (LuPersBankAnlUmsatzAnlId)
    REFERENCES LuPersBankanlage (LuPersBankAnlId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Interest-rate periods in percent per year; LuPersBankAnlKondBis NULL is an open end.
CREATE TABLE LuPersBankanlageKond (
  LuPersBankAnlKondId INT NOT NULL,
  LuPersBankAnlKondAnlId INT NOT NULL,
  LuPersBankAnlKondVon DATE NULL,
  LuPersBankAnlKondBis DATE NULL,
  LuPersBankAnlKondSatz DOUBLE NULL,
  PRIMARY KEY (LuPersBankAnlKondId),
  KEY IX_LuPersBankanlageKond_Anl (LuPersBankAnlKondAnlId),
  CONSTRAINT FK_LuPersBankanlageKond_Anl FOREIGN KEY (LuPersBankAnlKondAnlId)
    REFERENCES LuPersBankanlage (LuPersBankAnlId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The latest posting of each deposit, latest by date and then by key.
CREATE VIEW LuVwAktuellerPersBaUmsatz AS
SELECT u.LuPersBankAnlUmsatzId, u.LuPersBankAnlUmsatzAnlId, u.LuPersBankAnlUmsatzDatum,
       u.LuPersBankAnlUmsatzBetrag, u.LuPersBankAnlUmsatzStand, u.LuPersBankAnlUmsatzBez,
       u.LuPersBankAnlUmsatzSpar, u.LuPersBankAnlUmsatzZins, u.LuPersBankAnlUmsatzBenutzerDef
FROM LuPersBankanlageUmsatz u
WHERE u.LuPersBankAnlUmsatzId = (
  SELECT c.LuPersBankAnlUmsatzId FROM LuPersBankanlageUmsatz c
  WHERE c.LuPersBankAnlUmsatzAnlId = u.LuPersBankAnlUmsatzAnlId
  ORDER BY c.LuPersBankAnlUmsatzDatum DESC, c.LuPersBankAnlUmsatzId DESC
  LIMIT 1);

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuPersBankanlage', 0, 0),
  ('LuPersBankanlageUmsatz', 0, 0),
  ('LuPersBankanlageKond', 0, 0);
