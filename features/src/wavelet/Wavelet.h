// Abstract wavelet: a filter bank that decomposes a DataGrid.
#pragma once

class Wavelet {
 public:
  virtual ~Wavelet();
};
