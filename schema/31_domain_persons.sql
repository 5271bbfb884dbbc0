-- Persons and companies with what hangs off them: addresses, communication entries, identity
-- documents, accounts, classification characteristics, relations between persons and typed other
-- data, and the small catalogues they name. Keys are INT values handed out by the system's
-- counters (BsNumberInc). The companions carry their person in a column named after their own
-- prefix ("...PersId"); nothing cascades from a person to them, the persons keep them.

CREATE TABLE LuTitel (
  LuTitelId INT NOT NULL,
  LuTitelBez VARCHAR(30) NULL,
  PRIMARY KEY (LuTitelId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE LuAnrede (
  LuAnredeId INT NOT NULL,
  LuAnredeBez VARCHAR(30) NULL,
  PRIMARY KEY (LuAnredeId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- LuPersonTypId 2 is a company, anything else a natural person. LuPersonMitarbId is the adviser
-- (a BsUserId), NULL while nobody is responsible.
CREATE TABLE LuPerson (
  LuPersonId INT NOT NULL,
  LuPersonTypId INT NULL,
  LuPersonName VARCHAR(50) NULL,
  LuPersonVorname VARCHAR(50) NULL,
  LuPersonTitelId INT NULL,
  LuPersonAnredeId INT NULL,
  LuPersonGebTag DATE NULL,
  LuPersonMitarbId INT NULL,
  LuPersonAnsprache INT NULL,
  PRIMARY KEY (LuPersonId),
  KEY IX_LuPerson_Mitarb (LuPersonMitarbId),
  KEY IX_LuPerson_Name (LuPersonName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Addresses; LuPersAdrStd 1 marks the person's standard address.
CREATE TABLE LuPersAdr (
  LuPersAdrId INT NOT NULL,
  LuPersAdrPersId INT NOT NULL,
  LuPersAdrTypId INT NULL,
  LuPersAdrStd INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersAdrId),
  KEY IX_LuPersAdr_Pers (LuPersAdrPersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Communication entries (telephone, e-mail ...); LuPersKommStd 1 marks the standard entry.
CREATE TABLE LuPersKomm (
  LuPersKommId INT NOT NULL,
  LuPersKommPersId INT NOT NULL,
  LuPersKommTypId INT NULL,
  LuPersKommStd INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersKommId),
  KEY IX_LuPersKomm_Pers (LuPersKommPersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE LuAusweisArt (
  LuAusweisArtId INT NOT NULL,
  LuAusweisArtBez VARCHAR(50) NULL,
  PRIMARY KEY (LuAusweisArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Identity documents; LuPersIdentGueltig is the date the document expires.
CREATE TABLE LuPersIdent (
  LuPersIdentId INT NOT NULL,
  LuPersIdentPersId INT NOT NULL,
  LuPersIdentArt INT NULL,
  LuPersIdentNr VARCHAR(50) NULL,
  LuPersIdentAmt VARCHAR(100) NULL,
  LuPersIdentOrt VARCHAR(50) NULL,
  LuPersIdentDatum DATE NULL,
  LuPersIdentGueltig DATE NULL,
  PRIMARY KEY (LuPersIdentId),
  KEY IX_LuPersIdent_Pers (LuPersIdentPersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE LuBank (
  LuBankId INT NOT NULL,
  LuBankBez VARCHAR(100) NULL,
  PRIMARY KEY (LuBankId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Accounts: LuPersKtoTypId 2 securities depot, 3 bank deposit, 4 loan, 5 building-savings
-- contract; LuPersKtoFremd 1 for an account held elsewhere.
CREATE TABLE LuPersKto (
  LuPersKtoId INT NOT NULL,
  LuPersKtoPersId INT NOT NULL,
  LuPersKtoNr VARCHAR(50) NULL,
  LuPersKtoBLZ INT NULL,
  LuPersKtoEroeffnung DATE NULL,
  LuPersKtoFremd INT NOT NULL DEFAULT 0,
  LuPersKtoTypId INT NULL,
  PRIMARY KEY (LuPersKtoId),
  KEY IX_LuPersKto_PersTyp (LuPersKtoPersId, LuPersKtoTypId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Classification characteristics and their assignment to persons.
CREATE TABLE LuOrdMerkmale (
  LuOrdMrkmlId INT NOT NULL,
  LuOrdMrkmlBez VARCHAR(50) NULL,
  PRIMARY KEY (LuOrdMrkmlId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE LuPersOrdMrkml (
  LuPersOrdMrkmlId INT NOT NULL,
  LuPersOrdMrkmlPersId INT NOT NULL,
  LuPersOrdMrkmlOMId INT NULL,
  PRIMARY KEY (LuPersOrdMrkmlId),
  KEY IX_LuPersOrdMrkml_Pers (LuPersOrdMrkmlPersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A relation between two persons, stored once; each side has its relation type. The table object
-- reads every row from both sides, so the index on the second person serves the swapped half.
CREATE TABLE LuPersBez (
  LuPersBezId INT NOT NULL,
  LuPersBezPersId1 INT NOT NULL,
  LuPersBezPersId2 INT NOT NULL,
  LuPersBezTyp1 INT NULL,
  LuPersBezTyp2 INT NULL,
  PRIMARY KEY (LuPersBezId),
  KEY IX_LuPersBez_Pers1 (LuPersBezPersId1),
  KEY IX_LuPersBez_Pers2 (LuPersBezPersId2)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Record types of other data: their column names separated by ";".
CREATE TABLE LuSonstTyp (
  LuSonstTypId INT NOT NULL,
  LuSonstTypSpalten VARCHAR(2000) NULL,
  PRIMARY KEY (LuSonstTypId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Typed other data of a person: the values of the record type's columns as one XML text.
CREATE TABLE LuPersSonst (
  LuPersSonstId INT NOT NULL,
  LuPersSonstPersId INT NOT NULL,
  LuPersSonstTypId INT NULL,
  LuPersSonstDaten VARCHAR(4000) NULL,
  PRIMARY KEY (LuPersSonstId),
  KEY IX_LuPersSonst_Pers (LuPersSonstPersId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuPerson', 0, 0),
  ('LuPersAdr', 0, 0),
  ('LuPersKomm', 0, 0),
  ('LuPersIdent', 0, 0),
  ('LuPersKto', 0, 0),
  ('LuPersOrdMrkml', 0, 0),
  ('LuPersBez', 0, 0),
  ('LuPersSonst', 0, 0);
