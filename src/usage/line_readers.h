#pragma once
// Loads the line-reader module (next to the executable) once per process.
#include <memory>

#include "platform/result.h"
#include "usage/line_seam.h"

namespace tv::usage {

// A fresh set of readers (each keeps its own parse buffers); an error text when the module
// cannot be loaded.
Result<std::unique_ptr<LineReaders>> make_line_readers();

}  // namespace tv::usage
