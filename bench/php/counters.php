<?php
// Prints the counters that the benchmark checks after each run, as
// "impressions clicks credits": the impressions and clicks of group G100
// and alice's balance.
//   php counters.php php sqlite|pg         the PHP peer's tables
//   php counters.php vokhost sqlite|pg     vokhost's store (BENCH_SQLITE
//                                           then names its vokhost.db)
require __DIR__ . '/common.php';

[, $side, $store] = $argv;
$db = bench_db($store);

function one(PDO $db, string $sql, array $params = []): string
{
    $query = $db->prepare($sql);
    $query->execute($params);
    return (string) ($query->fetchColumn() ?? 0);
}

if ($side === 'php') {
    $ads = 'SELECT sum(%s) FROM ads WHERE grp = ?';
    echo one($db, sprintf($ads, 'impressions'), ['G100']), ' ',
         one($db, sprintf($ads, 'click_thrus'), ['G100']), ' ',
         one($db, 'SELECT credits FROM accounts WHERE username = ?', ['alice']), "\n";
    exit;
}

// vokhost keeps a database as table vok_t<db_id>, a field as column
// c<position>; text fields are blobs in SQLite.
function column(PDO $db, string $database, string $field): array
{
    $text = $db->getAttribute(PDO::ATTR_DRIVER_NAME) === 'sqlite' ? 'CAST(%s AS TEXT)' : '%s';
    $query = $db->prepare(sprintf('SELECT d.db_id, f.position FROM vok_databases d
                                   JOIN vok_fields f ON f.db_id = d.db_id
                                   WHERE %s = ? AND %s = ?', sprintf($text, 'd.name'),
                                  sprintf($text, 'f.name')));
    $query->execute([$database, $field]);
    [$id, $position] = $query->fetch(PDO::FETCH_NUM);
    return ["vok_t$id", "c$position", sprintf($text, "c$position")];
}

$ads = '__VOKDB__Banner_Ads__';
[$table, , $group] = column($db, $ads, 'Group');
$sum = fn($field) => one($db, sprintf('SELECT sum(%s) FROM %s WHERE %s = ?',
                                      column($db, $ads, $field)[1], $table, $group), ['G100']);
echo $sum('Impressions'), ' ', $sum('Click Thrus'), ' ';
$bank = '__VOKDB__Credit_Bank__';
[$table, , $user] = column($db, $bank, 'Username');
echo one($db, sprintf('SELECT %s FROM %s WHERE %s = ?', column($db, $bank, 'Credits')[1],
                      $table, $user), ['alice']), "\n";
