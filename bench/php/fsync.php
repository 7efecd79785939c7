<?php
// Switches the benchmark's PostgreSQL server's fsync on or off and waits
// until the server has taken the change:
//   php fsync.php on|off
require __DIR__ . '/common.php';

$want = $argv[1] === 'off' ? 'off' : 'on';
$db = bench_db('pg');
$db->exec("ALTER SYSTEM SET fsync = $want");
$db->query('SELECT pg_reload_conf()');
for ($i = 0; $i < 50 && $db->query('SHOW fsync')->fetchColumn() !== $want; $i++) usleep(100000);
