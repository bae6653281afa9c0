/* A minimal C host: loads _VarrowLib at run time and prints the pixel
 * statistics of a 2 x 2 image. Usage: varrow_host [path/to/_VarrowLib.so] */
#include <dlfcn.h>
#include <stdio.h>

#include "VarrowLib.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "build/lib/_VarrowLib.so";
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int (*features)(const int32_t*, int32_t, int32_t, const char*, const char*, const char*, double*, int);
  const char* (*last_error)(void);
  *(void**)&features = dlsym(lib, "VarrowFeaturesChecked");
  *(void**)&last_error = dlsym(lib, "varrowLastError");

  const int32_t pixels[] = {1, 2, 3, 4}; /* rows 1 2 and 3 4 */
  double values[5];
  int status = features(pixels, 2, 2, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", values, 0);
  if (status != VARROW_OK) {
    fprintf(stderr, "status %d: %s\n", status, last_error());
    dlclose(lib);
    return 1;
  }
  printf("mean %g median %g stddev %.17g min %g max %g\n", values[0], values[1], values[2], values[3], values[4]);
  dlclose(lib);
  return 0;
}
