#include "report/index_page.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "io/float_text.h"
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

// Every threshold the slider can stand at, highest first: the distinct survivor scores of
// both models and cand_thres itself. A NaN cand_thres is above them all, as no score reaches it.
std::vector<float> slider_positions(const std::vector<scene_result>& results, float cand_thres) {
  std::vector<float> all;
  for (const scene_result& r : results)
    for (const model_result* m : {&r.a, &r.b})
      all.insert(all.end(), m->scores.begin(), m->scores.end());
  if (!std::isnan(cand_thres)) all.push_back(cand_thres);
  std::sort(all.begin(), all.end(), score_before);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (std::isnan(cand_thres)) all.insert(all.begin(), cand_thres);
  return all;
}

// The position of the lowest threshold a score reaches: the number of positions above it.
std::size_t position_of(const std::vector<float>& positions, float score) {
  return static_cast<std::size_t>(
      std::lower_bound(positions.begin() + (std::isnan(positions[0]) ? 1 : 0), positions.end(),
                       score, [](float p, float s) { return p > s; }) -
      positions.begin());
}

void put_model_json(const model_result& m, const std::vector<float>& positions, std::string& json) {
  if (!m.present) {
    json += "null";
    return;
  }
  // Positions as steps from the one before: survivors come in descending score.
  json += "{\"d\":[";
  std::size_t last = 0;
  for (std::size_t i = 0; i < m.scores.size(); ++i) {
    const std::size_t p = position_of(positions, m.scores[i]);
    json += (i ? "," : "") + std::to_string(p - last);
    last = p;
  }
  json += "],\"m\":\"";
  for (const unsigned char f : m.matched) json += f ? '1' : '0';
  json += "\"}";
}

void put_curve_json(const pooled_curve& c, const std::vector<float>& positions, std::string& json) {
  if (!c.present) {
    json += "null";
    return;
  }
  const std::vector<metrics_row>& rows = c.v.rows;
  json += "{\"annotations\":" + std::to_string(c.v.annotations) + ",\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i)
    json += (i ? "," : "") + std::to_string(position_of(positions, rows[i].cand_thres)) + "," +
            std::to_string(rows[i].candidates) + "," + std::to_string(rows[i].matched);
  json += "]}";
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
    json += std::string(i ? "," : "") +
            "{\"n\":" + std::to_string(r.error.empty() ? r.annotations : -1) + ",\"a\":";
    put_model_json(r.error.empty() ? r.a : model_result{}, positions, json);
    json += ",\"b\":";
    put_model_json(r.error.empty() ? r.b : model_result{}, positions, json);
    json += "}";
  }
  return json + "]}";
}

// A ratio cell shows 4 decimals; its exact value, as scenes.csv holds it, is its sort key.
std::string cell(const std::string& exact, bool ratio) {
  if (!ratio || exact.empty()) return "<td>" + escaped(exact) + "</td>";
  return "<td data-value=\"" + exact + "\">" + four_decimals(std::strtod(exact.c_str(), nullptr)) +
         "</td>";
}

std::string table_rows(const std::vector<scene_result>& results, float cand_thres, bool b) {
  std::string rows;
  for (const scene_result& r : results) {
    const std::vector<std::string> cells = table_cells(r, cand_thres, b);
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
  return c.present && !std::isnan(c.v.average_precision) ? four_decimals(c.v.average_precision)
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

void write_index(const std::vector<scene_result>& results, const std::array<float, 3>& thresholds,
                 const pooled_curve& a, const pooled_curve& curve_b, bool b, std::ostream& out) {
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
        out << table_rows(results, thresholds[2], b);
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
