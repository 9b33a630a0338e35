/* Routines that exercise the ELF reader: jump tables of the forms compilers
   emit for a switch, a tail call and a call that never returns. Compiled
   without headers so that 32-bit objects build on a 64-bit system:
     gcc -O2 -fPIC -fno-asynchronous-unwind-tables -c switches.c -o switches-pic.o
     gcc -O2 -fno-pic -fno-asynchronous-unwind-tables -c switches.c -o switches-nopic.o
     gcc -m32 -O2 -fno-pic -fno-asynchronous-unwind-tables -c switches.c -o switches-x86.o
     gcc -m32 -O2 -fPIC -fno-asynchronous-unwind-tables -c switches.c -o switches-x86-pic.o
   and unoptimised, where every switch takes the longer forms:
     gcc -O0 -fPIC -fno-asynchronous-unwind-tables -c switches.c -o switches-O0-pic.o
     gcc -m32 -O0 -fPIC -fno-asynchronous-unwind-tables -c switches.c -o switches-O0-x86-pic.o
     gcc -m32 -O0 -fno-pic -fno-asynchronous-unwind-tables -c switches.c -o switches-O0-x86.o */
void abort(void) __attribute__((noreturn));
int g(int);

/* A dense switch: one jump table, every case its own arm. */
int dense(int c) {
  switch (c) {
  case 0: return g(10);
  case 1: return g(11) + 1;
  case 2: return g(12) * 3;
  case 3: return g(13) - 7;
  case 4: return g(g(14));
  case 5: return 44;
  case 6: return g(16) ^ 5;
  default: return -1;
  }
}

/* Cases that share arms: the table repeats targets. */
int repeated(int c) {
  switch (c) {
  case 0: case 3: case 5: return g(1);
  case 1: case 4: return g(2) + 2;
  case 2: case 7: return g(3) * 3;
  case 6: return g(4) - 4;
  default: return 0;
  }
}

/* The bound check compares the byte; the table is indexed by the byte
   widened with movzx. */
int widened(unsigned char c) {
  switch (c) {
  case 0: return g(20);
  case 1: return g(21) + 1;
  case 2: return g(22) * 2;
  case 3: return g(23) - 3;
  case 4: return g(24) ^ 4;
  case 5: return g(25) | 5;
  default: return 9;
  }
}

/* The index is copied to another register after the bound check. */
int copied(int c, int d) {
  int r;
  switch ((unsigned)c) {
  case 0: r = g(30) + c; break;
  case 1: r = g(31) + 1 + d; break;
  case 2: r = g(32) * 2; break;
  case 3: r = g(33) - 3 + c; break;
  case 4: r = g(34) ^ 4; break;
  case 5: r = g(35) | 5; break;
  default: r = 9 + d;
  }
  return r + c;
}

/* The bound check compares the field in memory, which is then loaded as
   the index. */
struct node {
  unsigned char kind;
  int value;
};
int byfield(const struct node *n) {
  switch (n->kind) {
  case 0: return g(50);
  case 1: return g(51) + n->value;
  case 2: return g(52) * 2;
  case 3: return g(53) - n->value;
  case 4: return g(54) ^ 4;
  case 5: return g(55) | 5;
  default: return 0;
  }
}

/* A switch in a loop: position-independent code loads the table's base
   once, before the loop. */
int looped(const char *s) {
  int total = 0;
  for (; *s; ++s) {
    switch (*s) {
    case 'a': total += g(1); break;
    case 'b': total -= g(2); break;
    case 'c': total *= g(3); break;
    case 'd': total ^= g(4); break;
    case 'e': total |= g(5); break;
    case 'f': total += 7; break;
    default: total += 1;
    }
  }
  return total;
}

/* The mask bounds the index: `and edi, 7` gives the table's eight
   entries. */
int masked(int c) {
  switch (c & 7) {
  case 0: return g(40);
  case 1: return g(41) + 1;
  case 2: return g(42) * 2;
  case 3: return g(43) - 3;
  case 4: return g(44) ^ 4;
  case 5: return g(45) | 5;
  case 6: return g(46) & 6;
  case 7: return g(47) << 7;
  default: __builtin_unreachable();
  }
}

/* A call through a pointer in tail position: a jump through a register
   that no jump-table form matches. */
int indirect(int (*f)(int), int x) { return f(x + 1); }

/* A tail call: the jump leaves the routine. */
int tail(int x) { return g(x + 1); }

/* A call that never returns ends its block. */
int fatal(int x) {
  if (x < 0)
    abort();
  return g(x);
}
