// How one axis of an image is laid out for the circular convolution with
// the Gabor kernel.
//
// FFTW's estimated plans transform lengths with prime factors above 7 four
// to ten times slower per element than lengths made of 2, 3, 5 and 7 alone.
// The circular convolution of length n with a kernel of l taps is also the
// linear one, taken over any transform length of at least n + l - 1 and
// folded back: output i adds the linear output i + n for i < l - 1. An
// axis whose length has a larger prime factor is transformed at a length of
// at least n + l - 1 that factors well and folded after the backward
// transform.
#pragma once

namespace dunlin {

struct ConvolutionAxis {
  int image;      // image pixels along the axis
  int kernel;     // kernel taps along it, folded onto the image when it is shorter
  int transform;  // length of the transforms along the axis

  // Whether the backward transform's output must be folded.
  bool folds() const { return transform != image; }
  // Linear outputs that land on the image's first ones.
  int foldedCount() const { return folds() ? kernel - 1 : 0; }
};

// The layout of an axis of `image` pixels (at least 1) for a kernel of
// `kernel_side` taps. Throws suite::bad_allocation when the transform
// length cannot be counted in an int.
ConvolutionAxis convolutionAxis(int image, int kernel_side);

// The two axes of an image's convolution as the arrays lay them out: the
// arrays' rows run along `cols` and their columns along `rows`, which the
// column passes transform twice per filter and the row pass once.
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
