// The SVG line chart: scales, axes, ticks, polylines and legend.
#include "site/line_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "util/html.h"

namespace vokhost {

namespace {

// The smallest of 1, 2 or 5 times a power of ten that is at least `value`.
double NiceCeiling(double value) {
  // A logarithm needs a positive value, and the result is later a divisor. A series of zeros
  // therefore gets a scale from 0 to 1.
  if (value <= 0) return 1;
  double power = std::pow(10.0, std::floor(std::log10(value)));
  // For 37 the power is 10, and 10 and 20 are too small, so the result is 50. The step 10 serves
  // values such as 70, which become 100.
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * power >= value) return step * power;
  }
  return 10 * power;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  // Drops a trailing ".0": 50.0 is written as 50, 12.5 stays.
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace

// Finds a rounded maximum for each axis first, since every later position depends on it, then
// draws the frame, grid, day labels, lines and legend in that order. Later elements of an SVG lie
// on top, so the lines cover the grid.
std::string LineChartSvg(const std::vector<std::string>& labels,
                         const std::vector<ChartSeries>& series, int width, int height) {
  // Margins for the axis numbers at the sides, and for the labels and legend below. Width must
  // exceed 120 and height 80 for any plot area to remain.
  const double left = 60, right = 60, top = 20, bottom = 60;
  const double plot_w = width - left - right, plot_h = height - top - bottom;
  double maxima[2] = {0, 0};
  for (const ChartSeries& s : series) {
    // The flag serves as an index: 0 is the left axis, 1 the right. Series on one axis share its
    // scale.
    for (double v : s.values) maxima[s.right_axis] = std::max(maxima[s.right_axis], v);
  }
  for (double& m : maxima) m = NiceCeiling(m);
  size_t n = labels.size();
  // A single label sits in the middle, which also avoids dividing by n - 1 = 0.
  auto x_of = [&](size_t i) { return left + (n > 1 ? plot_w * i / (n - 1) : plot_w / 2); };
  auto y_of = [&](double v, bool right_axis) {
    // SVG's y grows downwards, so the height is subtracted from the bottom edge. Negative values
    // are drawn on the base line.
    return top + plot_h - plot_h * std::max(v, 0.0) / maxima[right_axis];
  };

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"vh-chart\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" font-family=\"sans-serif\" font-size=\"11\" role=\"img\">\n";
  svg += "<rect x=\"" + Number(left) + "\" y=\"" + Number(top) + "\" width=\"" + Number(plot_w) +
         "\" height=\"" + Number(plot_h) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
  bool has_right =
      std::any_of(series.begin(), series.end(), [](const ChartSeries& s) { return s.right_axis; });
  for (int tick = 0; tick <= 4; ++tick) {
    // Five lines at quarters of the height serve both axes: a maximum of 50 is marked 0, 12.5, 25,
    // 37.5 and 50.
    double y = top + plot_h - plot_h * tick / 4;
    svg += "<line x1=\"" + Number(left) + "\" x2=\"" + Number(left + plot_w) + "\" y1=\"" +
           Number(y) + "\" y2=\"" + Number(y) + "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + Number(left - 6) + "\" y=\"" + Number(y + 4) + "\" text-anchor=\"end\">" +
           Number(maxima[0] * tick / 4) + "</text>\n";
    if (has_right) {
      svg += "<text x=\"" + Number(left + plot_w + 6) + "\" y=\"" + Number(y + 4) + "\">" +
             Number(maxima[1] * tick / 4) + "</text>\n";
    }
  }
  // At most about eight labels under the axis, the last one always.
  size_t every = std::max<size_t>(1, (n + 7) / 8);
  for (size_t i = 0; i < n; ++i) {
    bool last = i + 1 == n;
    // With 30 days `every` is 4: labels 0, 4 and so on to 24 are drawn, 28 is dropped because it
    // would touch the last, and 29 is drawn.
    if (!last && (i % every != 0 || n - 1 - i < every)) continue;  // room for the last one
    svg += "<text x=\"" + Number(x_of(i)) + "\" y=\"" + Number(top + plot_h + 16) +
           "\" text-anchor=\"middle\">" + HtmlEscape(labels[i]) + "</text>\n";
  }
  double legend_x = left;
  for (const ChartSeries& s : series) {
    std::string points;
    // Stops at the shorter of the two lists, so a series with fewer values than labels ends early.
    for (size_t i = 0; i < n && i < s.values.size(); ++i) {
      if (!points.empty()) points += ' ';
      points += Number(x_of(i)) + "," + Number(y_of(s.values[i], s.right_axis));
    }
    svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + HtmlEscape(s.color) +
           "\" points=\"" + points + "\"><title>" + HtmlEscape(s.name) + "</title></polyline>\n";
    double legend_y = height - 16;
    svg += "<rect x=\"" + Number(legend_x) + "\" y=\"" + Number(legend_y - 9) +
           "\" width=\"14\" height=\"4\" fill=\"" + HtmlEscape(s.color) + "\"/>\n<text x=\"" +
           Number(legend_x + 20) + "\" y=\"" + Number(legend_y) + "\">" + HtmlEscape(s.name) +
           (s.right_axis ? " (right axis)" : "") + "</text>\n";
    // Estimates the text width at 7 units per byte of the name, plus room for the axis note. After
    // "Impressions" the next entry starts 117 further right.
    legend_x += 40 + 7.0 * static_cast<double>(s.name.size()) + (s.right_axis ? 70 : 0);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace vokhost
