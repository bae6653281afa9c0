/*
 * Defines the virtual destructor out of line, in this translation unit.
 */
#include "wavelet/Wavelet.h"

Wavelet::~Wavelet() = default;
