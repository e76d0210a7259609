#pragma once
// The application module, "tollvane-app.so" beside the executable: the window and every
// command-line mode but the hook forwarders, which run from the executable alone because the
// agents start them many times a minute.

namespace tv::app {

inline constexpr const char* kAppModuleFile = "tollvane-app.so";
inline constexpr int kAppModuleApiVersion = 1;

// Loads the module and runs its main; 1 with the reason on standard error when it cannot.
int run_app_module(int argc, char** argv);

}  // namespace tv::app
