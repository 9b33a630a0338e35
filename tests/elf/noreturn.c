/* Calls that never return, in each form the readers know: a function the
   debug information marks `noreturn` (die), functions of the file every
   path of which ends in such a call (fail, through exit), in a trap (trap)
   or in an endless loop (spin), and `error` with a constant status (fatal
   when nonzero). The code after each such call is no continuation of it.

   gcc -O1 -g -fno-inline -fno-ipa-pure-const -c noreturn.c -o noreturn.o
   objdump -dr noreturn.o > ../objdump/noreturn.objdump

   The objdump text has no debug information: there only `die` is taken to
   return. */
#include <error.h>
#include <stdio.h>
#include <stdlib.h>

extern void die(const char *what) __attribute__((noreturn));

void fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  exit(2);
}

void trap(void) { __builtin_trap(); }

volatile int spinning;
void spin(void) {
  for (;;)
    spinning++;
}

int check(int kind, int value) {
  if (kind == 1)
    die("die");
  if (kind == 2)
    fail("fail");
  if (kind == 3)
    trap();
  if (kind == 4)
    spin();
  if (kind == 5)
    error(1, 0, "fatal");
  if (kind == 6)
    error(0, 0, "warning");
  return value + 1;
}
