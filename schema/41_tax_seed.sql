-- Seed rows of the tax engine: the position catalogue, the templates of the years and the
-- counters of the assessment tables.
--
-- Up to 2008 the saver's allowance is position 36; from 2009 capital income comes under the flat
-- tax (positions 39 to 42). The templates list every household position the recalculation
-- writes, since a position an assessment lacks reads as 0 and is not written.

INSERT INTO LuEStPosition (LuEStPosId, LuEStPosBez, LuEStPosArtId) VALUES
  (1, 'Einkünfte aus Land- und Forstwirtschaft', 1),
  (2, 'Einkünfte aus Gewerbebetrieb', 1),
  (3, 'Einkünfte aus selbständiger Arbeit', 1),
  (4, 'Einnahmen aus nichtselbständiger Arbeit', 2),
  (5, 'Einkünfte aus Kapitalvermögen', 1),
  (6, 'Einkünfte aus Vermietung und Verpachtung', 1),
  (7, 'Sonstige Einnahmen', 1),
  (8, 'Einkünfte unter Progressionsvorbehalt', 1),
  (9, 'Sonderausgaben-Pauschbetrag', 2),
  (10, 'Außergewöhnliche Belastungen', 2),
  (11, 'Altersentlastungsbetrag', 2),
  (12, 'Abzug vom Gesamtbetrag der Einkünfte', 2),
  (13, 'Verlustabzug', 2),
  (14, 'Abzug vom Einkommen', 2),
  (15, 'Abzug von positivem Einkommen', 2),
  (16, 'Weitere Abzüge', 2),
  (17, 'Weitere Hinzurechnungen', 1),
  (18, 'Kinderfreibetrag', 2),
  (19, 'Haushaltsfreibetrag', 2),
  (20, 'Abzug vom Einkommen nach Abzügen', 2),
  (21, 'Hinzurechnung zu den Einkünften', 1),
  (22, 'Abzug von den Einkünften', 2),
  (23, 'Werbungskosten', 2),
  (24, 'Beiträge zur Rentenversicherung', 2),
  (25, 'Beiträge zur Basisversorgung', 2),
  (26, 'Sonstige Vorsorgeaufwendungen', 2),
  (27, 'Versorgungsfreibetrag', 2),
  (28, 'Zumutbare Belastung', 2),
  (31, 'Gesamtbetrag der Einkünfte', 1),
  (32, 'Einkommen', 1),
  (33, 'Zu versteuerndes Einkommen', 1),
  (34, 'Vorsorgeaufwendungen', 2),
  (35, 'Zusätzlicher Vorsorgebetrag', 2),
  (36, 'Sparerfreibetrag', 2),
  (37, 'Werbungskosten sonstige Einnahmen', 2),
  (38, 'Kindergeld', 2),
  (39, 'Kapitalerträge mit Abgeltungsteuer', 1),
  (40, 'Sparer-Pauschbetrag', 2),
  (41, 'Sparer-Pauschbetrag bei persönlichem Steuersatz', 2),
  (42, 'Kapitalerträge nach Sparer-Pauschbetrag', 2),
  (43, 'Beiträge zur Kranken- und Pflegeversicherung', 2);

