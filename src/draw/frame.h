#pragma once
// What the renderer's stages (draw/renderer.h) hand on within one frame: the inputs, what each
// stage makes of them, and the drawing records the bands read. Shared by draw/renderer.cpp and
// the band drawing (draw/bands*.cpp) alone.

#include <CImg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace renderer_detail {

constexpr std::size_t vertex_grain = 16384;
constexpr std::size_t primitive_grain = 8192;

//! bytes of uninitialised memory; on 2 MiB pages, where the kernel grants them, from 8 MiB on.
//! \throw std::bad_alloc
void* allocate_frame_array(std::size_t bytes);

//! A large array left uninitialised: its pages are first touched by the threads that fill it,
//! in parallel, instead of being zeroed on one thread. It keeps its memory when resized to no
//! more than it holds, so that a frame drawn in the arrays of the one before takes no pages.
template <typename T>
class buffer {
  static_assert(std::is_trivially_copyable<T>::value, "raw storage");

 public:
  buffer() = default;
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer() { reset(); }
  //! Room for n elements, uninitialised; the old contents are dropped.
  void resize(std::size_t n) {
    if (n > capacity_) {
      reset();
      data_ = static_cast<T*>(allocate_frame_array(n * sizeof(T)));
      capacity_ = n;
    }
    size_ = n;
  }
  void reset() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

//! Stage 4's output: what the drawing of each visible primitive needs, gathered once on every
//! core, so that the bands read one record instead of chasing the primitive, its vertices and
//! its colour through memory.
struct record {
  int xy[8];           // x0..x3, then y0..y3, rounded as CImg does
  float z[4];          // the depths the z-buffer routines take
  float light[4];      // brightness (modes 3, 4) or the light texture's x (mode 5, as int bits)
  std::uint64_t meta;  // corner count in the low byte, the colour's bytes above
};

struct records {
  buffer<record> items;  // one per visible primitive, in primitive order
  buffer<int> light_y;   // 4 per primitive: the light texture's y (mode 5)
  // 2 per primitive, in drawing order: the first and last rows it can touch, scanned by every
  // band apart from the records.
  buffer<int> rows;
};

//! Every array a frame works in, from the projection to the bands: kept by the viewer from one
//! frame to the next (render_memory), made anew for a single frame.
struct frame_arrays {
  // Stage 1, the projection: per vertex.
  buffer<float> px, py;
  // Stage 2, the order: per primitive, then per visible primitive.
  buffer<float> zrange;
  buffer<unsigned char> visible;
  buffer<unsigned int> visibles;      // the visible primitives in primitive order
  buffer<unsigned int> rank;          // for each of those, its place in the drawing order
  buffer<unsigned int> permutations;  // the visible primitive at each place of the order
  buffer<float> depths;
  // Stage 3, the light: per visible primitive, then per vertex (modes 4 and 5).
  buffer<float> face;
  buffer<unsigned char> side;
  buffer<std::uint32_t> by_owner;
  cimg_library::CImg<float> normals, lightprops;
  // Stages 4 and 5.
  records gathered;
  std::vector<long long> diff;
};

//! What every stage reads: the inputs and what the earlier stages made of them.
struct frame {
  frame(const cimg_library::CImg<float>& vertices_,
        const cimg_library::CImgList<unsigned int>& primitives_,
        const cimg_library::CImgList<unsigned char>& colors_, float X_, float Y_, float Z_,
        unsigned int render_type_, bool double_sided_, float absfocale_,
        const cimg_library::CImg<unsigned char>& image, frame_arrays& arrays_)
      : arrays(arrays_),
        px(arrays_.px),
        py(arrays_.py),
        visibles(arrays_.visibles),
        rank(arrays_.rank),
        lightprops(arrays_.lightprops),
        vertices(vertices_),
        primitives(primitives_),
        colors(colors_),
        X(X_),
        Y(Y_),
        Z(Z_),
        render_type(render_type_),
        double_sided(double_sided_),
        absfocale(absfocale_),
        width(image.width()),
        height(image.height()),
        spectrum(image.spectrum()) {}
  frame_arrays& arrays;
  bool keep_arrays = false;  // false: each array is freed once its last stage is done
  // Stage 1, the projection: per vertex.
  buffer<float>&px, &py;
  // Stage 2, the order.
  buffer<unsigned int>& visibles;         // the visible primitives in primitive order
  buffer<unsigned int>& rank;             // for each of those, its place in the drawing order
  cimg_library::CImg<float>& lightprops;  // stage 3, per vertex (modes 4 and 5)
  const cimg_library::CImg<float>& vertices;
  const cimg_library::CImgList<unsigned int>& primitives;
  const cimg_library::CImgList<unsigned char>& colors;
  float X, Y, Z;
  unsigned int render_type;
  bool double_sided;
  float absfocale, focale_z = 0;  // |focale|, and the depth offset the drawing routines add
  int width, height, spectrum;
  bool far = false;  // a visible primitive's corner lies too far out for the band shift
  // Stage 3, the light.
  float lightx = 0, lighty = 0, lightz = 0, nspec = 0, nsl1 = 0, nsl2 = 0, nsl3 = 0;
  std::shared_ptr<const cimg_library::CImg<float>> light_texture;  // mode 5
};

//! The rows [ylo, yhi] of the image that a record of `size` corners can touch; empty when
//! ylo > yhi.
inline void record_rows(const record& rec, unsigned int size, int height, int& ylo, int& yhi) {
  const int* const y = rec.xy + 4;
  int lo = y[0], hi = y[0];
  for (unsigned int q = 1; q < size; ++q) {
    lo = std::min(lo, y[q]);
    hi = std::max(hi, y[q]);
  }
  ylo = std::max(lo, 0);
  yhi = std::min(hi, height - 1);
}

}  // namespace renderer_detail
