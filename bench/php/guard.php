<?php
// A page guarded by credits: spends one of alice's credits and redirects to
// the allowed page, or to the denied or unknown-account page.
require __DIR__ . '/common.php';

$db = bench_request_db();
$spend = $db->prepare('UPDATE accounts SET credits = credits - 1
                       WHERE grp = ? AND username = ? AND credits >= 1 RETURNING credits');
$spend->execute(['members', 'alice']);
if ($spend->fetch() !== false) {
    $to = '/card.html';
} else {
    $known = $db->prepare('SELECT 1 FROM accounts WHERE grp = ? AND username = ?');
    $known->execute(['members', 'alice']);
    $to = $known->fetch() !== false ? '/denied.html' : '/unknown.html';
}
header('Location: ' . $to, true, 302);
