/*
 * Turns flaws in input that can still be read into one-line messages, then either throws them or
 * prints them as warnings. For a response file, the flaw record filled in by the reader is worded
 * as what is wrong and, for a warning, also as what the reading made of the file. A threshold is
 * judged from its text alone, with strtod deciding what counts as a number. The heat radius check
 * only returns its message and leaves the reaction to the caller. Nothing here changes an input or
 * keeps state between calls.
 */
#include "input_checks.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "bytes/printable.h"

namespace {

const char* const warning_prefix = "Ombrelo: warning: ";

std::string quoted(const std::string& word) { return "'" + word + "'"; }

bool has_comma(const std::string& word) { return word.find(',') != std::string::npos; }

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The mistake a newcomer makes most: records with no count line, the first x taken for it.
std::string record_without_count_hint(const response_flaw& f) {
  // A lone record "10 20 30 0 0.9" has 10 taken as the count, so the file seems to end after 4 of
  // 50 numbers; five words on the count's line give that away.
  if (f.count_line_words != 5) return "";
  return " (line " + std::to_string(f.count_line) +
         " holds five numbers: is it a record, with no count line before it?)";
}

std::string what_is_wrong(const response_flaw& f) {
  using kind = response_flaw::kind;
  switch (f.what) {
    case kind::no_count:
      return "the file holds no record count: it is empty or blank";
    case kind::bad_count:
      // Tested before the letter check, so a header such as "x,y,z" is reported for its commas.
      if (has_comma(f.word))
        return quoted(f.word) +
               " is not a record count: the values are separated by commas (a CSV file?), "
               "where white space should separate them, the count first";
      if (!f.word.empty() && std::isalpha(static_cast<unsigned char>(f.word[0])))
        return quoted(f.word) +
               " is not a record count: the file should start with the number of records (a "
               "header line?)";
      return quoted(f.word) + " is not a record count";
    case kind::count_not_whole:
      return "the record count " + quoted(f.word) + " is not a whole number of records" +
             record_without_count_hint(f);
    case kind::bad_number: {
      static const char* const fields[5] = {"x", "y", "z", "angle", "score"};
      // The index counts numbers from 0 across all records: 7 gives 7 % 5 = 2, "z", and 7 / 5 + 1
      // = record 2.
      return quoted(f.word) + " is not a number" +
             (has_comma(f.word) ? ": values are separated by white space, not commas" : "") +
             " (the " + fields[f.index % 5] + " of record " + std::to_string(f.index / 5 + 1) + ")";
    }
    case kind::too_few: {
      const std::size_t part = f.numbers % 5;
      return "the file ends after " + plural(f.numbers / 5, "record", "records") +
             (part ? " and " + plural(part, "number", "numbers") : "") +
             ", where the count promises " + plural(f.promised, "record", "records") +
             record_without_count_hint(f);
    }
    case kind::too_many:
      return quoted(f.word) + " follows the " + plural(f.promised, "record", "records") +
             " the count promises" + record_without_count_hint(f);
    case kind::none:
      break;
  }
  return "";
}

// What the specified reading made of the file: the count's entries, those the file filled,
// the one it filled in part and the all-zero rest, and where it stopped.
std::string reading_text(const response_flaw& f) {
  if (f.promised == 0) return "no hypotheses were read";
  const std::size_t whole = std::min(f.promised, f.numbers / 5);
  // With 4 promised and 12 numbers read, whole is 2, part is 1 and zero is 1. A part is counted
  // only while whole is below promised, so the unsigned subtraction below cannot wrap.
  const std::size_t part = whole < f.promised && f.numbers % 5 ? 1 : 0;
  const std::size_t zero = f.promised - whole - part;
  std::string s = "read as " + plural(f.promised, "hypothesis", "hypotheses");
  if (whole == f.promised) {
    s += " from the file";
  } else {
    s += ": " + std::to_string(whole) + " from the file";
    if (part) s += ", 1 in part";
    if (zero) s += ", " + std::to_string(zero) + " all zero";
  }
  if (f.what == response_flaw::kind::too_many)
    s += "; the rest of the file was not read";
  else if (f.stop_line != 0)
    s += "; the reading stopped at line " + std::to_string(f.stop_line);
  return s;
}

// The range from tab to carriage return also covers newline, vertical tab and form feed. Plain
// comparisons accept a negative char, which std::isspace does not.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where strtod stops in text, and whether only white space follows.
bool reads_wholly(const char* text, const char** stop) {
  char* end = nullptr;
  static_cast<void>(std::strtod(text, &end));
  *stop = end;
  // strtod leaves end at the start when it converts nothing, so empty or blank text is refused
  // here instead of passing as trailing white space.
  if (end == text) return false;
  while (is_space(*end)) ++end;
  return *end == '\0';
}

}  // namespace

std::string flaw_text(const response_flaw& flaw) {
  return "line " + std::to_string(flaw.line) + ": " + what_is_wrong(flaw);
}

void judge_responses(const char* path, const response_flaw& flaw, input_policy policy) {
  if (flaw.what == response_flaw::kind::none) return;
  const std::string file = printable_path(path);
  if (policy == input_policy::refuse)
    throw std::invalid_argument("Invalid response file '" + file + "', " + flaw_text(flaw));
  std::cerr << warning_prefix << "response file '" << file << "', " << flaw_text(flaw) << "; "
            << reading_text(flaw) << std::endl;
}

std::string threshold_problem(const char* name, const char* text) {
  const char* stop = nullptr;
  if (reads_wholly(text, &stop)) return "";
  std::string problem = std::string(name) + " '" + printable_text(text, 64) + "' is not a number";
  std::string pointed = text;
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  const char* ignored = nullptr;
  // Tried before the hint about a readable start, which "0,5" would also match, since strtod stops
  // after its 0. "1,2,3" becomes "1.2.3", still no number, and goes on to the later hints.
  if (pointed != text && reads_wholly(pointed.c_str(), &ignored))
    return problem + ": the decimal separator is a point (" + printable_text(pointed, 64) + ")";
  std::string word = text;
  // For blank text this erases everything, and the next line then erases from npos + 1, which is
  // 0, on an empty string.
  word.erase(0, word.find_first_not_of(" \t\n\v\f\r"));
  word.erase(word.find_last_not_of(" \t\n\v\f\r") + 1);
  if (std::strcmp(name, "max_thres") == 0 && (word == "auto" || word == "AUTO"))
    return problem +
           ": give -1 for the larger of min_thres and the highest score ('auto' is no synonym "
           "for it)";
  if (stop != text)
    return problem + " (only its start, '" + printable_text(std::string(text, stop), 64) + "', is)";
  return problem;
}

void judge_threshold(const char* name, const char* text, input_policy policy) {
  const std::string problem = threshold_problem(name, text);
  if (problem.empty()) return;
  if (policy == input_policy::refuse) throw std::invalid_argument(problem);
  // Narrowed to float before printing, so the warning shows the value at float precision.
  std::cerr << warning_prefix << problem << "; taken as "
            << static_cast<double>(static_cast<float>(std::strtod(text, nullptr))) << std::endl;
}

std::string heat_radius_problem(double radius) {
  const float r = static_cast<float>(radius);
  // The square is tested as well as the radius: 1e-20 squares to a subnormal float and 1e20 to
  // infinity, though both are finite and positive. A NaN fails the first test.
  if (std::isfinite(radius) && r > 0 && std::isnormal(r * r)) return "";
  std::ostringstream s;
  s << radius << " is not a heat radius: give a positive number of scene units, from about "
    << "1.1e-19 to 1.8e19";
  return s.str();
}
