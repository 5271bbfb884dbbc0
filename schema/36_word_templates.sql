-- Word template configurations: which data attribute fills each bookmark of a Word template,
-- the groups of configurations with the attributes each group offers, and the tree of
-- configuration groups in which a node inherits from other nodes. Keys are INT values; new
-- configurations take theirs from the system's counter (BsNumberInc).

-- Objects whose attributes can fill a bookmark (a person, an address ...).
CREATE TABLE LuMsWordConfigAttrObj (
  LuMsWordConfigAttrObjId INT NOT NULL,
  LuMsWordConfigAttrObjDesc VARCHAR(50) NULL,
  PRIMARY KEY (LuMsWordConfigAttrObjId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Attributes: a bookmark's source is written as the object's description, ".", the attribute's
-- name.
CREATE TABLE LuMsWordConfigAttr (
  LuMsWordConfigAttrId INT NOT NULL,
  LuMsWordConfigAttrName VARCHAR(50) NULL,
  LuMsWordConfigAttrDesc VARCHAR(50) NULL,
  LuMsWordConfigAttrObjId INT NOT NULL,
  PRIMARY KEY (LuMsWordConfigAttrId),
  KEY IX_LuMsWordConfigAttr_Obj (LuMsWordConfigAttrObjId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Groups of configurations; a group decides the attributes a configuration offers.
CREATE TABLE LuMsWordConfigGrp (
  LuMsWordConfigGrpId INT NOT NULL,
  PRIMARY KEY (LuMsWordConfigGrpId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The attributes allowed in a group.
CREATE TABLE LuMsWordConfigGrp2Attr (
  LuMsWordConfigGrp2AttrGrpId INT NOT NULL,
  LuMsWordConfigGrp2AttrAttrId INT NOT NULL,
  PRIMARY KEY (LuMsWordConfigGrp2AttrGrpId, LuMsWordConfigGrp2AttrAttrId),
  KEY IX_LuMsWordConfigGrp2Attr_Attr (LuMsWordConfigGrp2AttrAttrId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Configurations: the template's path (it may begin with a folder placeholder such as [ROOT]),
-- the group, and the bookmark mapping as XML (DATEN/TEXTMARKEN/TEXTMARKE ID=name/QUELLE).
CREATE TABLE LuMsWordConfig (
  LuMsWordConfigId INT NOT NULL,
  LuMsWordConfigDot VARCHAR(255) NULL,
  LuMsWordConfigGrpId INT NULL,
  LuMsWordConfigXml TEXT NULL,
  PRIMARY KEY (LuMsWordConfigId),
  KEY IX_LuMsWordConfig_Grp (LuMsWordConfigGrpId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The nodes of the tree of configuration groups.
CREATE TABLE LuMsWordCfgGrpTree (
  LuMsWordCfgGrpTreeId INT NOT NULL,
  PRIMARY KEY (LuMsWordCfgGrpTreeId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Inheritance edges: node LuMsWordCfgGrpTreeExtTreeId inherits from LuMsWordCfgGrpTreeExtFrom.
CREATE TABLE LuMsWordCfgGrpTreeExt (
  LuMsWordCfgGrpTreeExtTreeId INT NOT NULL,
  LuMsWordCfgGrpTreeExtFrom INT NOT NULL,
  PRIMARY KEY (LuMsWordCfgGrpTreeExtTreeId, LuMsWordCfgGrpTreeExtFrom)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuMsWordConfig', 0, 0);
