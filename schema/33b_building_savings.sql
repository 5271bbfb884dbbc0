-- Building-savings contracts: the contract on an account of type 5 and its postings (a running
-- account like the deposits': each posting carries the balance after it, in the order of date and
-- key). Generated postings carry LuPersBSVUmsatzBenutzerDef 0, postings entered or changed by a
-- user 1. Amounts are in the contract's currency.

-- LuPersBSVSpardatum and LuPersBSVZinsdatum are the next savings and interest dates still to be
-- generated; LuPersBSVAnsparsumme NULL is no savings target, LuPersBSVZugeteiltAm NULL not yet
-- allocated. LuPersBSVKreditId is the loan that follows the allocation.
CREATE TABLE LuPersBSV (
  LuPersBSVId INT NOT NULL,
  LuPersBSVKtoId INT NOT NULL,
  LuPersBSVWhrg INT NULL,
  LuPersBSVSumme DECIMAL(18,2) NULL,
  LuPersBSVBesparungPrz DOUBLE NULL,
  LuPersBSVAnsparsumme DECIMAL(18,2) NULL,
  LuPersBSVHabensatz DOUBLE NULL,
  LuPersBSVRisikoklasse INT NULL,
  LuPersBSVSparbetrag DECIMAL(18,2) NULL,
  LuPersBSVSparIntervall INT NULL,
  LuPersBSVSpardatum DATE NULL,
  LuPersBSVSparTag INT NULL,
  LuPersBSVGenSparumsaetze INT NOT NULL DEFAULT 0,
  LuPersBSVGenZins INT NOT NULL DEFAULT 0,
  LuPersBSVZinsdatum DATE NULL,
  LuPersBSVZugeteiltAm DATE NULL,
  LuPersBSVKreditId INT NULL,
  PRIMARY KEY (LuPersBSVId),
  KEY IX_LuPersBSV_Kto (LuPersBSVKtoId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Posting kinds (LuPersBSVUmsatzBez) 1 to 8: 1 savings instalment and 4 interest as generated;
-- 4 and 7 are interest income; 3, 4 and 7 are not paid in.
CREATE TABLE LuPersBSVUmsatz (
  LuPersBSVUmsatzId INT NOT NULL,
  LuPersBSVUmsatzBSVId INT NOT NULL,
  LuPersBSVUmsatzDatum DATE NULL,
  LuPersBSVUmsatzBetrag DECIMAL(18,2) NULL,
  LuPersBSVUmsatzStand DECIMAL(18,2) NULL,
  LuPersBSVUmsatzBez INT NULL,
  LuPersBSVUmsatzIstSpar INT NOT NULL DEFAULT 0,
  LuPersBSVUmsatzIstZins INT NOT NULL DEFAULT 0,
  LuPersBSVUmsatzBenutzerDef INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersBSVUmsatzId),
  KEY IX_LuPersBSVUmsatz_BSVDatum (LuPersBSVUmsatzBSVId, LuPersBSVUmsatzDatum),
  CONSTRAINT FK_LuPersBSVUmsatz_BSV FOREIGN KEY (LuPersBSVUmsatzBSVId)
    REFERENCES LuPersBSV (LuPersBSVId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The latest posting of each contract, latest by date and then by key.
CREATE VIEW LuVwAktuellerPersBSVUmsatz AS
SELECT u.LuPersBSVUmsatzId, u.LuPersBSVUmsatzBSVId, u.LuPersBSVUmsatzDatum,
       u.LuPersBSVUmsatzBetrag, u.LuPersBSVUmsatzStand, u.LuPersBSVUmsatzBez,
       u.LuPersBSVUmsatzIstSpar, u.LuPersBSVUmsatzIstZins, u.LuPersBSVUmsatzBenutzerDef
FROM LuPersBSVUmsatz u
WHERE u.LuPersBSVUmsatzId = (
  SELECT c.LuPersBSVUmsatzId FROM LuPersBSVUmsatz c
  WHERE c.LuPersBSVUmsatzBSVId = u.LuPersBSVUmsatzBSVId
  ORDER BY c.LuPersBSVUmsatzDatum DESC, c.LuPersBSVUmsatzId DESC
  LIMIT 1);

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuPersBSV', 0, 0),
  ('LuPersBSVUmsatz', 0, 0);
