/*
 * Builds image records from zero-filled planes. initVop creates the record, then fills each
 * requested slot through allocateVopPlane, which reports a failure on standard error and rethrows
 * it. Ownership sits in unique_ptr throughout, so an exception midway frees the planes already
 * made.
 */
#include "frame/MomVop.h"

#include <cstdio>
#include <new>

#include "suite/host_call.hpp"

std::unique_ptr<MomPlane> allocatePlane(int width, int height) {
  // Must come before size(), whose cast would turn -1 into a huge count.
  if (width < 0 || height < 0) suite::throw_bad_allocation();
  std::unique_ptr<MomPlane> plane(new (std::nothrow) MomPlane);
  if (!plane) suite::throw_bad_allocation();
  plane->type = UCHAR_TYPE;
  plane->width = width;
  plane->height = height;
  // The byte count is taken in size_t: width * height in int overflows long
  // before a real allocation limit is reached.
  plane->samples.reset(new (std::nothrow) std::uint8_t[plane->size()]());
  // An empty plane passes, since a zero-length array new still returns a non-null pointer.
  if (!plane->samples) suite::throw_bad_allocation();
  return plane;
}

namespace {

std::unique_ptr<MomPlane> allocateVopPlane(int width, int height) {
  try {
    return allocatePlane(width, height);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR : initVop - Memory allocation failed", stderr);
    throw;
  }
}

}  // namespace

std::unique_ptr<MomVop> initVop(int width, int height, unsigned channels) {
  std::unique_ptr<MomVop> vop(new (std::nothrow) MomVop);
  if (!vop) {
    std::fputs("ERROR : Out of memory", stderr);
    return nullptr;
  }
  vop->width = width;
  vop->height = height;
  // Slots not requested stay null.
  if (channels & A_CH) vop->a_chan = allocateVopPlane(width, height);
  if (channels & Y_CH) vop->y_chan = allocateVopPlane(width, height);
  if (channels & U_CH) vop->u_chan = allocateVopPlane(width, height);
  if (channels & V_CH) vop->v_chan = allocateVopPlane(width, height);
  return vop;
}
