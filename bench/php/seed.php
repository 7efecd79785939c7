<?php
// Fills the PHP peer's store from the benchmark's CSV of ads and opens
// alice's credit account:
//   php seed.php sqlite|pg ADS.CSV CREDITS
// Drops and recreates its own two tables (ads, accounts).
require __DIR__ . '/common.php';

[, $store, $csv, $credits] = $argv;
$db = bench_db($store);
if ($store === 'sqlite') $db->exec('PRAGMA journal_mode = WAL');
$id = $store === 'pg' ? 'id SERIAL PRIMARY KEY' : 'id INTEGER PRIMARY KEY';
$db->exec('DROP TABLE IF EXISTS ads');
$db->exec('DROP TABLE IF EXISTS accounts');
$db->exec("CREATE TABLE ads($id, grp TEXT NOT NULL, client TEXT NOT NULL, name TEXT NOT NULL,
           active INTEGER NOT NULL, sales_method TEXT NOT NULL, projected_hits BIGINT NOT NULL,
           projected_clicks BIGINT NOT NULL, start_day INTEGER NOT NULL, end_day INTEGER NOT NULL,
           html TEXT NOT NULL, impressions BIGINT NOT NULL, click_thrus BIGINT NOT NULL)");
$db->exec('CREATE INDEX ads_group ON ads(grp, active)');
$db->exec("CREATE TABLE accounts($id, grp TEXT NOT NULL, username TEXT NOT NULL UNIQUE,
           credits BIGINT NOT NULL)");

$in = fopen($csv, 'r');
fgetcsv($in);
$add = $db->prepare('INSERT INTO ads(grp, client, name, active, sales_method, projected_hits,
                     projected_clicks, start_day, end_day, html, impressions, click_thrus)
                     VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)');
$db->beginTransaction();
while (($row = fgetcsv($in)) !== false) $add->execute(array_slice($row, 0, 12));
$db->prepare('INSERT INTO accounts(grp, username, credits) VALUES(?, ?, ?)')
   ->execute(['members', 'alice', $credits]);
$db->commit();
