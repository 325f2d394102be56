/*
 * Draws a replay as one SVG string. A first pass over the area and poses finds the bounds, from
 * which the margins, font and line widths are derived. A second pass over the ticks builds one
 * path per actor and collects death and kill markers in a separate string, appended after the
 * paths so that they lie on top. Title and names come last.
 */
#include "replay_svg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Kelt {

namespace {

// Centimetres on the ground to picture units (metres, north up).
double X(int x) { return x / 100.0; }
// SVG's y axis points down, so z is negated to put north at the top: z 250 becomes -2.5.
double Y(int z) { return -z / 100.0; }

// Two decimals with the trailing zeros removed: "12.50" gives "12.5" and "100.00" gives "100",
// since stripping stops at the point. A tiny negative value would end as "-0" and is written as
// "0".
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Covers element text and attributes in double quotes; single quotes pass unchanged, so don't use
// the result inside a single-quoted attribute.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A colour as written in an attribute: "#RRGGBB" or grey.
std::string Colour(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return "#808080";
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return "#808080";
  return c;
}

// Starts inside out, with the minimum above the maximum, so the first point added sets all four
// sides and empty() holds until then.
struct Bounds {
  double minX = std::numeric_limits<double>::max(), minY = minX;
  double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
  void Add(double x, double y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  bool empty() const { return minX > maxX; }
};

}  // namespace

// Actor numbers in poses, shots and deaths index the arrays here unchecked, so they must be in
// range, as ReadReplay ensures.
std::string ReplaySvg(const Replay& r) {
  Bounds b;
  for (const auto& poly : r.area)
    for (size_t i = 0; i + 1 < poly.size(); i += 2) b.Add(X(poly[i]), Y(poly[i + 1]));
  for (const ReplayTick& t : r.ticks)
    for (const ReplayPose& p : t.poses) b.Add(X(p.x), Y(p.z));
  // With nothing to draw, one point at the origin leaves a picture 6 units wide from the margins
  // alone, so the later division by w is never by zero.
  if (b.empty()) b.Add(0, 0);
  // Room above for the score and below for the names, wrapped to the width.
  const double margin = 3.0;
  const double w = b.maxX - b.minX + 2 * margin;
  // Text scales with the picture: a width of 90 gives a font of 2, and widths below 36 stay at
  // 0.8.
  const double font = std::max(0.8, w / 45.0);
  const double header = font * 2.5;
  std::vector<double> nameX;
  std::vector<int> nameRow;
  {
    double x = 0;
    int row = 0;
    for (const ReplayActor& a : r.actors) {
      // An estimate, as no font is measured: 0.6 of the font size per byte plus a gap of 1.5. Ten
      // letters at size 1 take 7.5 units.
      const double width = font * (static_cast<double>(a.name.size()) * 0.6 + 1.5);
      // The test for x > 0 keeps a name wider than the whole row from leaving an empty row before
      // it.
      if (x > 0 && x + width > w - 2 * margin) x = 0, ++row;
      nameX.push_back(x);
      nameRow.push_back(row);
      x += width;
    }
  }
  const double footer = (nameRow.empty() ? 0 : nameRow.back() + 1) * font * 1.4;
  const double x0 = b.minX - margin, y0 = b.minY - margin - header;
  const double h = b.maxY - b.minY + 2 * margin + header + footer;
  const double stroke = std::max(w, h) / 400.0;
  const double pixels = 1000.0;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(pixels) + "\" height=\"" + Num(pixels * h / w) +
         "\" viewBox=\"" + Num(x0) + " " + Num(y0) + " " + Num(w) + " " + Num(h) + "\">\n";
  svg += "<rect x=\"" + Num(x0) + "\" y=\"" + Num(y0) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h) +
         "\" fill=\"#20242a\"/>\n";

  // The walkable area: every polygon in one path.
  std::string d;
  for (const auto& poly : r.area) {
    for (size_t i = 0; i + 1 < poly.size(); i += 2)
      d += (i == 0 ? "M" : "L") + Num(X(poly[i])) + " " + Num(Y(poly[i + 1]));
    d += "Z";
  }
  svg += "<path class=\"walkable\" d=\"" + d + "\" fill=\"#3a4048\" stroke=\"#3a4048\" stroke-width=\"" +
         Num(stroke / 2) + "\"/>\n";

