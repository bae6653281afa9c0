/* A C host linked against _VarrowLib (instead of loading it at run time):
 * prints the pixel statistics of a 2 x 2 image and the suite version its
 * header names. */
#include <stdio.h>

#include "VarrowLib.h"

int main(void) {
  const int32_t pixels[] = {1, 2, 3, 4}; /* rows 1 2 and 3 4 */
  double values[5];
  int status = VarrowFeaturesChecked(pixels, 2, 2, "Pixel Intensity Statistics", "Empty Transform",
                                     "Empty Transform", values, 0);
  if (status != VARROW_OK) {
    fprintf(stderr, "status %d: %s\n", status, varrowLastError());
    return 1;
  }
  printf("suite %s\n", VARROW_VERSION);
  printf("mean %g median %g stddev %.17g min %g max %g\n", values[0], values[1], values[2], values[3],
         values[4]);
  return 0;
}
