#include "hypotheses.h"

#include <CImg.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <locale>
#include <string>
#include <utility>

#include "bytes/file_bytes.h"
#include "bytes/printable.h"
#include "bytes/text_pieces.h"
#include "memory_budget.h"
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

// +0 exactly, so that a -0 field is not taken for the fill value.
bool is_plus_zero(float v) { return v == 0 && !std::signbit(v); }
bool is_all_zero(const hypothesis& h) {
  return is_plus_zero(h.x) && is_plus_zero(h.y) && is_plus_zero(h.z) && is_plus_zero(h.score) &&
         is_plus_zero(h.angle);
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

// How a piece's numbers were read: where the reading stopped (after the last number, at the
// word that failed, or at the piece's end), and the first word that held a number with more
// text straight after it ("0.5abc", "1.5.3"), which the reading takes apart.
struct piece_scan {
  const char* stop = nullptr;
  const char* glued = nullptr;
  std::size_t glued_index = 0;  // the place in the piece of the number that word starts with
  bool failed = false;
};

// Reads numbers from [begin, end) into values, up to limit of them. A number never crosses
// end: end is the end of the text or follows a space.
piece_scan scan_floats(const char* p, const char* end, std::size_t limit,
                       std::vector<float>& values) {
  piece_scan s;
  const char* word = nullptr;
  while (values.size() < limit) {
    const char* const from = p;
    while (p < end && is_space(*p)) ++p;
    if (p == end) break;
    if (p == from && word != nullptr && s.glued == nullptr) {
      s.glued = word;
      s.glued_index = values.size() - 1;
    }
    word = p;
    float v = 0;
    if (!scan_number(word, end, v, p)) {
      s.failed = true;
      p = word;
      break;
    }
    values.push_back(v);
  }
  s.stop = p;
  return s;
}

// Pulls text into a buffer: read(buffer, size) returns the bytes it got, 0 at the end.
using text_reader = std::function<std::size_t(char*, std::size_t)>;

// The text of the response file, either all of it at once (a file read whole) or in blocks that
// grow to largest_block as they are read from a stream.
class text_source {
 public:
  static constexpr std::size_t first_block = std::size_t{64} << 10;
  static constexpr std::size_t largest_block = std::size_t{64} << 20;

  explicit text_source(text_reader read) : read_(std::move(read)) {}
  text_source(const char* begin, const char* end)
      : whole_(begin), begin_(0), end_(static_cast<std::size_t>(end - begin)), done_(true) {}

  // Keeps [begin, end) of the text and reads on after it; false when nothing more came.
  bool more() {
    if (done_) return false;
    const std::size_t kept = end_ - begin_;
    forget_lines();
    if (begin_ > 0 && kept) std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    if (buffer_.size() < 2 * kept || buffer_.size() < block_) {
      buffer_.resize(std::max(2 * kept, block_));
      block_ = std::min(2 * block_, largest_block);
    }
    // One read: a pipe hands over what it has, and reading stops as soon as the records the
    // count promises are in, as the stream reader would.
    const std::size_t got = read_(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) done_ = true;
    end_ += got;
    return got > 0;
  }

  const char* begin() const { return base() + begin_; }
  const char* end() const { return base() + end_; }
  bool at_end() const { return done_; }
  void consume_to(const char* p) { begin_ = static_cast<std::size_t>(p - base()); }

  // The 1-based line of p, a place in [begin, end); counted only when asked, on the way to a
  // message.
  std::size_t line_at(const char* p) const {
    return 1 + lines_ + static_cast<std::size_t>(std::count(base(), p, '\n'));
  }
  std::size_t last_word_line() const {
    const char* p = end();
    while (p > base() && is_space(p[-1])) --p;
    // A text of white space alone holds nothing on any line: told at line 1, however much of
    // it was let go of on the way.
    if (p == base()) return last_word_line_ != 0 ? last_word_line_ : 1;
    return line_at(p);
  }

 private:
  // Counts the line ends of the text about to be let go of, and the line of its last word.
  void forget_lines() {
    const char* const data = buffer_.data();
    const char* q = data + begin_;
    while (q > data && is_space(q[-1])) --q;
    const auto before = static_cast<std::size_t>(std::count(data, q, '\n'));
    if (q > data) last_word_line_ = 1 + lines_ + before;
    lines_ += before + static_cast<std::size_t>(std::count(q, data + begin_, '\n'));
  }

  const char* base() const { return whole_ ? whole_ : buffer_.data(); }

  text_reader read_;
  const char* whole_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0, block_ = first_block;
  std::size_t lines_ = 0;           // line ends in the text let go of
  std::size_t last_word_line_ = 0;  // the line of its last word, 0 when it held none
  bool done_ = false;
};

using flaw_kind = response_flaw::kind;

// Notes the first flaw the reading meets, with its line and word, while the text around it is
// still at hand; does nothing when no one asked.
class flaw_finder {
 public:
  explicit flaw_finder(response_flaw* flaw) : flaw_(flaw) {}

  bool wanted() const { return flaw_ != nullptr && flaw_->what == flaw_kind::none; }

  void note(const text_source& text, const char* at, flaw_kind what, std::size_t index = 0) {
    if (!wanted()) return;
    flaw_->what = what;
    flaw_->line = text.line_at(at);
    const char* end = at;
    while (end < text.end() && !is_space(*end) && end - at < 64) ++end;
    flaw_->word = printable_text(std::string_view(at, static_cast<std::size_t>(end - at)), 40);
    flaw_->index = index;
  }

  // The word the reading stopped at, a number it could not read.
  void note_stop(const text_source& text, const char* at) {
    if (flaw_ != nullptr) flaw_->stop_line = text.line_at(at);
  }

  // The count's line and how many words it holds, as far as the text read so far shows it.
  void note_count_line(const text_source& text, const char* count) {
    if (flaw_ == nullptr) return;
    flaw_->count_line = text.line_at(count);
    std::size_t words = 0;
    const char* p = count;
    while (p < text.end() && *p != '\n' && p - count < 4096) {
      if (!is_space(*p) && (p == count || is_space(p[-1]))) ++words;
      ++p;
    }
    flaw_->count_line_words = words;
  }

  // The first word at or after p, reading on as far as needed; a flaw when there is one.
  void note_text_after(text_source& text, const char* p, std::size_t records) {
    if (!wanted()) return;
    for (;;) {
      while (p < text.end() && is_space(*p)) ++p;
      if (p < text.end()) {
        note(text, p, flaw_kind::too_many, 5 * records);
        return;
      }
      text.consume_to(p);
      if (!text.more()) return;
      p = text.begin();
    }
  }

  // A flaw at the end of the file is told at the last line that holds anything.
  void note_last_line(const text_source& text) {
    if (flaw_ != nullptr) flaw_->line = text.last_word_line();
  }

  void note_reading(std::size_t promised, std::size_t numbers) {
    if (flaw_ == nullptr) return;
    flaw_->promised = promised;
    flaw_->numbers = numbers;
  }

 private:
  response_flaw* flaw_;
};

// The record numbers in text order, in the pieces the threads read them in.
struct record_numbers {
  std::vector<std::vector<float>> pieces;
  std::size_t total = 0;
};

// The numbers at the front of a run of text with no space that fills what has been read, each
// read once the text holds its end: a run of text with no space (an endless device, a binary
// file) is judged as it comes instead of being gathered whole. True when the reading is over:
// a read failed, or the numbers needed are in. Every number after the first is glued to the
// one before it.
bool scan_unbroken_run(text_source& text, std::size_t needed, record_numbers& numbers,
                       flaw_finder& finder) {
  std::vector<float> piece;
  const char* p = text.begin();
  const char* word = nullptr;
  bool over = false;
  while (numbers.total + piece.size() < needed && p < text.end()) {
    float v = 0;
    const char* next = p;
    const bool read = scan_number(p, text.end(), v, next);
    if (word != nullptr)
      finder.note(text, word, flaw_kind::bad_number, numbers.total + piece.size() - 1);
    if (next == text.end()) break;  // its end is not read yet
    if (!read) {
      finder.note(text, p, flaw_kind::bad_number, numbers.total + piece.size());
      finder.note_stop(text, p);
      over = true;
      break;
    }
    piece.push_back(v);
    word = p;
    p = next;
  }
  text.consume_to(p);
  numbers.total += piece.size();
  if (!piece.empty()) numbers.pieces.push_back(std::move(piece));
  if (!over && numbers.total >= needed) finder.note_text_after(text, p, needed / 5);
  return over || numbers.total >= needed;
}

// The count, once the text read holds the end of it: a space after it, a character that ends
// the number's form (so that an endless run of text with no space is judged at once), or the
// end of the file. False when there is none; after receives where it ended.
bool scan_count(text_source& text, double& count, const char*& after, flaw_finder& finder) {
  count = 0;
  for (;;) {
    const char* p = text.begin();
    while (p < text.end() && is_space(*p)) ++p;
    text.consume_to(p);
    if (p == text.end() && text.at_end()) {
      finder.note(text, p, flaw_kind::no_count);
      finder.note_last_line(text);
      return false;
    }
    if (p < text.end()) {
      const bool counted = scan_number(p, text.end(), count, after);
      if (after < text.end() || text.at_end()) {
        finder.note_count_line(text, p);
        if (!counted || (after < text.end() && !is_space(*after))) {
          finder.note(text, p, flaw_kind::bad_count);
        } else if (!(count >= 0) || count != std::floor(count)) {
          finder.note(text, p, flaw_kind::count_not_whole);
        }
        if (!counted) finder.note_stop(text, p);
        if (!counted) count = 0;
        return counted;
      }
    }
    text.more();
  }
}

// Where the numbers a batch needed end in the piece that completed them: after its want-th
// number, found again by reading the piece once more when it read on past it.
const char* end_of_records(const char* start, const char* end, std::size_t want, std::size_t found,
                           const piece_scan& scan) {
  if (found == want) return scan.stop;
  std::vector<float> again;
  return scan_floats(start, end, want, again).stop;
}

// Reads the count and then the record numbers, as many as n records need, stopping at the
// first failed read. The text is cut at spaces into pieces that threads read on their own:
// a number read from a piece's start is the one a reader going through the whole text would
// read there, since no number spans a space. The finder is told of the first flaw on the way,
// and reads on after the records to tell whether anything follows them.
void scan_text(text_source& text, double& count, record_numbers& numbers, flaw_finder& finder) {
  const char* after = nullptr;
  if (!scan_count(text, count, after, finder)) return;
  text.consume_to(after);
  const std::size_t n = record_count(count);
  const std::size_t needed = n > std::numeric_limits<std::size_t>::max() / 5
                                 ? std::numeric_limits<std::size_t>::max()
                                 : 5 * n;
  if (needed == 0) {
    finder.note_text_after(text, after, 0);
    return;
  }

  for (;;) {
    const char* const b = text.begin();
    const char* cut = text.end();
    if (!text.at_end()) {
      while (cut > b && !is_space(cut[-1])) --cut;
      if (cut == b) {  // nothing read yet, or a run with no space as long as the buffer
        if (scan_unbroken_run(text, needed, numbers, finder)) return;
        text.more();
        continue;
      }
    }
    const std::size_t limit = needed - numbers.total;
    const std::size_t size = static_cast<std::size_t>(cut - b);
    // Cut just after a space: no number spans one.
    const std::vector<std::size_t> offsets =
        text_pieces::cut_text(size, text_pieces::piece_count(size, 0), [&](std::size_t from) {
          while (from < size && !is_space(b[from])) ++from;
          return from < size ? from + 1 : size;
        });
    const std::size_t pieces = offsets.size() - 1;
    std::vector<const char*> starts(pieces + 1);
    for (std::size_t k = 0; k <= pieces; ++k) starts[k] = b + offsets[k];
    std::vector<std::vector<float>> found(pieces);
    std::vector<piece_scan> scans(pieces);
    parallel_for(pieces, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        // Filled apart from its neighbours: vectors side by side would share cache lines.
        std::vector<float> piece;
        piece.reserve(std::min(limit, static_cast<std::size_t>(starts[k + 1] - starts[k]) / 6));
        scans[k] = scan_floats(starts[k], starts[k + 1], limit, piece);
        found[k].swap(piece);
      }
    });
    bool failed = false;
    for (std::size_t k = 0; k < pieces && !failed && numbers.total < needed; ++k) {
      const std::size_t want = needed - numbers.total;
      const piece_scan& scan = scans[k];
      if (scan.glued != nullptr && scan.glued_index < want)
        finder.note(text, scan.glued, flaw_kind::bad_number, numbers.total + scan.glued_index);
      const std::size_t got = found[k].size();
      if (got >= want && finder.wanted()) {
        // The finder reads on to the end of the file or the first word after the records;
        // the pieces after this one are text after them, and the text they point into may be
        // gone.
        const char* const end = end_of_records(starts[k], starts[k + 1], want, got, scan);
        finder.note_text_after(text, end, n);
        found[k].resize(want);
        numbers.total += want;
        numbers.pieces.push_back(std::move(found[k]));
        return;
      }
      if (got > want) found[k].resize(want);
      failed = scan.failed && got < want;
      if (failed) {
        finder.note(text, scan.stop, flaw_kind::bad_number, numbers.total + got);
        finder.note_stop(text, scan.stop);
      }
      numbers.total += found[k].size();
      numbers.pieces.push_back(std::move(found[k]));
    }
    text.consume_to(cut);
    if (failed || numbers.total >= needed) return;
    if (!text.more() && text.begin() == text.end()) {
      finder.note(text, text.end(), flaw_kind::too_few);
      finder.note_last_line(text);
      return;
    }
  }
}

