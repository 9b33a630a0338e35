/* A function split by gcc into a hot part and a cold part (work and
   work.cold): the two are one routine, and the jump into the cold part an
   ordinary edge; `--list` names work alone.

   gcc -O2 -freorder-blocks-and-partition -c cold-part.c -o cold-part.o
   gcc -O2 -freorder-blocks-and-partition -shared -fPIC cold-part.c -o lib.so
   objdump -d lib.so > ../objdump/cold-part.objdump   (report, work.cold, work) */
#include <stdio.h>
#include <stdlib.h>
__attribute__((cold, noinline)) void report(int v) { fprintf(stderr, "neg %d\n", v); }
int work(int *p, int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    if (__builtin_expect(p[i] < 0, 0)) {
      fprintf(stderr, "negative %d\n", p[i]);
      if (p[i] < -100) abort();
      s -= 1;
      continue;
    }
    s += p[i];
  }
  return s;
}
