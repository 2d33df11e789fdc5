#pragma once
// The report's manifest: a CSV file that lists a dataset's scenes, one per line, with the
// files of each. It is read whole and checked before any scene is run, so that a typing
// slip on line 900 costs nothing but its message.

#include <string>
#include <string_view>
#include <vector>

//! One scene of the manifest, its paths as the manifest spells them.
struct manifest_entry {
  std::string name;         //!< unique, safe as a file name
  std::string scene;        //!< scene mesh
  std::string human;        //!< human mesh
  std::string response;     //!< model A's response file
  std::string annotations;  //!< the true placements; empty: none for this scene
  std::string response_b;   //!< model B's response file; empty: none for this scene
  std::size_t line = 0;     //!< 1-based line of the manifest
};

//! A manifest read and checked.
struct manifest {
  std::string folder;  //!< the manifest's folder, which relative paths start from ("" for ".")
  bool annotations_column = false;      //!< the header names annotations
  bool response_b_column = false;       //!< the header names response_b
  std::vector<manifest_entry> entries;  //!< in the manifest's order
};

//! Reads a manifest: a header line naming the columns name, scene, human, response (each once)
//! and optionally annotations and response_b, in any order; then one scene per line. Fields
//! are separated by commas and may be quoted with double quotes ("" for a quote inside);
//! lines end in LF or CR-LF; blank lines are skipped. A name is 1 to 128 of the characters
//! A-Z a-z 0-9 . _ - and does not start with a point; names differ also when upper and lower
//! case are taken as one, so that no two scenes share a file on any file system.
//! \throw std::runtime_error "Invalid manifest 'PATH', line N: WHAT" (PATH printable), or
//!   "Cannot read manifest 'PATH': REASON" when it cannot be read.
void read_manifest(const std::string& path, manifest& out);

//! read_manifest on text already in memory; path names it in messages and gives the folder.
void parse_manifest(std::string_view text, const std::string& path, manifest& out);

//! A manifest path as the report opens it: as it is when absolute, else from the manifest's
//! folder.
std::string manifest_path(const manifest& m, const std::string& relative);
