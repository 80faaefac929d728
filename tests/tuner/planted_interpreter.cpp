// Stands in for a cmd.exe that someone left in the folder the tuner is started from: it only
// says that it was run.
#include <cstdio>

int main() {
  std::puts("planted interpreter ran");
  return 0;
}
