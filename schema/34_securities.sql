-- Securities with their dated prices, and a person's securities holdings in depots (accounts of
-- LuPersKtoTypId 2) with their transactions. Keys are INT values handed out by the system's
-- counters (BsNumberInc). Money of a security, its prices, holdings and transactions is in the
-- security's currency (LuWPWhrgId); prices may be quoted in another one (LuWPKursWhrgId).

-- Kinds of securities: LuWPArtFestverz 1 for fixed income (the security then has an interest
-- rate), LuWPArtRegion 1 when the security names a region.
CREATE TABLE LuWPArt (
  LuWPArtId INT NOT NULL,
  LuWPArtBez VARCHAR(50) NULL,
  LuWPArtFestverz INT NULL,
  LuWPArtRegion INT NULL,
  PRIMARY KEY (LuWPArtId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Percentages are 0 to 100.
CREATE TABLE LuWertpapier (
  LuWPId INT NOT NULL,
  LuWPBez VARCHAR(100) NULL,
  LuWPArtId INT NULL,
  LuWPWhrgId INT NULL,
  LuWPRisikoklasseId INT NULL,
  LuWPZinssatz DOUBLE NULL,
  LuWPAusgabeaufschlag DOUBLE NULL,
  LuWPRegionId INT NULL,
  LuWPKursupdate INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuWPId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Prices: LuWPKursAnkauf the redemption (bid) price, LuWPKursVerkauf the issue (ask) price.
CREATE TABLE LuWertpapierKurs (
  LuWPKursId INT NOT NULL,
  LuWPKursWPId INT NOT NULL,
  LuWPKursDatum DATE NULL,
  LuWPKursAnkauf DECIMAL(18,2) NULL,
  LuWPKursVerkauf DECIMAL(18,2) NULL,
  LuWPKursWhrgId INT NULL,
  PRIMARY KEY (LuWPKursId),
  KEY IX_LuWertpapierKurs_WPDatum (LuWPKursWPId, LuWPKursDatum)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One security in one depot, with its optional savings plan and price limits.
-- LuPersWPZahlungsdatum is the next savings date still to be generated (NULL: none).
CREATE TABLE LuPersWertpapier (
  LuPersWPId INT NOT NULL,
  LuPersWPKtoId INT NOT NULL,
  LuPersWPWPId INT NULL,
  LuPersWPSparIntervall INT NULL,
  LuPersWPBeginn DATE NULL,
  LuPersWPEnde DATE NULL,
  LuPersWPZahlungsdatum DATE NULL,
  LuPersWPZahlungsTag INT NULL,
  LuPersWPSparbetrag DECIMAL(18,2) NULL,
  LuPersWPAusgabeaufschlag DOUBLE NULL,
  LuPersWPGenUmsaetze INT NOT NULL DEFAULT 0,
  LuPersWPKursgrenzen INT NOT NULL DEFAULT 0,
  LuPersWPKursuntergrenze DECIMAL(18,2) NULL,
  LuPersWPKursobergrenze DECIMAL(18,2) NULL,
  LuPersWPNotizen TEXT NULL,
  PRIMARY KEY (LuPersWPId),
  KEY IX_LuPersWertpapier_Kto (LuPersWPKtoId),
  KEY IX_LuPersWertpapier_WP (LuPersWPWPId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Transactions of a holding, ordered by date and key. LuPersWPUmsatzBez is the kind (1 to 8);
-- AnteileNeu and BetragNeu are the holding's share balance and value after the row.
-- BenutzerDef 1: entered or changed by a user, never rewritten; Sparrate 1: a generated savings
-- instalment. The transactions go with their holding.
CREATE TABLE LuPersWertpapierUmsatz (
  LuPersWPUmsatzId INT NOT NULL,
  LuPersWPUmsatzPersWPId INT NOT NULL,
  LuPersWPUmsatzDatum DATE NULL,
  LuPersWPUmsatzBez INT NULL,
  LuPersWPUmsatzAnteile DECIMAL(18,4) NULL,
  LuPersWPUmsatzBetrag DECIMAL(18,2) NULL,
  LuPersWPUmsatzAnteileNeu DECIMAL(18,4) NULL,
  LuPersWPUmsatzBetragNeu DECIMAL(18,2) NULL,
  LuPersWPUmsatzSteuer DECIMAL(18,2) NULL,
  LuPersWPUmsatzBenutzerDef INT NOT NULL DEFAULT 0,
  LuPersWPUmsatzSparrate INT NOT NULL DEFAULT 0,
  LuPersWPUmsatzImportiert INT NOT NULL DEFAULT 0,
  PRIMARY KEY (LuPersWPUmsatzId),
  KEY IX_LuPersWertpapierUmsatz_WPDatum (LuPersWPUmsatzPersWPId, LuPersWPUmsatzDatum),
  CONSTRAINT FK_LuPersWertpapierUmsatz_PersWP FOREIGN KEY (LuPersWPUmsatzPersWPId)
    REFERENCES LuPersWertpapier (LuPersWPId) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The current state of every holding that has transactions: the balances after its last
-- transaction in (date, key) order.
CREATE VIEW LuVwPersWPAktuellerStand AS
SELECT u.LuPersWPUmsatzPersWPId AS PersWPId,
       u.LuPersWPUmsatzBetragNeu AS Betrag,
       u.LuPersWPUmsatzAnteileNeu AS Anteile
FROM LuPersWertpapierUmsatz u
WHERE NOT EXISTS (
  SELECT 1 FROM LuPersWertpapierUmsatz l
  WHERE l.LuPersWPUmsatzPersWPId = u.LuPersWPUmsatzPersWPId
    AND (l.LuPersWPUmsatzDatum > u.LuPersWPUmsatzDatum
         OR (l.LuPersWPUmsatzDatum = u.LuPersWPUmsatzDatum
             AND l.LuPersWPUmsatzId > u.LuPersWPUmsatzId)
         OR (l.LuPersWPUmsatzDatum IS NOT NULL AND u.LuPersWPUmsatzDatum IS NULL)));

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuWertpapier', 0, 0),
  ('LuWertpapierKurs', 0, 0),
  ('LuPersWertpapier', 0, 0),
  ('LuPersWertpapierUmsatz', 0, 0);
