// The C handles of one libzul test: a reader and a writer, freed when the test ends.
#pragma once

#include "zul/zul.h"

struct Handles {
  zul_reader* r = zul_reader_new();
  zul_writer* w = zul_writer_new();
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    zul_reader_free(r);
    zul_writer_free(w);
  }
};
