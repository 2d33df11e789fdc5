#include "io/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

std::string float_text(float value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  // Shortest form: exact through strtof, as std::to_chars promises.
  std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  *r.ptr = '\0';
  // Read as a double first, a short decimal could in principle land just across the
  // midpoint between two floats; nine significant digits never can.
  if (static_cast<float>(std::strtod(text, nullptr)) != value) {
    r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 9);
    *r.ptr = '\0';
  }
  return std::string(text, r.ptr);
}

std::string double_text(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  // Shortest form that reads back exactly, as std::to_chars promises.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}
