#pragma once
// The files of one view, as ombrelo-render and the module write them: the folders, the picture
// (its one size limit, the top pose, the legend) and the view's object as PLY and glTF.
// Every file is written whole (write_file); with a console, each is followed by its "Wrote"
// line, paths printable.

#include <CImg.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

//! The largest width and height of a picture, in pixels.
inline constexpr int max_picture_side = 16384;

//! The pose matrix for render_view that looks down onto the floor: y points down in the
//! scene as the viewer draws it, so the camera sits on the -y side and looks towards +y, with
//! x to the right as in the front view and +z (the far side of the front view) at the top.
std::array<float, 16> top_pose_matrix();

//! folder / name, or name alone when folder is empty (the working directory).
std::string output_path(const std::string& folder, const std::string& name);

//! Makes folder and its parents when missing.
//! \throw std::system_error "Cannot make folder 'FOLDER': REASON" (FOLDER printable).
void make_folder(const std::string& folder);

//! How a picture is drawn: the pose, and with legend the colour scale from min_thres to
//! max_thres on views 2 and 3, the verdict's key on view 4.
struct picture_style {
  bool top = false;
  bool legend = false;
  float min_thres = 0, max_thres = 0;
};

//! Draws a view's display object onto background as render_view does, then the legend.
//! \param view  1 to 4.  \param image  replaced by the picture, background's size.
void draw_picture(const cimg_library::CImg<unsigned char>& background,
                  const cimg_library::CImg<float>& vertices,
                  const cimg_library::CImgList<unsigned int>& primitives,
                  const cimg_library::CImgList<unsigned char>& colors, int view,
                  const picture_style& style, cimg_library::CImg<unsigned char>& image);

//! Writes image as a PNG file at path, whole (write_file).
//! \param console  where the "Wrote" line goes; nullptr: nowhere.
//! \throw std::runtime_error as write_file.
void write_png(const cimg_library::CImg<unsigned char>& image, const std::string& path,
               std::ostream* console);

//! Writes image as viewN.png into folder.
//! \param console  where the "Wrote" line goes; nullptr: nowhere.
//! \throw std::runtime_error as write_file.
void write_picture(const cimg_library::CImg<unsigned char>& image, const std::string& folder,
                   int view, std::ostream* console);

//! A view's display object written as viewN.ply and viewN.glb at once (the PLY on a thread of
//! its own), not yet in place: put_in_place puts them there in that order, as
//! write_view_meshes would have written them. Dropped before, they leave no trace.
class view_meshes {
 public:
  //! Writes both files; what fails is kept for put_in_place to report in its turn.
  //! \pre the object does not change while the constructor runs; it may go afterwards.
  view_meshes(const cimg_library::CImg<float>& vertices,
              const cimg_library::CImgList<unsigned int>& primitives,
              const cimg_library::CImgList<unsigned char>& colors, int view,
              const std::string& folder);
  view_meshes(view_meshes&&) noexcept;
  ~view_meshes();

  //! The PLY, then the GLB, each followed by its lines as write_view_meshes prints them; the
  //! first failure in that order is thrown, and nothing after it is put in place.
  //! \throw as write_view_meshes.
  void put_in_place(std::ostream* console, std::vector<std::string>& written);

 private:
  struct files;
  std::unique_ptr<files> files_;
};

//! Writes a view's display object as viewN.ply (binary PLY) and viewN.glb (binary glTF 2.0)
//! into folder; with a console, each "Wrote" line is followed by a line saying how many
//! primitives the format left out, if any.
//! \param written  the paths written are appended, in order.
//! \throw std::invalid_argument "Cannot write viewN's object: ..." or "Cannot write 'PATH':
//!   ..." when the object cannot be written as a mesh file.
//! \throw std::runtime_error as write_file.
void write_view_meshes(const cimg_library::CImg<float>& vertices,
                       const cimg_library::CImgList<unsigned int>& primitives,
                       const cimg_library::CImgList<unsigned char>& colors, int view,
                       const std::string& folder, std::ostream* console,
                       std::vector<std::string>& written);
