// tollvane-local-relay: the tests' relay as a program for the window tests. Prints its port on
// the first line of standard output, appends every request to the --log file as a JSON line,
// and runs until SIGTERM or SIGINT.
//   tollvane-local-relay [--log FILE] [--put-limit BYTES] [--skew-ms MS] [--no-token-check]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/local_relay.h"

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before the relay's threads start, so that only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tv::test::LocalRelay relay;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--log" && has_value) {
      relay.log_to(argv[++i]);
    } else if (arg == "--put-limit" && has_value) {
      relay.set_put_limit(std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--skew-ms" && has_value) {
      relay.set_skew_ms(std::strtoll(argv[++i], nullptr, 10));
    } else if (arg == "--no-token-check") {
      relay.set_token_check(false);
    } else {
      std::fprintf(stderr, "tollvane-local-relay: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("%u\n", static_cast<unsigned>(relay.port()));
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
