/* A minimal C host: loads _VarrowLib at run time and prints the pixel
 * statistics of a 2 x 2 image. Usage: varrow_host [path/to/_VarrowLib.so] */
#include <stdio.h>

#include "VarrowLib.h"
#include "suite/dynamic_library.h"

#ifdef _WIN32
#define DEFAULT_LIBRARY "build-windows/bin/_VarrowLib.dll"
#else
#define DEFAULT_LIBRARY "build/lib/_VarrowLib.so"
#endif

int main(int argc, char** argv) {
  /* The default path is relative, so it is found only when the program starts in the directory
     that holds the build tree. */
  const char* path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
  suite_library lib = suite_library_open(path);
  if (!lib) {
    fprintf(stderr, "%s: %s\n", path, suite_library_error());
    return 1;
  }
  /* Written out by hand because a symbol lookup returns no type: parameters and return type must
     match the library's export exactly, and the compiler cannot check it. */
  int (*features)(const int32_t*, int32_t, int32_t, const char*, const char*, const char*, double*, int);
  const char* (*last_error)(void);
  *(void**)&features = suite_library_symbol(lib, "VarrowFeaturesChecked");
  *(void**)&last_error = suite_library_symbol(lib, "varrowLastError");

  const int32_t pixels[] = {1, 2, 3, 4}; /* rows 1 2 and 3 4 */
  double values[5];
  int status =
      features(pixels, 2, 2, "Pixel Intensity Statistics", "Empty Transform", "Empty Transform", values, 0);
  if (status != VARROW_OK) {
    /* The message is fetched and printed before the library is closed, since last_error points to
       code inside it. */
    fprintf(stderr, "status %d: %s\n", status, last_error());
    suite_library_close(lib);
    return 1;
  }
  printf("mean %g median %g stddev %.17g min %g max %g\n", values[0], values[1], values[2], values[3],
         values[4]);
  suite_library_close(lib);
  return 0;
}
