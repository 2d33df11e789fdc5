#pragma once
// The offscreen renderer: its command line and its run, which writes the three views as PNG
// pictures, as coloured meshes (PLY and glTF) and the candidates as a table; with annotations,
// the verdict too: its console line, its metrics table and view 4.

#include <array>
#include <optional>
#include <string>
#include <vector>

//! What the renderer's command line asks for.
struct render_options {
  std::string output_dir;  //!< where the PNG files go; empty: the working directory
  int width = 640;         //!< of every picture
  int height = 480;
  bool top = false;         //!< look down onto the floor instead of the viewer's starting pose
  bool legend = false;      //!< draw the colour scale on views 2 and 3
  bool png = true;          //!< write the pictures: with -o, or when no other output is asked
                            //!< for; never with --no-png
  std::string export_dir;   //!< where view1.ply, view1.glb, ... go; empty: no meshes
  std::string candidates;   //!< the CSV table of view 3's candidates; "-": standard output;
                            //!< empty: no table
  std::string html;         //!< the page that shows the views in a browser; "-": standard
                            //!< output; empty: none
  float heat_radius = 500;  //!< the heat map's reach, scene units
  std::string annotations;  //!< the annotations the candidates are judged by; empty: none
  std::optional<std::array<double, 3>> match_tolerance;  //!< x, y, z; none: the suppression's
  std::optional<double> match_angle;                     //!< radians, or any_heading; none: π/4
  std::string metrics;  //!< the verdict's metrics table; "-": standard output; empty: none
  std::vector<std::string> arguments;  //!< the six positional arguments, as Ombrelo takes them
};

//! What the command line asks the program to do.
enum class render_request { run, help, version, usage };

//! Printed on standard error, with a line saying what was wrong, after a bad argument.
extern const std::string render_usage_line;

//! The text of -h and --help: the usage line and one line per option.
extern const std::string render_help_text;

//! Reads argv into options. Options may come before, between or after the positional
//! arguments; "--" ends the options; a word that starts with "-" and then a digit or a point
//! is a number, not an option. Positional arguments after the sixth are ignored, as Ombrelo
//! ignores them. The pictures are asked for by -o, or by asking for no other output. The
//! verdict's options other than --annotations need it; '--metrics -' cannot share standard
//! output with '--candidates -' or '--html -'.
//! \param problem  set to what is wrong when the result is render_request::usage.
render_request parse_render_options(int argc, const char* const* argv, render_options& options,
                                    std::string& problem);

//! Ombrelo's run sequence and console lines (paths in them printable), with each view rendered
//! offscreen instead of shown and written as view1.png, view2.png, view3.png in the output
//! folder, each followed by a "Wrote PATH" line. With an export folder, each view's display
//! object is also written there as viewN.ply and viewN.glb (each followed by its "Wrote" line,
//! and by a line saying how many primitives the format left out, if any); with a candidates
//! file, view 3's candidates are written as CSV once the run is over; with a page, it is written
//! before view 1 (write_html), followed by its "Wrote" line. With annotations (read before
//! anything else is, a malformed file stopping the run), the verdict's line follows the score
//! range, followed by the metrics table's file, view 4 follows view 3 wherever the views go
//! and the table gains its annotation column. The folders are created when
//! missing, before the tables' and the page's names are checked (and stay, empty, when the run
//! stops before it writes anything). Every file is written whole, then put in place
//! (write_file). A response file that cannot be read stops the run before anything is read or
//! written, unlike Ombrelo, which shows the scene without hypotheses; one that is not what it
//! seems, or a threshold that is not a number, stops it before anything is written
//! (run_settings' refuse). With a table or the page on standard output ("-"), every console
//! line goes to standard error, and a reader that closes the pipe early ends it quietly. The
//! display objects are built only for the pictures and the meshes: the tables and the page need
//! none.
//! \pre options.arguments holds six entries.
//! \throw cimg_library::CImgException on a mesh or annotations file that cannot be read or an
//!   object the viewer would reject.
//! \throw std::runtime_error with one line naming the file or folder when the response file
//!   cannot be read, or a picture, a mesh, the table or a folder cannot be written or made.
//! \throw std::invalid_argument when the object cannot be written as a mesh file, or with one
//!   line when the response file or a threshold is refused.
void render_views(const render_options& options);
