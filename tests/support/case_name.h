#pragma once
// Parameterised cases named for ctest by their own names, the same in every build.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

//! For INSTANTIATE_TEST_SUITE_P: the case's `name` member, every character that a test name
//! cannot hold made '_'.
struct case_name {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.name;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};
