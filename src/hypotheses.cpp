#include "hypotheses.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <string>
#include <thread>

#include "parallel.h"

namespace {

// A count read as a double and truncated toward zero. Anything that is not a positive
// finite number (negative, NaN) promises no records; +inf or a count beyond the size
// type promises as many as the file holds.
std::size_t record_count(double count) {
  if (!(count >= 1)) return 0;
  if (count >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(count);
}

// Bitwise, so that a -0 field is not taken for the fill value.
bool is_all_zero(const hypothesis& h) {
  static const hypothesis zero{};
  return std::memcmp(&h, &zero, sizeof h) == 0;
}

// The classic locale's white space.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

locale_t classic_c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}
float classic_strto(const char* text, char** stop, float) {
  return strtof_l(text, stop, classic_c_locale());
}
double classic_strto(const char* text, char** stop, double) {
  return strtod_l(text, stop, classic_c_locale());
}

// One number read as `in >> value` reads it in the classic locale: the stream takes an
// optional sign, digits with at most one point, and an exponent only after a digit, with its
// own optional sign; the text taken must then convert as a whole and must not overflow.
// So "1.5abc" and "1.5.3" give 1.5 and stop before the rest, while "1e", "1e+", "-", "." and
// anything beyond the type's range fail. Underflow is no failure: it gives a subnormal or 0.
// [p, end) starts at a non-space; next receives where the read stopped.
template <typename T>
bool scan_number(const char* p, const char* end, T& value, const char*& next) {
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (q < end && (*q == '+' || *q == '-')) ++q;
  const char* const magnitude = q;
  bool digits = false, point = false;
  for (; q < end; ++q) {
    if (is_digit(*q))
      digits = true;
    else if (*q == '.' && !point)
      point = true;
    else
      break;
  }
  bool exponent_digits = true;
  if (digits && q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    exponent_digits = false;
    for (; q < end && is_digit(*q); ++q) exponent_digits = true;
  }
  next = q;
  if (!digits || !exponent_digits) return false;

  T v{};
  const std::from_chars_result r = std::from_chars(magnitude, q, v);
  if (r.ec == std::errc{} && r.ptr == q && std::isfinite(v)) {
    value = negative ? -v : v;
    return true;
  }
  // Out of range either way: the C library tells overflow (a failed read) from underflow.
  const std::string text(p, q);
  char* stop = nullptr;
  v = classic_strto(text.c_str(), &stop, T{});
  if (stop != text.c_str() + text.size() || std::isinf(v)) return false;
  value = v;
  return true;
}

// Reads numbers from [begin, end) into values, up to limit of them, and tells whether a read
// failed. A number never crosses end: end is the end of the text or follows a space.
bool scan_floats(const char* p, const char* end, std::size_t limit, std::vector<float>& values) {
  while (values.size() < limit) {
    while (p < end && is_space(*p)) ++p;
    if (p == end) return false;
    float v = 0;
    if (!scan_number(p, end, v, p)) return true;
    values.push_back(v);
  }
  return false;
}

// Below this much text one thread reads it all.
constexpr std::size_t parallel_text = std::size_t{1} << 20;

// The stream of numbers, pulled through read(buffer, size) in blocks that grow to this size;
// read returns the bytes it got, 0 at the end.
constexpr std::size_t largest_block = std::size_t{64} << 20;

template <typename Read>
class text_blocks {
 public:
  explicit text_blocks(Read& read) : read_(read) {}

  // Keeps [begin, end) of the text and reads on after it; false at the end of the text.
  bool more() {
    if (done_) return false;
    const std::size_t kept = end_ - begin_;
    if (begin_ > 0 && kept) std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    if (buffer_.size() < 2 * kept || buffer_.size() < block_) {
      buffer_.resize(std::max(2 * kept, block_));
      block_ = std::min(2 * block_, largest_block);
    }
    const std::size_t before = end_;
    while (end_ < buffer_.size()) {
      const std::size_t got = read_(buffer_.data() + end_, buffer_.size() - end_);
      if (got == 0) {
        done_ = true;
        break;
      }
      end_ += got;
    }
    return end_ > before;
  }

  const char* begin() const { return buffer_.data() + begin_; }
  const char* end() const { return buffer_.data() + end_; }
  bool at_end() const { return done_; }
  void consume_to(const char* p) { begin_ = static_cast<std::size_t>(p - buffer_.data()); }

