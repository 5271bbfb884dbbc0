-- Base tables of the change log, the archive and the table metadata. Keys are INT values handed
-- out by the system itself (no AUTO_INCREMENT); BsObjectInfo is keyed by the table name.

-- One row per logged insert (state 0), update (1) or delete (2) of a table object. The key is the
-- highest existing BsChangeLogId plus 1.
CREATE TABLE BsChangeLog (
  BsChangeLogId INT NOT NULL,
  BsChangeLogTable VARCHAR(100) NULL,
  BsChangeLogState INT NULL,
  BsChangeLogTableId INT NULL,
  PRIMARY KEY (BsChangeLogId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per archived object: a root row (BsArchiveRootId NULL) for an object archived directly,
-- and one row per dependent row taken along, carrying the root row's BsArchiveId. The key comes
-- from the BsNumberInc counter "BsArchive".
CREATE TABLE BsArchive (
  BsArchiveId INT NOT NULL,
  BsArchiveObjName VARCHAR(100) NULL,
  BsArchiveObjId INT NULL,
  BsArchiveRootId INT NULL,
  PRIMARY KEY (BsArchiveId),
  KEY IX_BsArchive_Obj (BsArchiveObjName, BsArchiveObjId),
  KEY IX_BsArchive_Root (BsArchiveRootId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Table metadata: the caption, the archive flags (2: the user may archive rows; 2 or 4: the rows
-- carry an archive state) and relations given as XML in addition to the foreign keys (from this
-- table to others, and from others to this table).
CREATE TABLE BsObjectInfo (
  BsObjectInfoObjName VARCHAR(100) NOT NULL,
  BsObjectInfoObjDesc VARCHAR(255) NULL,
  BsObjectInfoObjFlags INT NULL,
  BsObjectInfoObjRelations TEXT NULL,
  BsObjectInfoObjRelationsPK TEXT NULL,
  PRIMARY KEY (BsObjectInfoObjName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
