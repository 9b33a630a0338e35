/* sum: counts the arguments that begin with an even and with an odd
   character. */
#include <stdio.h>

int main(int argc, char **argv) {
  int evens = 0, odds = 0;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] % 2 == 0)
      evens++;
    else
      odds++;
  }
  printf("%d %d\n", evens, odds);
  return 0;
}
