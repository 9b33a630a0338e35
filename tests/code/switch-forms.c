/* Switches the compilers lower into comparisons: a sparse switch (a
   decision tree at -O2), a long chain of equality tests at -O0, a dense
   run beside far values (a table inside a tree), and a table indexed by
   the value less its smallest case. Compiled without headers:
     for c in gcc clang; do for o in 0 2; do
       $c -O$o -fno-pic -fno-asynchronous-unwind-tables -c switch-forms.c \
         -o switch-forms-$c-O$o.o; done; done */
int a(void), b(void), c(void), d(void), e(void), f(void), h(void), k(void);

int sparse(int v) {
  switch (v) {
  case 1: return a();
  case 40: return b() + 1;
  case 300: return c() * 3;
  case 5000: return d() - 7;
  case 70000: return e() ^ 8;
  case -9: return f() | 2;
  default: return -1;
  }
}

void chain(int v) {
  switch (v) {
  case 3: a(); break;
  case 9: b(); break;
  case 27: c(); break;
  case 81: d(); break;
  case 243: e(); break;
  default: f(); break;
  }
}

int clustered(int v) {
  switch (v) {
  case 10: return a();
  case 11: return b() + 1;
  case 12: return c() + 2;
  case 13: return d() + 3;
  case 14: return e() + 4;
  case 15: return f() + 5;
  case 16: return h() + 6;
  case 0x1000: return k();
  case 0xc00a: return a() * 2;
  case 90000: return b() * 3;
  default: return 0;
  }
}

int biased(unsigned v) {
  switch (v) {
  case 100: return a();
  case 101: return b() + 1;
  case 102: return c() + 2;
  case 104: return d() + 3;
  case 105: return e() + 4;
  case 107: return f() + 5;
  default: return 0;
  }
}
