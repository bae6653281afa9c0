// Image records of the descriptor frame: 8-bit sample planes grouped into a
// record with optional alpha, Y, U and V slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Element type codes of a plane; every plane this library creates holds
// 8-bit unsigned samples.
enum MomElementType : int {
  SHORT_TYPE = 0,
  FLOAT_TYPE = 1,
  UCHAR_TYPE = 2,
};

// One plane; sample (x, y) is at y * width + x.
struct MomPlane {
  int type = UCHAR_TYPE;
  int width = 0;
  int height = 0;
  std::unique_ptr<std::uint8_t[]> samples;

  std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
  std::uint8_t* data() { return samples.get(); }
  const std::uint8_t* data() const { return samples.get(); }
};

// Which slots initVop fills.
enum MomChannels : unsigned {
  A_CH = 1u,
  Y_CH = 2u,
  U_CH = 4u,
  V_CH = 8u,
};

// A colour image uses Y (green), U (blue) and V (red); a grey image Y only;
// a mask alpha only (255 inside, 0 outside).
//
// The alpha slot either owns its plane or, while a descriptor reads the
// mask through the image or grey record, borrows the mask record's plane.
// A borrowed plane is never released through the borrower.
struct MomVop {
  int width = 0;
  int height = 0;
  std::unique_ptr<MomPlane> a_chan;
  std::unique_ptr<MomPlane> y_chan;
  std::unique_ptr<MomPlane> u_chan;
  std::unique_ptr<MomPlane> v_chan;
  const MomPlane* borrowed_alpha = nullptr;

  const MomPlane* alpha() const { return a_chan ? a_chan.get() : borrowed_alpha; }
  void borrowAlpha(const MomPlane* plane) { borrowed_alpha = plane; }
  void clearBorrowedAlpha() { borrowed_alpha = nullptr; }
};

// Allocates a record with zero-filled 8-bit planes of width x height in the
// requested slots. Returns null when the record itself cannot be allocated
// (after "ERROR : Out of memory" on standard error); a plane that cannot be
// allocated raises suite::bad_allocation.
std::unique_ptr<MomVop> initVop(int width, int height, unsigned channels);

// A zero-filled 8-bit plane; raises suite::bad_allocation for negative sizes
// or when memory runs out.
std::unique_ptr<MomPlane> allocatePlane(int width, int height);