// The records as the file order x, y, z, angle, score fills them. Where the numbers run out
// the record being read keeps what it got, and one all-zero entry stands for every entry after
// it, which would all be zero.
float fill_list(std::size_t n, const record_numbers& numbers, std::vector<hypothesis>& list) {
  const std::size_t complete = std::min(n, numbers.total / 5);
  const std::size_t base = list.size();
  list.reserve(base + complete + 2);
  list.resize(base + complete);
  std::vector<std::size_t> offset(numbers.pieces.size() + 1, 0);
  for (std::size_t k = 0; k < numbers.pieces.size(); ++k)
    offset[k + 1] = offset[k] + numbers.pieces[k].size();

  // Fields in file order, as offsets in the record; a record may span two pieces.
  static constexpr std::size_t field[5] = {offsetof(hypothesis, x), offsetof(hypothesis, y),
                                           offsetof(hypothesis, z), offsetof(hypothesis, angle),
                                           offsetof(hypothesis, score)};
  hypothesis* const records = list.data() + base;
  std::vector<float> piece_max(numbers.pieces.size(), 0.0f);
  parallel_for(numbers.pieces.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const std::vector<float>& piece = numbers.pieces[k];
      const std::size_t end = std::min(offset[k + 1], 5 * complete);
      float m = 0;
      for (std::size_t g = offset[k]; g < end; ++g) {
        const float v = piece[g - offset[k]];
        std::memcpy(reinterpret_cast<char*>(records + g / 5) + field[g % 5], &v, sizeof v);
        if (g % 5 == 4 && v > m) m = v;
      }
      piece_max[k] = m;
    }
  });
  // A strict maximum over numbers that are never NaN comes out the same in any order.
  float max_score = 0;
  for (float m : piece_max)
    if (m > max_score) max_score = m;

  if (complete < n) {
    hypothesis h;
    for (std::size_t k = 0; k < numbers.pieces.size(); ++k)
      for (std::size_t g = std::max(offset[k], 5 * complete); g < offset[k + 1]; ++g) {
        const float v = numbers.pieces[k][g - offset[k]];
        std::memcpy(reinterpret_cast<char*>(&h) + field[g % 5], &v, sizeof v);
      }
    list.push_back(h);
    if (complete + 1 < n && !is_all_zero(h)) list.push_back(hypothesis{});
  }
  return max_score;
}

