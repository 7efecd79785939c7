// The SVG chart: panels, whole-number scales, ticks, lines and dots.
#include "site/line_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "util/html.h"

namespace vokhost {

namespace {

// The smallest of 1, 2 or 5 times a power of ten that is at least `value`,
// and at least 1: the step between ticks of a count.
double WholeStep(double value) {
  if (value <= 1) return 1;
  double power = std::pow(10.0, std::floor(std::log10(value)));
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

struct Box {
  double left, top, width, height;
};

// One series' panel: frame, name, ticks at whole numbers (at most four
// steps above 0), the line and a dot on each value.
std::string Panel(const ChartSeries& s, size_t n, const Box& b) {
  double most = 0;
  for (double v : s.values) most = std::max(most, v);
  const double step = WholeStep(most / 4);
  const int steps = std::max(1, static_cast<int>(std::ceil(most / step)));
  const double top_value = step * steps;
  auto x_of = [&](size_t i) { return b.left + (n > 1 ? b.width * i / (n - 1) : b.width / 2); };
  auto y_of = [&](double v) { return b.top + b.height - b.height * std::max(v, 0.0) / top_value; };
  std::string svg = "<rect x=\"" + Number(b.left) + "\" y=\"" + Number(b.top) + "\" width=\"" +
                    Number(b.width) + "\" height=\"" + Number(b.height) +
                    "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
  svg += "<text x=\"" + Number(b.left) + "\" y=\"" + Number(b.top - 6) + "\" fill=\"" +
         HtmlEscape(s.color) + "\" font-weight=\"bold\">" + HtmlEscape(s.name) + "</text>\n";
  for (int tick = 0; tick <= steps; ++tick) {
    double y = y_of(step * tick);
    svg += "<line x1=\"" + Number(b.left) + "\" x2=\"" + Number(b.left + b.width) + "\" y1=\"" +
           Number(y) + "\" y2=\"" + Number(y) + "\" stroke=\"#ddd\"/>\n";
    svg += "<text x=\"" + Number(b.left - 6) + "\" y=\"" + Number(y + 4) +
           "\" text-anchor=\"end\">" + Number(step * tick) + "</text>\n";
  }
  std::string points, dots;
  for (size_t i = 0; i < n && i < s.values.size(); ++i) {
    std::string x = Number(x_of(i)), y = Number(y_of(s.values[i]));
    if (!points.empty()) points += ' ';
    points += x + "," + y;
    dots += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"3\"/>";
  }
  svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + HtmlEscape(s.color) +
         "\" points=\"" + points + "\"><title>" + HtmlEscape(s.name) + "</title></polyline>\n";
  svg += "<g fill=\"" + HtmlEscape(s.color) + "\">" + dots + "</g>\n";
  return svg;
}

}  // namespace

std::string LineChartSvg(const std::vector<std::string>& labels,
                         const std::vector<ChartSeries>& series, int width, int height) {
  const double left = 60, right = 20, top = 24, bottom = 30, gap = 34;
  const size_t panels = std::max<size_t>(1, series.size());
  const double plot_w = width - left - right;
  const double plot_h =
      (height - top - bottom - gap * static_cast<double>(panels - 1)) / static_cast<double>(panels);
  const size_t n = labels.size();

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"vh-chart\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" style=\"max-width:100%;height:auto\" font-family=\"sans-serif\" "
                    "font-size=\"11\" role=\"img\">\n";
  for (size_t p = 0; p < series.size(); ++p) {
    svg +=
        Panel(series[p], n, {left, top + static_cast<double>(p) * (plot_h + gap), plot_w, plot_h});
  }
  // At most about eight labels under the last panel, the last one always.
  const double labels_y =
      top + static_cast<double>(panels) * plot_h + static_cast<double>(panels - 1) * gap + 16;
  size_t every = std::max<size_t>(1, (n + 7) / 8);
  for (size_t i = 0; i < n; ++i) {
    bool last = i + 1 == n;
    if (!last && (i % every != 0 || n - 1 - i < every)) continue;  // room for the last one
    double x =
        left + (n > 1 ? plot_w * static_cast<double>(i) / static_cast<double>(n - 1) : plot_w / 2);
    // The first and last labels end at the panel's edges, inside the image.
    const char* anchor = n == 1 ? "middle" : i == 0 ? "start" : last ? "end" : "middle";
    svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(labels_y) + "\" text-anchor=\"" + anchor +
           "\">" + HtmlEscape(labels[i]) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace vokhost
