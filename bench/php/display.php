<?php
// One banner ad of a group, drawn at random, weighted by how far each ad is
// behind its schedule; counts the impression and points the ad's links at
// click.php.
require __DIR__ . '/common.php';

$db = bench_request_db();
$group = $_GET['group'] ?? 'G100';
$today = intdiv(time(), 86400) + 2440588;

$ads = $db->prepare('SELECT id, start_day, end_day, sales_method, projected_hits,
                            projected_clicks, impressions, click_thrus, html
                     FROM ads WHERE grp = ? AND active = 1');
$ads->execute([$group]);
$candidates = [];
$total = 0.0;
foreach ($ads->fetchAll(PDO::FETCH_ASSOC) as $ad) {
    $by_clicks = strcasecmp($ad['sales_method'], 'CT') === 0;
    $projection = $by_clicks ? $ad['projected_clicks'] : $ad['projected_hits'];
    $count = $by_clicks ? $ad['click_thrus'] : $ad['impressions'];
    if ($ad['start_day'] > $today || $today > $ad['end_day'] || $count >= $projection) {
        $db->prepare('UPDATE ads SET active = 0 WHERE id = ?')->execute([$ad['id']]);
        continue;
    }
    $days = $ad['end_day'] - $today;
    $total += ($days > 0 ? ($projection - $count) / $days * 5000 : 0) + 1;
    $candidates[] = [$total, $ad];
}

$html = '';
if ($candidates) {
    $draw = mt_rand() / mt_getrandmax() * $total;
    foreach ($candidates as [$high, $ad]) {
        if ($draw <= $high) break;
    }
    $db->prepare('UPDATE ads SET impressions = impressions + 1 WHERE id = ?')
       ->execute([$ad['id']]);
    $html = preg_replace_callback('/href="([^"]*)"/i', fn($m) =>
        'href="click.php?id=' . $ad['id'] . '&amp;url=' . rawurlencode($m[1]) . '"', $ad['html']);
}
?>
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Bench</title></head>
<body><h1>Bench page</h1>
<p><?= $html ?></p>
</body></html>
