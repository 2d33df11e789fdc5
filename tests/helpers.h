#pragma once
// Tiny named fixtures and a per-test temporary folder.

#include <CImg.h>

#include <filesystem>
#include <string>

namespace fixtures {

//! A fresh, empty folder for the running test, removed when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  //! Writes text to a file of that name in the folder and returns its full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

//! Two triangles over four vertices, faces coloured red and green: gray paint must drop them.
extern const char* const coloured_quad_off;
//! A human whose x runs 10..20, y -4..2, z 100..101, with an outlier at x = 20 that pulls the
//! mean but is the bounding box's edge: bounding-box centring, not the mean.
extern const char* const offcentre_human_off;
//! A header and counts, no vertices and no faces.
extern const char* const empty_off;

}  // namespace fixtures
