/* Switches for the code view's case values: a switch whose smallest value
   is not 0, one with negative values, and arms shared by several values,
   with gaps that go to the default. Compiled without headers:
     for c in gcc clang; do for o in 1 2; do for p in pic no-pic; do
       $c -O$o -f$p -fno-asynchronous-unwind-tables -c switch-values.c \
         -o switch-$c-O$o-$p.o; done; done; done */
int g(int);

int from_three(int c) {
  switch (c) {
  case 3: return g(30);
  case 4: return g(40) + 1;
  case 5: case 9: return g(50) * 3;
  case 6: return g(60) - 7;
  case 8: return g(80) ^ 8;
  case 10: return g(100) | 2;
  default: return -1;
  }
}

int negative(int c) {
  switch (c) {
  case -2: return g(-20);
  case -1: return g(-10) + 1;
  case 0: return g(0) * 5;
  case 1: case 3: return g(10) - 3;
  case 4: return g(40) << 2;
  default: return 7;
  }
}
