// What a window shows, read from the X server alone (no automation hook in the program): the
// window is cut into a grid of cells and each cell's mean colour is printed, so that a script
// can tell whether two windows show the same screen while small parts of it (a clock, a hovered
// control, the text cursor) differ.
//
//   window_grid WINDOW [COLUMNS ROWS]
// Prints one JSON line: {"width": …, "height": …, "columns": …, "rows": …, "cells": [r, g, b, …]}
// (cells row by row). Exits with 1 when the window cannot be read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

// The shift that brings a colour mask's lowest bit to bit 0, and the mask's width in bits.
void mask_layout(unsigned long mask, int& shift, int& bits) {
  shift = 0;
  bits = 0;
  if (!mask) return;
  while (!(mask & 1)) mask >>= 1, ++shift;
  while (mask & 1) mask >>= 1, ++bits;
}

unsigned channel(unsigned long pixel, int shift, int bits) {
  if (bits == 0) return 0;
  const unsigned long value = (pixel >> shift) & ((1UL << bits) - 1);
  return static_cast<unsigned>(value * 255 / ((1UL << bits) - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: window_grid WINDOW [COLUMNS ROWS]\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int columns = argc == 4 ? std::atoi(argv[2]) : 32;
  const int rows = argc == 4 ? std::atoi(argv[3]) : 24;
  if (window == 0 || columns <= 0 || rows <= 0) {
    std::fprintf(stderr, "window_grid: a window id and a positive grid are needed\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "window_grid: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs) || attrs.map_state != IsViewable ||
      attrs.width < columns || attrs.height < rows) {
    std::fprintf(stderr, "window_grid: window %s is not shown\n", argv[1]);
    return 1;
  }
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "window_grid: window %s could not be read\n", argv[1]);
    return 1;
  }
  int rs, rb, gs, gb, bs, bb;
  mask_layout(image->red_mask, rs, rb);
  mask_layout(image->green_mask, gs, gb);
  mask_layout(image->blue_mask, bs, bb);

  std::vector<unsigned long> sums(static_cast<size_t>(columns) * rows * 3, 0);
  std::vector<unsigned long> counts(static_cast<size_t>(columns) * rows, 0);
  for (int y = 0; y < attrs.height; ++y) {
    const int row = y * rows / attrs.height;
    for (int x = 0; x < attrs.width; ++x) {
      const size_t cell = static_cast<size_t>(row) * columns + x * columns / attrs.width;
      const unsigned long pixel = XGetPixel(image, x, y);
      sums[cell * 3] += channel(pixel, rs, rb);
      sums[cell * 3 + 1] += channel(pixel, gs, gb);
      sums[cell * 3 + 2] += channel(pixel, bs, bb);
      ++counts[cell];
    }
  }
  XDestroyImage(image);
  XCloseDisplay(dpy);

  std::string out = "{\"width\": " + std::to_string(attrs.width) +
                    ", \"height\": " + std::to_string(attrs.height) +
                    ", \"columns\": " + std::to_string(columns) +
                    ", \"rows\": " + std::to_string(rows) + ", \"cells\": [";
  for (size_t cell = 0; cell < counts.size(); ++cell) {
    for (int c = 0; c < 3; ++c) {
      if (cell || c) out += ", ";
      out += std::to_string(sums[cell * 3 + c] / counts[cell]);
    }
  }
  out += "]}";
  std::printf("%s\n", out.c_str());
  return 0;
}
