/* The bare C program the command-line modes are measured against: it reads its standard input
   to the end, as the forwarders do, and exits. */
#include <stdio.h>

int main(void) {
  char buffer[65536];
  while (fread(buffer, 1, sizeof buffer, stdin) == sizeof buffer) {
  }
  return 0;
}