  // Paths: a new stroke after each death or jump (a respawn).
  const size_t n = r.actors.size();
  std::vector<std::string> paths(n);
  // Starts true so that an actor's first pose begins a stroke instead of a line from 0, 0.
  std::vector<bool> broken(n, true);
  std::vector<double> lastX(n, 0), lastY(n, 0);
  std::string markers;
  for (const ReplayTick& t : r.ticks) {
    for (const ReplayPose& p : t.poses) {
      const size_t a = static_cast<size_t>(p.actor);
      const double x = X(p.x), y = Y(p.z);
      const double moved = std::hypot(x - lastX[a], y - lastY[a]);
      // Distance is measured from the last point drawn, not the last pose. More than 6 m starts a
      // new stroke, and under 0.3 m is skipped without moving that point, so slow steps add up:
      // three steps of 0.12 m in a line draw at 0.36.
      if (broken[a] || moved > 6.0) {
        paths[a] += "M" + Num(x) + " " + Num(y);
      } else if (moved >= 0.3) {
        paths[a] += "L" + Num(x) + " " + Num(y);
      } else {
        continue;
      }
      broken[a] = false;
      lastX[a] = x, lastY[a] = y;
    }
    // Deaths come after the tick's poses, so a killer's dot uses the position this tick has just
    // updated, to within the 0.3 m skipped above.
    for (const ReplayDeath& death : t.deaths) {
      const size_t v = static_cast<size_t>(death.victim);
      const double x = X(death.x), y = Y(death.z), s = stroke * 3;
      markers += "<path class=\"death\" d=\"M" + Num(x - s) + " " + Num(y - s) + "L" + Num(x + s) + " " + Num(y + s) +
                 "M" + Num(x - s) + " " + Num(y + s) + "L" + Num(x + s) + " " + Num(y - s) + "\" stroke=\"" +
                 Colour(r.actors[v].colour) + "\" stroke-width=\"" + Num(stroke * 1.5) + "\"/>\n";
      broken[v] = true;
      if (death.killer >= 0) {
        const size_t k = static_cast<size_t>(death.killer);
        markers += "<circle class=\"kill\" cx=\"" + Num(lastX[k]) + "\" cy=\"" + Num(lastY[k]) + "\" r=\"" +
                   Num(stroke * 3) + "\" fill=\"" + Colour(r.actors[k].colour) + "\"/>\n";
      }
    }
  }
  for (size_t a = 0; a < n; ++a)
    svg += "<path class=\"actor\" data-name=\"" + Escaped(r.actors[a].name) + "\" d=\"" + paths[a] +
           "\" fill=\"none\" stroke=\"" + Colour(r.actors[a].colour) + "\" stroke-opacity=\"0.8\" stroke-width=\"" +
           Num(stroke) + "\" stroke-linejoin=\"round\"/>\n";
  svg += markers;

  // The score and who played.
  std::string title = r.map + ", " + r.mode + ": ";
  // The first actor's team decides for the whole match: an empty one means free-for-all, where the
  // title leaves out the team scores.
  if (!r.actors.empty() && !r.actors.front().team.empty())
    title += std::to_string(r.score1) + " - " + std::to_string(r.score2) + ", ";
  title += "winner " + r.winner;
  svg += "<text class=\"score\" x=\"" + Num(x0 + margin) + "\" y=\"" + Num(y0 + header * 0.6) + "\" font-size=\"" +
         Num(font * 1.4) + "\" font-family=\"sans-serif\" fill=\"#ffffff\">" + Escaped(title) + "</text>\n";
  for (size_t i = 0; i < r.actors.size(); ++i) {
    const ReplayActor& a = r.actors[i];
    // The baseline is counted from the top of the footer, 1.4 font sizes per row, then raised by
    // half the margin.
    const double y = y0 + h - footer + font * (1.0 + 1.4 * nameRow[i]) - margin / 2;
    svg += "<text class=\"name\" x=\"" + Num(x0 + margin + nameX[i]) + "\" y=\"" + Num(y) + "\" font-size=\"" +
           Num(font) + "\" font-family=\"sans-serif\" fill=\"" + Colour(a.colour) + "\">" + Escaped(a.name) +
           "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace Kelt
