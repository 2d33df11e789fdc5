/*
 * Writes jobs and results as text and reads them back, and uses that text to keep finished scenes
 * on disk. Everything is built from fields that carry their own length; the readers walk them with
 * a shared position and stop at the first that does not fit. A kept file is the cache key followed
 * by the encoded result, so load_cached compares the front and decodes the rest. The encoders and
 * decoders must name the same fields in the same order, as nothing in the text tells one field
 * from another.
 */
#include "report/scene_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "io/float_text.h"
#include "io/output_file.h"

#ifndef OMBRELO_VERSION
#error "the cache is keyed by the tool's version (OMBRELO_VERSION)"
#endif

namespace {

// Leads each encoded result, and decode_result refuses text without it. A change to the order or
// form of the fields needs a new mark, or text in the old layout could be read as the new.
constexpr const char* result_mark = "ombrelo-report scene result 1\n";

// A field of any bytes: its length, a colon, the bytes, a line end.
void put(std::string& text, const std::string& field) {
  // "ab" becomes 2:ab and a line end. With the length in front, the bytes need no escaping and may
  // hold colons and line ends themselves.
  text += std::to_string(field.size());
  text += ':';
  text += field;
  text += '\n';
}

// Moves at past the field only on success. The limit of 19 digits keeps the sum below from
// overflowing a 64-bit size.
bool take(const std::string& text, std::size_t& at, std::string& field) {
  const std::size_t colon = text.find(':', at);
  if (colon == std::string::npos || colon == at || colon - at > 19) return false;
  std::size_t size = 0;
  for (std::size_t i = at; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    size = size * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  // The size is compared with what is left before it is subtracted, since the unsigned difference
  // would wrap for a size too large. One more byte must remain for the line end.
  if (size > text.size() - colon - 1 || text.size() - colon - 1 - size < 1 ||
      text[colon + 1 + size] != '\n')
    return false;
  field.assign(text, colon + 1, size);
  at = colon + 2 + size;
  return true;
}

bool take_number(const std::string& text, std::size_t& at, long long& value) {
  std::string field;
  // An empty field is refused here because strtoll would read it as 0 and stop at its end, as for
  // a good number.
  if (!take(text, at, field) || field.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(field.c_str(), &end, 10);
  return *end == '\0';
}

// The bits as a decimal integer, 0.5 as 1056964608, so that a threshold comes back exactly and two
// that differ in one bit give different cache keys.
std::string float_bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return std::to_string(bits);
}

void put_model(std::string& text, const model_result& m) {
  put(text, m.present ? "1" : "0");
  std::string scores;
  for (const float s : m.scores) scores += float_text(s) + ' ';
  put(text, scores);
  // One character per score and no separator: a match followed by a miss is "10".
  std::string matched;
  for (const unsigned char f : m.matched) matched += f ? '1' : '0';
  put(text, matched);
}

bool take_model(const std::string& text, std::size_t& at, model_result& m) {
  std::string present, scores, matched;
  if (!take(text, at, present) || !take(text, at, scores) || !take(text, at, matched)) return false;
  m.present = present == "1";
  m.scores.clear();
  // Words apart by spaces as put_model writes them; from_chars reads what strtof reads of
  // float_text's words, sooner, and strtof reads any other.
  const char* const end = scores.data() + scores.size();
  for (const char* word = scores.data(); word < end;) {
    if (*word == ' ') {
      ++word;
      continue;
    }
    const char* word_end = std::find(word, end, ' ');
    float value = 0;
    const std::from_chars_result read = std::from_chars(word, word_end, value);
    if (read.ec != std::errc() || read.ptr != word_end)
      value = std::strtof(std::string(word, word_end).c_str(), nullptr);
    m.scores.push_back(value);
    word = word_end;
  }
  m.matched.assign(matched.begin(), matched.end());
  for (unsigned char& f : m.matched) f = f == '1';
  // No flags means a model run without annotations. Otherwise there must be one per score, as the
  // tables read both lists by the same index.
  return m.matched.empty() || m.matched.size() == m.scores.size();
}

}  // namespace

std::string encode_job(const scene_job& job) {
  std::string text;
  put(text, job.name);
  for (const auto field : file_fields) {
    put(text, job.opened.*field);
    put(text, job.written.*field);
  }
  for (const float t : job.thresholds) put(text, float_bits(t));
  put(text, job.out);
  return text;
}

scene_job decode_job(const std::string& text) {
  scene_job job;
  std::size_t at = 0;
  bool ok = take(text, at, job.name);
  for (const auto field : file_fields)
    ok = ok && take(text, at, job.opened.*field) && take(text, at, job.written.*field);
  // After a failed field, ok stops further reading and the loop only stores zero bits, in a job
  // that the throw below discards.
  for (float& t : job.thresholds) {
    long long bits = 0;
    ok = ok && take_number(text, at, bits);
    const auto b = static_cast<std::uint32_t>(bits);
    std::memcpy(&t, &b, sizeof t);
  }
  // The text must end with the last field: bytes left over mean it is not a job.
  ok = ok && take(text, at, job.out) && at == text.size();
  if (!ok) throw std::invalid_argument("not a scene job");
  return job;
}

std::string encode_result(const scene_result& r) {
  std::string text = result_mark;
  put(text, r.name);
  put(text, r.error);
  put(text, std::to_string(r.vertices));
  put(text, std::to_string(r.hypotheses));
  put(text, std::to_string(r.annotations));
  put_model(text, r.a);
  put_model(text, r.b);
  return text;
}

bool decode_result(const std::string& text, scene_result& r) {
  const std::size_t mark = std::strlen(result_mark);
  if (text.compare(0, mark, result_mark) != 0) return false;
  std::size_t at = mark;
  long long vertices = 0, hypotheses = 0;
  r = scene_result{};
  // The counts are read as signed so that a negative one can be refused; annotations may be
  // negative, which stands for none given. On failure r may be partly filled, so a caller must not
  // use it.
  const bool ok = take(text, at, r.name) && take(text, at, r.error) &&
                  take_number(text, at, vertices) && take_number(text, at, hypotheses) &&
                  take_number(text, at, r.annotations) && take_model(text, at, r.a) &&
                  take_model(text, at, r.b) && at == text.size() && vertices >= 0 &&
                  hypotheses >= 0;
  r.vertices = static_cast<std::size_t>(vertices);
  r.hypotheses = static_cast<std::size_t>(hypotheses);
  return ok;
}

std::string cache_key(const scene_job& job) {
  std::string key;
  put(key, "ombrelo-report " OMBRELO_VERSION);
  for (const float t : job.thresholds) put(key, float_bits(t));
  for (const auto field : file_fields) {
    const std::string& path = job.opened.*field;
    // The path goes in as the manifest spells it, while the file is looked up by the path it is
    // opened by.
    put(key, job.written.*field);
    struct stat s {};
    if (path.empty() || ::stat(path.c_str(), &s) != 0) {
      // An input not given and one that cannot be looked up both leave this mark, so a file that
      // appears later changes the key.
      put(key, "-");
      continue;
    }
    // Size, then time: 120 bytes changed at 5 seconds and 7 nanoseconds give "120 5000000007".
    put(key, std::to_string(s.st_size) + ' ' +
                 std::to_string(static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL +
                                s.st_mtim.tv_nsec));
  }
  return key;
}

std::string cache_path(const std::string& out, const std::string& name) {
  // The ending is appended, not put in place of one, so the scenes a.1 and a.2 keep separate
  // files.
  return (std::filesystem::path(out) / ".cache" / (name + ".result")).string();
}

bool load_cached(const scene_job& job, scene_result& result) {
  std::ifstream in(cache_path(job.out, job.name), std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string kept = text.str(), key = cache_key(job);
  std::error_code error;
  // The order matters: the key is compared first, so that substr starts where the result does. The
  // name and the two output files are checked last, as a result is of no use once its page or
  // thumbnail has been deleted.
  return kept.compare(0, key.size(), key) == 0 && decode_result(kept.substr(key.size()), result) &&
         result.name == job.name && result.error.empty() &&
         std::filesystem::is_regular_file(scene_page_path(job.out, job.name), error) &&
         std::filesystem::is_regular_file(thumbnail_path(job.out, job.name), error);
}

void store_cached(const scene_job& job, const scene_result& result) {
  const std::string path = cache_path(job.out, job.name);
  std::error_code error;
  if (!result.error.empty()) {
    std::filesystem::remove(path, error);  // a result kept from an earlier run is stale now
    return;
  }
  // The error is not looked at: a folder that could not be made shows only when write_file fails.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  const std::string text = cache_key(job) + encode_result(result);
  write_file(path, [&](std::ostream& out) { out << text; });
}

void run_and_keep(const scene_job& job, scene_result& result) {
  run_scene(job, result);
  try {
    // The result is complete before this call, so a failed write leaves it as it is for the
    // caller.
    store_cached(job, result);
  } catch (const std::runtime_error&) {
  }
}

void run_one_scene(const scene_job& job, scene_result& result) {
  // A failed load may leave result half filled; run_scene starts by resetting it.
  if (!load_cached(job, result)) run_and_keep(job, result);
}