float parse_text(text_source& text, std::vector<hypothesis>& list, response_flaw* flaw) {
  double count = 0;
  record_numbers numbers;
  flaw_finder finder(flaw);
  scan_text(text, count, numbers, finder);
  finder.note_reading(record_count(count), numbers.total);
  return fill_list(record_count(count), numbers, list);
}

}  // namespace

float parse_hypotheses(std::istream& in, std::vector<hypothesis>& list, response_flaw* flaw) {
  in.imbue(std::locale::classic());
  text_source text([&in](char* buffer, std::size_t size) -> std::size_t {
    if (!in.read(buffer, static_cast<std::streamsize>(size)) && in.gcount() <= 0) return 0;
    return static_cast<std::size_t>(in.gcount());
  });
  return parse_text(text, list, flaw);
}

float parse_hypotheses(const char* text, std::size_t size, std::vector<hypothesis>& list,
                       response_flaw* flaw) {
  text_source whole(text, text + size);
  return parse_text(whole, list, flaw);
}

float read_hypotheses(const char* path, std::vector<hypothesis>& list, response_flaw* flaw) {
  input_file file;
  if (open_input(path, dash_path::file, file) != 0) {
    // Matched whole by scripts: the viewer gives no reason.
    std::cerr << "Cannot read " << printable_path(path) << std::endl;
    return 0;
  }
  std::cout << "Read " << printable_path(path) << std::endl;
  // A file cut while it is read ends the run, as a malformed mesh does.
  const auto fail = [path](const std::string& why) {
    throw cimg_library::CImgIOException(
        "%s", ("Cannot read response file '" + printable_path(path) + "', " + why + ".").c_str());
  };
  // A regular file is read whole, on every core, and parsed in place; the first block apart, as
  // a stream's would be, so that a file cut after its first read (the tests' hook) is caught
  // as it would be in blocks. One too large for the memory left goes in blocks, as a stream
  // does.
  if (file.regular && memory_shortage(2.0 * static_cast<double>(file.size)).empty()) {
    byte_buffer bytes;
    for (const std::size_t want : {text_source::first_block, file.size}) {
      const std::string why = read_input_until(file, want, bytes);
      if (!why.empty()) fail(why);
    }
    text_source whole(bytes.data, bytes.data + bytes.size);
    return parse_text(whole, list, flaw);
  }
  // Anything else as it comes, in blocks, so that reading stops once the records the count
  // promises are in.
  text_source text([&file, &fail](char* buffer, std::size_t size) -> std::size_t {
    std::size_t got = 0;
    const std::string why = read_input(file, buffer, size, got);
    if (!why.empty()) fail(why);
    return got;
  });
  return parse_text(text, list, flaw);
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

float highest_score(const std::vector<hypothesis>& list) {
  float m = 0;
  for (const hypothesis& h : list)
    if (h.score > m) m = h.score;
  return m;
}

float parse_threshold(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

float resolve_max_thres(float min_thres, float max_thres, float max_score) {
  if (max_thres != -1.0f) return max_thres;
  return min_thres > max_score ? min_thres : max_score;
}
