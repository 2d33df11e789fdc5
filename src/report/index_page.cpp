#include "report/index_page.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "io/float_text.h"
#include "outputs/metrics_csv.h"
#include "report/scoring.h"

// The index's parts, embedded at build time (cmake/embed.cmake).
extern const unsigned char report_html[], report_css[], report_js[];
extern const std::size_t report_html_size, report_css_size, report_js_size;

namespace {

std::string escaped(const std::string& text) {
  std::string s;
  for (const char c : text) {
    switch (c) {
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '&':
        s += "&amp;";
        break;
      case '"':
        s += "&quot;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

// The slider's stops: at most this many, so that the page stays small and its counts quick
// whatever the number of distinct scores.
constexpr std::size_t max_slider_positions = 2048;

// Every threshold the slider can stand at, highest first: the distinct survivor scores of
// both models (spread evenly by rank, the highest and the lowest kept, when there are more
// than the slider holds) and cand_thres itself. A NaN cand_thres is above them all, as no
// score reaches it.
std::vector<float> slider_positions(const std::vector<scene_result>& results, float cand_thres) {
  std::vector<float> all;
  for (const scene_result& r : results)
    for (const model_result* m : {&r.a, &r.b})
      all.insert(all.end(), m->scores.begin(), m->scores.end());
  sort_scores(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (all.size() > max_slider_positions - 1) {
    std::vector<float> spread;
    const std::size_t n = all.size(), stops = max_slider_positions - 1;
    for (std::size_t k = 0; k < stops; ++k) spread.push_back(all[k * (n - 1) / (stops - 1)]);
    all.swap(spread);
  }
  if (std::isnan(cand_thres)) {
    all.insert(all.begin(), cand_thres);
  } else {
    const auto at = std::lower_bound(all.begin(), all.end(), cand_thres, score_before);
    if (at == all.end() || *at != cand_thres) all.insert(at, cand_thres);
  }
  return all;
}

// The first stop (highest first) that a score reaches: a survivor is a candidate there and at
// every stop after it.
std::size_t position_of(const std::vector<float>& positions, float score) {
  return static_cast<std::size_t>(
      std::lower_bound(positions.begin() + (std::isnan(positions[0]) ? 1 : 0), positions.end(),
                       score, [](float p, float s) { return p > s; }) -
      positions.begin());
}

// Numbers of any size as base-64 digits, 5 bits each from the lowest, the sixth bit saying
// that more follow: 1 character for most of the steps between survivors.
const char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_number(std::size_t v, std::string& out) {
  do {
    std::size_t digit = v & 31;
    v >>= 5;
    if (v) digit |= 32;
    out += base64_digits[digit];
  } while (v);
}

// Flags 6 to a digit, the first in the lowest bit.
void put_flags(const std::vector<unsigned char>& flags, std::string& out) {
  for (std::size_t i = 0; i < flags.size(); i += 6) {
    unsigned digit = 0;
    for (std::size_t j = 0; j < 6 && i + j < flags.size(); ++j)
      digit |= (flags[i + j] ? 1u : 0u) << j;
    out += base64_digits[digit];
  }
}

void put_model_json(const model_result& m, const std::vector<float>& positions, std::string& json) {
  if (!m.present) {
    json += "null";
    return;
  }
  // Each survivor's stop as the step from the one before: survivors come in descending score.
  json += "{\"n\":" + std::to_string(m.scores.size()) + ",\"p\":\"";
  std::size_t last = 0;
  for (const float score : m.scores) {
    // The stops are few beside the survivors: from the last survivor's stop, when every stop
    // before it is higher than this score, the next ones are a step or two away.
    std::size_t p = last;
    if (last > 0 && positions[last - 1] > score)
      while (p < positions.size() && positions[p] > score) ++p;
    else
      p = position_of(positions, score);
    put_number(p - last, json);
    last = p;
  }
  json += "\",\"m\":\"";
  put_flags(m.matched, json);
  json += "\"}";
}

// The pooled counts at every stop, as steps from the stop before: the row of the lowest
// cand_thres the stop's threshold reaches, or none.
void put_curve_json(const pooled_curve& c, const std::vector<float>& positions, std::string& json) {
  if (!c.present) {
    json += "null";
    return;
  }
  json += "{\"annotations\":" + std::to_string(c.v.annotations) + ",\"points\":\"";
  const std::vector<metrics_row>& rows = c.v.rows;
  std::size_t row = 0, candidates = 0, matched = 0;
  for (const float t : positions) {
    while (row < rows.size() && !std::isnan(t) && rows[row].cand_thres >= t) ++row;
    const std::size_t now_c = row ? rows[row - 1].candidates : 0;
    const std::size_t now_m = row ? rows[row - 1].matched : 0;
    put_number(now_c - candidates, json);
    put_number(now_m - matched, json);
    candidates = now_c;
    matched = now_m;
  }
  json += "\"}";
}

std::string data_json(const std::vector<scene_result>& results, float cand_thres,
                      const pooled_curve& a, const pooled_curve& curve_b, bool b) {
  const std::vector<float> positions = slider_positions(results, cand_thres);
  const std::size_t cand = std::isnan(cand_thres) ? 0 : position_of(positions, cand_thres);
  std::string json = "{\"cand\":" + std::to_string(cand) + ",\"b\":" + (b ? "true" : "false") +
                     ",\"thresholds\":[";
  for (std::size_t i = 0; i < positions.size(); ++i)
    json += (i ? ",\"" : "\"") + float_text(positions[i]) + "\"";
  json += "],\"curves\":[";
  put_curve_json(a, positions, json);
  json += ",";
  put_curve_json(curve_b, positions, json);
  json += "],\"scenes\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const scene_result& r = results[i];
    const bool ran = r.error.empty();
    json += std::string(i ? "," : "") + "{\"n\":" + std::to_string(ran ? r.annotations : -1) +
            ",\"a\":";
    put_model_json(ran ? r.a : model_result{}, positions, json);
    json += ",\"b\":";
    put_model_json(ran ? r.b : model_result{}, positions, json);
    json += "}";
  }
  return json + "]}";
}

// A ratio cell shows 4 decimals; its exact value, as scenes.csv holds it, is its sort key.
std::string cell(const std::string& exact, bool ratio) {
  if (!ratio || exact.empty()) return "<td>" + escaped(exact) + "</td>";
  return "<td data-value=\"" + exact + "\">" + fixed4(std::strtod(exact.c_str(), nullptr)) +
         "</td>";
}

std::string table_markup(const std::vector<scene_result>& results,
                         const std::vector<std::vector<std::string>>& cells_of) {
  std::string rows;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const scene_result& r = results[i];
    const std::vector<std::string>& cells = cells_of[i];
    const std::string name = escaped(r.name);
    rows += "<tr><td data-value=\"" + name + "\">";
    if (r.error.empty())
      rows += "<a href=\"scenes/" + name + ".html\"><img loading=\"lazy\" src=\"thumbs/" + name +
              ".png\" width=\"" + std::to_string(thumbnail_width) + "\" height=\"" +
              std::to_string(thumbnail_height) + "\" alt=\"\">" + name + "</a>";
    else
      rows += name + "<div class=\"error\">" + escaped(r.error) + "</div>";
    rows += "</td>";
    for (std::size_t k = 1; k < cells.size(); ++k) {
      const std::size_t in_model = (k - 3) % 6;
      rows += cell(cells[k], k >= 3 && in_model >= 3);
    }
    rows += "</tr>\n";
  }
  return rows;
}

std::string ap_text(const pooled_curve& c) {
  return c.present && !std::isnan(c.v.average_precision) ? fixed4(c.v.average_precision)
                                                         : "undefined";
}

std::string numbers(const pooled_curve& a, const pooled_curve& curve_b, bool b) {
  std::string s = "<dl id=\"pooled\"><dt>AP A</dt><dd><output id=\"average-precision\">" +
                  ap_text(a) + "</output></dd>";
  if (b)
    s += "<dt>AP B</dt><dd><output id=\"average-precision-b\">" + ap_text(curve_b) +
         "</output></dd>";
  s += "<dt>precision A</dt><dd><output id=\"precision\"></output></dd>"
       "<dt>recall A</dt><dd><output id=\"recall\"></output></dd>";
  if (b)
    s += "<dt>precision B</dt><dd><output id=\"precision-b\"></output></dd>"
         "<dt>recall B</dt><dd><output id=\"recall-b\"></output></dd>";
  return s + "</dl>";
}

std::string header_cells(bool b) {
  std::string s;
  for (const std::string& name : table_header(b)) s += "<th scope=\"col\">" + name + "</th>";
  return s;
}

std::string summary(const std::vector<scene_result>& results, const std::array<float, 3>& t) {
  std::size_t failed = 0;
  for (const scene_result& r : results) failed += r.error.empty() ? 0 : 1;
  std::string s = std::to_string(results.size()) + " scenes";
  if (failed) s += ", " + std::to_string(failed) + " failed";
  return s + "; min_thres " + float_text(t[0]) + ", max_thres " + float_text(t[1]) +
         ", cand_thres " + float_text(t[2]);
}

void write_bytes(const unsigned char* data, std::size_t size, std::ostream& out) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

void write_index(const std::vector<scene_result>& results,
                 const std::vector<std::vector<std::string>>& rows,
                 const std::array<float, 3>& thresholds, const pooled_curve& a,
                 const pooled_curve& curve_b, bool b, std::ostream& out) {
  assert(rows.size() == results.size() && "one row per result");
  const std::string page(reinterpret_cast<const char*>(report_html), report_html_size);
  const char* const markers[] = {"<!--style-->",  "<!--summary-->", "<!--numbers-->",
                                 "<!--header-->", "<!--rows-->",    "<!--data-->",
                                 "<!--script-->"};
  std::size_t at = 0;
  for (std::size_t part = 0; part < std::size(markers); ++part) {
    const std::size_t marker = page.find(markers[part], at);
    assert(marker != std::string::npos && "the index's markup holds every marker");
    out.write(page.data() + at, static_cast<std::streamsize>(marker - at));
    at = marker + std::strlen(markers[part]);
    switch (part) {
      case 0:
        write_bytes(report_css, report_css_size, out);
        break;
      case 1:
        out << escaped(summary(results, thresholds));
        break;
      case 2:
        out << numbers(a, curve_b, b);
        break;
      case 3:
        out << header_cells(b);
        break;
      case 4:
        out << table_markup(results, rows);
        break;
      case 5:
        out << data_json(results, thresholds[2], a, curve_b, b);
        break;
      default:
        write_bytes(report_js, report_js_size, out);
    }
  }
  out.write(page.data() + at, static_cast<std::streamsize>(page.size() - at));
}