INSERT INTO LuEStVeranlagungTmpl (LuEStVeranlTmplId, LuEStVeranlTmplVon, LuEStVeranlTmplBis,
  LuEStVeranlTmplPos, LuEStVeranlTmplStruct) VALUES
  (1, 1990, 2008,
   '<Veranlagung><Pos>9</Pos><Pos>10</Pos><Pos>12</Pos><Pos>13</Pos><Pos>14</Pos><Pos>15</Pos><Pos>16</Pos><Pos>17</Pos><Pos>18</Pos><Pos>19</Pos><Pos>20</Pos><Pos>28</Pos><Pos>31</Pos><Pos>32</Pos><Pos>33</Pos><Pos>34</Pos><Pos>36</Pos><Pos>38</Pos><Person><Pos>1</Pos><Pos>2</Pos><Pos>3</Pos><Pos>4</Pos><Pos>5</Pos><Pos>6</Pos><Pos>7</Pos><Pos>8</Pos><Pos>9</Pos><Pos>10</Pos><Pos>11</Pos><Pos>16</Pos><Pos>17</Pos><Pos>21</Pos><Pos>22</Pos><Pos>23</Pos><Pos>24</Pos><Pos>25</Pos><Pos>26</Pos><Pos>27</Pos><Pos>35</Pos><Pos>36</Pos><Pos>37</Pos><Pos>38</Pos><Pos>43</Pos></Person></Veranlagung>',
   '<Structure><Person><Pos><PosId>1</PosId></Pos><Pos><PosId>2</PosId></Pos><Pos><PosId>3</PosId></Pos><Pos><PosId>4</PosId></Pos><Pos><PosId>5</PosId></Pos><Pos><PosId>6</PosId></Pos><Pos><PosId>7</PosId></Pos><Pos><PosId>8</PosId></Pos><Pos><PosId>9</PosId></Pos><Pos><PosId>10</PosId></Pos><Pos><PosId>11</PosId></Pos><Pos><PosId>16</PosId></Pos><Pos><PosId>17</PosId></Pos><Pos><PosId>21</PosId></Pos><Pos><PosId>22</PosId></Pos><Pos><PosId>23</PosId></Pos><Pos><PosId>24</PosId></Pos><Pos><PosId>25</PosId></Pos><Pos><PosId>26</PosId></Pos><Pos><PosId>27</PosId></Pos><Pos><PosId>35</PosId></Pos><Pos><PosId>36</PosId></Pos><Pos><PosId>37</PosId></Pos><Pos><PosId>38</PosId></Pos><Pos><PosId>43</PosId></Pos></Person><Pos><PosId>31</PosId></Pos><Pos><PosId>34</PosId><Op>-</Op></Pos><Pos><PosId>9</PosId><Op>-</Op></Pos><Pos><PosId>10</PosId><Op>+</Op></Pos><Pos><PosId>28</PosId><Op>-</Op></Pos><Pos><PosId>12</PosId><Op>-</Op></Pos><Pos><PosId>13</PosId><Op>-</Op></Pos><Pos><PosId>14</PosId><Op>-</Op></Pos><Pos><PosId>15</PosId><Op>-</Op></Pos><Pos><PosId>16</PosId><Op>-</Op></Pos><Pos><PosId>17</PosId><Op>+</Op></Pos><Pos><PosId>32</PosId></Pos><Pos><PosId>18</PosId><Op>-</Op></Pos><Pos><PosId>19</PosId><Op>-</Op></Pos><Pos><PosId>20</PosId><Op>-</Op></Pos><Pos><PosId>33</PosId></Pos><Pos><PosId>38</PosId></Pos><Pos><PosId>36</PosId><Op>-</Op></Pos></Structure>'),
  (2, 2009, NULL,
   '<Veranlagung><Pos>9</Pos><Pos>10</Pos><Pos>12</Pos><Pos>13</Pos><Pos>14</Pos><Pos>15</Pos><Pos>16</Pos><Pos>17</Pos><Pos>18</Pos><Pos>19</Pos><Pos>20</Pos><Pos>28</Pos><Pos>31</Pos><Pos>32</Pos><Pos>33</Pos><Pos>34</Pos><Pos>38</Pos><Pos>39</Pos><Pos>40</Pos><Pos>41</Pos><Pos>42</Pos><Person><Pos>1</Pos><Pos>2</Pos><Pos>3</Pos><Pos>4</Pos><Pos>5</Pos><Pos>6</Pos><Pos>7</Pos><Pos>8</Pos><Pos>9</Pos><Pos>10</Pos><Pos>11</Pos><Pos>16</Pos><Pos>17</Pos><Pos>21</Pos><Pos>22</Pos><Pos>23</Pos><Pos>24</Pos><Pos>25</Pos><Pos>26</Pos><Pos>27</Pos><Pos>35</Pos><Pos>37</Pos><Pos>38</Pos><Pos>39</Pos><Pos>41</Pos><Pos>43</Pos></Person></Veranlagung>',
   '<Structure><Person><Pos><PosId>1</PosId></Pos><Pos><PosId>2</PosId></Pos><Pos><PosId>3</PosId></Pos><Pos><PosId>4</PosId></Pos><Pos><PosId>5</PosId></Pos><Pos><PosId>6</PosId></Pos><Pos><PosId>7</PosId></Pos><Pos><PosId>8</PosId></Pos><Pos><PosId>9</PosId></Pos><Pos><PosId>10</PosId></Pos><Pos><PosId>11</PosId></Pos><Pos><PosId>16</PosId></Pos><Pos><PosId>17</PosId></Pos><Pos><PosId>21</PosId></Pos><Pos><PosId>22</PosId></Pos><Pos><PosId>23</PosId></Pos><Pos><PosId>24</PosId></Pos><Pos><PosId>25</PosId></Pos><Pos><PosId>26</PosId></Pos><Pos><PosId>27</PosId></Pos><Pos><PosId>35</PosId></Pos><Pos><PosId>37</PosId></Pos><Pos><PosId>38</PosId></Pos><Pos><PosId>39</PosId></Pos><Pos><PosId>41</PosId></Pos><Pos><PosId>43</PosId></Pos></Person><Pos><PosId>31</PosId></Pos><Pos><PosId>34</PosId><Op>-</Op></Pos><Pos><PosId>9</PosId><Op>-</Op></Pos><Pos><PosId>10</PosId><Op>+</Op></Pos><Pos><PosId>28</PosId><Op>-</Op></Pos><Pos><PosId>12</PosId><Op>-</Op></Pos><Pos><PosId>13</PosId><Op>-</Op></Pos><Pos><PosId>14</PosId><Op>-</Op></Pos><Pos><PosId>15</PosId><Op>-</Op></Pos><Pos><PosId>16</PosId><Op>-</Op></Pos><Pos><PosId>17</PosId><Op>+</Op></Pos><Pos><PosId>32</PosId></Pos><Pos><PosId>18</PosId><Op>-</Op></Pos><Pos><PosId>19</PosId><Op>-</Op></Pos><Pos><PosId>20</PosId><Op>-</Op></Pos><Pos><PosId>33</PosId></Pos><Pos><PosId>38</PosId></Pos><Pos><PosId>39</PosId></Pos><Pos><PosId>40</PosId><Op>-</Op></Pos><Pos><PosId>41</PosId><Op>-</Op></Pos><Pos><PosId>42</PosId></Pos></Structure>');

INSERT INTO BsNumberInc (BsNumberIncName, BsNumberIncSys, BsNumberIncValue) VALUES
  ('LuEStVeranlagung', 0, 0),
  ('LuEStVeranlagungPos', 0, 0),
  ('LuPersEStVeranlagung', 0, 0),
  ('LuPersEStVeranlagungPos', 0, 0);
