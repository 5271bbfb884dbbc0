-- Domain reference data every holding leans on: the options, currencies with their dated rates,
-- the intervals, the holding kinds, the groups of other income and expenses, and the users'
-- follow-ups with their done-records. Keys are INT values handed out by the system's counters
-- (BsNumberInc, one row per table below that gets new rows from the system).

-- Options: one row per option and user, LuParamMitarbId NULL for the global row. The value is
-- always text; NULL or empty counts as unset. The three lookup columns may name a table with the
-- column holding the value and the column holding its label.
CREATE TABLE LuParam (
  LuParamId INT NOT NULL,
  LuParamTyp INT NULL,
  LuParamMitarbId INT NULL,
  LuParamName VARCHAR(50) NULL,
  LuParamWert VARCHAR(255) NULL,
  LuParamLkpObj VARCHAR(64) NULL,
  LuParamLkpAttr VARCHAR(64) NULL,
  LuParamLkpRslt VARCHAR(64) NULL,
  PRIMARY KEY (LuParamId),
  KEY IX_LuParam_Name (LuParamName, LuParamMitarbId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Currencies. A rate refers to LuWhrgAnzEinheiten units (0 or less counts as 1).
CREATE TABLE LuWhrg (
  LuWhrgId INT NOT NULL,
  LuWhrgKuerzel VARCHAR(10) NULL,
  LuWhrgAnzEinheiten INT NULL,
  PRIMARY KEY (LuWhrgId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Dated rates: the value of LuWhrgAnzEinheiten units in the index currency, from the date on.
CREATE TABLE LuWhrgKurs (
  LuWhrgKursId INT NOT NULL,
  LuWhrgKursWhrgId INT NOT NULL,
  LuWhrgKursDatum DATE NULL,
  LuWhrgKursInIndex DOUBLE NULL,
  PRIMARY KEY (LuWhrgKursId),
  KEY IX_LuWhrgKurs_WhrgDatum (LuWhrgKursWhrgId, LuWhrgKursDatum)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Intervals of payments, interest and follow-ups: 1 is once, every other one recurs every
-- LuIntervallAnzMon months.
CREATE TABLE LuIntervall (
  LuIntervallId INT NOT NULL,
  LuIntervallBez VARCHAR(50) NULL,
  LuIntervallAnzMon INT NULL,
  PRIMARY KEY (LuIntervallId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Kinds of holdings (2 loans, 3 securities, ...) with the class that keeps them.
CREATE TABLE LuBeteiligungsArt (
  LuBetTypId INT NOT NULL,
  LuBetTypBez VARCHAR(50) NULL,
  LuBetTypClsName VARCHAR(50) NULL,
  PRIMARY KEY (LuBetTypId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Groups of other income and expenses: LuEASonstGrpArt 2 is an expense, anything else income.
CREATE TABLE LuEASonstGruppe (
  LuEASonstGrpId INT NOT NULL,
  LuEASonstGrpBez VARCHAR(50) NULL,
  LuEASonstGrpArt INT NULL,
  LuEASonstGrpEingNetto INT NULL,
  PRIMARY KEY (LuEASonstGrpId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Users' follow-ups: kind (1 birthday, 5 expiry or contract end, 7 price limits) and interval are
-- always set; LuBenutzerWVLDatumBis is NULL for a one-off follow-up.
CREATE TABLE LuBenutzerWVL (
  LuBenutzerWVLId INT NOT NULL,
  LuBenutzerWVLUserId INT NULL,
  LuBenutzerWVLPersId INT NULL,
  LuBenutzerWVLArtId INT NOT NULL,
  LuBenutzerWVLIntervallId INT NOT NULL,
  LuBenutzerWVLDatumVon DATE NULL,
  LuBenutzerWVLDatumBis DATE NULL,
  LuBenutzerWVLBetreff VARCHAR(255) NULL,
  LuBenutzerWVLText VARCHAR(2000) NULL,
  LuBenutzerWVLBetId INT NULL,
  LuBenutzerWVLBetTyp INT NULL,
  PRIMARY KEY (LuBenutzerWVLId),
  KEY IX_LuBenutzerWVL_Pers (LuBenutzerWVLPersId),
  KEY IX_LuBenutzerWVL_Bet (LuBenutzerWVLBetId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per occurrence of a follow-up that has been dealt with.
CREATE TABLE LuBenutzerWVLErl (
  LuBenutzerWVLErlId INT NOT NULL,
  LuBenutzerWVLErlWVLId INT NOT NULL,
  LuBenutzerWVLErlDatum DATE NULL,
  PRIMARY KEY (LuBenutzerWVLErlId),
  KEY IX_LuBenutzerWVLErl_WVL (LuBenutzerWVLErlWVLId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A fresh database reports in euros: the currency EUR and the global option naming it.
INSERT INTO LuWhrg (LuWhrgId, LuWhrgKuerzel, LuWhrgAnzEinheiten) VALUES (1, 'EUR', 1);
INSERT INTO LuParam (LuParamId, LuParamTyp, LuParamMitarbId, LuParamName, LuParamWert)
VALUES (1, 2, NULL, 'PrmIdxWhrg', 'EUR');

INSERT INTO LuIntervall (LuIntervallId, LuIntervallBez, LuIntervallAnzMon) VALUES
  (1, 'einmalig', 0),
  (2, 'monatlich', 1),
  (3, 'vierteljährlich', 3),
  (4, 'halbjährlich', 6),
  (5, 'jährlich', 12);

-- The kinds of holdings, each with the class that keeps it; a holding reports its kind's id
-- (LuPersAssetBasis.GetAssetType), which names it in the contract-end follow-ups and in a loan's
-- repayment vehicles.
INSERT INTO LuBeteiligungsArt (LuBetTypId, LuBetTypBez, LuBetTypClsName) VALUES
  (2, 'Kredit', 'LuPersKredit'),
  (3, 'Wertpapiere', 'LuPersWertpapier'),
  (4, 'Bankanlage', 'LuPersBankanlage'),
  (7, 'Bausparvertrag', 'LuPersBSV'),
  (8, 'Versicherung', 'LuPersVersicherung'),
  (9, 'Immobilie', 'LuPersImmobilie'),
  (10, 'Sonstige Einnahmen und Ausgaben', 'LuPersEASonst'),
  (11, 'Geschlossener Fonds', 'LuPersGFonds');

-- The counters of the tables whose new rows take their keys from BsNumberInc; without a row
-- every new key would be 0. Each starts at the highest key seeded above.
INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuParam', 0, 1),
  ('LuWhrg', 0, 1),
  ('LuWhrgKurs', 0, 0),
  ('LuBenutzerWVL', 0, 0),
  ('LuBenutzerWVLErl', 0, 0);
