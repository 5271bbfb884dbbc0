-- Real estate and the holdings on it: the properties with their kinds and yearly rent, costs and
-- depreciation, the parameters and depreciation scenarios of the yearly figures, the persons'
-- percentage shares in a property with the loans that finance them, and the persons' other
-- regular income and expenses (grouped by LuEASonstGruppe). Amounts are in the currency of their
-- property or item; shares and rates are percent.

-- Kinds of property.
CREATE TABLE LuImmoArt (
  LuImmoArtId INT NOT NULL,
  LuImmoArtBez VARCHAR(50) NULL,
  PRIMARY KEY (LuImmoArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A property: value and purchase price of the whole property in its currency (LuImmoWhrg, a
-- LuWhrgId), the construction year (0 to the current year) and the risk class.
CREATE TABLE LuImmobilie (
  LuImmoId INT NOT NULL,
  LuImmoBez VARCHAR(100) NULL,
  LuImmoArtId INT NULL,
  LuImmoWhrg INT NULL,
  LuImmoWert DECIMAL(18,2) NULL,
  LuImmoKaufpreis DECIMAL(18,2) NULL,
  LuImmoRisikoklasse INT NULL,
  LuImmoBaujahr INT NULL,
  PRIMARY KEY (LuImmoId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Rent, costs and depreciation of one year of the whole property; they go with the property.
CREATE TABLE LuImmoEinnahmeAusgabe (
  LuImmoEAId INT NOT NULL,
  LuImmoEAImmoId INT NOT NULL,
  LuImmoEAJahr INT NULL,
  LuImmoEAMiete DECIMAL(18,2) NULL,
  LuImmoEAKosten DECIMAL(18,2) NULL,
  LuImmoEAAfa DECIMAL(18,2) NULL,
  PRIMARY KEY (LuImmoEAId),
  KEY IX_LuImmoEinnahmeAusgabe_ImmoJahr (LuImmoEAImmoId, LuImmoEAJahr),
  CONSTRAINT FK_LuImmoEinnahmeAusgabe_Immo FOREIGN KEY (LuImmoEAImmoId)
    REFERENCES LuImmobilie (LuImmoId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Named parameters of the yearly figures.
CREATE TABLE LuImmoEAParam (
  LuImmoEAParamId INT NOT NULL,
  LuImmoEAParamBez VARCHAR(100) NULL,
  LuImmoEAParamWert DOUBLE NULL,
  PRIMARY KEY (LuImmoEAParamId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Depreciation scenarios.
CREATE TABLE LuImmoAfaSzenario (
  LuImmoAfaSzenId INT NOT NULL,
  LuImmoAfaSzenBez VARCHAR(100) NULL,
  PRIMARY KEY (LuImmoAfaSzenId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The depreciation rates of a scenario in their positions (each position once): the method
-- (2 declining balance, which needs the number of years), the years and the rate.
CREATE TABLE LuImmoAfaSatz (
  LuImmoAfaSatzId INT NOT NULL,
  LuImmoAfaSatzSzenId INT NULL,
  LuImmoAfaSatzPos INT NULL,
  LuImmoAfaSatzArtId INT NULL,
  LuImmoAfaSatzJahre INT NULL,
  LuImmoAfaSatzProzent DECIMAL(18,4) NULL,
  PRIMARY KEY (LuImmoAfaSatzId),
  KEY IX_LuImmoAfaSatz_SzenPos (LuImmoAfaSatzSzenId, LuImmoAfaSatzPos)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A person's share in a property, acquired on LuPersImmoDatum; LuPersImmoEigen flags own use.
-- Deleting a property leaves its shares (a share without its property has no value and no
-- rows).
CREATE TABLE LuPersImmobilie (
  LuPersImmoId INT NOT NULL,
  LuPersImmoPersId INT NOT NULL,
  LuPersImmoImmoId INT NOT NULL,
  LuPersImmoAnteil DECIMAL(18,4) NULL,
  LuPersImmoDatum DATE NULL,
  LuPersImmoEigen INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersImmoId),
  KEY IX_LuPersImmobilie_Pers (LuPersImmoPersId),
  KEY IX_LuPersImmobilie_Immo (LuPersImmoImmoId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The loans (LuPersKredit) that finance a property share; the links go with the share.
CREATE TABLE LuPersImmoZuPersKredit (
  LuPersImmoZuKrId INT NOT NULL,
  LuPersImmoZuKrPersImmoId INT NOT NULL,
  LuPersImmoZuKrPersKrId INT NOT NULL,
  PRIMARY KEY (LuPersImmoZuKrId),
  KEY IX_LuPersImmoZuPersKredit_PersImmo (LuPersImmoZuKrPersImmoId),
  CONSTRAINT FK_LuPersImmoZuPersKredit_PersImmo FOREIGN KEY (LuPersImmoZuKrPersImmoId)
    REFERENCES LuPersImmobilie (LuPersImmoId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A person's other regular income or expense: an amount per payment, paid LuPersEASonstBetragAnz
-- times a year and changing by LuPersEASonstVeraenderung percent a year, from Von to Bis (NULL:
-- open-ended); the net amounts only for groups that allow them. It feeds tax position
-- LuPersEASonstEStPosId with LuPersEASonstSteuerwirkung percent (0 to 100) of the amount.
CREATE TABLE LuPersEASonst (
  LuPersEASonstId INT NOT NULL,
  LuPersEASonstPersId INT NOT NULL,
  LuPersEASonstGrpId INT NULL,
  LuPersEASonstEStPosId INT NULL,
  LuPersEASonstBez VARCHAR(100) NULL,
  LuPersEASonstVon DATE NULL,
  LuPersEASonstBis DATE NULL,
  LuPersEASonstBetrag DECIMAL(18,2) NULL,
  LuPersEASonstBetragAnz INT NULL,
  LuPersEASonstVeraenderung DECIMAL(18,4) NULL,
  LuPersEASonstBetragNetto DECIMAL(18,2) NULL,
  LuPersEASonstVeraenderungNetto DECIMAL(18,4) NULL,
  LuPersEASonstSteuerwirkung DECIMAL(18,4) NULL,
  LuPersEASonstWhrgId INT NULL,
  PRIMARY KEY (LuPersEASonstId),
  KEY IX_LuPersEASonst_Pers (LuPersEASonstPersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuImmobilie', 0, 0),
  ('LuImmoEinnahmeAusgabe', 0, 0),
  ('LuImmoEAParam', 0, 0),
  ('LuImmoAfaSzenario', 0, 0),
  ('LuImmoAfaSatz', 0, 0),
  ('LuPersImmobilie', 0, 0),
  ('LuPersImmoZuPersKredit', 0, 0),
  ('LuPersEASonst', 0, 0);
