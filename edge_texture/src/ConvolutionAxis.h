// How one axis of an image is laid out for the circular convolution with
// the Gabor kernel.
//
// The kernel is laid out centred on element 0, its taps at offsets -r to r
// taken modulo the transform length; the convolution is then the one whose
// kernel centre sits on element 0 rather than on element 40, which shifts
// the filtered image circularly and leaves its magnitudes as they are.
//
// FFTW's estimated plans transform lengths with prime factors above 7 four
// to ten times slower per element than lengths made of 2, 3, 5 and 7 alone.
// The circular convolution of length n with a kernel reaching r taps to
// either side of its centre is also the linear one, taken over any
// transform length of at least n + 2 r and folded back: output i adds the
// linear outputs i + n for i < r and i - n for i >= n - r, the latter
// stored at the transform's end. An axis whose length has a larger prime
// factor is transformed at a length of at least n + 2 r that factors well
// and folded after the backward transform.
//
// A kernel longer than the axis wraps onto its n elements first. When n
// is even and the axis folds, the wrapped element opposite the centre
// (offset n / 2, which is also -n / 2) is split in halves between both
// offsets, so that the laid-out kernel keeps the symmetry about its centre
// that the filter bank relies on.
#pragma once

namespace dunlin {

struct ConvolutionAxis {
  int image;      // image pixels along the axis
  int kernel;     // kernel elements along it, wrapped onto the image when it is shorter
  int transform;  // length of the transforms along the axis

  // Whether the backward transform's output must be folded.
  bool folds() const { return transform != image; }
  // Offsets of the laid-out kernel's outermost taps from its centre.
  int reach() const { return kernel / 2; }
  // Linear outputs beyond each end of the image, which land on its first
  // and on its last ones.
  int foldedPerSide() const { return folds() ? reach() : 0; }
};

// The layout of an axis of `image` pixels (at least 1) for a kernel of
// `kernel_side` taps. Throws suite::bad_allocation when the transform
// length cannot be counted in an int.
ConvolutionAxis convolutionAxis(int image, int kernel_side);

// The two axes of an image's convolution as the arrays lay them out: the
// arrays' rows run along `cols` and their columns along `rows`, which the
// column passes transform one and a half times per filter and the row pass once.
struct ConvolutionLayout {
  ConvolutionAxis rows;
  ConvolutionAxis cols;
  bool transposed;  // the arrays' rows are the image's columns
};

// The layout of an image of image_rows x image_cols pixels (each at least
// 1) for a square kernel of `kernel_side` taps. Throws
// suite::bad_allocation as convolutionAxis does.
ConvolutionLayout convolutionLayout(int image_rows, int image_cols, int kernel_side);

}  // namespace dunlin
