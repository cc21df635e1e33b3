// A floor for start-up: a C++ program that prints one line and waits for the
// end of its input, as a helper does after "ready".
#include <cstdio>
#include <unistd.h>

int main() {
  std::fputs("{\"type\":\"ready\"}\n", stdout);
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}
