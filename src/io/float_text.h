#pragma once
// Floats as text that reads back to the same float: the one number form of every writer of
// text (the candidates table, the page's rows).

#include <string>

//! The shortest decimal text that reads back as value both through strtof and through strtod
//! followed by narrowing to float (as Python, numpy and most CSV readers do); "nan", "inf" and
//! "-inf" for the values that are not finite.
std::string float_text(float value);

//! The shortest decimal text that reads back as value through strtod; "nan", "inf" and "-inf"
//! for the values that are not finite.
std::string double_text(double value);
