-- Insurance: the insurers, the kinds of insurance with the names of their extra fields and the
-- risks each kind covers, and the persons' policies with their payouts, the loans that finance
-- them, their insured risks and their surrender values. Amounts are in the policy's currency;
-- rates and shares are percent.

-- Insurance companies.
CREATE TABLE LuVersGesellschaft (
  LuVersGesId INT NOT NULL,
  LuVersGesBez VARCHAR(100) NULL,
  PRIMARY KEY (LuVersGesId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Kinds of insurance: capital-funded kinds split the premium into a savings and a risk part;
-- LuVersArtZusatz names the kind's extra fields, separated by ";".
CREATE TABLE LuVersArt (
  LuVersArtId INT NOT NULL,
  LuVersArtBez VARCHAR(100) NULL,
  LuVersArtKapitalgedeckt INT NOT NULL DEFAULT 0,
  LuVersArtZusatz VARCHAR(2000) NULL,
  PRIMARY KEY (LuVersArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Insurable risks with their default unit (1 amount, 2 percent).
CREATE TABLE LuVersRisiko (
  LuVersRisikoId INT NOT NULL,
  LuVersRisikoBez VARCHAR(50) NULL,
  LuVersRisikoEinheitStd INT NULL,
  PRIMARY KEY (LuVersRisikoId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The risks a kind covers; a mandatory one stays insured in every policy of the kind.
CREATE TABLE LuVersArtZuVersRisiko (
  LuVersArtZuVersRisikoId INT NOT NULL,
  LuVersArtZuVersRisikoArtId INT NOT NULL,
  LuVersArtZuVersRisikoRisikoId INT NULL,
  LuVersArtZuVersRisikoPflicht INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuVersArtZuVersRisikoId),
  KEY IX_LuVersArtZuVersRisiko_Art (LuVersArtZuVersRisikoArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A person's policy: holder, optional entitled person, kind, insurer, currency, premium with its
-- yearly increase and interval, the tax-relevant share of the premium and the position that
-- receives it, and the extra-field values as XML.
CREATE TABLE LuPersVersicherung (
  LuPersVersId INT NOT NULL,
  LuPersVersPersId INT NOT NULL,
  LuPersVersPersIdBerechtigt INT NULL,
  LuPersVersArtId INT NULL,
  LuPersVersGesId INT NULL,
  LuPersVersWhrgId INT NULL,
  LuPersVersNr VARCHAR(50) NULL,
  LuPersVersSumme DECIMAL(18,2) NULL,
  LuPersVersBeginn DATE NULL,
  LuPersVersEnde DATE NULL,
  LuPersVersBeitrag DECIMAL(18,2) NULL,
  LuPersVersBeitragDyn DOUBLE NULL,
  LuPersVersBeitragSpar DECIMAL(18,2) NULL,
  LuPersVersBeitragSparDyn DOUBLE NULL,
  LuPersVersBeitragIntervall INT NULL,
  LuPersVersBeitragBis DATE NULL,
  LuPersVersBeitragStl DOUBLE NULL,
  LuPersVersEstPosBeitrag INT NULL,
  LuPersVersRisikoklasse INT NULL,
  LuPersVersFremdvertrag INT NOT NULL DEFAULT 0,
  LuPersVersRentenvertrag INT NOT NULL DEFAULT 0,
  LuPersVersSteuerPausch INT NOT NULL DEFAULT 0,
  LuPersVersSteuerPauschSatz DOUBLE NULL,
  LuPersVersZusatz TEXT NULL,
  PRIMARY KEY (LuPersVersId),
  KEY IX_LuPersVersicherung_Pers (LuPersVersPersId),
  KEY IX_LuPersVersicherung_Berechtigt (LuPersVersPersIdBerechtigt)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Payouts of a policy: the amount paid and its taxable part; LuPersVersAuszSteuerfrei selects
-- the tax position of a payout that is no annuity.
CREATE TABLE LuPersVersicherungAusz (
  LuPersVersAuszId INT NOT NULL,
  LuPersVersAuszVersId INT NOT NULL,
  LuPersVersAuszDatum DATE NULL,
  LuPersVersAuszBetrag DECIMAL(18,2) NULL,
  LuPersVersAuszStl DECIMAL(18,2) NULL,
  LuPersVersAuszSteuerfrei INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersVersAuszId),
  KEY IX_LuPersVersicherungAusz_Vers (LuPersVersAuszVersId, LuPersVersAuszDatum)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Loans that finance a policy.
CREATE TABLE LuPersVersZuPersKredit (
  LuPersVersZuPersKrId INT NOT NULL,
  LuPersVersZuPersKrVersId INT NOT NULL,
  LuPersVersZuPersKrKrId INT NULL,
  PRIMARY KEY (LuPersVersZuPersKrId),
  KEY IX_LuPersVersZuPersKredit_Vers (LuPersVersZuPersKrVersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The risks a policy insures, one row per risk of its kind: the insured sum and its yearly
-- change, each in its unit (1 amount, 2 percent). No foreign key to the policy: the risks of a
-- new policy are written before the policy's own row.
CREATE TABLE LuPersVersicherungRisiko (
  LuPersVersRisikoId INT NOT NULL,
  LuPersVersRisikoPersVersId INT NOT NULL,
  LuPersVersRisikoArtZuRisikoId INT NULL,
  LuPersVersRisikoAbgesichert INT NOT NULL DEFAULT 0,
  LuPersVersRisikoGesamt INT NOT NULL DEFAULT 0,
  LuPersVersRisikoEinheit INT NULL,
  LuPersVersRisikoBetrag DOUBLE NULL,
  LuPersVersRisikoEinheitVeraend INT NULL,
  LuPersVersRisikoVeraenderung DOUBLE NULL,
  PRIMARY KEY (LuPersVersRisikoId),
  KEY IX_LuPersVersicherungRisiko_Vers (LuPersVersRisikoPersVersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Surrender values of a policy by date: the actual value (empty for a value not yet reached).
CREATE TABLE LuPersVersicherungRKW (
  LuPersVersRKWId INT NOT NULL,
  LuPersVersRKWVersId INT NOT NULL,
  LuPersVersRKWDatum DATE NULL,
  LuPersVersRKWWertIst DECIMAL(18,2) NULL,
  PRIMARY KEY (LuPersVersRKWId),
  KEY IX_LuPersVersicherungRKW_VersDatum (LuPersVersRKWVersId, LuPersVersRKWDatum)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The current actual surrender value of each policy: among its rows with an actual value that
-- are not dated after today (an undated row counts as the oldest), the latest, and of several
-- with that date the one with the highest key.
CREATE VIEW LuVwAktuellerPersVersRKWIstStand AS
SELECT r.LuPersVersRKWVersId, r.LuPersVersRKWWertIst, r.LuPersVersRKWDatum
FROM LuPersVersicherungRKW r
WHERE r.LuPersVersRKWId = (
  SELECT r2.LuPersVersRKWId
  FROM LuPersVersicherungRKW r2
  WHERE r2.LuPersVersRKWVersId = r.LuPersVersRKWVersId
    AND r2.LuPersVersRKWWertIst IS NOT NULL
    AND (r2.LuPersVersRKWDatum IS NULL OR r2.LuPersVersRKWDatum <= CURDATE())
  ORDER BY COALESCE(r2.LuPersVersRKWDatum, '0001-01-01') DESC, r2.LuPersVersRKWId DESC
  LIMIT 1);

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuVersGesellschaft', 0, 0),
  ('LuVersArt', 0, 0),
  ('LuVersArtZuVersRisiko', 0, 0),
  ('LuPersVersicherung', 0, 0),
  ('LuPersVersicherungAusz', 0, 0),
  ('LuPersVersZuPersKredit', 0, 0),
  ('LuPersVersicherungRisiko', 0, 0),
  ('LuPersVersicherungRKW', 0, 0);
