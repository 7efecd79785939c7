// A chart of counts by day drawn as SVG, for the host's statistics pages.
#ifndef VOKHOST_SITE_LINE_CHART_H_
#define VOKHOST_SITE_LINE_CHART_H_

#include <string>
#include <vector>

namespace vokhost {

struct ChartSeries {
  std::string name;
  std::string color;           // a CSS colour such as "#1f77b4"
  std::vector<double> values;  // counts, one per label; negative values are drawn as 0
};

// An SVG element (inline in HTML) with one panel per series, one above the
// other over the same labels: the series' name, an axis of its own from 0
// with whole-number ticks, its line, and a dot on each value, so that a
// single label still shows every series. The first and last labels (and
// some between) go under the last panel. The element scales down to a
// narrower window; texts are escaped.
std::string LineChartSvg(const std::vector<std::string>& labels,
                         const std::vector<ChartSeries>& series, int width = 760, int height = 360);

}  // namespace vokhost

#endif  // VOKHOST_SITE_LINE_CHART_H_
