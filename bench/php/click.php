<?php
// A banner ad's click-through: counts the click while the ad's bought clicks
// last (all of them when none were bought) and redirects to the advertiser.
require __DIR__ . '/common.php';

$id = $_GET['id'] ?? '';
$url = $_GET['url'] ?? '';
if ($id !== '' && $url !== '') {
    bench_request_db()
        ->prepare('UPDATE ads SET click_thrus = click_thrus + 1
                   WHERE id = ? AND (click_thrus < projected_clicks OR projected_clicks = 0)')
        ->execute([$id]);
}
header('Location: ' . $url, true, 302);