 private:
  Read& read_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0, block_ = std::size_t{64} << 10;
  bool done_ = false;
};

// Reads the count and then the record numbers, as many as n records need, stopping at the
// first failed read. The text is cut at spaces into pieces that threads read on their own:
// a number read from a piece's start is the one a reader going through the whole text would
// read there, since no number spans a space.
template <typename Read>
void scan_text(Read& read, double& count, std::vector<float>& values) {
  text_blocks<Read> text(read);
  count = 0;
  // The count, with the whole of its text in the buffer.
  for (;;) {
    const char* p = text.begin();
    while (p < text.end() && is_space(*p)) ++p;
    text.consume_to(p);
    const char* stop = p;
    while (stop < text.end() && !is_space(*stop)) ++stop;
    if (stop < text.end() || text.at_end()) break;
    text.more();
  }
  const char* const p = text.begin();
  if (p == text.end()) return;
  const char* after = p;
  if (!scan_number(p, text.end(), count, after)) {
    count = 0;
    return;
  }
  text.consume_to(after);
  const std::size_t n = record_count(count);
  const std::size_t needed = n > std::numeric_limits<std::size_t>::max() / 5
                                 ? std::numeric_limits<std::size_t>::max()
                                 : 5 * n;

  for (;;) {
    const char* const b = text.begin();
    const char* cut = text.end();
    if (!text.at_end()) {
      while (cut > b && !is_space(cut[-1])) --cut;
      if (cut == b) {  // nothing read yet, or a number longer than the buffer
        text.more();
        continue;
      }
    }
    const std::size_t limit = needed - values.size();
    const std::size_t size = static_cast<std::size_t>(cut - b);
    bool failed = false;
    if (size < parallel_text) {
      std::vector<float> piece;
      failed = scan_floats(b, cut, limit, piece);
      values.insert(values.end(), piece.begin(), piece.end());
    } else {
      const std::size_t pieces = std::max(1u, std::thread::hardware_concurrency());
      std::vector<const char*> starts(pieces + 1, cut);
      starts[0] = b;
      for (std::size_t k = 1; k < pieces; ++k) {
        const char* s = std::max(starts[k - 1], b + size * k / pieces);
        while (s < cut && !is_space(*s)) ++s;
        starts[k] = s < cut ? s + 1 : cut;
      }
      std::vector<std::vector<float>> found(pieces);
      std::vector<char> piece_failed(pieces, 0);
      parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
          piece_failed[k] = scan_floats(starts[k], starts[k + 1], limit, found[k]);
      });
      for (std::size_t k = 0; k < pieces && !failed && values.size() < needed; ++k) {
        const std::size_t take = std::min(found[k].size(), needed - values.size());
        values.insert(values.end(), found[k].begin(), found[k].begin() + static_cast<long>(take));
        failed = piece_failed[k] != 0;
      }
    }
    text.consume_to(cut);
    if (failed || values.size() >= needed) return;
    if (!text.more() && text.begin() == text.end()) return;
  }
}

// The records as the file order x, y, z, angle, score fills them. Where the numbers run out
// the record being read keeps what it got, and one all-zero entry stands for every entry after
// it, which would all be zero.
float fill_list(std::size_t n, const std::vector<float>& values, std::vector<hypothesis>& list) {
  const std::size_t complete = std::min(n, values.size() / 5);
  list.reserve(list.size() + complete + 2);
  float max_score = 0;
  const float* v = values.data();
  for (std::size_t i = 0; i < complete; ++i, v += 5) {
    hypothesis h;
    h.x = v[0];
    h.y = v[1];
    h.z = v[2];
    h.angle = v[3];
    h.score = v[4];
    list.push_back(h);
    if (h.score > max_score) max_score = h.score;
  }
  if (complete < n) {
    hypothesis h;
    float* const fields[5] = {&h.x, &h.y, &h.z, &h.angle, &h.score};
    for (std::size_t k = 0; k < values.size() - 5 * complete && k < 5; ++k) *fields[k] = v[k];
    list.push_back(h);
    if (complete + 1 < n && !is_all_zero(h)) list.push_back(hypothesis{});
  }
  return max_score;
}

template <typename Read>
float parse_text(Read& read, std::vector<hypothesis>& list) {
  double count = 0;
  std::vector<float> values;
  scan_text(read, count, values);
  return fill_list(record_count(count), values, list);
}

}  // namespace

float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list) {
  in.imbue(std::locale::classic());
  auto read = [&in](char* buffer, std::size_t size) -> std::size_t {
    if (!in.read(buffer, static_cast<std::streamsize>(size)) && in.gcount() <= 0) return 0;
    return static_cast<std::size_t>(in.gcount());
  };
  return parse_text(read, list);
}

float read_hypotheses(const char* path, std::vector<hypothesis>& list) {
  std::FILE* const file = std::fopen(path, "r");
  if (!file) {
    std::cerr << "Cannot read " << path << std::endl;
    return 0;
  }
  std::cout << "Read " << path << std::endl;
  auto read = [file](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, file); };
  float max_score = 0;
  try {
    max_score = parse_text(read, list);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  return max_score;
}

void sort_hypotheses(std::vector<hypothesis>& list) {
  if (list.empty()) return;
  // A NaN score would break the strict weak order std::sort relies on (and let it run off
  // the end of the list); such entries go last, where every later step ignores them.
  const auto numbered = std::partition(list.begin(), list.end(),
                                       [](const hypothesis& h) { return h.score == h.score; });
  std::sort(list.begin(), numbered);
}

void print_score_range(const std::vector<hypothesis>& list) {
  if (list.empty()) return;
  std::cout << static_cast<double>(list.front().score) << ' '
            << static_cast<double>(list.back().score) << std::endl;
}

float parse_threshold(const char* text) {
  return static_cast<float>(std::strtod(text, nullptr));
}

float resolve_max_thres(float min_thres, float max_thres, float max_score) {
  if (max_thres != -1.0f) return max_thres;
  return min_thres > max_score ? min_thres : max_score;
}
