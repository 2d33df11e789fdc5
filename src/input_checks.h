#pragma once
// Inputs that are read as specified but are not what they seem: a response file whose text
// breaks the promise of its count, a threshold that is not a number, a heat radius out of
// range. The batch front ends (ombrelo-render, the module) refuse them; the viewer reads them
// as it always has and says, in one line, what it read.

#include <cstddef>
#include <string>

//! What a front end does with such an input.
enum class input_policy {
  warn,    //!< read it as specified, with one warning line on standard error (Ombrelo)
  refuse,  //!< stop with std::invalid_argument, one line, before anything is written
};

//! The first place where a response file departs from "a record count, then that many records
//! of five numbers separated by white space, then nothing", found by the reader as it reads.
struct response_flaw {
  enum class kind {
    none,
    no_count,         //!< nothing but white space
    bad_count,        //!< the first word is not a number
    count_not_whole,  //!< a number, but negative or not whole
    bad_number,       //!< a record's word that is not a number (glued text, commas, ...)
    too_few,          //!< the file ends before the records the count promises
    too_many,         //!< text after the records the count promises
  };
  kind what = kind::none;
  std::size_t line = 0;   //!< 1-based line of the word at fault, or of the end of the file
  std::string word;       //!< that word, printable and shortened
  std::size_t index = 0;  //!< bad_number: its place among the numbers after the count, from 0

  // What the specified reading made of the whole file, set whether or not a flaw was found.
  std::size_t promised = 0;          //!< records the count promises (truncated toward zero)
  std::size_t numbers = 0;           //!< numbers read after the count, at most 5 × promised
  std::size_t stop_line = 0;         //!< the line of the word the reading stopped at, 0 when none
  std::size_t count_line = 0;        //!< the line of the count
  std::size_t count_line_words = 0;  //!< words on that line (to tell a record without a count)
};

//! "line N: WHAT" for a flaw.  \pre flaw.what is not none.
std::string flaw_text(const response_flaw& flaw);

//! Does nothing when no flaw was found. Otherwise, for the response file at path: refuse throws
//! std::invalid_argument "Invalid response file 'PATH', line N: WHAT"; warn writes
//! "Ombrelo: warning: response file 'PATH', line N: WHAT; READING" on standard error, READING
//! saying what the specified reading took from the file.
void judge_responses(const char* path, const response_flaw& flaw, input_policy policy);

//! Empty when strtod reads text wholly (white space around it aside), as "-1", "inf", "nan",
//! "1e-3", ".5" and "0x1p-3" are read; else "NAME 'TEXT' is not a number" with a hint for a
//! decimal comma, for "auto" as max_thres and for a number followed by other text.
std::string threshold_problem(const char* name, const char* text);

//! Does nothing for a threshold strtod reads wholly. Otherwise refuse throws
//! std::invalid_argument(threshold_problem); warn writes "Ombrelo: warning: PROBLEM; taken as
//! VALUE" on standard error, VALUE the number strtod makes of it.
void judge_threshold(const char* name, const char* text, input_policy policy);

//! The heat map's radius when none is given, scene units.
inline constexpr float default_heat_radius = 500.0f;

//! Empty when radius can be the heat map's radius: a positive finite number whose square, in
//! float, is a normal float (about 1.1e-19 to 1.8e19 scene units), so that the float test
//! d² < r² stays exact; else what is wrong, starting with the value.
std::string heat_radius_problem(double radius);
