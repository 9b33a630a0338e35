/* Jump tables the code view reads values from: an index copied or
   zero-extended between its bound check and the table load, and a byte
   index that no check bounds (its cases cover every value the table holds).
   Compiled without headers:
     for c in gcc clang; do
       $c -O2 -fno-pic -fno-asynchronous-unwind-tables -c switch-tables.c \
         -o switch-tables-$c.o; done */
int a(int), b(int), c(int), d(int), e(int), f(int), h(int), k(int);

/* The index zero-extended between its check and the table load. */
int copied(unsigned v) {
  switch (v) {
  case 0: return a(1);
  case 1: return b(2) + 1;
  case 2: return c(3) * 3;
  case 3: return d(4) - 7;
  case 4: return e(5) ^ 8;
  case 5: return f(6) | 2;
  case 7: return h(7) << 1;
  default: return -1;
  }
}

/* A byte index whose every value the cases cover: no check. */
int byte_index(const unsigned char *p) {
  switch (*p) {
  case 0: return a(1);
  case 1: return b(2) + 1;
  case 2: return c(3) * 3;
  case 3: return d(4) - 7;
  case 4: return e(5) ^ 8;
  case 5: return f(6) | 2;
  case 6: return h(7) << 1;
  case 7: return k(8) + 9;
  default: __builtin_unreachable();
  }
}
