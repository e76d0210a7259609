#pragma once
// Korean texts for the system's error numbers: the window shows these; the system's own text
// (`os_native_text`) is for the log only.
#include <string>
#include <system_error>

namespace tv::platform {

// The Korean text for an errno value; an unknown number is named by its code.
std::string os_error_text(int err);
// The same for an error code of the generic or system category; other categories get a
// Korean text that names the code.
std::string os_error_text(const std::error_code& ec);
// The system's own text, for app.log.
std::string os_native_text(int err);

}  // namespace tv::platform
