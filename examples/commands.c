/* commands: answers the command named by the first letter of its argument,
   through a switch that gcc -O2 compiles into a jump table. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  switch (argv[1][0]) {
  case 'd':
    return puts("date");
  case 'e':
    return puts("echo");
  case 'h':
    return puts("help");
  case 'l':
    return puts("list");
  case 'q':
    exit(0);
  default:
    return 1;
  }
}
