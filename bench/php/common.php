<?php
// The database connection of the benchmark's PHP peer: the store that the
// web server names in BENCH_STORE ("sqlite" or "pg"), one persistent
// connection per PHP-FPM child, as a site would keep them. SQLite runs in
// WAL mode (set once by seed.php, kept in the file) with synchronous=FULL;
// PostgreSQL with the server's own settings.

function bench_db(string $store): PDO
{
    $options = [PDO::ATTR_PERSISTENT => true, PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION];
    if ($store === 'pg') {
        return new PDO(getenv('BENCH_PG_DSN'), getenv('BENCH_PG_USER'),
                       getenv('BENCH_PG_PASSWORD'), $options);
    }
    $db = new PDO('sqlite:' . getenv('BENCH_SQLITE'), null, null,
                  $options + [PDO::ATTR_TIMEOUT => 60]);
    $db->exec('PRAGMA synchronous = FULL');
    return $db;
}

function bench_request_db(): PDO
{
    return bench_db($_SERVER['BENCH_STORE'] ?? 'sqlite');
}
