#pragma once
// CImgList's header arrays made and freed on every core. A scan's lists hold millions of
// images: new[] constructs a list's headers on one thread, through hundreds of MiB of fresh
// pages, and a list's destructor frees its images on one thread too.

#include <CImg.h>

//! Makes list hold n empty images, as list.assign(n) does for an empty list (the same
//! allocated width), with the header array constructed on every core. The old images are
//! freed first, on every core too (free_images).
//! \throw std::bad_alloc
template <typename T>
void assign_empty_images(cimg_library::CImgList<T>& list, unsigned int n);

//! assign_empty_images for a list that is made whole at once and seldom grows: its allocated
//! width is n (at least 16), not the next power of two, which CImg's own insert and assign
//! take as they take any other. View 3's lists of 16M images would otherwise hold 2^25
//! headers, 0.5 GiB each of fresh pages never used.
//! \throw std::bad_alloc
template <typename T>
void assign_empty_images_exactly(cimg_library::CImgList<T>& list, unsigned int n);

//! Frees every image of list on every core, then the list itself: list.assign() in effect.
template <typename T>
void free_images(cimg_library::CImgList<T>& list);

//! free_images of a display object's primitives and colours, their header arrays handed back
//! at once, on two threads.
void free_images(cimg_library::CImgList<unsigned int>& primitives,
                 cimg_library::CImgList<unsigned char>& colors);
