#pragma once
// CImg as the headless library builds it: with cimg_use_pthread, CImg's mutexes (which guard
// its font cache, among others) are pthreads' even without a display, but CImg 3.2.1 includes
// <pthread.h> only for its X11 display. Every translation unit that links the headless
// library finds this header first, its precompiled headers included.
#include <pthread.h>

// After <pthread.h>, which CImg needs first.
#include_next <CImg.h>
