-- Personal loans on a person's loan account (LuPersKto with LuPersKtoTypId 4): the loan, its
-- payment conditions, the repayment schedule generated from them, the holdings meant to repay it
-- and its collateral. Amounts are in the loan's currency; rates and shares are percent. The
-- schedule, the conditions, the repayment vehicles and the collateral go with their loan; the
-- links of property and fund shares to a loan are the shares' rows and stay.

-- Loan types.
CREATE TABLE LuKreditTyp (
  LuKreditTypId INT NOT NULL,
  LuKreditTypBez VARCHAR(50) NULL,
  PRIMARY KEY (LuKreditTypId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A loan: its amount, the largest special repayment a calendar year allows (0 or less: none
-- beyond what is booked) and the discount in percent.
CREATE TABLE LuPersKredit (
  LuPersKreditId INT NOT NULL,
  LuPersKreditKtoId INT NOT NULL,
  LuPersKreditWhrgId INT NULL,
  LuPersKreditTypId INT NULL,
  LuPersKreditBetrag DECIMAL(18,2) NULL,
  LuPersKreditMaxSotiJahr DECIMAL(18,2) NULL,
  LuPersKreditDisagio DECIMAL(18,4) NULL,
  PRIMARY KEY (LuPersKreditId),
  KEY IX_LuPersKredit_Kto (LuPersKreditKtoId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The repayment schedule: one row per interest period (dated on its end, or on the payoff), with
-- the period's interest, the principal repaid by the scheduled payments, the payment, a special
-- repayment, the remaining debt after the row and the tax-relevant part of the interest.
CREATE TABLE LuPersKreditUmsatz (
  LuPersKrUmsatzId INT NOT NULL,
  LuPersKrUmsatzKrId INT NOT NULL,
  LuPersKrUmsatzDatum DATE NULL,
  LuPersKrUmsatzZins DECIMAL(18,2) NULL,
  LuPersKrUmsatzTilgung DECIMAL(18,2) NULL,
  LuPersKrUmsatzRate DECIMAL(18,2) NULL,
  LuPersKrUmsatzSoTi DECIMAL(18,2) NULL,
  LuPersKrUmsatzRest DECIMAL(18,2) NULL,
  LuPersKrUmsatzStErg DECIMAL(18,2) NULL,
  PRIMARY KEY (LuPersKrUmsatzId),
  KEY IX_LuPersKreditUmsatz_KrDatum (LuPersKrUmsatzKrId, LuPersKrUmsatzDatum),
  CONSTRAINT FK_LuPersKreditUmsatz_Kr FOREIGN KEY (LuPersKrUmsatzKrId)
    REFERENCES LuPersKredit (LuPersKreditId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Payment conditions: dated periods (Bis NULL: open-ended) with an interest rate, the
-- tax-relevant share of the interest, and either a repayment percentage, an instalment per
-- payment date or, with Tilgung 0, no repayment; ZinsBindg 1 marks a fixed-rate period. The two
-- intervals are LuIntervall rows.
CREATE TABLE LuPersKreditZhlgKond (
  LuPersKrZhlgKondId INT NOT NULL,
  LuPersKrZhlgKondKrId INT NOT NULL,
  LuPersKrZhlgKondVon DATE NULL,
  LuPersKrZhlgKondBis DATE NULL,
  LuPersKrZhlgKondZins DECIMAL(18,4) NULL,
  LuPersKrZhlgKondStErg DECIMAL(18,4) NULL,
  LuPersKrZhlgKondTilgSatz DECIMAL(18,4) NULL,
  LuPersKrZhlgKondRate DECIMAL(18,2) NULL,
  LuPersKrZhlgKondErsteZhlg DATE NULL,
  LuPersKrZhlgKondZahlweise INT NULL,
  LuPersKrZhlgKondZinsberech INT NULL,
  LuPersKrZhlgKondTilgung INT NOT NULL DEFAULT 1,
  LuPersKrZhlgKondZinsBindg INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersKrZhlgKondId),
  KEY IX_LuPersKreditZhlgKond_Kr (LuPersKrZhlgKondKrId),
  CONSTRAINT FK_LuPersKreditZhlgKond_Kr FOREIGN KEY (LuPersKrZhlgKondKrId)
    REFERENCES LuPersKredit (LuPersKreditId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Holdings that are to repay a loan: the holding's kind (LuBeteiligungsArt) and its key.
CREATE TABLE LuPersKreditTilgung (
  LuPersKrTilgId INT NOT NULL,
  LuPersKrTilgKrId INT NOT NULL,
  LuPersKrTilgBetArtId INT NULL,
  LuPersKrTilgAnlageId INT NULL,
  PRIMARY KEY (LuPersKrTilgId),
  KEY IX_LuPersKreditTilgung_Kr (LuPersKrTilgKrId),
  CONSTRAINT FK_LuPersKreditTilgung_Kr FOREIGN KEY (LuPersKrTilgKrId)
    REFERENCES LuPersKredit (LuPersKreditId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Collateral of a loan: what it is and what it is worth, in the loan's currency.
CREATE TABLE LuPersKreditSicherheit (
  LuPersKrSichId INT NOT NULL,
  LuPersKrSichKrId INT NOT NULL,
  LuPersKrSichBez VARCHAR(100) NULL,
  LuPersKrSichWert DECIMAL(18,2) NULL,
  PRIMARY KEY (LuPersKrSichId),
  KEY IX_LuPersKreditSicherheit_Kr (LuPersKrSichKrId),
  CONSTRAINT FK_LuPersKreditSicherheit_Kr FOREIGN KEY (LuPersKrSichKrId)
    REFERENCES LuPersKredit (LuPersKreditId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Per loan, the schedule row current today: the latest row dated on or before today (of several
-- on that date the one with the highest key). A loan whose first row lies ahead has none.
CREATE VIEW LuVwAktuellerPersKrUmsatz AS
SELECT u.LuPersKrUmsatzId, u.LuPersKrUmsatzKrId, u.LuPersKrUmsatzDatum, u.LuPersKrUmsatzZins,
       u.LuPersKrUmsatzTilgung, u.LuPersKrUmsatzRate, u.LuPersKrUmsatzSoTi,
       u.LuPersKrUmsatzRest, u.LuPersKrUmsatzStErg
FROM LuPersKreditUmsatz u
WHERE u.LuPersKrUmsatzId = (
  SELECT c.LuPersKrUmsatzId FROM LuPersKreditUmsatz c
  WHERE c.LuPersKrUmsatzKrId = u.LuPersKrUmsatzKrId AND c.LuPersKrUmsatzDatum <= CURRENT_DATE
  ORDER BY c.LuPersKrUmsatzDatum DESC, c.LuPersKrUmsatzId DESC
  LIMIT 1);

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuPersKredit', 0, 0),
  ('LuPersKreditUmsatz', 0, 0),
  ('LuPersKreditZhlgKond', 0, 0),
  ('LuPersKreditTilgung', 0, 0),
  ('LuPersKreditSicherheit', 0, 0);
