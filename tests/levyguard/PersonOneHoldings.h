// Rows of the holdings of person 1 that the Levyguard tests of every kind of holding share (every
// amount in EUR, the index currency). Each is a run of statements, each ended by ';', to be put
// between the test's own rows: the persons, accounts 200 (depot), 500 (building savings) and 600
// (loans), and the insurance policy 1 come first.
#pragma once

// Securities: depot 200 with holding 300 of security 1, income of 40 with tax of 2 on 1 May 2009
// (row 1).
inline constexpr const char* kSecuritiesRows =
    "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPWhrgId) VALUES (1, 'Rente EUR', 1);"
    "INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES (300, 200, 1);"
    "INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId,"
    " LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzBetrag, LuPersWPUmsatzSteuer,"
    " LuPersWPUmsatzBenutzerDef) VALUES (1, 300, '2009-05-01', 4, 40, 2, 1);";

// Loans 1 to 3 on loan account 600, each with a tax result on 31 December 2009 (rows 1 to 3: 300,
// 100, 200).
inline constexpr const char* kLoanRows =
    "INSERT INTO LuPersKredit VALUES (1, 600, 1, NULL, 100000, 0, 0),"
    " (2, 600, 1, NULL, 20000, 0, 0), (3, 600, 1, NULL, 50000, 0, 0);"
    "INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, LuPersKrUmsatzDatum,"
    " LuPersKrUmsatzStErg) VALUES (1, 1, '2009-12-31', 300), (2, 2, '2009-12-31', 100),"
    " (3, 3, '2009-12-31', 200);";

// Policy 1's payout of 5000 on 1 August 2009 with a taxable part of 800 (payout 1), the policy
// financed by loan 2; fund share 100 of fund 1 with results of 1500 on position 2 (30 June 2009,
// result 1) and 500 on position 6 (31 December 2009, result 2), financed by loan 3; property
// share 1, half of property 1 with its 2009 row (rent 12000, costs 3000, depreciation 2000),
// financed by loan 1; the groups of other income (1: pension) and expenses (2: maintenance).
inline constexpr const char* kPayoutFundPropertyRows =
    "INSERT INTO LuPersVersicherungAusz VALUES (1, 1, '2009-08-01', 5000, 800, 0);"
    "INSERT INTO LuPersVersZuPersKredit VALUES (1, 1, 2);"
    "INSERT INTO LuGFondsArt VALUES (1, 'Energie');"
    "INSERT INTO LuGFonds (LuGFondsId, LuGFondsBez, LuGFondsEnde, LuGFondsRisikoklasseId,"
    " LuGFondsWhrgId, LuGFondsArtId, LuGFondsTeilverkauf) VALUES"
    " (1, 'Windpark Nord', 2030, 3, 1, 1, 0);"
    "INSERT INTO LuPersGFonds VALUES (100, 1, 1, '2009-01-01', 10000, 0);"
    "INSERT INTO LuPersGFondsStErg (LuPersGFStErgId, LuPersGFStErgPersGFId, LuPersGFStErgDatum,"
    " LuPersGFStErgEstPos, LuPersGFStErgSoll) VALUES (1, 100, '2009-06-30', 2, 1500),"
    " (2, 100, '2009-12-31', 6, 500);"
    "INSERT INTO LuPersGFondsZuPersKredit VALUES (1, 100, 3);"
    "INSERT INTO LuImmoArt VALUES (1, 'Mehrfamilienhaus');"
    "INSERT INTO LuImmobilie VALUES (1, 'Lindenstraße 4', 1, 1, 300000, 200000, 3, 1990);"
    "INSERT INTO LuImmoEinnahmeAusgabe VALUES (1, 1, 2009, 12000, 3000, 2000);"
    "INSERT INTO LuPersImmobilie VALUES (1, 1, 1, 50, '2009-01-01', 0);"
    "INSERT INTO LuPersImmoZuPersKredit VALUES (1, 1, 1);"
    "INSERT INTO LuEASonstGruppe VALUES (1, 'Rente', 1, 1), (2, 'Unterhalt', 2, 0);";
