#pragma once
// The offscreen renderer: its command line and its run, which writes the three views as PNG.

#include <string>
#include <vector>

//! What the renderer's command line asks for.
struct render_options {
  std::string output_dir;  //!< where the PNG files go; empty: the working directory
  int width = 640;         //!< of every picture
  int height = 480;
  bool top = false;        //!< look down onto the floor instead of the viewer's starting pose
  bool legend = false;     //!< draw the colour scale on views 2 and 3
  std::vector<std::string> arguments;  //!< the six positional arguments, as Ombrelo takes them
};

//! What the command line asks the program to do.
enum class render_request { run, help, version, usage };

//! Printed on standard error, with a line saying what was wrong, after a bad argument.
inline constexpr const char* render_usage_line =
    "Usage: ombrelo-render [-o DIR] [--size WxH] [--view front|top] [--legend] "
    "scene.off human.off response.txt min_thres max_thres cand_thres";

//! The text of -h and --help: the usage line and one line per option.
extern const char* const render_help_text;

//! Reads argv into options. Options may come before, between or after the positional
//! arguments; "--" ends the options; a word that starts with "-" and then a digit or a point
//! is a number, not an option. Positional arguments after the sixth are ignored, as Ombrelo
//! ignores them.
//! \param problem  set to what is wrong when the result is render_request::usage.
render_request parse_render_options(int argc, const char* const* argv, render_options& options,
                                    std::string& problem);

//! Ombrelo's run sequence and console lines, with each view rendered offscreen instead of
//! shown and written as view1.png, view2.png, view3.png in the output folder, each followed by
//! a "Wrote PATH" line. The output folder is created when missing.
//! \pre options.arguments holds six entries.
//! \throw cimg_library::CImgException on a mesh file that cannot be read, an object the
//!   viewer would reject or a picture that cannot be written.
//! \throw std::filesystem::filesystem_error when the output folder cannot be made.
void render_views(const render_options& options);
