-- Income-tax assessments: one row per year and person or couple, the persons' link rows and the
-- household and person positions. The change mark LuEStVeranlagungGeaendert is the work queue of
-- the recalculation service.
--
-- An assessment has each position once, and so has each person of it: two recalculations that
-- both inserted a template's positions would otherwise leave twins that every reader sees.
--
-- Deleting a person relies on the cascades: the person's link rows go with the person (the person
-- object then deletes the assessments no link row is left for), and positions go with their link
-- row or assessment.

CREATE TABLE LuEStVeranlagung (
  LuEStVeranlagungId INT NOT NULL,
  LuEStVeranlagungJahr INT NULL,
  LuEStVeranlagungGeaendert INT NOT NULL DEFAULT 0,
  LuEStVeranlagungAutoBerech INT NOT NULL DEFAULT 0,
  LuEStVeranlagungTmplId INT NULL,
  LuEStVeranlagungAnzKinder DOUBLE NULL,
  LuEStVeranlagungVPGekuerzt INT NOT NULL DEFAULT 0,
  LuEStVeranlagungSteuer DOUBLE NULL,
  LuEStVeranlagungSoli DOUBLE NULL,
  LuEStVeranlagungDS DOUBLE NULL,
  LuEStVeranlagungGS DOUBLE NULL,
  LuEStVeranlagungKapPersSatz INT NOT NULL DEFAULT 0,
  LuEStVeranlagungKinderFB INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuEStVeranlagungId),
  KEY IX_LuEStVeranlagung_Marks (LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE LuEStVeranlagungPos (
  LuEStVeranlPosId INT NOT NULL,
  LuEStVeranlPosVeranlId INT NOT NULL,
  LuEStVeranlPosPosId INT NULL,
  LuEStVeranlPosWert DOUBLE NULL,
  LuEStVeranlPosWertBenutzer DOUBLE NULL,
  PRIMARY KEY (LuEStVeranlPosId),
  UNIQUE KEY UX_LuEStVeranlagungPos_Pos (LuEStVeranlPosVeranlId, LuEStVeranlPosPosId),
  CONSTRAINT FK_LuEStVeranlagungPos_Veranl FOREIGN KEY (LuEStVeranlPosVeranlId)
    REFERENCES LuEStVeranlagung (LuEStVeranlagungId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per person of an assessment: one row is a single, two rows a joint assessment.
CREATE TABLE LuPersEStVeranlagung (
  LuPersEStVeranlId INT NOT NULL,
  LuPersEStVeranlVeranlId INT NOT NULL,
  LuPersEStVeranlPersId INT NOT NULL,
  PRIMARY KEY (LuPersEStVeranlId),
  -- A person takes part in an assessment once: a doubled link would count the person twice.
  UNIQUE KEY UX_LuPersEStVeranlagung_VeranlPers (LuPersEStVeranlVeranlId, LuPersEStVeranlPersId),
  KEY IX_LuPersEStVeranlagung_Pers (LuPersEStVeranlPersId, LuPersEStVeranlVeranlId),
  CONSTRAINT FK_LuPersEStVeranlagung_Veranl FOREIGN KEY (LuPersEStVeranlVeranlId)
    REFERENCES LuEStVeranlagung (LuEStVeranlagungId) ON DELETE CASCADE,
  CONSTRAINT FK_LuPersEStVeranlagung_Pers FOREIGN KEY (LuPersEStVeranlPersId)
    REFERENCES LuPerson (LuPersonId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE LuPersEStVeranlagungPos (
  LuPersEStVeranlPosId INT NOT NULL,
  LuPersEStVeranlPosPersVeranlId INT NOT NULL,
  LuPersEStVeranlPosEStPosId INT NULL,
  LuPersEStVeranlPosWert DOUBLE NULL,
  LuPersEStVeranlPosWertBenutzer DOUBLE NULL,
  PRIMARY KEY (LuPersEStVeranlPosId),
  UNIQUE KEY UX_LuPersEStVeranlagungPos_Pos (LuPersEStVeranlPosPersVeranlId,
    LuPersEStVeranlPosEStPosId),
  CONSTRAINT FK_LuPersEStVeranlagungPos_Pers FOREIGN KEY (LuPersEStVeranlPosPersVeranlId)
    REFERENCES LuPersEStVeranlagung (LuPersEStVeranlId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The catalogue of tax positions. The numbers are fixed by the engine and by the holdings;
-- LuEStPosArtId 1 marks a position that may be negative (an income that can be a loss).
CREATE TABLE LuEStPosition (
  LuEStPosId INT NOT NULL,
  LuEStPosBez VARCHAR(100) NULL,
  LuEStPosArtId INT NULL,
  PRIMARY KEY (LuEStPosId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Templates: which positions the assessments of a range of years have (positions XML) and how
-- they are shown (structure XML). LuEStVeranlTmplBis Null: open to every later year.
CREATE TABLE LuEStVeranlagungTmpl (
  LuEStVeranlTmplId INT NOT NULL,
  LuEStVeranlTmplVon INT NULL,
  LuEStVeranlTmplBis INT NULL,
  LuEStVeranlTmplPos TEXT NULL,
  LuEStVeranlTmplStruct TEXT NULL,
  PRIMARY KEY (LuEStVeranlTmplId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
