#pragma once
// Bit-for-bit equality of CImg images and lists, for the fuzz targets' comparisons with their
// oracles (NaNs compare equal to themselves).
#include <CImg.h>

#include <cstring>

template <typename T>
bool same(const cimg_library::CImg<T>& a, const cimg_library::CImg<T>& b) {
  return a.is_sameXYZC(b) &&
         (a.is_empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <typename T>
bool same(const cimg_library::CImgList<T>& a, const cimg_library::CImgList<T>& b) {
  if (a.size() != b.size()) return false;
  for (unsigned int i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
